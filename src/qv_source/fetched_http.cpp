/*
 * Performs HTTP requests over libcurl, either collecting the answer in memory or passing it on
 * piece by piece to a sink. Both ways first check the address, then put a Transfer on the stack
 * and hand it to one common routine, which sets up a fresh curl handle and blocks until the
 * transfer ends. Curl's callbacks reach that Transfer through their user pointer; they record
 * headers and bytes, and set a flag when they break a transfer off. The callers read those flags
 * before curl's result code, because curl reports such an end only as a generic failure. Error
 * texts pass through redaction before they leave.
 */
#include "qv_source/fetched_http.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_source/fetched.h"

namespace qv_source::fetched {
namespace {

void global_init() {
  static std::once_flag once;
  // Runs once per process however many threads arrive together; both places that use curl call
  // this before their first curl object.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

bool is_loopback_host(std::string_view host) {
  std::string h = qv_base::ascii_lower(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost" || h == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (!h.starts_with("127.")) return false;
  int parts = 0;
  for (const auto& p : qv_base::split(h, '.')) {
    unsigned v = 0;
    auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    // The whole part must be a number: a leftover character, an empty part, an overflow or a value
    // above 255 refuses the host.
    if (p.empty() || ec != std::errc{} || ptr != p.data() + p.size() || v > 255) return false;
    ++parts;
  }
  return parts == 4;
}

// State of one transfer, reached from curl's callbacks.
struct Transfer {
  // Set only while the handle lives; `perform` clears it before the handle is freed, and `head`
  // then falls back on `final_status`.
  CURL* curl = nullptr;
  BodySink* sink = nullptr;
  std::string* buffer = nullptr;  // buffered mode
  std::size_t max_body = 0;
  const TransferGuard* guard = nullptr;
  // Empty until `perform` builds it, so the first window starts with the request. It keeps a
  // reference to the guard, which must outlive the transfer.
  std::optional<StallWatch> watch;
  std::uint64_t received = 0;
  bool stalled = false;
  bool too_big = false;
  bool started = false;
  bool stopped = false;
  bool halted = false;  // the guard's stop flag ended it
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_range;
  long final_status = 0;  // kept once the handle is gone

  HttpHead head() const {
    HttpHead h;
    long code = final_status;
    if (curl) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    h.status = code;
    h.content_length = content_length;
    h.content_range = content_range;
    return h;
  }
};

// Curl calls this once per header line, and `data` has no terminating null. Any return other than
// the full length would abort the transfer, so lines of no interest are still reported as
// consumed.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {  // a new answer (after 100 Continue, for example)
    // Lengths and ranges of an interim answer must not be taken for those of the final one.
    t->content_length.reset();
    t->content_range.reset();
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string name = qv_base::ascii_lower(qv_base::trim(line.substr(0, colon)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  if (name == "content-length") {
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    // Stored only if the whole value is a number that fits 64 bits; otherwise the length stays
    // unknown.
    if (ec == std::errc{} && ptr == value.data() + value.size()) t->content_length = v;
  } else if (name == "content-range") {
    t->content_range = std::string(value);
  }
  return size * n;
}

// The result sticks in `halted`, so the callers can tell a requested stop from a curl failure.
bool halt(Transfer& t) {
  if (t.guard && t.guard->stopped()) t.halted = true;
  return t.halted;
}

// Called by curl at least about once a second, also while nothing arrives.
int on_xfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A non-zero return makes curl abort the transfer.
  if (halt(*t)) return 1;
  if (t->watch && t->watch->stalled(t->received)) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  // Returning fewer bytes than were offered makes curl fail with a write error; the flag set
  // beforehand holds the real reason.
  if (halt(*t)) return 0;
  t->received += len;
  if (t->buffer) {
    // A body of exactly `max_body` bytes still fits. With a limit of 10 and 8 bytes held, a piece
    // of 2 is taken and a piece of 3 ends the transfer with nothing of it appended.
    if (t->buffer->size() + len > t->max_body) {
      t->too_big = true;
      return 0;
    }
    t->buffer->append(data, len);
    return len;
  }
  // The headers are complete once body bytes arrive, so the head given to the sink is the final
  // one.
  if (!t->started) {
    t->started = true;
    if (!t->sink->start(t->head())) {
      t->stopped = true;
      return 0;
    }
  }
  if (!t->sink->data(std::string_view(data, len))) {
    t->stopped = true;
    return 0;
  }
  return len;
}

// Runs one request; returns curl's code and its error text (secrets removed).
std::pair<CURLcode, std::string> perform(const HttpRequest& req, Transfer& t, std::chrono::milliseconds total,
                                         std::chrono::milliseconds connect,
                                         const std::optional<std::filesystem::path>& ca_file,
                                         const TransferGuard& guard) {
  global_init();
  t.guard = &guard;
  // A stop already requested ends the call before any handle exists; `halted` is set, so callers
  // report a stop.
  if (halt(t)) return {CURLE_ABORTED_BY_CALLBACK, "stopped"};
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return {CURLE_FAILED_INIT, "HTTP client could not start"};
  t.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back to the caller as its 3xx status. Following it would lead to an address
  // that `check_share_address` has not seen.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for time-outs, which does not work with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 262144L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // The low-speed rule is ours rather than curl's, so that it runs on the guard's clock.
  t.watch.emplace(guard);
  // Curl calls the progress callback only when this is 0; without it neither the stall rule nor a
  // stop during silence would be noticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_xfer);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Curl does not copy the list, so it must live until `curl_easy_perform` returns.
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : req.headers) {
    std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    // A failed append leaves the old list intact and still owned by `headers`, which frees it on
    // return.
    if (!next) return {CURLE_OUT_OF_MEMORY, "out of memory"};
    (void)headers.release();
    // `next` is the head of the same list, so ownership is released first; a plain reset would
    // free the list just extended.
    headers.reset(next);
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (req.basic_auth) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, req.basic_auth->first.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, req.basic_auth->second.c_str());
  }
  CURLcode rc = curl_easy_perform(c);
  // Read even after a failure, since a transfer may break after its status line; 0 means no answer
  // came.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.final_status);
  t.curl = nullptr;
  std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  // Curl would only say that a callback aborted, so the text names the rule that was broken.
  if (t.stalled) {
    text = "fewer than " + std::to_string(guard.stall_rate) + " bytes a second for " +
           std::to_string(guard.stall_window.count()) + " s";
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // curl's texts may hold the host or the address; the address may hold the key.
  // The whole address first, then its query, then the bare secrets.
  std::vector<std::string> secrets{req.url};
  // Starts at the question mark, to catch texts that quote the query without the rest of the
  // address.
  if (auto q = req.url.find('?'); q != std::string::npos) secrets.push_back(req.url.substr(q));
  secrets.insert(secrets.end(), req.secrets.begin(), req.secrets.end());
  if (req.basic_auth) secrets.push_back(req.basic_auth->second);
  text = redact(std::move(text), secrets);
  return {rc, text};
}

}  // namespace

qv_base::IoResult<void> check_share_address(std::string_view base) {
  global_init();
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::unexpected(qv_base::IoError::other("out of memory"));
  std::string text(base);
  // With no flags set, an address lacking a scheme is an error instead of having one guessed.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(qv_base::IoError{qv_base::IoKind::invalid_input, "адрес раздачи не разобран", {}});
  }
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  std::string s = scheme ? qv_base::ascii_lower(scheme) : std::string();
  std::string h = host ? host : "";
  // Both strings are curl's allocations, already copied above; either may be null, which
  // `curl_free` accepts.
  curl_free(scheme);
  curl_free(host);
  if (s == "https") return {};
  if (s == "http" && is_loopback_host(h)) return {};
  return std::unexpected(
      qv_base::IoError{qv_base::IoKind::invalid_input,
                       "адрес раздачи должен начинаться с https:// — пароль и токен нельзя передавать открыто",
                       {}});
}

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (const std::string& form : {secret, urlencode(secret)}) {
      // The search resumes behind the three asterisks, so a secret that itself contains an
      // asterisk cannot match its own replacement forever. Order matters: a longer secret has to
      // come before any part of it, or it would no longer match whole.
      for (std::size_t pos = text.find(form); pos != std::string::npos; pos = text.find(form, pos + 3)) {
        text.replace(pos, form.size(), "***");
      }
    }
  }
  return text;
}

