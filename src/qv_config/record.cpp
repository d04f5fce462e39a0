#include "qv_config/record.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/toml_read.h"

namespace qv_config::record {
namespace {

enum class Byte { bare, quoted, escaped };

// Walks key text as TOML quotes it: bytes outside quotes are bare, inside '…' or "…" quoted, and the
// byte after a backslash inside "…" escaped; quote marks and that backslash are not passed on.
// Stops where `fn` returns false.
template <class Fn>
void scan_key_text(std::string_view text, Fn fn) {
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote && c == quote) {
      quote = 0;
    } else if (!quote && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote == '"' && c == '\\' && i + 1 < text.size()) {
      ++i;
      if (!fn(i, text[i], Byte::escaped)) return;
    } else if (!fn(i, c, quote ? Byte::quoted : Byte::bare)) {
      return;
    }
  }
}

// The last segment of a dotted key as toml++ echoes it ("a.b", "'q.k'", "\"x\"").
std::string last_key_segment(std::string_view raw) {
  std::vector<std::string> segments(1);
  scan_key_text(raw, [&](size_t, char c, Byte kind) {
    if (kind != Byte::bare) {
      segments.back() += c;
    } else if (c == '.') {
      segments.emplace_back();
    } else if (c != ' ' && c != '\t') {
      segments.back() += c;
    }
    return true;
  });
  return segments.back();
}

// toml++ refuses a repeated key with "cannot redefine existing <kind> '<key>'"; its echo of the
// key is unreliable for quoted keys, so the key is read back from the source where possible.
std::optional<std::string> echoed_key(std::string_view description) {
  constexpr std::string_view marker = "cannot redefine existing ";
  const auto at = description.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto rest = description.substr(at + marker.size());
  const auto open = rest.find('\'');
  if (open == std::string_view::npos || rest.empty() || rest.back() != '\'') return std::nullopt;
  const auto close = rest.size() - 1;
  if (close <= open) return std::nullopt;
  return last_key_segment(rest.substr(open + 1, close - open - 1));
}

// Byte offset of a 1-based line and column (columns count code points).
std::optional<size_t> offset_of(std::string_view text, const toml::source_position& pos) {
  size_t off = 0;
  for (size_t line = 1; line < pos.line; ++line) {
    off = text.find('\n', off);
    if (off == std::string_view::npos) return std::nullopt;
    ++off;
  }
  for (size_t col = 1; col < pos.column; ++col) {
    if (off >= text.size() || text[off] == '\n') return std::nullopt;
    ++off;
    while (off < text.size() && (static_cast<unsigned char>(text[off]) & 0xC0) == 0x80) ++off;
  }
  return off;
}

// The key text of the pair whose value starts at `at`, or of the table header starting at `at`.
std::optional<std::string> written_key(std::string_view text, size_t at) {
  const size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  if (at < text.size() && text[at] == '[') {
    size_t i = at;
    while (i < text.size() && text[i] == '[') ++i;
    std::optional<std::string> key;
    scan_key_text(text.substr(i), [&](size_t j, char c, Byte kind) {
      if (c == '\n' && kind != Byte::escaped) return false;
      if (c != ']' || kind != Byte::bare) return true;
      key = last_key_segment(text.substr(i, j));
      return false;
    });
    return key;
  }
  size_t eq = at;
  while (eq > line_start && (text[eq - 1] == ' ' || text[eq - 1] == '\t')) --eq;
  if (eq == line_start || text[eq - 1] != '=') return std::nullopt;
  --eq;
  size_t start = line_start;
  scan_key_text(text.substr(line_start, eq - line_start), [&](size_t j, char c, Byte kind) {
    if (kind == Byte::bare && (c == '{' || c == ',')) start = line_start + j + 1;
    return true;
  });
  std::string key = last_key_segment(text.substr(start, eq - start));
  if (key.empty() && text.substr(start, eq - start).find_first_of("\"'") == std::string_view::npos) return std::nullopt;
  return key;
}

std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

template <class Int>
Result<Int> read_integer(const toml::node& n, std::string_view name) {
  const auto* v = n.as_integer();
  if (!v) return std::unexpected(invalid_type(n, name));
  const int64_t x = v->get();
  if constexpr (std::is_unsigned_v<Int>) {
    if (x < 0 || static_cast<uint64_t>(x) > std::numeric_limits<Int>::max())
      return std::unexpected(invalid_value(x, name));
  } else {
    if (x < std::numeric_limits<Int>::min() || x > std::numeric_limits<Int>::max())
      return std::unexpected(invalid_value(x, name));
  }
  return static_cast<Int>(x);
}

}  // namespace

