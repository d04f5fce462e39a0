#include "qv_base/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qv_base {
namespace {

bool is_ws(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Decodes one code point at s[i]; returns its length, or 0 for an invalid sequence.
size_t decode_one(std::string_view s, size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

struct InvalidRun {
  size_t length;
  bool cut_short;  // the text ended before the sequence did
};

// The maximal invalid subpart starting at i (at least 1 byte), as the Unicode standard counts it.
InvalidRun invalid_subpart(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF)
    need = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  size_t k = 1;
  for (; k < need && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : ((b & 0xC0) != 0x80)) return {k, false};
  }
  return {k, k < need};
}

size_t invalid_run(std::string_view s, size_t i) { return invalid_subpart(s, i).length; }

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string utf8_to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    if (size_t n = decode_one(s, i, cp)) {
      out += cp;
      i += n;
    } else {
      out += U'\uFFFD';
      i += invalid_run(s, i);
    }
  }
  return out;
}

std::string u32_to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Runs of ASCII, eight bytes at a time: the large texts read are mostly that.
    while (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == s.size()) break;
    char32_t cp;
    size_t n = decode_one(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::optional<Utf8Fault> first_utf8_fault(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    if (size_t n = decode_one(s, i, cp)) {
      i += n;
      continue;
    }
    const InvalidRun run = invalid_subpart(s, i);
    return Utf8Fault{i, run.length, run.cut_short};
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    if (size_t n = decode_one(bytes, i, cp)) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += invalid_run(bytes, i);
    }
  }
  return out;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    size_t n = decode_one(s, i, cp);
    if (n == 0 || !is_ws(cp)) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward remembering where the last non-space code point ended.
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decode_one(s, i, cp);
    if (n == 0) {
      n = 1;
      end = i + 1;
    } else if (!is_ws(cp)) {
      end = i + n;
    }
    i += n;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

namespace {

const char* short_escape(char32_t c, QuoteStyle style) {
  const bool toml = style == QuoteStyle::toml;
  switch (c) {
    case U'"':
      return "\\\"";
    case U'\\':
      return "\\\\";
    case U'\t':
      return "\\t";
    case U'\r':
      return "\\r";
    case U'\n':
      return "\\n";
    case U'\0':
      return toml ? nullptr : "\\0";
    case U'\b':
      return toml ? "\\b" : nullptr;
    case U'\f':
      return toml ? "\\f" : nullptr;
    default:
      return nullptr;
  }
}

bool needs_code_escape(char32_t c, QuoteStyle style) {
  if (style == QuoteStyle::toml) return c < 0x20 || c == 0x7F;
  const auto u = static_cast<UChar32>(c);
  return c != U' ' && (u_iscntrl(u) || !u_isprint(u) || u_charType(u) == U_FORMAT_CHAR);
}

}  // namespace

std::string quoted(std::string_view s, QuoteStyle style) {
  // Printable ASCII other than the quote and the backslash stands as it is in either style.
  if (std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; })) {
    std::string plain;
    plain.reserve(s.size() + 2);
    plain += '"';
    plain += s;
    plain += '"';
    return plain;
  }
  std::string out = "\"";
  for (char32_t c : utf8_to_u32(s)) {
    if (const char* esc = short_escape(c, style)) {
      out += esc;
    } else if (needs_code_escape(c, style)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, style == QuoteStyle::toml ? "\\u%04X" : "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

namespace {

// The line and paragraph separators (read as line ends by some readers) and the bidirectional
// controls (which reorder what follows them on the line).
bool is_layout_control(char32_t c) {
  return c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string visible_controls(std::string_view s) {
  const bool plain = std::none_of(s.begin(), s.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    // C1 controls are U+0080..U+009F, led by 0xC2; the layout controls are led by 0xE2, but
    // for U+061C, led by 0xD8.
    return b < 0x20 || b == 0x7F || b == 0xC2 || b == 0xE2 || b == 0xD8;
  });
  if (plain) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (char32_t c : utf8_to_u32(s)) {
    if (c >= 0x20 && (c < 0x7F || c > 0x9F) && !is_layout_control(c)) {
      append_utf8(out, c);
    } else if (const char* esc = short_escape(c, QuoteStyle::message)) {
      out += esc;
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view find, std::string_view replacement) {
  if (find.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  for (;;) {
    const auto hit = text.find(find, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    pos = hit + find.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

std::string fill(std::string_view text, Fills values) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    const size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) {
      at = open;
      break;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const auto hit = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    if (hit == values.end()) {
      out += '{';
      at = open + 1;
    } else {
      out.append(hit->second);
      at = close + 1;
    }
  }
  out.append(text.substr(at));
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    out.emplace_back(s.substr(start, pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

bool starts_with_ci_ascii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == ascii_lower(prefix);
}

}  // namespace qv_base
