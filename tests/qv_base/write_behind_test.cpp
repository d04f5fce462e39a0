// Starting disk writes without waiting: the files keep their bytes, and once settled no
// descriptor of ours is left open, however many requests went out.
#include "qv_base/write_behind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(WriteBehind, FilesKeepTheirBytesAndNoDescriptorIsLeftOpen) {
  qv_test::TempDir dir;
  qv_base::start_writeback(STDOUT_FILENO, 0, 0);  // the queue itself is opened once and kept
  EXPECT_TRUE(qv_base::settle_writebacks().has_value());
  const size_t before = open_descriptors();
  const std::string bytes(100000, 'q');
  for (int i = 0; i < 300; ++i) {
    const fs::path file = dir / ("f" + std::to_string(i));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (i % 3 == 0)
      qv_base::start_writeback(fd, 0, i % 2 ? 0 : bytes.size());
    else
      qv_base::start_writeback_batched(fd, 0, i % 2 ? 0 : bytes.size());
    ::close(fd);  // at once: the request holds its own
  }
  ::sync();
  EXPECT_TRUE(qv_base::settle_writebacks().has_value());
  EXPECT_EQ(open_descriptors(), before);
  for (int i = 0; i < 300; i += 37) EXPECT_EQ(fs::file_size(dir / ("f" + std::to_string(i))), bytes.size());
}

}  // namespace

// Requests held back for a batch go out with submit_writebacks() or, at the latest, when settled.
TEST(WriteBehind, HeldBackRequestsAreSentAndSettled) {
  qv_test::TempDir dir;
  qv_base::start_writeback(STDOUT_FILENO, 0, 0);
  EXPECT_TRUE(qv_base::settle_writebacks().has_value());
  const size_t before = open_descriptors();
  for (bool submit : {true, false}) {
    for (int i = 0; i < 5; ++i) {
      const int fd = ::open((dir / ("g" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, "abc", 3), 3);
      qv_base::start_writeback_batched(fd, 0, 3);
      ::close(fd);
    }
    EXPECT_GT(open_descriptors(), before);  // held by the requests
    if (submit) qv_base::submit_writebacks();
    EXPECT_TRUE(qv_base::settle_writebacks().has_value());
    EXPECT_EQ(open_descriptors(), before) << submit;
  }
}
