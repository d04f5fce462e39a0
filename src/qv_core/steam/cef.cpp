#include "qv_core/steam/cef.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "qv_base/fd.h"
#include "qv_base/json_read.h"
#include "qv_base/owned_fs.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/steam/fsutil.h"

namespace qv_core::steam::cef {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kTimeoutMs = 10'000;
// Each request (the target list, the evaluation) in all: a peer that drips bytes slower than the
// read time-out would otherwise hold the install for as long as it likes.
constexpr std::chrono::seconds kRequestDeadline{30};
// How often a wait looks at the deadline.
constexpr int kSliceMs = 250;
constexpr size_t kHeadLimit = 8192;
// Target lists and answers are kilobytes; anything near this is not our peer talking sense.
constexpr std::uint64_t kBodyLimit = 64ULL << 20;

CefError protocol(std::string text) { return CefError{Protocol{std::move(text)}}; }
std::string os_text(int err) { return qv_base::IoError::from_errno(err).message; }

using Socket = qv_base::UniqueFd;

CefResult<Socket> connect(const Endpoint& ep) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(ep.port);
  if (::inet_pton(AF_INET, ep.host.c_str(), &addr.sin_addr) != 1)
    return std::unexpected(protocol("не разобрался адрес отладчика"));
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) return std::unexpected(CefError{NotResponding{ep.text()}});
  int rc = ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0) {
    if (errno != EINPROGRESS) return std::unexpected(CefError{NotResponding{ep.text()}});
    pollfd p{s.get(), POLLOUT, 0};
    int n;
    do n = ::poll(&p, 1, kTimeoutMs);
    while (n < 0 && errno == EINTR);
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (n <= 0 || ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &soerr, &len) != 0 || soerr != 0) {
      return std::unexpected(CefError{NotResponding{ep.text()}});
    }
  }
  // Back to blocking, with every read and write bounded.
  ::fcntl(s.get(), F_SETFL, ::fcntl(s.get(), F_GETFL) & ~O_NONBLOCK);
  timeval tv{kTimeoutMs / 1000, 0};
  ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return s;
}

// One request's connection and the time it has in all, on the endpoint's clock.
class Link {
 public:
  Link(Socket sock, const Endpoint& ep)
      : sock_(std::move(sock)), clock_(ep.clock ? *ep.clock : qv_base::system_clock()) {
    deadline_ = clock_.monotonic() + kRequestDeadline;
  }
  int fd() const { return sock_.get(); }
  void close() { sock_.reset(); }

  // Until the socket can be read (or written): past the deadline the request fails, and a wait of
  // the read time-out in vain fails as the socket's own time-out would.
  CefResult<void> wait(short events) const {
    int idle = 0;
    for (;;) {
      if (clock_.monotonic() >= deadline_) {
        return std::unexpected(protocol("нет ответа за " + std::to_string(kRequestDeadline.count()) + " с"));
      }
      pollfd p{sock_.get(), events, 0};
      const int n = ::poll(&p, 1, kSliceMs);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(protocol(os_text(errno)));
      }
      if (n > 0) return {};
      idle += kSliceMs;
      if (idle >= kTimeoutMs) return std::unexpected(protocol(os_text(EAGAIN)));
    }
  }

 private:
  Socket sock_;
  const qv_base::Clock& clock_;
  std::chrono::steady_clock::time_point deadline_;
};

// send, not write: a peer gone away is an error here, not SIGPIPE.
CefResult<void> send_all(const Link& s, std::string_view data) {
  while (!data.empty()) {
    QV_TRY(s.wait(POLLOUT));
    ssize_t n = ::send(s.fd(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(protocol(os_text(errno)));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// One byte per read, so nothing after the head leaves the socket.
CefResult<std::string> read_header(const Link& s) {
  std::string buf;
  for (;;) {
    if (buf.size() >= 4 && buf.compare(buf.size() - 4, 4, "\r\n\r\n") == 0) return qv_base::utf8_lossy(buf);
    char c;
    QV_TRY(s.wait(POLLIN));
    ssize_t n = ::recv(s.fd(), &c, 1, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(protocol(os_text(errno)));
    }
    if (n == 0) return std::unexpected(protocol("соединение закрылось"));
    buf += c;
    if (buf.size() > kHeadLimit) return std::unexpected(protocol("шапка без конца"));
  }
}

CefResult<std::string> exactly(const Link& s, std::uint64_t count) {
  if (count > kBodyLimit) return std::unexpected(protocol("слишком длинный ответ: " + std::to_string(count) + " байт"));
  std::string buf(static_cast<size_t>(count), '\0');
  size_t got = 0;
  while (got < buf.size()) {
    QV_TRY(s.wait(POLLIN));
    ssize_t n = ::recv(s.fd(), buf.data() + got, buf.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(protocol(os_text(errno)));
    }
    if (n == 0) return std::unexpected(protocol("failed to fill whole buffer"));
    got += static_cast<size_t>(n);
  }
  return buf;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Bounded in depth: an answer nested deeper than any real one is a failed answer.
std::optional<json> parse_json(std::string_view text, std::string& error) {
  auto value = qv_base::parse_json(text);
  if (!value) {
    error = std::move(value.error());
    return std::nullopt;
  }
  return std::move(*value);
}

std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

struct Memo {
  std::mutex mu;
  std::optional<std::chrono::steady_clock::time_point> at;
  std::string endpoint;
  bool answer = false;
};
Memo& memo() {
  static Memo m;
  return m;
}

}  // namespace

std::string CefError::display() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, NotResponding>)
          return "отладчик Steam не отвечает на " + k.endpoint;
        else if constexpr (std::is_same_v<K, NoSharedContext>)
          return "в отладчике Steam нет контекста SharedJSContext";
        else if constexpr (std::is_same_v<K, Protocol>)
          return "отладчик Steam: " + k.text;
        else
          return "Steam не принял ярлык: " + k.text;
      },
      kind);
}

