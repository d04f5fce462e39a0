// Size texts, the margin arithmetic, the measured folder and the bytes a folder holds.
#include "qv_core/preflight.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace qv_core::preflight;

TEST(FormatBytes, Table) {
  struct Case {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1000000000, "953.7 MB"},
      {1073741824, "1.0 GB"},
      {7400000000, "6.9 GB"},
      {1000000000000, "931.3 GB"},
      {1099511627776, "1.0 TB"},
      {UINT64_MAX, "16777216.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_bytes(c.n), c.text) << c.n;
}

// 5 × 1.1 is 5.5 and becomes 6. A result too large for 64 bits stays at UINT64_MAX, and a margin
// of -1.0 or NaN leaves the need as it was, so a bad margin can't lower it.
TEST(DiskSpace, MarginRoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    uint64_t needed;
    double margin;
    uint64_t required;
  } cases[] = {
      {1000, 1.1, 1100},          {5, 1.1, 6}, {0, 1.1, 0}, {UINT64_MAX, 1.1, UINT64_MAX}, {1000, -1.0, 1000},
      {1000, std::nan(""), 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_margin(c.needed, c.margin), c.required) << c.needed;

  qv_test::TempDir tmp;
  auto known = check_disk_space(tmp.path(), 1000);
  ASSERT_TRUE(known);
  EXPECT_EQ(known->required, 1100u);  // the preflight's own margin: a tenth more than the need
  auto r = check_disk_space(tmp.path(), 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->required, 0u);
  EXPECT_TRUE(r->sufficient);
  // Half of the range plus a tenth still fits in 64 bits, so this checks the comparison with the
  // free space and not the saturation.
  auto huge = check_disk_space(tmp.path(), UINT64_MAX / 2);
  ASSERT_TRUE(huge);
  EXPECT_FALSE(huge->sufficient);
}

TEST(DiskSpace, AMissingFolderIsMeasuredAtItsNearestExistingAncestor) {
  qv_test::TempDir tmp;
  fs::create_directories(tmp / "Games");
  const fs::path deep = tmp / "Games/New/Deep";
  // New and Deep don't exist, so the walk upwards stops at Games. The result reports that folder,
  // not the one asked for.
  EXPECT_EQ(closest_existing_ancestor(deep), tmp / "Games");
  auto r = check_disk_space(deep, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, tmp / "Games");
  EXPECT_TRUE(free_bytes(deep).has_value());
}

TEST(DiskSpace, Messages) {
  // The message prints the required and the available bytes, not their difference: 8140000000 /
  // 2^30 is about 7.58, shown as 7.6 GB.
  DiskSpaceResult r{"/x", 8140000000, 1000000000, false};
  EXPECT_EQ(r.shortfall_message(), "need 7.6 GB, have 953.7 MB");
  PreflightError e{"/x", 13, "Permission denied"};
  EXPECT_EQ(e.display(), "statvfs(/x) failed (errno=13): Permission denied");
}

TEST(BytesIn, CountsRegularFilesOnly) {
  qv_test::TempDir tmp;
  qv_test::write_file(tmp / "a", std::string(100, 'a'));
  fs::create_directories(tmp / "d/e");
  qv_test::write_file(tmp / "d/e/b", std::string(23, 'b'));
  // The big file lies in a second temporary folder and is reached only through the link. Following
  // it would add 100000 to the expected 100 + 23 = 123.
  qv_test::TempDir outside;
  qv_test::write_file(outside / "big", std::string(100000, 'x'));
  fs::create_symlink(outside / "big", tmp / "link");
  EXPECT_EQ(bytes_in(tmp.path()), 123u);
  // The count is of what a folder holds, so a plain file given as the root yields 0, as a missing
  // path does.
  EXPECT_EQ(bytes_in(tmp / "a"), 0u);
  EXPECT_EQ(bytes_in(tmp / "missing"), 0u);
  fs::create_directories(tmp / "empty");
  EXPECT_EQ(bytes_in(tmp / "empty"), 0u);
}

// A path whose tail is missing is judged by the nearest ancestor that exists. When that ancestor
// is a file, it is reported as the folder and refused, because nothing can be created below it.
TEST(WriteCheck, TheFolderOrItsNearestExistingAncestorIsChecked) {
  qv_test::TempDir dir;
  qv_test::write_file(dir / "file", "x");
  struct Case {
    fs::path path;
    fs::path folder;
    bool refused;
  } cases[] = {
      {dir.path(), dir.path(), false},
      {dir / "a/b/c", dir.path(), false},
      {dir / "file/game", dir / "file", true},  // a file stands where a folder must go
  };
  for (const auto& c : cases) {
    auto w = check_writable(c.path);
    EXPECT_EQ(w.folder, c.folder) << c.path;
    EXPECT_EQ(w.refusal.has_value(), c.refused) << c.path;
  }
  EXPECT_EQ(*check_writable(dir / "file/game").refusal, "Not a directory (os error 20)");
}

}  // namespace
