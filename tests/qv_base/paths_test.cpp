#include "qv_base/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "support/temp_dir.h"

using namespace qv_base;
namespace fs = std::filesystem;

TEST(Paths, SafeRelativePaths) {
  struct Case {
    std::string path;
    bool safe;
  } cases[] = {
      {"game/bin/x.exe", true}, {"a", true},         {"", false},       {"/etc/passwd", false},
      {"\\win", false},         {"C:/x", false},     {"a/../b", false}, {"..", false},
      {"a/./b", false},         {"a\\..\\b", false}, {"a//b", false},   {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << c.path;
}

TEST(Paths, NormalRelativePathsDropOnlyEmptyAndDotComponents) {
  struct Case {
    std::string path;
    std::optional<std::string> normal;
  } cases[] = {
      {"manifest.toml", "manifest.toml"},
      {"./manifest.toml", "manifest.toml"},
      {"sub//m.toml", "sub/m.toml"},
      {"sub/./m.toml/", "sub/m.toml"},
      {".", ""},
      {"", ""},
      {"a\\b.toml", "a\\b.toml"},
      {"../m.toml", std::nullopt},
      {"sub/../m.toml", std::nullopt},
      {"/etc/m.toml", std::nullopt},
      {"C:/m.toml", std::nullopt},
      {"a\\..\\b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normal_relative_path(c.path), c.normal) << c.path;
}

TEST(Paths, ConfinedJoinRefusesLinksOut) {
  qv_test::TempDir root, outside;
  fs::create_directories(root / "dest");
  fs::create_symlink(outside.path(), root / "dest" / "link");
  EXPECT_TRUE(confined_join(root / "dest", "a/b.txt").has_value());
  auto bad = confined_join(root / "dest", "link/b.txt");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, IoKind::invalid_data);
  EXPECT_FALSE(confined_join(root / "dest", "../x").has_value());
  // A sibling whose name begins with the destination's is outside it all the same.
  fs::create_directories(root / "dest-other");
  fs::create_symlink(root / "dest-other", root / "dest" / "sibling");
  EXPECT_FALSE(confined_join(root / "dest", "sibling/b.txt").has_value());
  EXPECT_FALSE(is_confined(root / "dest", root / "dest-other" / "b.txt"));
}

TEST(Paths, UserDataDirFollowsPlatformRules) {
  auto env_of = [](std::map<std::string, std::string> vars, bool windows) {
    UserEnv e;
    e.windows = windows;
    e.getenv = [vars](std::string_view k) -> std::optional<std::string> {
      auto it = vars.find(std::string(k));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    return e;
  };
  EXPECT_EQ(user_data_dir(env_of({{"HOME", "/home/u"}}, false)), fs::path("/home/u/.local/share/quorvex"));
  EXPECT_EQ(user_data_dir(env_of({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x"}}, false)), fs::path("/x/quorvex"));
  EXPECT_EQ(user_data_dir(env_of({{"APPDATA", "/c/AppData/Roaming"}}, true)), fs::path("/c/AppData/Roaming/quorvex"));
  EXPECT_EQ(user_data_dir(env_of({}, false)), fs::temp_directory_path() / "quorvex");
}

TEST(Paths, DanglingLinksAndDotDotInLinkTargetsAreFollowed) {
  qv_test::TempDir root, outside;
  fs::create_directories(root / "dest/sub");
  fs::create_symlink(outside / "not-yet", root / "dest/dangling");
  fs::create_symlink("../..", root / "dest/sub/up");
  fs::create_symlink("sub", root / "dest/inner");
  EXPECT_FALSE(confined_join(root / "dest", "dangling").has_value());
  EXPECT_FALSE(confined_join(root / "dest", "sub/up/x").has_value());
  EXPECT_TRUE(confined_join(root / "dest", "inner/x").has_value());
}

// With the working folder gone a relative path cannot be made absolute; the check answers
// instead of throwing.
TEST(Paths, RelativePathsWithoutAWorkingFolder) {
  qv_test::TempDir t;
  const fs::path back = fs::current_path();
  fs::create_directories(t / "gone");
  ASSERT_EQ(::chdir((t / "gone").c_str()), 0);
  fs::remove(t / "gone");
  std::optional<bool> inside, outside, joined;
  EXPECT_NO_THROW(inside = is_confined("dest", "dest/x"));
  EXPECT_NO_THROW(outside = is_confined("dest", "dest/../x"));
  EXPECT_NO_THROW(joined = confined_join("dest", "a/b").has_value());
  ASSERT_EQ(::chdir(back.c_str()), 0);
  EXPECT_EQ(inside, true);
  EXPECT_EQ(outside, false);
  EXPECT_EQ(joined, true);
}

// One ConfinedJoin over many paths answers as confined_join does path by path: through links
// inside and out, dangling ones, a file where a folder would be, missing folders, a link that
// is the path's own last name; and the folders it resolved once serve the paths after them.
TEST(Paths, ConfinedJoinOfALoopAnswersAsConfinedJoin) {
  qv_test::TempDir root, outside;
  const fs::path dest = root / "via-link" / "dest";
  fs::create_directories(root / "real/dest/a/b");
  fs::create_symlink(root / "real", root / "via-link");  // a link above the root counts as inside
  fs::create_directories(outside / "o");
  fs::create_symlink(outside.path(), dest / "out");
  fs::create_symlink("a/b", dest / "in");
  fs::create_symlink(outside / "none", dest / "dangling");
  fs::create_symlink("../../..", dest / "a/up");
  fs::create_symlink(outside / "o", dest / "a/b/last-out");
  fs::create_symlink("../b", dest / "a/b/last-in");
  { std::ofstream(dest / "a/file") << "x"; }
  const char* cases[] = {"a/b/c.txt",   "a/b/c/d.txt", "a/file",     "a/file/x", "out/x", "out",          "in/x",
                         "in/y/z",      "dangling",    "dangling/x", "a/up/x",   "a/up",  "a/b/last-out", "a/b/last-in",
                         "missing/m/n", "a\\b\\c.txt", "../x",       "a//b",     "a/b/",  "out/o/x",      "a/b/c.txt"};
  ConfinedJoin join(dest);
  for (const char* path : cases) {
    const auto one = confined_join(dest, path);
    const auto many = join(path);
    ASSERT_EQ(many.has_value(), one.has_value()) << path;
    if (one) {
      EXPECT_EQ(*many, *one) << path;
    }
  }
  EXPECT_TRUE(join("a/file").has_value());
  ASSERT_TRUE(join.last_stat().has_value());
  EXPECT_TRUE(S_ISREG(join.last_stat()->st_mode));
  EXPECT_TRUE(join("a/b/none").has_value());
  EXPECT_FALSE(join.last_stat().has_value());
}

// Many names of one folder are answered from the folder's listing: each kind as lstat sees it, a
// link still followed (and refused when it leads out), a missing name missing, and the lstat of
// a file made when asked for.
TEST(Paths, ConfinedJoinAnswersTheNamesOfOneFolderAsLstatDoes) {
  qv_test::TempDir root, outside;
  const fs::path dest = root / "dest";
  fs::create_directories(dest / "f/sub");
  { std::ofstream(dest / "f/one") << "one"; }
  { std::ofstream(dest / "f/two") << "twotwo"; }
  fs::create_symlink("one", dest / "f/in");
  fs::create_symlink(outside.path(), dest / "f/out");
  fs::create_symlink("../..", dest / "f/up");
  ASSERT_EQ(::mkfifo((dest / "f/pipe").c_str(), 0600), 0);
  ConfinedJoin join(dest);
  for (int round = 0; round < 2; ++round) {
    for (const char* name : {"one", "sub", "in", "out", "up", "pipe", "none", "two", "out/x", "in"}) {
      const std::string path = std::string("f/") + name;
      const bool inside = confined_join(dest, path).has_value();
      ASSERT_EQ(join.stays_inside(path), inside) << path;
      struct stat st {};
      const bool there = ::lstat((dest / path).c_str(), &st) == 0;
      if (!inside) continue;
      ASSERT_EQ(join.last_type().has_value(), there) << path;
      if (!there) continue;
      EXPECT_EQ(*join.last_type(), st.st_mode & S_IFMT) << path;
      ASSERT_TRUE(join.last_stat().has_value()) << path;
      EXPECT_EQ(join.last_stat()->st_size, st.st_size) << path;
      EXPECT_EQ(join.last_stat()->st_ino, st.st_ino) << path;
    }
  }
}

// A folder of more names than one listing holds (a game folder of 70,000 files): every name is
// still found, none taken for missing because the listing stopped short.
TEST(Paths, ConfinedJoinFindsEveryNameOfAFolderLargerThanAListing) {
  constexpr int kNames = 70000;
  qv_test::TempDir root;
  const fs::path dest = root / "dest";
  fs::create_directories(dest / "many");
  const int dir = ::open((dest / "many").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (int i = 0; i < kNames; ++i) {
    const int fd = ::openat(dir, std::to_string(i).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << i;
    ::close(fd);
  }
  ::close(dir);
  ConfinedJoin join(dest);
  int missing = 0;
  for (int i = 0; i < kNames; ++i) {
    ASSERT_TRUE(join.stays_inside("many/" + std::to_string(i))) << i;
    if (join.last_type() != mode_t{S_IFREG}) ++missing;
  }
  EXPECT_EQ(missing, 0);
}
