#include "qv_base/toml_read.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qv_base/text.h"

namespace qv_base {

namespace {

// A key part as the parser names it: quotes left off, escapes of a basic string read.
std::string key_name(std::string_view written) {
  if (written.size() < 2 || (written.front() != '"' && written.front() != '\'') || written.back() != written.front())
    return std::string(written);
  const std::string_view inner = written.substr(1, written.size() - 2);
  if (written.front() == '\'') return std::string(inner);
  std::string name;
  for (size_t k = 0; k < inner.size(); ++k) {
    if (inner[k] != '\\' || k + 1 == inner.size()) {
      name += inner[k];
      continue;
    }
    const char e = inner[++k];
    const size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits && k + digits < inner.size()) {
      const char* hex = inner.data() + k + 1;
      uint32_t cp = 0;
      const auto [end, ec] = std::from_chars(hex, hex + digits, cp, 16);
      if (ec == std::errc() && end == hex + digits) {
        append_utf8(name, cp);
        k += digits;
        continue;
      }
    }
    const std::string_view from = "btnfr", to = "\b\t\n\f\r";
    const size_t at = from.find(e);
    name += at == std::string_view::npos ? e : to[at];
  }
  return name;
}

// Follows the structure of the text far enough to know how deep the parser's tree would get.
// Where the text is not TOML it keeps going at the same level: the parser stops at such a
// fault, so nothing past it reaches a tree, and being lenient here never hides depth.
class DepthScan {
 public:
  explicit DepthScan(std::string_view s) : s_(s) {}

  std::optional<size_t> run() {
    if (at("\xEF\xBB\xBF")) i_ = 3;  // the parser skips a byte-order mark, it is no key
    size_t base = 0;                 // the depth the current table header put us at
    while (!fault_ && !eof()) {
      space();
      if (eof()) break;
      if (c() == '[') {
        const bool array = at("[[");
        i_ += array ? 2 : 1;
        std::vector<std::string_view> names;
        const size_t parts = key(&names);
        base = parts + (array ? 1 : 0);
        if (deeper(base)) break;
        // A header that passes through an array of tables goes on in its last element: one
        // level more for each such array on its way.
        std::vector<std::string> path;
        for (size_t k = 0; k < names.size(); ++k) {
          path.push_back(key_name(names[k]));
          if (k + 1 < names.size() && arrays_.contains(path)) ++base;
        }
        if (array) arrays_.insert(path);
        if (deeper(base)) break;
        rest_of_line();
        continue;
      }
      const size_t parts = key();
      if (deeper(base + parts)) break;
      blanks();
      if (!eof() && c() == '=') {
        ++i_;
        value(base + parts);
      }
      rest_of_line();
    }
    return fault_;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
  std::optional<size_t> fault_;
  std::set<std::vector<std::string>> arrays_;  // the headers of arrays of tables, part by part

  bool eof() const { return i_ >= s_.size(); }
  char c() const { return s_[i_]; }
  bool at(std::string_view w) const { return s_.substr(i_, w.size()) == w; }

  bool deeper(size_t depth) {
    if (depth <= kTomlMaxDepth) return false;
    fault_ = std::min(i_, s_.size());
    return true;
  }

  void blanks() {
    while (!eof() && (c() == ' ' || c() == '\t')) ++i_;
  }
  void comment() {
    while (!eof() && c() != '\n') ++i_;
  }
  // Blanks, line ends and comments.
  void space() {
    for (;;) {
      blanks();
      if (eof()) return;
      if (c() == '\n' || c() == '\r') {
        ++i_;
      } else if (c() == '#') {
        comment();
      } else {
        return;
      }
    }
  }
  // What is left of a statement's line once its key, header or value has been read. In TOML that
  // is blanks and a comment, which ends with the line whatever it holds; anything else is a fault
  // the parser stops at.
  void rest_of_line() { comment(); }

  // Any of the four string forms, from its opening quote.
  void string() {
    if (at("\"\"\"") || at("'''")) {
      const char q = c();
      const bool escapes = q == '"';
      i_ += 3;
      while (!eof()) {
        if (escapes && c() == '\\') {
          i_ += 2;
        } else if (c() == q && at(std::string(3, q))) {
          i_ += 3;
          for (int extra = 0; extra < 2 && !eof() && c() == q; ++extra) ++i_;
          return;
        } else {
          ++i_;
        }
      }
      return;
    }
    // A one-line string ends with its line, a backslash before the line end included.
    const char q = c();
    for (++i_; !eof() && c() != q && c() != '\n'; ++i_)
      if (q == '"' && c() == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] != '\n') ++i_;
    if (!eof() && c() == q) ++i_;
  }

  // A dotted key: the number of its parts. Bare parts are taken generously (anything up to a
  // character that ends one), so no part the parser would accept goes uncounted. `names` gets
  // the parts as written, while there are few enough to be worth keeping.
  size_t key(std::vector<std::string_view>* names = nullptr) {
    size_t parts = 0;
    for (;;) {
      blanks();
      if (eof()) return parts;
      const size_t start = i_;
      if (c() == '"' || c() == '\'') {
        string();
      } else {
        while (!eof() && std::string_view(" \t\r\n.=[]{}\"'#,").find(c()) == std::string_view::npos) ++i_;
        if (i_ == start) return parts;
      }
      if (names && parts < kTomlMaxDepth) names->push_back(s_.substr(start, i_ - start));
      ++parts;
      blanks();
      if (eof() || c() != '.') return parts;
      ++i_;
    }
  }

  // The items of an array or an inline table up to `close`, each read by `item`.
  template <class Item>
  void items(char close, Item item) {
    for (;;) {
      space();
      if (eof() || fault_) return;
      if (c() == close) {
        ++i_;
        return;
      }
      if (c() == ',') {
        ++i_;
        continue;
      }
      const size_t before = i_;
      item();
      if (i_ == before) ++i_;
    }
  }

  // One value, held by a key whose node lies at `depth`.
  void value(size_t depth) {
    blanks();
    if (eof() || fault_) return;
    if (c() == '[') {  // its elements lie one level down, so an empty one adds no level
      ++i_;
      items(']', [&] {
        if (!deeper(depth + 1)) value(depth + 1);
      });
      return;
    }
    if (c() == '{') {  // the table is the node of the key that holds it
      ++i_;
      items('}', [&] {
        const size_t parts = key();
        if (deeper(depth + parts)) return;
        blanks();
        if (!eof() && c() == '=') {
          ++i_;
          value(depth + parts);
        }
      });
      return;
    }
    if (c() == '"' || c() == '\'') {
      string();
      return;
    }
    while (!eof() && std::string_view(",]}#\r\n").find(c()) == std::string_view::npos) ++i_;
  }
};

// 1-based line and column of a byte offset, as the parser counts them.
toml::source_position position_of(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t nl = before.rfind('\n');
  const size_t column = 1 + (nl == std::string_view::npos ? offset : offset - nl - 1);
  return {static_cast<toml::source_index>(line), static_cast<toml::source_index>(column)};
}

}  // namespace

std::optional<size_t> toml_too_deep(std::string_view text) { return DepthScan(text).run(); }

toml::table parse_toml(std::string_view text, std::string_view source_path) {
  if (auto at = toml_too_deep(text)) {
    toml::source_path_ptr path;
    if (!source_path.empty()) path = std::make_shared<const std::string>(source_path);
    const std::string what = "tables nested deeper than " + std::to_string(kTomlMaxDepth) + " levels";
    throw toml::parse_error(what.c_str(), position_of(text, *at), path);
  }
  return toml::parse(text, source_path);
}

}  // namespace qv_base
