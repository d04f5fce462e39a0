#include <gtest/gtest.h>

#include <filesystem>

#include "qv_core/steam/cef.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::steam::cef;
using qv_test::write_file;

namespace {
fs::path compat(const qv_test::TempDir& r, std::uint32_t id) {
  return r / ("steamapps/compatdata/" + std::to_string(id));
}
}  // namespace

TEST(CefRelocate, EqualIdsTouchNothing) {
  qv_test::TempDir root;
  write_file(compat(root, 5) / "pfx/a", "x");
  EXPECT_TRUE(relocate(root.path(), 5, 5).empty());
  EXPECT_TRUE(fs::exists(compat(root, 5) / "pfx/a"));
}

TEST(CefRelocate, PrefixCases) {
  {  // no prefix under the assigned id: moved, marker dropped; an empty folder there gives way
    qv_test::TempDir root;
    write_file(compat(root, 1) / "pfx/user.reg", "u");
    write_file(compat(root, 1) / "quorvex-prefix-from-package", "");
    fs::create_directories(compat(root, 2));
    EXPECT_EQ(relocate(root.path(), 1, 2), std::vector<std::string>{"префикс 1 → 2"});
    EXPECT_FALSE(fs::exists(compat(root, 1)));
    EXPECT_TRUE(fs::exists(compat(root, 2) / "pfx/user.reg"));
    EXPECT_FALSE(fs::exists(compat(root, 2) / "quorvex-prefix-from-package"));
  }
  {  // a folder under the assigned id that holds anything is no one's to delete: nothing moves
    qv_test::TempDir root;
    write_file(compat(root, 1) / "pfx/user.reg", "u");
    write_file(compat(root, 2) / "version", "s");
    EXPECT_EQ(relocate(root.path(), 1, 2),
              std::vector<std::string>{"префикс не переехал: " + compat(root, 2).string() + " уже есть"});
    EXPECT_EQ(qv_test::read_file(compat(root, 1) / "pfx/user.reg"), "u");
    EXPECT_EQ(qv_test::read_file(compat(root, 2) / "version"), "s");
  }
  {  // the assigned id has a prefix, ours is not from the package: an empty one goes, else both stay
    qv_test::TempDir root;
    fs::create_directories(compat(root, 1));
    write_file(compat(root, 2) / "pfx/saves", "keep");
    EXPECT_EQ(relocate(root.path(), 1, 2), std::vector<std::string>{"префикс 2 оставлен, пустой 1 убран"});
    EXPECT_FALSE(fs::exists(compat(root, 1)));
    write_file(compat(root, 1) / "pfx/saves", "the user's, made by Steam for the computed id");
    EXPECT_EQ(relocate(root.path(), 1, 2), std::vector<std::string>{"префикс 2 оставлен, 1 не пуст и тоже оставлен"});
    EXPECT_TRUE(fs::exists(compat(root, 1) / "pfx/saves"));
    EXPECT_EQ(qv_test::read_file(compat(root, 2) / "pfx/saves"), "keep");
  }
  {  // from the package: laid over, marker not left behind
    qv_test::TempDir root;
    write_file(compat(root, 1) / "pfx/drive_c/game.cfg", "pkg");
    write_file(compat(root, 1) / "quorvex-prefix-from-package", "");
    write_file(compat(root, 2) / "pfx/saves", "keep");
    EXPECT_EQ(relocate(root.path(), 1, 2), std::vector<std::string>{"префикс 2: из пакета легло поверх 2 файлов"});
    EXPECT_EQ(qv_test::read_file(compat(root, 2) / "pfx/drive_c/game.cfg"), "pkg");
    EXPECT_EQ(qv_test::read_file(compat(root, 2) / "pfx/saves"), "keep");
    EXPECT_FALSE(fs::exists(compat(root, 2) / "quorvex-prefix-from-package"));
    EXPECT_FALSE(fs::exists(compat(root, 1)));
  }
}

TEST(CefRelocate, GridFilesInEveryProfile) {
  qv_test::TempDir root;
  for (const char* f : {"100p.png", "100_hero.png", "100", "1005.png", "200.png"})
    write_file(root / "userdata/1/config/grid" / f, f);
  write_file(root / "userdata/2/config/grid/100_logo.png", "l");
  write_file(root / "userdata/3/config/other", "no grid here");
  EXPECT_EQ(relocate(root.path(), 100, 300), std::vector<std::string>{"обложек перенесено: 4"});
  for (const char* f : {"300p.png", "300_hero.png", "300", "1005.png", "200.png"})
    EXPECT_TRUE(fs::exists(root / "userdata/1/config/grid" / f)) << f;
  EXPECT_TRUE(fs::exists(root / "userdata/2/config/grid/300_logo.png"));
}

TEST(CefOverlay, LinksAndFolders) {
  qv_test::TempDir d;
  write_file(d / "src/file", "new");
  write_file(d / "src/sub/inner", "i");
  write_file(d / "src/blocked", "x");
  write_file(d / "src/target", "t");
  fs::create_symlink(d / "src/target", d / "src/link");
  write_file(d / "src/onlink", "fresh");
  write_file(d / "dst/file", "old");
  fs::create_directories(d / "dst/blocked");  // a folder where the source has a file: left alone
  write_file(d / "dst/link", "plain file where the source has a link");
  write_file(d / "elsewhere", "e");
  fs::create_symlink(d / "elsewhere", d / "dst/onlink");
  auto n = overlay(d / "src", d / "dst");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);  // file, sub/inner, target, onlink
  EXPECT_EQ(qv_test::read_file(d / "dst/file"), "new");
  EXPECT_TRUE(fs::is_directory(d / "dst/blocked"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "dst/link")));
  EXPECT_FALSE(fs::is_symlink(d / "dst/onlink"));
  EXPECT_EQ(qv_test::read_file(d / "dst/onlink"), "fresh");
  EXPECT_EQ(qv_test::read_file(d / "elsewhere"), "e");
}
