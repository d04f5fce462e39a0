/*
 * Gives the fuzz targets a temporary folder, file helpers, a check failure that aborts, and a
 * loopback server with canned answers. The folder is made on first use and removed at normal exit;
 * an abort skips the exit handler and leaves it behind. The server listens before its thread
 * starts, so a client may connect as soon as the constructor returns.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "fuzz.h"
#include "qv_base/read_file.h"

namespace qv_fuzz {
namespace fs = std::filesystem;

namespace {
fs::path make_scratch() {
  std::error_code ec;
  std::string tmpl = (fs::temp_directory_path(ec) / "qv-fuzz-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  static fs::path path = tmpl;
  // atexit takes a plain function, so the lambda cannot capture and the path is static. It is
  // built before the handler is registered, so the handler runs before it is destroyed.
  std::atexit([] {
    std::error_code e;
    fs::remove_all(path, e);
  });
  return tmpl;
}
}  // namespace

const fs::path& scratch() {
  static const fs::path dir = make_scratch();
  return dir;
}

void clear_scratch() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(scratch(), ec)) fs::remove_all(e.path(), ec);
}

void write(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read(const fs::path& path) { return qv_base::read_file(path).value_or(""); }

void broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: broken: %s\n", file, line, what);
  std::abort();
}

struct OneShotServer::Thread {
  std::thread t;
};

OneShotServer::OneShotServer(std::vector<std::string> answers) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Thousands of exchanges a second: ports that closed connections still hold must be free again.
  const int one = 1;
  if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port in a is still zero, so bind picks a free one and getsockname writes it back into a.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  port_ = ntohs(a.sin_port);
  // The thread works on its own copies of the descriptor and the answers, one connection per
  // answer, in order.
  thread_ = new Thread{std::thread([fd = fd_, answers = std::move(answers)] {
    for (const auto& answer : answers) {
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      // Read what the client sends first, so closing does not reset the connection early.
      char buf[4096];
      timeval tv{0, 20000};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      (void)::recv(c, buf, sizeof buf, 0);
      size_t sent = 0;
      while (sent < answer.size()) {
        // send may take only part of the answer, hence the loop; MSG_NOSIGNAL turns a client's
        // early close into an error instead of a fatal SIGPIPE.
        const ssize_t n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      ssize_t got;
      // Ends with 0 when the peer closes, or with -1 on an error or after 20 ms of silence.
      while ((got = ::recv(c, buf, sizeof buf, 0)) > 0) {
      }
      // The peer has closed too: end without a TIME_WAIT that would hold the port.
      if (got == 0) {
        const linger off{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &off, sizeof off);
      }
      ::close(c);
    }
  })};
}

OneShotServer::~OneShotServer() {
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  thread_->t.join();
  delete thread_;
}

}  // namespace qv_fuzz