StallWatch::StallWatch(const TransferGuard& guard)
    : guard_(guard), on_(guard.stall_window.count() > 0 && guard.stall_rate > 0) {
  if (on_) since_ = (guard.clock ? *guard.clock : qv_base::system_clock()).monotonic();
}

// Windows follow one another rather than slide. At 1024 bytes a second over 30 s, 30720 bytes are
// needed: 30000 since the window began is a stall, while 30720 starts a new window from the
// current time and count.
bool StallWatch::stalled(std::uint64_t received) {
  if (!on_) return false;
  const auto now = (guard_.clock ? *guard_.clock : qv_base::system_clock()).monotonic();
  if (now - since_ < guard_.stall_window) return false;
  const auto needed =
      static_cast<std::uint64_t>(guard_.stall_rate) * static_cast<std::uint64_t>(guard_.stall_window.count());
  if (received - at_start_ < needed) return true;
  since_ = now;
  at_start_ = received;
  return false;
}

HttpClient::HttpClient(std::chrono::milliseconds total_timeout, std::chrono::milliseconds connect_timeout,
                       std::optional<std::filesystem::path> ca_file, TransferGuard guard)
    : total_(total_timeout), connect_(connect_timeout), ca_file_(std::move(ca_file)), guard_(std::move(guard)) {}

