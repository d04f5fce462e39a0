/*
 * Checks that reading by path or by descriptor gives either the complete bytes or an error value,
 * and that a size limit is a refusal, not a cut. One test builds a folder of ordinary and special
 * files and runs a table of reads over it. Another feeds a pipe from a second thread while the
 * test thread reads, so the order in which the ends are closed matters. The last reads a file that
 * the kernel generates.
 */
#include "qv_base/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv_base/fd.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(ReadFile, GivesTheBytesOrAnErrorValue) {
  qv_test::TempDir d;
  qv_test::write_file(d / "ten", "0123456789");
  qv_test::write_file(d / "empty", "");
  qv_test::write_file(d / "latin1", "caf\xe9");
  fs::create_directories(d / "folder");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", d / "zero");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (d / "sock").string();
  // Strictly less, because copy writes no terminator: the zeroed last byte of sun_path has to
  // remain as the path's end.
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  sock_path.copy(addr.sun_path, sock_path.size());
  // Binding is what creates the socket's entry in the folder; nothing needs to listen on it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  struct Case {
    const char* name;
    fs::path path;
    size_t limit;
    bool text;
    std::optional<std::string> bytes;  // nullopt: an error of `kind` with `message`
    qv_base::IoKind kind = qv_base::IoKind::other;
    std::string message = {};
  } cases[] = {
      {"whole file", d / "ten", qv_base::kNoSizeLimit, false, "0123456789"},
      {"empty file", d / "empty", qv_base::kNoSizeLimit, true, ""},
      {"exactly the limit", d / "ten", 10, true, "0123456789"},
      {"past the limit", d / "ten", 9, false, std::nullopt, qv_base::IoKind::invalid_data,
       "file is larger than 9 bytes"},
      {"missing", d / "none", qv_base::kNoSizeLimit, false, std::nullopt, qv_base::IoKind::not_found},
      {"a folder in its place", d / "folder", qv_base::kNoSizeLimit, false, std::nullopt,
       qv_base::IoKind::is_directory},
      {"a folder read as text", d / "folder", qv_base::kNoSizeLimit, true, std::nullopt, qv_base::IoKind::is_directory},
      {"bytes", d / "latin1", qv_base::kNoSizeLimit, false, "caf\xe9"},
      {"bytes that are not text", d / "latin1", qv_base::kNoSizeLimit, true, std::nullopt,
       qv_base::IoKind::invalid_data, "stream did not contain valid UTF-8"},
      // Refused without waiting for a writer or reading a stream that never ends.
      {"a FIFO with no writer", d / "fifo", qv_base::kNoSizeLimit, true, std::nullopt, qv_base::IoKind::invalid_data,
       "not a regular file (a FIFO)"},
      {"a link to a device", d / "zero", qv_base::kNoSizeLimit, false, std::nullopt, qv_base::IoKind::invalid_data,
       "not a regular file (a character device)"},
      {"an empty device", "/dev/null", qv_base::kNoSizeLimit, true, std::nullopt, qv_base::IoKind::invalid_data,
       "not a regular file (a character device)"},
      {"a socket", d / "sock", qv_base::kNoSizeLimit, false, std::nullopt, qv_base::IoKind::invalid_data,
       "not a regular file (a socket)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both readers share one table, so the same latin1 file passes as bytes and fails as text.
    auto r = c.text ? qv_base::read_text_file(c.path, c.limit) : qv_base::read_file(c.path, c.limit);
    if (c.bytes) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, *c.bytes);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().display();
    // Rows without a message check the kind alone.
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().display(), c.message);
    }
  }
  ::close(sock);
}

// A pipe gives what its writer has put in so far, far less than asked for: only a read of none
// is the end.
TEST(ReadFile, ReadsASourceThatGivesItsBytesInPieces) {
  std::string bytes;
  for (size_t i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    size_t piece;
    size_t limit;
    // The limit is inclusive: 300000 bytes fit a limit of 300000, while 299999 fails by a single
    // byte.
    bool fits;
  } cases[] = {
      {"small pieces, below the limit", 1000, bytes.size(), true},
      {"pieces as large as the pipe, below the limit", 4096, qv_base::kNoSizeLimit, true},
      {"small pieces, over the limit", 1000, bytes.size() - 1, false},
      {"pieces over the limit only at the end", 7777, 299999, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    qv_base::UniqueFd in(fds[0]), out(fds[1]);
    // The writer needs its own thread: the bytes outgrow the pipe, so writing them all before
    // reading would block forever.
    std::thread writer([&] {
      // A reader that stops early closes its end; the write then fails instead of raising SIGPIPE.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      // The mask covers this thread alone, and a SIGPIPE from a failed write goes to the thread
      // that wrote.
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      // substr shortens the last piece: with 7777, 38 full pieces make 295526 bytes and the last
      // holds 4474.
      for (size_t at = 0; at < bytes.size(); at += c.piece) {
        if (!qv_base::write_all(out.get(), std::string_view(bytes).substr(at, c.piece))) break;
      }
      // The reader sees the end once the write end is closed; left open, read_all would wait on
      // and the join would not be reached.
      out.reset();
    });
    auto r = qv_base::read_all(in.get(), c.limit);
    // Closed before the join: after an early refusal the writer may be blocked on a full pipe, and
    // this makes its write fail so the thread can end.
    in.reset();
    // Joined before the assertions, since a failed ASSERT returns and destroying a joinable thread
    // terminates the process.
    writer.join();
    if (c.fits) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, bytes);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "file is larger than " + std::to_string(c.limit) + " bytes");
    }
  }
}

// Files under /proc report a size of zero although they have content, so a reader that trusted the
// recorded size would return nothing here.
TEST(ReadFile, ReadsFilesWhoseSizeTheSystemDoesNotRecord) {
  auto r = qv_base::read_text_file("/proc/self/status");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_NE(r->find("Name:"), std::string::npos);
}

}  // namespace
