#include "qv_core/browse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

using namespace qv_core::browse;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names(const Listing& l) {
  std::vector<std::string> out;
  for (const auto& e : l.entries) out.push_back(e.name);
  return out;
}

Access writable(const fs::path&) { return {}; }

}  // namespace

TEST(Browse, SubFoldersOnlyWritableFirstThenByLowerCaseName) {
  qv_test::TempDir d;
  for (const char* n : {"b", "A", "c", "a-locked", "z", ".cache", "Ёлка", "ёж"}) fs::create_directories(d / n);
  qv_test::write_file(d / "file.txt", "x");
  fs::create_directory_symlink(d / "c", d / "link-to-c");
  auto probe = [](const fs::path& p) -> Access {
    if (p.filename() == "a-locked") return std::unexpected(Refusal{Refusal::Kind::NoPermission, {}});
    return {};
  };
  auto l = list(d.path(), probe);
  EXPECT_EQ(names(l), (std::vector<std::string>{"A", "b", "c", "link-to-c", "z", "ёж", "Ёлка", "a-locked"}));
  EXPECT_EQ(l.path, d.path());
  EXPECT_EQ(l.parent, d.path().parent_path());
  EXPECT_FALSE(l.error);
  EXPECT_FALSE(l.entries.back().access);
  EXPECT_EQ(l.entries[0].path, d / "A");
}

TEST(Browse, UnreadableFoldersAndRoots) {
  qv_test::TempDir d;
  auto missing = list(d / "nope", writable);
  EXPECT_TRUE(missing.entries.empty());
  ASSERT_TRUE(missing.error);
  EXPECT_NE(missing.error->find("No such file"), std::string::npos) << *missing.error;
  EXPECT_EQ(missing.parent, d.path());
  EXPECT_EQ(list(d.path() / "", writable).parent, d.path().parent_path());
  EXPECT_FALSE(list("/", writable).parent);
  if (geteuid() != 0) {
    fs::create_directories(d / "closed/inner");
    fs::permissions(d / "closed", fs::perms::none);
    auto closed = list(d / "closed", writable);
    fs::permissions(d / "closed", fs::perms::owner_all);
    EXPECT_TRUE(closed.entries.empty());
    EXPECT_TRUE(closed.error);
  }
}

TEST(Browse, WriteProbe) {
  qv_test::TempDir d;
  EXPECT_TRUE(probe_write(d.path()));
  EXPECT_TRUE(fs::is_empty(d.path()));
  auto gone = probe_write(d / "nope");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, Refusal::Kind::Other);
  EXPECT_NE(gone.error().text.find("No such file or directory"), std::string::npos) << gone.error().text;
  if (geteuid() != 0) {
    fs::create_directories(d / "ro");
    fs::permissions(d / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(probe_write(d / "ro"), Access(std::unexpected(Refusal{Refusal::Kind::NoPermission, {}})));
    fs::permissions(d / "ro", fs::perms::owner_all);
  }
}

TEST(Browse, APlantedLinkIsNeverWrittenThrough) {
  qv_test::TempDir d;
  fs::create_directories(d / "folder");
  qv_test::write_file(d / "outside.txt", "keep me");
  fs::create_symlink(d / "outside.txt", d / "folder/.qv-write-probe");
  EXPECT_TRUE(probe_write(d / "folder"));
  EXPECT_EQ(qv_test::read_file(d / "outside.txt"), "keep me");
  EXPECT_TRUE(fs::is_empty(d / "folder"));
}

TEST(Browse, Destination) {
  EXPECT_EQ(destination("/media/x/Games", "My Game"), fs::path("/media/x/Games/My Game"));
  EXPECT_EQ(destination("/media/x/Games", "/abs"), fs::path("/abs"));
}