qv_base::IoResult<HttpReply> HttpClient::get(const HttpRequest& req, std::size_t max_body) const {
  QV_TRY(check_share_address(req.url));
  std::string body;
  Transfer t;
  t.buffer = &body;
  t.max_body = max_body;
  auto [rc, text] = perform(req, t, total_, connect_, ca_file_, guard_);
  // The flags come before `rc`, which is also an error in both cases. The HTTP status is not
  // judged here: a 404 is returned as an ordinary reply.
  if (t.halted)
    return std::unexpected(qv_base::IoError{qv_base::IoKind::interrupted, "запрос к раздаче остановлен", {}});
  if (t.too_big) return std::unexpected(qv_base::IoError::other("ответ раздачи слишком велик"));
  if (rc != CURLE_OK) return std::unexpected(qv_base::IoError::other(text));
  HttpReply reply;
  reply.head = t.head();
  reply.body = std::move(body);
  return reply;
}

StreamOutcome HttpClient::stream(const HttpRequest& req, BodySink& sink) const {
  StreamOutcome out;
  if (auto ok = check_share_address(req.url); !ok) {
    out.transport_error = ok.error().message;
    return out;
  }
  Transfer t;
  t.sink = &sink;
  auto [rc, text] = perform(req, t, total_, connect_, ca_file_, guard_);
  // Returns with no head, even if a status had already arrived.
  if (t.halted) {
    out.stopped_by_guard = true;
    return out;
  }
  if (rc == CURLE_OK && !t.started && !t.stopped) {
    // An empty body: the sink still learns the answer.
    t.started = true;
    if (!sink.start(t.head())) t.stopped = true;
  }
  // Filled even when the transfer failed midway, so the outcome can hold both a head and a
  // transport error.
  if (t.final_status != 0) out.head = t.head();
  out.stopped_by_sink = t.stopped;
  // When the sink refused, curl's write error is merely the consequence and is left out.
  if (rc != CURLE_OK && !t.stopped) out.transport_error = text;
  return out;
}

}  // namespace qv_source::fetched
