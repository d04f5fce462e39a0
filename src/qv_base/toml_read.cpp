#include "qv_base/toml_read.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "qv_base/text.h"

namespace qv_base {

namespace {

// Appends a key part as the parser names it: quotes left off, escapes of a basic string read.
void append_key_name(std::string& name, std::string_view written) {
  if (written.size() < 2 || (written.front() != '"' && written.front() != '\'') || written.back() != written.front()) {
    name += written;
    return;
  }
  const std::string_view inner = written.substr(1, written.size() - 2);
  if (written.front() == '\'' || inner.find('\\') == std::string_view::npos) {
    name += inner;
    return;
  }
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
}

// Follows the structure of the text far enough to know how deep the parser's tree would get, and
// how long its searches for the tables it reopens would take. Where the text is not TOML it keeps
// going at the same level: the parser stops at such a fault, so nothing past it reaches a tree, and
// being lenient here never hides depth.
class DepthScan {
 public:
  // A table header the parser would read: where its `[` stands and how many parts its key has.
  struct Header {
    size_t at;
    size_t parts;
  };

  // `headers`: also note the headers, and whether the text has only the plain shape pieces of it
  // can be read apart in (see plain_shape).
  explicit DepthScan(std::string_view s, bool headers = false) : s_(s), note_headers_(headers) { nodes_.push_back({}); }

  const std::vector<Header>& headers() const { return headers_; }
  // No array of tables, no dotted key outside an inline table, no header without a key: every
  // table a header's text does not name is an inline table or one a header made on its way.
  bool plain_shape() const { return note_headers_ && plain_; }

