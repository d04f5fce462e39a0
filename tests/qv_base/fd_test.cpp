#include "qv_base/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "support/temp_dir.h"

namespace {

using qv_base::UniqueFd;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Pipe {
  UniqueFd read;
  UniqueFd write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

TEST(UniqueFd, OwnsOneDescriptorThroughMovesAndClosesItOnce) {
  Pipe p;
  const int r = p.read.get();
  const int w = p.write.get();

  UniqueFd moved(std::move(p.read));
  EXPECT_FALSE(p.read);
  EXPECT_EQ(moved.get(), r);
  EXPECT_TRUE(is_open(r));

  // Assigning over an owner closes what it held.
  moved = std::move(p.write);
  EXPECT_FALSE(is_open(r));
  EXPECT_TRUE(is_open(w));
  EXPECT_EQ(moved.get(), w);

  // Moving onto itself keeps the descriptor.
  UniqueFd& same = moved;
  moved = std::move(same);
  EXPECT_TRUE(is_open(w));

  // release gives it up unclosed; the owner is empty and closing it is a no-op.
  const int raw = moved.release();
  EXPECT_EQ(raw, w);
  EXPECT_FALSE(moved);
  EXPECT_TRUE(moved.close().has_value());
  EXPECT_TRUE(is_open(w));
  { UniqueFd scoped(raw); }
  EXPECT_FALSE(is_open(w));
}

TEST(UniqueFd, CloseReportsTheSystemsErrorAndLeavesTheOwnerEmpty) {
  Pipe p;
  // Someone else closed it: close has nothing to close.
  ASSERT_EQ(::close(p.read.get()), 0);
  auto closed = p.read.close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().os_error, EBADF);
  EXPECT_FALSE(p.read);
  EXPECT_TRUE(p.write.close().has_value());
}

TEST(WriteAll, ReportsTheErrnoOfAFailedWrite) {
  Pipe p;
  struct Case {
    int fd;
    int errno_value;
  } cases[] = {{-1, EBADF}, {p.read.get(), EBADF}};
  for (const auto& c : cases) {
    auto r = qv_base::write_all(c.fd, std::string_view("abc"));
    ASSERT_FALSE(r.has_value()) << c.fd;
    EXPECT_EQ(r.error().os_error, c.errno_value) << c.fd;
  }
  char buf[4];
  auto read = qv_base::read_some(p.write.get(), buf, sizeof buf);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().os_error, EBADF);
  // Nothing to write is not a write.
  EXPECT_TRUE(qv_base::write_all(-1, std::string_view()).has_value());
}

void ignore_signal(int) {}

// A signal that lands while a blocking pipe write has moved part of the buffer makes write return
// short (or EINTR when nothing moved): the reader takes small bites and signals the writer after each.
TEST(WriteAll, GoesOnAfterShortWritesAndSignals) {
  struct sigaction act {};
  act.sa_handler = ignore_signal;
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0;  // no SA_RESTART: the write is cut short
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &act, &old), 0);

  Pipe p;
  ::fcntl(p.write.get(), F_SETPIPE_SZ, 4096);
  std::string payload(256 * 1024, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 % 251);

  qv_base::IoResult<void> result;
  std::atomic<bool> writing{true};
  std::atomic<pthread_t> writer_id{};
  std::thread writer([&] {
    writer_id = ::pthread_self();
    result = qv_base::write_all(p.write.get(), std::string_view(payload));
    writing = false;
    (void)p.write.close();
  });
  while (writer_id.load() == pthread_t{}) std::this_thread::yield();

  std::string got;
  char buf[512];
  for (;;) {
    auto n = qv_base::read_some(p.read.get(), buf, sizeof buf);
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) break;
    got.append(buf, *n);
    if (writing) ::pthread_kill(writer_id, SIGUSR1);
  }
  writer.join();
  ::sigaction(SIGUSR1, &old, nullptr);

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(got.size(), payload.size());
  EXPECT_TRUE(got == payload);
}

TEST(WriteAll, AtAnOffsetLeavesTheFilePositionAlone) {
  qv_test::TempDir dir;
  const auto path = dir / "f";
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  const std::uint8_t head[] = {'a', 'b', 'c', 'd'};
  ASSERT_TRUE(qv_base::write_all(fd.get(), std::span<const std::uint8_t>(head)).has_value());
  ASSERT_TRUE(qv_base::write_all_at(fd.get(), "XY", 1).has_value());
  ASSERT_TRUE(qv_base::write_all(fd.get(), std::string_view("e")).has_value());
  ASSERT_TRUE(fd.close().has_value());
  EXPECT_EQ(qv_test::read_file(path), "aXYde");
}

TEST(ReadExact, FillsTheBufferOrReportsAnEarlyEnd) {
  qv_test::TempDir dir;
  const auto path = dir / "f";
  qv_test::write_file(path, "0123456789");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);

  char buf[8] = {};
  ASSERT_TRUE(qv_base::read_exact_at(fd.get(), buf, 4, 6).has_value());
  EXPECT_EQ(std::string_view(buf, 4), "6789");
  // The offset read left the position at the start.
  ASSERT_TRUE(qv_base::read_exact(fd.get(), buf, 3).has_value());
  EXPECT_EQ(std::string_view(buf, 3), "012");

  struct Case {
    const char* name;
    qv_base::IoResult<void> result;
  } cases[] = {
      {"past the end at an offset", qv_base::read_exact_at(fd.get(), buf, 5, 7)},
      {"past the end at the position", qv_base::read_exact(fd.get(), buf, 8)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.name;
    EXPECT_EQ(c.result.error().kind, qv_base::IoKind::unexpected_eof) << c.name;
  }
  // At the end a plain read gives nothing, not an error.
  auto rest = qv_base::read_some(fd.get(), buf, sizeof buf);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(*rest, 0u);
}

}  // namespace