bool key_present(const fs::path& steam_root) {
  std::error_code ec;
  return fs::is_regular_file(steam_root / std::string(kMarkerName), ec);
}

qv_base::IoResult<fs::path> enable_debugging(const fs::path& steam_root) {
  const fs::path marker = steam_root / std::string(kMarkerName);
  std::error_code ec;
  if (fs::is_regular_file(marker, ec)) return marker;
  // Never through a link at its name: what a link there names is not ours to empty.
  qv_base::owned::WriteOptions opts;
  opts.owner = detail::owner_of(marker);
  opts.at_link = qv_base::owned::AtLink::refuse;
  QV_TRY(qv_base::owned::write_file(marker, "", opts));
  return marker;
}

CefResult<std::vector<json>> contexts(const Endpoint& ep) {
  const Link sock(QV_TRY(connect(ep)), ep);
  const std::string req = "GET /json HTTP/1.1\r\nHost: " + ep.text() + "\r\nConnection: close\r\n\r\n";
  QV_TRY(send_all(sock, req));
  const std::string head = QV_TRY(read_header(sock));
  std::optional<std::uint64_t> length;
  for (std::string_view line : qv_base::split_lines(head)) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (colon != 14 || qv_base::ascii_lower(line.substr(0, colon)) != "content-length") continue;
    if (auto v = parse_unsigned(qv_base::trim(line.substr(colon + 1)))) {
      length = v;
      break;
    }
  }
  if (!length) return std::unexpected(protocol("ответ без Content-Length"));
  const std::string text = qv_base::utf8_lossy(QV_TRY(exactly(sock, *length)));
  const size_t bracket = text.find('[');
  if (bracket == std::string::npos) return std::unexpected(protocol("ответ без списка"));
  std::string err;
  auto list = parse_json(std::string_view(text).substr(bracket), err);
  if (!list) return std::unexpected(protocol(err));
  if (!list->is_array()) return std::unexpected(protocol("ответ без списка"));
  return std::vector<json>(list->begin(), list->end());
}

CefResult<std::string> context_path(const Endpoint& ep) {
  for (const auto& t : QV_TRY(contexts(ep))) {
    if (!t.is_object()) continue;
    auto title = t.find("title");
    if (title == t.end() || !title->is_string() || title->get<std::string>() != kSharedContextTitle) continue;
    auto id = t.find("id");
    if (id == t.end() || !id->is_string()) return std::unexpected(protocol("у контекста нет id"));
    return "/devtools/page/" + id->get<std::string>();
  }
  return std::unexpected(CefError{NoSharedContext{}});
}

CefResult<std::vector<std::string>> list_targets(const Endpoint& ep) {
  const std::vector<json> list = QV_TRY(contexts(ep));
  std::vector<std::string> titles;
  for (const auto& t : list) {
    const json* title = t.is_object() && t.contains("title") ? &t.at("title") : nullptr;
    titles.push_back(title && title->is_string() ? title->get<std::string>() : "?");
  }
  return titles;
}

std::optional<std::string> why_unavailable(const Endpoint& ep) {
  auto p = context_path(ep);
  if (p) return std::nullopt;
  return p.error().display();
}

std::string encode_text_frame(std::string_view payload, const std::array<unsigned char, 4>& mask) {
  std::string f;
  f += static_cast<char>(0x81);
  const std::uint64_t n = payload.size();
  if (n <= 125) {
    f += static_cast<char>(0x80 | n);
  } else if (n <= 65535) {
    f += static_cast<char>(0xFE);
    f += static_cast<char>((n >> 8) & 0xFF);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(0xFF);
    for (int k = 7; k >= 0; --k) f += static_cast<char>((n >> (8 * k)) & 0xFF);
  }
  for (auto b : mask) f += static_cast<char>(b);
  for (size_t i = 0; i < payload.size(); ++i)
    f += static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask[i % 4]);
  return f;
}

