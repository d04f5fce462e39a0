/*
 * Splits TOML text into sections, key/value items and the spacing and comments around them, and
 * joins such pieces into text again. One parser moves a single position through the text: the
 * document loop calls header or pair, pair calls key and then value, and value calls itself for
 * array elements and pair for inline table entries. The spans passed are copied as written, next
 * to the decoded keys. Rendering reuses those copies and rebuilds a value only when it is an
 * inline table marked as edited. Errors are returned as text and end the parse.
 */
#include "qv_config/edit_syntax.h"

#include <toml++/toml.h>

#include "qv_base/toml_read.h"
#include "qv_base/toml_writer.h"
#include "qv_base/try.h"

namespace qv_config::edit::syntax {

namespace {

// Both the key scan and render_key rely on this set, so a key written without quotes reads back as
// one part. Plain ASCII ranges keep the answer independent of the locale.
bool is_bare_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A quoted key part decoded by the TOML reader itself, so escapes mean what they mean there.
std::expected<std::string, std::string> decode_key(std::string_view raw) {
  try {
    // The added value makes the key a one-line document. The quotes are still in raw, so the
    // reader handles the escapes.
    toml::table t = qv_base::parse_toml(std::string(raw) + " = 0\n");
    if (t.size() != 1) return std::unexpected("unexpected key " + std::string(raw));
    return std::string(t.begin()->first.str());
  } catch (const toml::parse_error& e) {
    return std::unexpected(std::string(e.description()));
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<Document, std::string> document() {
    Document doc;
    if (s_.find("\r\n") != std::string_view::npos) doc.newline = "\r\n";
    // The first section has no header and holds the keys above the first table, so back() below is
    // valid from the start.
    doc.sections.emplace_back();
    // Blank and comment lines wait here until what follows decides their place: the prefix of a
    // header, a trivia item before a key, or trailing at the end of the text.
    std::string pending;
    while (pos_ < s_.size()) {
      const size_t start = pos_;
      skip_blanks();
      if (at_line_end() || peek() == '#') {
        skip_to_line_end();
        pending.append(s_.substr(start, pos_ - start));
        continue;
      }
      if (peek() == '[') {
        Section sec;
        sec.prefix = std::move(pending);
        pending.clear();
        QV_TRY(header(sec));
        sec.header = std::string(s_.substr(start, pos_ - start));
        doc.sections.push_back(std::move(sec));
        continue;
      }
      if (!pending.empty()) {
        Item t;
        t.trivia = std::move(pending);
        pending.clear();
        doc.sections.back().body.push_back(std::move(t));
      }
      // Steps back over the blanks skipped above so that they land in lead. A header keeps them in
      // its own text, which is cut from start.
      pos_ = start;
      Item item;
      item.is_kv = true;
      item.kv.lead = blanks();
      QV_TRY(pair(item.kv, false));
      doc.sections.back().body.push_back(std::move(item));
    }
    doc.trailing = std::move(pending);
    return doc;
  }

  std::expected<Val, std::string> lone_value() {
    Val v = QV_TRY(value());
    skip_blanks();
    // Blanks after the value are accepted but stay out of raw. A comment or line end is refused,
    // so "1 # x" fails at the #.
    if (pos_ != s_.size()) return std::unexpected("unexpected text after the value");
    return v;
  }

 private:
  // Past the end this gives a null character, so callers can compare without a bounds check.
  char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  // An escape at the very end of the text can move pos_ past the size, hence >= and not ==.
  bool at_end() const { return pos_ >= s_.size(); }
  bool at_line_end() const { return at_end() || peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
  bool starts(std::string_view w) const { return s_.substr(pos_, w.size()) == w; }

  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++pos_;
  }
  std::string blanks() {
    const size_t start = pos_;
    skip_blanks();
    return std::string(s_.substr(start, pos_ - start));
  }
  // To and including the line end (or the end of the text).
  void skip_to_line_end() {
    while (!at_end() && peek() != '\n') ++pos_;
    if (!at_end()) ++pos_;
  }
  // Blanks, line ends and comments, as inside arrays.
  void skip_space() {
    for (;;) {
      if (at_end()) return;
      char c = peek();
      if (is_blank(c) || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '#') {
        while (!at_end() && peek() != '\n') ++pos_;
      } else {
        return;
      }
    }
  }

  std::expected<void, std::string> header(Section& sec) {
    ++pos_;
    if (peek() == '[') {
      sec.array = true;
      ++pos_;
    }
    sec.path = QV_TRY(key());
    skip_blanks();
    if (peek() != ']') return std::unexpected("expected ] in a table header");
    ++pos_;
    // Blanks may stand before the first ] but not between the two: "[[ a ]]" passes, "[[a] ]"
    // fails.
    if (sec.array) {
      if (peek() != ']') return std::unexpected("expected ]] in a table header");
      ++pos_;
    }
    skip_blanks();
    if (peek() == '#') {
      while (!at_line_end()) ++pos_;
    }
    if (!at_line_end()) return std::unexpected("unexpected text after a table header");
    skip_to_line_end();
    return {};
  }

  // A dotted key; the position ends after its last part (blanks before `=` not taken).
  std::expected<std::vector<std::string>, std::string> key() {
    std::vector<std::string> parts;
    for (;;) {
      skip_blanks();
      const size_t start = pos_;
      char c = peek();
      if (c == '"' || c == '\'') {
        QV_TRY(single_line_string(c));
        parts.push_back(QV_TRY(decode_key(s_.substr(start, pos_ - start))));
      } else {
        while (!at_end() && is_bare_char(peek())) ++pos_;
        if (pos_ == start) return std::unexpected("expected a key");
        parts.emplace_back(s_.substr(start, pos_ - start));
      }
      // Blanks are given back unless a dot follows. For a . "b.c" = 1 the parts are a and b.c, and
      // the blank before = goes to eq.
      const size_t after = pos_;
      skip_blanks();
      if (peek() != '.') {
        pos_ = after;
        return parts;
      }
      ++pos_;
    }
  }

  // `key = value` with the lead already taken; in a section the trail runs to the line end.
  std::expected<void, std::string> pair(KeyVal& kv, bool in_inline) {
    const size_t key_start = pos_;
    kv.key = QV_TRY(key());
    kv.key_raw = std::string(s_.substr(key_start, pos_ - key_start));
    const size_t eq_start = pos_;
    skip_blanks();
    if (peek() != '=') return std::unexpected("expected = after a key");
    ++pos_;
    skip_blanks();
    kv.eq = std::string(s_.substr(eq_start, pos_ - eq_start));
    kv.value = QV_TRY(value());
    const size_t trail_start = pos_;
    // In an inline table the trail stops before the comma or brace, which Val::render writes
    // itself. In a section it includes the line end, which is absent only if the text ends first.
    if (in_inline) {
      skip_space();
    } else {
      skip_blanks();
      if (peek() == '#') {
        while (!at_line_end()) ++pos_;
      }
      if (!at_line_end()) return std::unexpected("unexpected text after a value");
      skip_to_line_end();
    }
    kv.trail = std::string(s_.substr(trail_start, pos_ - trail_start));
    return {};
  }

  // Finds the closing quote without decoding. A backslash hides the next character only between
  // double quotes, so 'a\' is complete.
  std::expected<void, std::string> single_line_string(char quote) {
    ++pos_;
    while (!at_end()) {
      char c = peek();
      if (c == '\n') break;
      ++pos_;
      if (c == '\\' && quote == '"') {
        ++pos_;
      } else if (c == quote) {
        return {};
      }
    }
    return std::unexpected("unterminated string");
  }

  std::expected<void, std::string> multi_line_string(char quote) {
    pos_ += 3;
    while (!at_end()) {
      char c = peek();
      if (c == '\\' && quote == '"') {
        pos_ += 2;
        continue;
      }
      if (c == quote && peek(1) == quote && peek(2) == quote) {
        // Up to two quotes right before the closing three belong to the content.
        size_t run = 0;
        while (peek(run) == quote) ++run;
        // With five quotes in a row, two are content and three close the string; with three, all
        // of them close it.
        pos_ += run > 5 ? 5 : run;
        return {};
      }
      ++pos_;
    }
    return std::unexpected("unterminated multi-line string");
  }

  std::expected<Val, std::string> value() {
    const size_t start = pos_;
    Val v;
    char c = peek();
    if (c == '"' || c == '\'') {
      v.kind = Val::Kind::String;
      // Three quotes must be tested first, or the opening would read as an empty string followed
      // by a stray quote.
      const std::string three(3, c);
      QV_TRY(starts(three) ? multi_line_string(c) : single_line_string(c));
    } else if (c == '[') {
      v.kind = Val::Kind::Array;
      ++pos_;
      for (;;) {
        skip_space();
        if (peek() == ']') break;
        // Elements are parsed only to find where they end; the array is kept as raw text. A comma
        // before ] is accepted because the loop looks for ] first.
        QV_TRY(value());
        skip_space();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() != ']') return std::unexpected("expected , or ] in an array");
      }
      ++pos_;
    } else if (c == '{') {
      v.kind = Val::Kind::Inline;
      ++pos_;
      const size_t inner_start = pos_;
      skip_space();
      if (peek() == '}') {
        v.inner = std::string(s_.substr(inner_start, pos_ - inner_start));
      } else {
        // Returns to just after the brace so the first entry's lead gets the space there. A comma
        // must be followed by another pair, so a trailing one fails in key.
        pos_ = inner_start;
        for (;;) {
          KeyVal kv;
          const size_t lead_start = pos_;
          skip_space();
          kv.lead = std::string(s_.substr(lead_start, pos_ - lead_start));
          QV_TRY(pair(kv, true));
          v.entries.push_back(std::move(kv));
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          if (peek() != '}') return std::unexpected("expected , or } in an inline table");
          break;
        }
      }
      ++pos_;
    } else {
      // Numbers, booleans and dates are taken uninterpreted up to a delimiter. Blanks inside stay,
      // as in 1979-05-27 07:32:00, while those at the end are given back for the trail.
      while (!at_end()) {
        char d = peek();
        if (d == ',' || d == ']' || d == '}' || d == '#' || d == '\n' || d == '\r') break;
        ++pos_;
      }
      while (pos_ > start && is_blank(s_[pos_ - 1])) --pos_;
      if (pos_ == start) return std::unexpected("expected a value");
    }
    v.raw = std::string(s_.substr(start, pos_ - start));
    return v;
  }

  // Only a view, so the text must outlive the parse; the strings cut from it are copies.
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::string Val::render() const {
  // Changes to entries show only once edited is set, and an enclosing inline table needs it too,
  // or its old raw text is written.
  if (kind != Kind::Inline || !edited) return raw;
  std::string out = "{";
  if (entries.empty()) out += inner;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    out += entries[i].render();
  }
  out += '}';
  return out;
}

std::string Document::render() const {
  std::string out;
  // Each section carries the comments above its header in prefix, so they move with it when
  // sections are reordered.
  for (const auto& s : sections) {
    out += s.prefix;
    out += s.header;
    for (const auto& item : s.body) out += item.render();
  }
  out += trailing;
  return out;
}

std::expected<Document, std::string> parse(std::string_view text) { return Parser(text).document(); }

std::expected<Val, std::string> parse_value(std::string_view text) { return Parser(text).lone_value(); }

std::string render_key(std::string_view key) {
  // An empty key has no bare form, so it starts as not bare and gets quoted.
  bool bare = !key.empty();
  for (char c : key) bare = bare && is_bare_char(c);
  return bare ? std::string(key) : qv_base::toml_string(key);
}

std::string render_keys(const std::vector<std::string>& parts) {
  std::string out;
  // Parts are quoted one by one, so a dot inside a part is not taken for a separator.
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '.';
    out += render_key(parts[i]);
  }
  return out;
}

}  // namespace qv_config::edit::syntax
