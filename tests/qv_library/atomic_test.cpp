/*
 * Checks that write_atomic replaces a file as a whole and tidies up after itself. The tests
 * rebuild the temporary name, a dot file beside the target ending in this process's id, so that
 * they can put something in its way first.
 */
#include "qv_library/atomic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

using qv_library::atomic::write_atomic;
namespace fs = std::filesystem;

TEST(WriteAtomic, ReplacesCreatesAndCleansUp) {
  qv_test::TempDir d;
  auto target = d / "install.toml";
  ASSERT_TRUE(write_atomic(target, "one").has_value());
  ASSERT_TRUE(write_atomic(target, "").has_value());
  EXPECT_EQ(qv_test::read_file(target), "");
  // A leftover temporary file of this process id is reused.
  auto tmp = d / (".install.toml.tmp." + std::to_string(getpid()));
  qv_test::write_file(tmp, "stale");
  ASSERT_TRUE(write_atomic(target, "two").has_value());
  EXPECT_EQ(qv_test::read_file(target), "two");
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(WriteAtomic, FailuresLeaveNoTemporaryFile) {
  qv_test::TempDir d;
  // The parent folder is not created for the caller; its absence comes back as not_found.
  auto missing = write_atomic(d / "no" / "x.toml", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, qv_base::IoKind::not_found);

  fs::create_directories(d / "folder");
  auto onto_dir = write_atomic(d / "folder", "x");
  ASSERT_FALSE(onto_dir.has_value());
  // The folder itself is the one entry allowed; a forgotten temporary file would be a second.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1);
}

TEST(WriteAtomic, TemporaryNameIsNeverFollowedThroughALink) {
  qv_test::TempDir d;
  auto victim = d / "victim";
  qv_test::write_file(victim, "keep");
  // The link sits exactly where the temporary file goes, so writing through it would overwrite the
  // victim.
  fs::create_symlink(victim, d / (".t.toml.tmp." + std::to_string(getpid())));
  ASSERT_TRUE(write_atomic(d / "t.toml", "new").has_value());
  EXPECT_EQ(qv_test::read_file(victim), "keep");
  EXPECT_EQ(qv_test::read_file(d / "t.toml"), "new");
}