CefResult<json> run(std::string_view script, const Endpoint& ep) {
  const std::string path = QV_TRY(context_path(ep));
  Link sock(QV_TRY(connect(ep)), ep);

  const auto key_bytes = random16();
  const std::string key =
      to_base64(std::string_view(reinterpret_cast<const char*>(key_bytes.data()), key_bytes.size()));
  const std::string upgrade = "GET " + path + " HTTP/1.1\r\nHost: " + ep.text() +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                              "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  QV_TRY(send_all(sock, upgrade));
  const std::string head = QV_TRY(read_header(sock));
  if (head.size() < 12 || !head.starts_with("HTTP/1.1 101")) {
    std::string_view first = head;
    if (size_t nl = first.find('\n'); nl != std::string_view::npos) {
      first = first.substr(0, nl);
      if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    }
    return std::unexpected(protocol("рукопожатие не вышло: " + std::string(first)));
  }

  json request = {{"id", 1},
                  {"method", "Runtime.evaluate"},
                  {"params", {{"awaitPromise", true}, {"expression", std::string(script)}, {"returnByValue", true}}}};
  const auto m = random16();
  const std::array<unsigned char, 4> mask{m[0], m[1], m[2], m[3]};
  QV_TRY(send_all(sock, encode_text_frame(compact(request), mask)));

  json answer;
  std::string pending;  // a text message split over several frames
  bool in_text = false;
  for (;;) {
    const std::string hdr = QV_TRY(exactly(sock, 2));
    const auto b0 = static_cast<unsigned char>(hdr[0]);
    const auto b1 = static_cast<unsigned char>(hdr[1]);
    const int opcode = b0 & 0x0F;
    const bool fin = (b0 & 0x80) != 0;
    std::uint64_t len = b1 & 0x7F;
    if (len == 126 || len == 127) {
      const std::string ext = QV_TRY(exactly(sock, len == 126 ? 2 : 8));
      len = 0;
      for (char c : ext) len = (len << 8) | static_cast<unsigned char>(c);
    }
    std::string payload;
    if (b1 & 0x80) {  // a masked frame from the server is unusual; honour the mask all the same
      const std::string mk = QV_TRY(exactly(sock, 4));
      payload = QV_TRY(exactly(sock, len));
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mk[i % 4]);
    } else {
      payload = QV_TRY(exactly(sock, len));
    }
    if (opcode == 8) return std::unexpected(protocol("отладчик закрыл соединение"));
    if (opcode == 1 && !fin) {
      pending = std::move(payload);
      in_text = true;
      continue;
    }
    if (opcode == 0 && in_text) {
      pending += payload;
      if (!fin) continue;
      payload = std::move(pending);
      pending.clear();
      in_text = false;
    } else if (opcode != 1) {
      continue;  // pings, pongs, binary and stray continuation frames
    }
    std::string err;
    auto msg = parse_json(qv_base::utf8_lossy(payload), err);
    if (!msg) return std::unexpected(protocol(err));
    if (msg->is_object()) {
      auto id = msg->find("id");
      if (id != msg->end() && id->is_number_unsigned() && id->get<std::uint64_t>() == 1) {
        answer = std::move(*msg);
        break;
      }
    }
  }
  sock.close();

  if (answer.contains("error")) return std::unexpected(protocol(compact(answer["error"])));
  const json::json_pointer exc("/result/exceptionDetails");
  if (answer.contains(exc)) {
    const json::json_pointer text("/result/exceptionDetails/text");
    if (answer.contains(text) && answer[text].is_string())
      return std::unexpected(CefError{Rejected{answer[text].get<std::string>()}});
    return std::unexpected(CefError{Rejected{"исключение в SteamClient"}});
  }
  const json::json_pointer value("/result/result/value");
  if (answer.contains(value)) return answer[value];
  return json(nullptr);
}

bool available(const Endpoint& ep, const qv_base::Clock& clock) {
  auto& m = memo();
  {
    std::lock_guard l(m.mu);
    if (m.at && m.endpoint == ep.text() &&
        std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic() - *m.at).count() < 10) {
      return m.answer;
    }
  }
  const bool answer = contexts(ep).has_value();
  std::lock_guard l(m.mu);
  m.at = clock.monotonic();
  m.endpoint = ep.text();
  m.answer = answer;
  return answer;
}

void forget_answer() {
  auto& m = memo();
  std::lock_guard l(m.mu);
  m.at.reset();
}

std::string as_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string to_base64(std::string_view bytes) {
  static constexpr char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kAlpha[(v >> 18) & 63];
    out += kAlpha[(v >> 12) & 63];
    out += kAlpha[(v >> 6) & 63];
    out += kAlpha[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlpha[(v >> 18) & 63];
    out += kAlpha[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v =
        (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlpha[(v >> 18) & 63];
    out += kAlpha[(v >> 12) & 63];
    out += kAlpha[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::array<unsigned char, 16> random16() {
  using u128 = unsigned __int128;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const u128 n = ns > 0 ? static_cast<u128>(ns) : 0;
  u128 x = n ^ (n << 7);
  x ^= static_cast<u128>(static_cast<std::uint32_t>(::getpid())) << 64;
  std::array<unsigned char, 16> out{};
  for (int k = 0; k < 16; ++k) out[k] = static_cast<unsigned char>((x >> (8 * k)) & 0xFF);
  return out;
}

}  // namespace qv_core::steam::cef