  std::optional<TomlFault> run() {
    if (s_.size() > kTomlMaxText) return TomlFault{kTomlMaxText, TomlFault::too_long};
    if (at("\xEF\xBB\xBF")) i_ = 3;  // the parser skips a byte-order mark, it is no key
    size_t base = 0;                 // the depth the current table header put us at
    uint32_t table = kRoot;          // the table the header opened
    while (!fault_ && !eof()) {
      space();
      if (eof()) break;
      if (c() == '[') {
        const size_t start = i_;
        const bool array = at("[[");
        i_ += array ? 2 : 1;
        std::vector<std::string_view>& names = names_;
        names.clear();
        const size_t parts = key(&names);
        note_header(start, parts, array);
        base = parts + (array ? 1 : 0);
        if (deeper(base) || counted()) break;
        table = header(names, array, base);
        if (deeper(base) || costly()) break;
        rest_of_line();
        continue;
      }
      std::vector<std::string_view>& names = names_;
      names.clear();
      const size_t parts = key(&names);
      if (parts > 1) plain_ = false;
      if (deeper(base + parts) || counted()) break;
      dotted(table, names);
      if (costly()) break;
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
  static constexpr uint32_t kRoot = 0, kNone = UINT32_MAX;
  // A table the parser makes for a part of a header or dotted key before its last, or an array
  // of tables: the tables it may search for again. The others need no node.
  enum class Kind : uint8_t { table, implicit, dotted, array };
  struct Node {
    Kind kind = Kind::table;
    uint32_t element = kNone;  // an array's last element, where the headers through it go on
    uint64_t place = 0;        // where the parser's list of its kind holds it, counted from 1
  };

  std::string_view s_;
  size_t i_ = 0;
  std::optional<TomlFault> fault_;
  bool note_headers_ = false;
  bool plain_ = true;
  std::vector<Header> headers_;

  void note_header(size_t start, size_t parts, bool array) {
    if (!note_headers_) return;
    if (array || parts == 0) plain_ = false;
    headers_.push_back({start, parts});
  }
  std::vector<Node> nodes_;
  std::unordered_map<std::string, uint32_t> children_;  // the parent's number, then the part's name
  mutable std::string child_key_;
  std::vector<std::string_view> names_;  // a statement's key parts, kept between statements
  // The lists the parser searches from the front: the tables headers made on their way (it takes
  // them out again when a header names them), those dotted keys made, and the arrays of tables.
  // `searched_` adds up the entries each search passes.
  uint64_t implicit_ = 0, dotted_ = 0, arrays_ = 0, searched_ = 0;
  uint64_t values_ = 0;  // keys' values, tables and array elements, as the parser would make them

  static bool ends_bare_part(char ch) {
    static constexpr auto ends = [] {
      std::array<bool, 256> out{};
      for (const unsigned char e : std::string_view(" \t\r\n.=[]{}\"'#,")) out[e] = true;
      return out;
    }();
    return ends[static_cast<unsigned char>(ch)];
  }

  bool eof() const { return i_ >= s_.size(); }
  char c() const { return s_[i_]; }
  bool at(std::string_view w) const { return s_.substr(i_, w.size()) == w; }

  bool deeper(size_t depth) {
    if (depth <= kTomlMaxDepth) return false;
    fault_ = TomlFault{std::min(i_, s_.size()), TomlFault::too_deep};
    return true;
  }
  // One more value; false until there are too many.
  bool counted() {
    if (++values_ <= kTomlMaxValues) return false;
    fault_ = TomlFault{std::min(i_, s_.size()), TomlFault::too_many_values};
    return true;
  }
  bool costly() {
    if (searched_ <= kTomlMaxTableSearch) return false;
    fault_ = TomlFault{std::min(i_, s_.size()), TomlFault::too_many_searches};
    return true;
  }

  // The parent's number, then the part's name; built in one buffer, as every key is looked up.
  const std::string& child_key(uint32_t parent, std::string_view written) const {
    child_key_.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
    append_key_name(child_key_, written);
    return child_key_;
  }
  uint32_t find(uint32_t parent, std::string_view written) const {
    const auto it = children_.find(child_key(parent, written));
    return it == children_.end() ? kNone : it->second;
  }
  uint32_t add(uint32_t parent, std::string_view written, Kind kind, uint64_t place = 0) {
    const auto n = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back({kind, kNone, place});
    if (parent != kNone) children_.emplace(child_key(parent, written), n);
    return n;
  }
  // A new element of an array of tables: what headers made below the one before is not reached
  // from it.
  uint32_t new_element(uint32_t array) {
    const uint32_t e = add(kNone, {}, Kind::table);
    nodes_[array].element = e;
    return e;
  }

  // A header's parts walked as the parser walks them; the table it opens, or kNone. Each array of
  // tables on the way adds a level to `depth`: the header goes on in the array's last element.
  uint32_t header(const std::vector<std::string_view>& names, bool array, size_t& depth) {
    if (names.empty()) return kNone;
    uint32_t at = kRoot;
    for (size_t k = 0; k + 1 < names.size(); ++k) {
      uint32_t next = find(at, names[k]);
      if (next == kNone) {
        next = add(at, names[k], Kind::implicit);
        ++implicit_;
      } else if (nodes_[next].kind == Kind::array) {
        searched_ += nodes_[next].place;
        ++depth;
        next = nodes_[next].element;
      }
      at = next;
    }
    const uint32_t last = find(at, names.back());
    if (last == kNone) {
      if (!array) return add(kNone, {}, Kind::table);
      return new_element(add(at, names.back(), Kind::array, ++arrays_));
    }
    if (array && nodes_[last].kind == Kind::array) {
      searched_ += nodes_[last].place;
      return new_element(last);
    }
    if (!array && implicit_ > 0) {
      searched_ += implicit_;  // found anywhere in the list, which then closes up behind it
      if (nodes_[last].kind == Kind::implicit) {
        nodes_[last].kind = Kind::table;
        --implicit_;
      }
    }
    return last;  // or a redefinition the parser stops at
  }

  // The tables a dotted key makes or passes through in `table`; its last part names a value.
  void dotted(uint32_t table, const std::vector<std::string_view>& names) {
    for (size_t k = 0; k + 1 < names.size() && table != kNone; ++k) {
      uint32_t next = find(table, names[k]);
      if (next == kNone) {
        next = add(table, names[k], Kind::dotted, ++dotted_);
      } else {
        searched_ += nodes_[next].kind == Kind::dotted ? nodes_[next].place : dotted_ + implicit_;
      }
      table = next;
    }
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
        while (!eof() && !ends_bare_part(c())) ++i_;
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

  // One value, held by a key whose node lies at `depth`. Every bracket goes a level down, so the
  // descent is never deeper than the limit, whatever the text.
  void value(size_t depth) {
    blanks();
    if (eof() || fault_) return;
    if (c() == '[') {  // its elements lie one level down, so an empty one adds no level
      ++i_;
      items(']', [&] {
        if (!deeper(depth + 1) && !counted()) value(depth + 1);
      });
      return;
    }
    if (c() == '{') {  // the table is the node of the key that holds it
      ++i_;
      uint32_t table = kNone;  // made when a dotted key first needs it
      items('}', [&] {
        std::vector<std::string_view> names;
        // A key of no parts is a fault the parser stops at; counted as one, every descent counts.
        const size_t parts = std::max<size_t>(key(&names), 1);
        if (deeper(depth + parts) || counted()) return;
        if (names.size() > 1) {
          if (table == kNone) table = add(kNone, {}, Kind::table);
          dotted(table, names);
          if (costly()) return;
        }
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

// ---- a large document read in pieces ----------------------------------------------------------
//
// The parser takes a few hundred milliseconds for a map of tens of thousands of files. Such text is
// cut at table headers that start a line and the pieces are parsed side by side, each after as many
// line ends as came before it (so every key keeps its line and column), then joined. The join takes
// only what reading the whole text would give as well: where two pieces hold the same key, both must
// hold a table, neither inline, and the later piece must hold it only because a header runs through
// it (no header of the later piece has as many parts as that table's key). Anything else (a piece
// that does not parse, a key given twice, a table defined twice, a value where a table goes) leaves
// the pieces unused, and the whole text is parsed as before, with its own result or fault.

struct Piece {
  size_t begin = 0, end = 0;
  size_t lines_before = 0;
  uint64_t header_parts = 0;  // bit n-1: the piece has a header of n parts
};

std::vector<Piece> pieces_of(std::string_view text, const DepthScan& scan, size_t count) {
  std::vector<Piece> out;
  if (!scan.plain_shape() || count < 2) return out;
  const auto& headers = scan.headers();
  out.push_back({});
  size_t h = 0;
  for (size_t k = 1; k < count; ++k) {
    const size_t target = text.size() / count * k;
    while (h < headers.size() && (headers[h].at < target || headers[h].at == 0 || text[headers[h].at - 1] != '\n')) ++h;
    if (h == headers.size()) break;
    if (headers[h].at <= out.back().begin) continue;
    out.back().end = headers[h].at;
    out.push_back({headers[h].at, 0, 0, 0});
  }
  out.back().end = text.size();
  if (out.size() < 2) return {};
  size_t p = 0;
  for (const auto& header : headers) {
    while (header.at >= out[p].end) ++p;
    out[p].header_parts |= header.parts <= 64 ? uint64_t{1} << (header.parts - 1) : 0;
  }
  for (size_t i = 1; i < out.size(); ++i) {
    const std::string_view before = text.substr(out[i - 1].begin, out[i - 1].end - out[i - 1].begin);
    out[i].lines_before = out[i - 1].lines_before + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  }
  return out;
}

// Moves `node` under `key` into `into`, at `hint` (where it sorts).
void move_in(toml::table& into, toml::table::const_iterator hint, const toml::key& key, toml::node& node) {
  node.visit([&](auto&& concrete) {
    using Concrete = std::remove_cvref_t<decltype(concrete)>;
    into.emplace_hint<Concrete>(hint, key, std::move(concrete));
  });
}

// Joins `from` (a later piece's table at key depth `depth`) into `into`; false where reading the
// pieces apart may differ from reading them as one text.
bool join(toml::table& into, toml::table& from, size_t depth, uint64_t header_parts) {
  for (auto&& [key, node] : from) {
    // Pieces come in file order, and the maps this program writes in key order: most keys go last.
    if (into.empty() || std::prev(into.end())->first < key) {
      move_in(into, into.cend(), key, node);
      continue;
    }
    const auto at = into.lower_bound(key.str());
    if (at == into.end() || at->first != key) {
      move_in(into, at, key, node);
      continue;
    }
    toml::node* held = &at->second;
    auto* a = held->as_table();
    auto* b = node.as_table();
    if (!a || !b || a->is_inline() || b->is_inline()) return false;
    if (depth > 64 || (header_parts >> (depth - 1) & 1) != 0) return false;
    if (!join(*a, *b, depth + 1, header_parts)) return false;
  }
  return true;
}

std::optional<toml::table> parse_in_pieces(std::string_view text, std::string_view source_path,
                                           const std::vector<Piece>& pieces) {
  std::vector<std::optional<toml::table>> parsed(pieces.size());
  auto parse = [&](size_t i) noexcept {
    try {
      const Piece& p = pieces[i];
      std::string piece(p.lines_before, '\n');
      piece.append(text.substr(p.begin, p.end - p.begin));
      parsed[i] = toml::parse(piece, source_path);
    } catch (...) {
      parsed[i].reset();  // the whole text is read instead, and says what is wrong
    }
  };
  std::vector<std::thread> threads;
  try {
    for (size_t i = 1; i < pieces.size(); ++i) threads.emplace_back(parse, i);
  } catch (const std::system_error&) {
    for (auto& t : threads) t.join();
    return std::nullopt;
  }
  parse(0);
  for (auto& t : threads) t.join();
  for (const auto& p : parsed)
    if (!p) return std::nullopt;
  toml::table& whole = *parsed[0];
  for (size_t i = 1; i < parsed.size(); ++i) {
    if (!join(whole, *parsed[i], 1, pieces[i].header_parts)) return std::nullopt;
    if (i + 1 < parsed.size()) parsed[i].reset();  // what was taken from it left shells behind
  }
  // The root's place runs to the end of the text: it is the last piece's, holding what was joined.
  toml::table& root = *parsed.back();
  root.clear();
  for (auto&& [key, node] : whole) move_in(root, root.cend(), key, node);
  return std::move(root);
}

size_t piece_count(size_t size) {
  if (size < 2 * kTomlPieceMin) return 1;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min({size / kTomlPieceMin, cores, kTomlMaxPieces});
}

}  // namespace

std::optional<TomlFault> toml_fault(std::string_view text) { return DepthScan(text).run(); }

toml::table parse_toml(std::string_view text, std::string_view source_path) {
  const size_t count = piece_count(text.size());
  DepthScan scan(text, count > 1);
  if (auto fault = scan.run()) {
    toml::source_path_ptr path;
    if (!source_path.empty()) path = std::make_shared<const std::string>(source_path);
    std::string what;
    switch (fault->kind) {
      case TomlFault::too_deep:
        what = "tables nested deeper than " + std::to_string(kTomlMaxDepth) + " levels";
        break;
      case TomlFault::too_many_searches:
        what = "tables reopened too often";
        break;
      case TomlFault::too_many_values:
        what = "more than " + std::to_string(kTomlMaxValues) + " values";
        break;
      case TomlFault::too_long:
        what = "more than " + std::to_string(kTomlMaxText) + " bytes of text";
        break;
    }
    throw toml::parse_error(what.c_str(), position_of(text, fault->at), path);
  }
  if (const auto pieces = pieces_of(text, scan, count); !pieces.empty())
    if (auto whole = parse_in_pieces(text, source_path, pieces)) return std::move(*whole);
  return toml::parse(text, source_path);
}

}  // namespace qv_base
