/*
 * Walks folder trees, reads and writes files line by line, and converts the wide integers such
 * files hold to and from decimal. The walk hands each entry to a callback before going into it.
 * Reading keeps only the unfinished line between blocks, while LineWriter gathers text and writes
 * it out once the buffer is full. A writer must be ended with finish, because that is where the
 * last buffered text is written and a failed close is reported.
 */
#include "qv_core/tree_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>

#include "qv_base/text.h"
#include "qv_base/try.h"

namespace qv_core::tree_files {

namespace fs = std::filesystem;
using qv_base::IoError;
using qv_base::IoResult;

namespace {

constexpr size_t kBuffer = 8192;

void walk_below(const fs::path& dir, const fs::path& rel, const Visit& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // An error from opening or advancing ends this folder only; the caller goes on with its next
  // entry.
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path full = it->path();
    const fs::path r = rel.empty() ? full.filename() : rel / full.filename();
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    visit(r, full, st);
    // lstat describes a link itself, so a link to a folder is not a directory here. That keeps the
    // walk inside the root and out of link cycles.
    if (S_ISDIR(st.st_mode)) walk_below(full, r, visit);
  }
}

}  // namespace

void walk(const fs::path& root, const Visit& visit) { walk_below(root, fs::path(), visit); }

__int128 modified_ns(const struct stat& st) {
  // Widened before multiplying, so that no 64-bit seconds value can overflow.
  const __int128 ns = static_cast<__int128>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return ns < 0 ? 0 : ns;
}

IoResult<void> for_each_line(const fs::path& path, const std::function<bool(std::string_view)>& line) {
  const qv_base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  std::string pending;
  // False when the reader wants no more lines; an error when a line is not text.
  auto hand_over = [&](std::string_view text) -> IoResult<bool> {
    // Only one carriage return goes: "a\r\r" is handed over as "a\r".
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (!qv_base::is_valid_utf8(text))
      return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
    return line(text);
  };
  char buf[kBuffer];
  for (;;) {
    const size_t n = QV_TRY(qv_base::read_some(fd.get(), buf, sizeof buf));
    if (n == 0) break;
    pending.append(buf, n);
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (!QV_TRY(hand_over(std::string_view(pending).substr(start, nl - start)))) return {};
    }
    // The unfinished tail stays for the next block: "ab\ncd" followed by "ef\n" yields "ab" and
    // then "cdef".
    pending.erase(0, start);
  }
  // The last line may lack a line feed. The reader's answer no longer matters, but invalid UTF-8
  // still fails.
  if (!pending.empty()) QV_TRY(hand_over(pending));
  return {};
}

IoResult<LineWriter> LineWriter::create(const fs::path& path) {
  qv_base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  return LineWriter(std::move(fd));
}

IoResult<void> LineWriter::drain() {
  QV_TRY(qv_base::write_all(fd_.get(), buf_));
  buf_.clear();
  return {};
}

// Success may mean only that the text is buffered; a disk error can surface in a later write or in
// finish.
IoResult<void> LineWriter::write(std::string_view text) {
  buf_.append(text);
  if (buf_.size() >= kBuffer) return drain();
  return {};
}

IoResult<void> LineWriter::finish() {
  // The file is closed even when the last write failed, and the write's error is the one returned,
  // as it came first.
  auto ok = drain();
  auto closed = fd_.close();
  if (!closed && ok) return closed;
  return ok;
}

std::string to_decimal(__int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  // The smallest value has no positive counterpart in __int128. Adding 1 before negating and again
  // after, in unsigned, reaches 2^127 without overflow.
  unsigned __int128 u = negative ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  std::string out;
  while (u) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return negative ? "-" + out : out;
}

std::optional<__int128> parse_i128(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  const unsigned __int128 limit =
      negative ? (static_cast<unsigned __int128>(1) << 127) : (static_cast<unsigned __int128>(1) << 127) - 1;
  unsigned __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying. With a limit of 127 and v = 12, the digit 7 passes (120 / 10 = 12)
    // and 8 is refused (119 / 10 = 11).
    if (v > (limit - static_cast<unsigned>(c - '0')) / 10) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (negative)
    return v == (static_cast<unsigned __int128>(1) << 127) ? std::numeric_limits<__int128>::min()
                                                           : -static_cast<__int128>(v);
  return static_cast<__int128>(v);
}

std::optional<uint64_t> parse_u64(std::string_view s) {
  // from_chars takes no plus sign, so one is removed here. A minus sign or trailing characters
  // give no value.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace qv_core::tree_files
