#pragma once
// A loopback TCP peer that answers each connection with a scripted handler, for the debugger
// transport's edge cases that a real browser never produces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qv_test {

class FakePeer {
 public:
  // Called with the connected socket and the request head that was read from it.
  using Handler = std::function<void(int fd, const std::string& head)>;

  explicit FakePeer(std::vector<Handler> handlers) : handlers_(std::move(handlers)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePeer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  const std::vector<std::string>& heads() const { return heads_; }

  static void send_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // An unmasked server frame.
  static std::string frame(int opcode, const std::string& payload, bool fin = true) {
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0) | opcode);
    const size_t n = payload.size();
    if (n <= 125) {
      f += static_cast<char>(n);
    } else if (n <= 65535) {
      f += static_cast<char>(126);
      f += static_cast<char>(n >> 8);
      f += static_cast<char>(n & 0xFF);
    } else {
      f += static_cast<char>(127);
      for (int k = 7; k >= 0; --k) f += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * k)) & 0xFF);
    }
    return f + payload;
  }
  static std::string http(const std::string& head_lines, const std::string& body) {
    return "HTTP/1.1 200 OK\r\n" + head_lines + "\r\n" + body;
  }
  static std::string read_head(int fd) {
    std::string h;
    char c;
    while (h.size() < 4 || h.compare(h.size() - 4, 4, "\r\n\r\n") != 0) {
      if (::recv(fd, &c, 1, 0) != 1) break;
      h += c;
    }
    return h;
  }
  // Reads one masked client frame and returns its unmasked payload.
  static std::string read_client_frame(int fd) {
    auto take = [&](size_t n) {
      std::string s(n, '\0');
      size_t got = 0;
      while (got < n) {
        ssize_t r = ::recv(fd, s.data() + got, n - got, 0);
        if (r <= 0) return std::string();
        got += static_cast<size_t>(r);
      }
      return s;
    };
    std::string h = take(2);
    if (h.size() < 2) return {};
    std::uint64_t len = static_cast<unsigned char>(h[1]) & 0x7F;
    if (len == 126 || len == 127) {
      std::string e = take(len == 126 ? 2 : 8);
      len = 0;
      for (char c : e) len = (len << 8) | static_cast<unsigned char>(c);
    }
    std::string mask = take(4);
    std::string p = take(static_cast<size_t>(len));
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(p[i] ^ mask[i % 4]);
    return p;
  }

 private:
  void serve() {
    for (const auto& h : handlers_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string head = read_head(c);
      heads_.push_back(head);
      h(c, head);
      ::close(c);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<Handler> handlers_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace qv_test
