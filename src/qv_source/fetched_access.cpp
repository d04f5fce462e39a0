// The share access: addresses, token headers, listings and the login.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "qv_base/json_read.h"
#include "qv_base/log.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_source/fetched.h"

namespace qv_source::fetched {
namespace {

using qv_base::IoError;
using qv_base::IoKind;

// The result is a view into the argument, so it must not outlive it. Input made only of slashes
// comes back empty.
std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string_view strip_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return strip_trailing_slashes(s);
}

// Only the folder is stripped; `rel` is taken as it stands. "/games/" and "a.bin" give
// "games/a.bin", and an empty or all-slash folder gives `rel` alone, without a joining slash.
std::string join_folder(std::string_view folder, std::string_view rel) {
  std::string_view f = strip_slashes(folder);
  if (f.empty()) return std::string(rel);
  std::string out(f);
  out += '/';
  out += rel;
  return out;
}

std::optional<std::uint64_t> non_negative(const nlohmann::json& v) {
  // The unsigned case goes first because is_number_integer() is true for unsigned values too, and
  // one above the int64 range would not survive the signed read below.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

constexpr std::string_view kRefusedLogin = "доступ к раздаче отозван — проверьте подписку в мини-аппе";
constexpr std::string_view kNoToken = "раздача не выдала токен";

HttpRequest token_request(std::string_view base, std::string_view user, std::string_view password) {
  HttpRequest req;
  req.url = std::string(strip_trailing_slashes(base)) + "/api/v2/user/token";
  req.basic_auth = std::make_pair(std::string(user), std::string(password));
  req.secrets = {std::string(password)};
  return req;
}

// A token travels inside a request header: a line break in it would start headers of the share's
// choosing in every later request.
bool has_control(std::string_view token) {
  // Taking each byte as unsigned keeps the bytes of non-ASCII text, 0x80 and up, from turning
  // negative and passing for control characters.
  return std::any_of(token.begin(), token.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// The token of a token answer; nullopt for a body that is no JSON, "" when the key is missing or
// the token is unusable.
std::optional<std::optional<std::string>> token_of(const std::string& body) {
  auto read = qv_base::parse_json(body, kTokenAnswerMostValues, kTokenAnswerMostValues);
  if (!read) return std::nullopt;
  const nlohmann::json& doc = *read;
  if (doc.is_object()) {
    auto it = doc.find("access_token");
    if (it != doc.end() && it->is_string()) {
      std::string token = it->get<std::string>();
      if (has_control(token)) {
        qv_base::log::get(kLogTarget)->warn("the share's token holds control characters — refused");
        // The outer optional is engaged and the inner one empty: the body was JSON, but holds no
        // usable token. take_token() reports that apart from a body that is no JSON.
        return std::optional<std::string>();
      }
      return std::optional<std::string>(std::move(token));
    }
  }
  return std::optional<std::string>();
}

}  // namespace

SourceKind SourceKind::from_cli(std::string_view text) {
  std::string t = qv_base::ascii_lower(qv_base::trim(text));
  if (t == "catalog" || t == "каталог") return SourceKind::Catalog;
  return SourceKind::FileServer;
}

// The password is left out of the text; ".." stands in its place.
std::string Renewal::debug() const { return "Продление { логин: " + qv_base::quoted(login) + ", .. }"; }

Transport Transport::from_env() {
  Transport t;
  // The system clock is not owned here, so the deleter does nothing.
  t.clock = std::shared_ptr<qv_base::Clock>(&qv_base::system_clock(), [](qv_base::Clock*) {});
  // A variable set to an empty string counts as unset.
  if (const char* ca = std::getenv("QV_FETCH_CA_FILE"); ca && *ca) t.ca_file = std::filesystem::path(ca);
  return t;
}

// The token lives in a shared cell. Copies made by the with_ methods point to the same cell, so a
// renewal through one of them is seen by all.
Access Access::fresh(std::string base, std::string folder, std::string token, SourceKind kind) {
  Access a;
  a.base_ = std::move(base);
  a.folder_ = std::move(folder);
  a.token_ = std::make_shared<TokenCell>();
  a.token_->value = std::move(token);
  a.kind_ = kind;
  a.transport_ = Transport::from_env();
  return a;
}

// The count is held to 1 through 8: 0 becomes 1 and 12 becomes 8. With 1, fetch_watching() does
// not try a split download.
Access Access::with_streams(unsigned n) const {
  Access a = *this;
  a.connections_ = n == 0 ? 1 : (n > 8 ? 8 : n);
  return a;
}

Access Access::with_renewal(Renewal renewal) const {
  Access a = *this;
  a.renewal_ = std::move(renewal);
  return a;
}

// Replaces the whole transport, its stop flag included, so with_stop() has to come after this call
// to take effect. A missing clock is filled in, since download waits and progress reports use it.
Access Access::with_transport(Transport transport) const {
  Access a = *this;
  if (!transport.clock) transport.clock = Transport::from_env().clock;
  a.transport_ = std::move(transport);
  return a;
}

Access Access::with_stop(std::shared_ptr<const std::atomic<bool>> stop) const {
  Access a = *this;
  a.transport_.guard.stop = std::move(stop);
  return a;
}

// Returns a copy made under the lock, because renew() may replace the string from another download
// thread.
std::string Access::token() const {
  std::shared_lock lock(token_->mu);
  return token_->value;
}

std::vector<std::string> Access::secrets() const {
  std::vector<std::string> out{token()};
  if (renewal_) out.push_back(renewal_->password);
  return out;
}

std::vector<std::pair<std::string, std::string>> Access::headers() const {
  if (kind_ == SourceKind::Catalog) return {{"X-QVI-Token", token()}};
  return {{"Authorization", "Bearer " + token()}};
}

// The address is built from the current token. For a catalogue it carries the key, so a link made
// before a renewal keeps the old one and has to be built again. On a file server, folder "/games/"
// and rel "a b.bin" end in "path=/games/a%20b.bin".
std::string Access::link(std::string_view rel) const {
  std::string full = join_folder(folder_, rel);
  std::string base(strip_trailing_slashes(base_));
  if (kind_ == SourceKind::Catalog) return base + "/файл/" + urlencode(full) + "?key=" + urlencode(token());
  return base + "/api/v2/user/files?path=" + urlencode("/" + full);
}

qv_base::IoResult<std::vector<Entry>> Access::list(std::optional<std::string_view> sub) const {
  QV_TRY(check_share_address(base_));
  HttpClient client(std::chrono::seconds(60), std::chrono::seconds(60), transport_.ca_file, transport_.timed_guard());
  std::string folder(strip_slashes(folder_));
  if (sub) {
    std::string_view s = strip_slashes(*sub);
    folder = folder.empty() ? std::string(s) : folder + "/" + std::string(s);
  }
  std::string base(strip_trailing_slashes(base_));
  auto make = [&] {
    HttpRequest req;
    req.url = kind_ == SourceKind::Catalog ? base + "/папка/" + urlencode(folder) + "?key=" + urlencode(token())
                                           : base + "/api/v2/user/dirs?path=" + urlencode("/" + folder);
    return req;
  };
  HttpRequest req = make();
  // Headers and secrets are set anew on each send, so the retry after a renewal carries the new
  // token.
  auto send = [&](HttpRequest& r) {
    r.headers = headers();
    r.secrets = secrets();
    return client.get(r);
  };
  auto reply = send(req);
  // One renewal and one retry at most: a second 401 falls through to the HTTP error below, as does
  // the first when renew() returns false.
  if (reply && reply->head.status == 401 && renew(client)) {
    // A catalogue address carries the key: the retry needs the renewed one.
    req = make();
    reply = send(req);
  }
  if (!reply) return std::unexpected(reply.error());
  if (reply->head.status >= 400) {
    return std::unexpected(IoError::other("раздача не дала список файлов: HTTP " + std::to_string(reply->head.status)));
  }
  auto read = qv_base::parse_json(reply->body, kListingMostEntries, kListingMostValues);
  // Which limit was passed is known only from the ending of the parser's error text. If that
  // wording changes, both cases fall through to the "not JSON" error.
  if (!read && read.error().ends_with(" items")) {
    return std::unexpected(IoError::invalid_data("раздача прислала список файлов длиннее " +
                                                 std::to_string(kListingMostEntries) + " записей: /" + folder));
  }
  if (!read && read.error().ends_with(" values")) {
    return std::unexpected(IoError::invalid_data("раздача прислала список файлов больше чем из " +
                                                 std::to_string(kListingMostValues) + " значений: /" + folder));
  }
  if (!read || !read->is_array()) {
    return std::unexpected(IoError::other("раздача прислала список файлов не в JSON"));
  }
  std::vector<Entry> out;
  for (const auto& el : *read) {
    // An element that is no object, or has no string name, is skipped without failing the whole
    // listing.
    if (!el.is_object()) continue;
    auto name = el.find("name");
    if (name == el.end() || !name->is_string()) continue;
    Entry e;
    e.name = name->get<std::string>();
    // A missing, negative or fractional size becomes 0, so 0 does not prove that the file is
    // empty.
    if (auto size = el.find("size"); size != el.end()) e.size = non_negative(*size).value_or(0);
    // The value is kept as JSON text, so a string keeps its quotes. The replace handler stops
    // dump() from throwing on invalid UTF-8.
    if (auto at = el.find("last_modified"); at != el.end() && !at->is_null())
      e.modified = at->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Only a true flag decides here; a false or non-boolean one leaves the choice to "mode".
    if (auto f = el.find("папка"); f != el.end() && f->is_boolean() && f->get<bool>()) {
      e.folder = true;
    } else if (auto mode = el.find("mode"); mode != el.end()) {
      auto m = non_negative(*mode);
      // Bit 31 of the mode marks a folder: 2147484141 (2^31 + 493) is one, 420 is not.
      e.folder = m && ((*m >> 31) & 1u);
    }
    out.push_back(std::move(e));
  }
  return out;
}

// True only when this call put a different token in the cell. After false, another thread may
// still have renewed it, which is why fetch_part() also compares tokens itself.
bool Access::renew(const HttpClient& client) const {
  if (!renewal_) return false;
  auto lg = qv_base::log::get(kLogTarget);
  auto reply = client.get(token_request(base_, renewal_->login, renewal_->password));
  std::optional<std::optional<std::string>> got;
  if (reply && reply->head.status < 400) got = token_of(reply->body);
  if (!got) {
    lg->warn("access expired, and getting a new one failed");
    return false;
  }
  if (!*got) return false;
  const std::string& fresh = **got;
  {
    // The lock is taken after the network answer, so readers of the token do not wait for the
    // request.
    std::unique_lock lock(token_->mu);
    // The same token again would make a retry repeat the refused request.
    if (token_->value == fresh) return false;
    token_->value = fresh;
  }
  lg->info("share access renewed");
  return true;
}

qv_base::IoResult<std::string> take_token(std::string_view base, std::string_view user, std::string_view password) {
  return take_token(base, user, password, Transport::from_env());
}

qv_base::IoResult<std::string> take_token(std::string_view base, std::string_view user, std::string_view password,
                                          const Transport& transport) {
  QV_TRY(check_share_address(base));
  HttpClient client(std::chrono::seconds(30), std::chrono::seconds(30), transport.ca_file, transport.timed_guard());
  auto reply = client.get(token_request(base, user, password));
  // Only the message of the transport error is carried over, not its kind.
  if (!reply) return std::unexpected(IoError::other(reply.error().message));
  long status = reply->head.status;
  // A refused login gets its own error kind, so callers can tell it from other failures.
  if (status == 401) return std::unexpected(IoError::permission_denied(std::string(kRefusedLogin)));
  if (status >= 400) return std::unexpected(IoError::other("раздача не выдала токен: HTTP " + std::to_string(status)));
  auto got = token_of(reply->body);
  if (!got) return std::unexpected(IoError::other("раздача ответила не JSON на запрос токена"));
  if (!*got) return std::unexpected(IoError::other(std::string(kNoToken)));
  return std::move(**got);
}

// Works byte by byte: a space becomes "%20" and the two UTF-8 bytes of "ф" become "%D1%84".
// Slashes stay, so a path keeps its levels.
std::string urlencode(std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // The bytes must be unsigned: a negative char would make `c >> 4` an index before the start of
  // the table.
  for (unsigned char c : bytes) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '/' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace qv_source::fetched