std::string describe(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "string " + qv_base::quoted(n.as_string()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", n.as_integer()->get());
    case toml::node_type::floating_point:
      return "floating point `" + format_float(n.as_floating_point()->get()) + "`";
    case toml::node_type::boolean:
      return n.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    default:
      return "datetime";
  }
}

std::string expected_spellings(std::span<const std::string_view> spellings) {
  std::string out;
  if (spellings.empty()) return "there are no variants";
  if (spellings.size() == 1) return "`" + std::string(spellings[0]) + "`";
  if (spellings.size() == 2) return "`" + std::string(spellings[0]) + "` or `" + std::string(spellings[1]) + "`";
  out = "one of ";
  for (size_t i = 0; i < spellings.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(spellings[i]) + "`";
  }
  return out;
}

ReadError missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }

ReadError duplicate_field(std::string_view key) { return {"duplicate field `" + std::string(key) + "`"}; }

ReadError unknown_variant(std::string_view text, std::span<const std::string_view> spellings) {
  return {"unknown variant `" + std::string(text) + "`, expected " + expected_spellings(spellings)};
}

ReadError invalid_type(const toml::node& found, std::string_view expected) {
  return {"invalid type: " + describe(found) + ", expected " + std::string(expected)};
}

ReadError invalid_value(int64_t found, std::string_view expected) {
  return {fmt::format("invalid value: integer `{}`, expected {}", found, expected)};
}

ReadError invalid_length(size_t n, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", n, expected)};
}

Result<toml::table> parse_document(std::string_view text) {
  try {
    return qv_base::parse_toml(text);
  } catch (const toml::parse_error& e) {
    const std::string_view description = e.description();
    if (auto echoed = echoed_key(description)) {
      std::optional<std::string> key;
      if (auto at = offset_of(text, e.source().begin)) key = written_key(text, *at);
      return std::unexpected(duplicate_field(key ? *key : *echoed));
    }
    return std::unexpected(ReadError{
        fmt::format("{} at line {}, column {}", description, e.source().begin.line, e.source().begin.column)});
  } catch (const std::exception& e) {
    return std::unexpected(ReadError{e.what()});
  }
}

qv_base::IoResult<std::string> read_utf8_file(const std::filesystem::path& path) {
  return qv_base::read_text_file(path, kFileLimit);
}

std::vector<std::pair<std::string_view, const toml::node*>> in_file_order(const toml::table& t) {
  struct Entry {
    toml::source_position at;
    std::string_view key;
    const toml::node* value;
  };
  auto before = [](const Entry& a, const Entry& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  };
  std::vector<Entry> entries;
  entries.reserve(t.size());
  for (const auto& [key, value] : t) entries.push_back({key.source().begin, key.str(), &value});
  // Maps this program writes list their keys in key order: a large table is then in order already.
  if (!std::is_sorted(entries.begin(), entries.end(), before)) std::stable_sort(entries.begin(), entries.end(), before);
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.emplace_back(e.key, e.value);
  return out;
}

Result<std::string> read_string(const toml::node& n) {
  if (const auto* s = n.as_string()) return s->get();
  return std::unexpected(invalid_type(n, "a string"));
}

Result<bool> read_bool(const toml::node& n) {
  if (const auto* b = n.as_boolean()) return b->get();
  return std::unexpected(invalid_type(n, "a boolean"));
}

Result<uint32_t> read_u32(const toml::node& n) { return read_integer<uint32_t>(n, "u32"); }
Result<uint64_t> read_u64(const toml::node& n) { return read_integer<uint64_t>(n, "u64"); }
Result<int32_t> read_i32(const toml::node& n) { return read_integer<int32_t>(n, "i32"); }
Result<int64_t> read_i64(const toml::node& n) { return read_integer<int64_t>(n, "i64"); }

Result<double> read_f64(const toml::node& n) {
  if (const auto* f = n.as_floating_point()) return f->get();
  if (const auto* i = n.as_integer()) return static_cast<double>(i->get());
  return std::unexpected(invalid_type(n, "f64"));
}

Result<std::vector<std::string>> read_string_list(const toml::node& n) {
  static const Reader<std::vector<std::string>> reader = list_of<std::string>(read_string);
  return reader(n);
}

Result<toml::table> read_table_value(const toml::node& n) {
  if (const auto* t = n.as_table()) return *t;
  return std::unexpected(invalid_type(n, "a map"));
}

Result<qv_blocks::types::LocalizedString> read_localized(const toml::node& n) {
  using qv_blocks::types::LocalizedString;
  static const Record<LocalizedString> record("LocalizedString",
                                              {
                                                  required("ru", &LocalizedString::ru),
                                                  required("en", &LocalizedString::en),
                                              },
                                              Form::table_or_array);
  return record.read(n);
}

}  // namespace qv_config::record
