// A large document is parsed in pieces side by side: whatever the text, the outcome must be the one
// parsing it whole gives, to every key's and value's line and column, and to the fault's place.
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <string>

#include "qv_base/toml_read.h"

namespace {

// `n` entries of a map of files, `prefix` in their names; `nl` ends every line.
std::string files(size_t n, std::string_view prefix, std::string_view nl = "\n") {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += "[files.\"";
    s += prefix;
    s += "/f" + std::to_string(i) + ".txt\"]";
    s += nl;
    s += "chunks = [\"c" + std::to_string(i % 7) + "\"]";
    s += nl;
    s += "mode = \"stream\"";
    s += nl;
    s += nl;
  }
  return s;
}

// Enough entries that the text is cut into pieces wherever there are cores to parse them.
std::string many(std::string_view prefix) { return files(qv_base::kTomlPieceMin * 4 / 70, prefix); }

// Holds one of two results: a table with an empty `fault`, or no table and a `fault` that is never
// empty, since " at " is part of it.
struct Outcome {
  std::optional<toml::table> table;
  std::string fault;  // description and place
};

// Runs one parse and turns a toml::parse_error into text, so that a failed parse can be compared
// like a successful one. Any other exception passes through and fails the test.
template <class Parse>
Outcome outcome_of(Parse parse) {
  try {
    return {parse(), {}};
  } catch (const toml::parse_error& e) {
    return {std::nullopt, std::string(e.description()) + " at " + std::to_string(e.source().begin.line) + ":" +
                              std::to_string(e.source().begin.column)};
  }
}

// Gives both ends of a region, as in "3:1-3:12". The source path is left out, so only positions
// are compared.
std::string place(const toml::source_region& r) {
  return std::to_string(r.begin.line) + ":" + std::to_string(r.begin.column) + "-" + std::to_string(r.end.line) + ":" +
         std::to_string(r.end.column);
}

// The first difference of place or form between two trees of equal values; empty when none.
std::string difference(const toml::node& a, const toml::node& b, const std::string& at) {
  // Must come first: once the types agree, a table or array in `a` means the cast of `b` further
  // down cannot give null.
  if (a.type() != b.type()) return at + ": types differ";
  if (place(a.source()) != place(b.source()))
    return at + ": value at " + place(a.source()) + " against " + place(b.source());
  if (const auto* ta = a.as_table()) {
    const auto* tb = b.as_table();
    if (ta->is_inline() != tb->is_inline()) return at + ": inline or not";
    // Equal sizes let the loop below test only `ia` against its end; `ib` then cannot run past its
    // own.
    if (ta->size() != tb->size()) return at + ": sizes differ";
    // toml::table keeps its keys sorted, so walking both in step pairs equal keys, in whatever
    // order the text names them.
    for (auto ia = ta->begin(), ib = tb->begin(); ia != ta->end(); ++ia, ++ib) {
      const std::string key = at + "." + std::string(ia->first.str());
      if (ia->first != ib->first) return key + ": keys differ";
      if (place(ia->first.source()) != place(ib->first.source()))
        return key + ": key at " + place(ia->first.source()) + " against " + place(ib->first.source());
      if (auto d = difference(ia->second, ib->second, key); !d.empty()) return d;
    }
  } else if (const auto* aa = a.as_array()) {
    const auto* ab = b.as_array();
    if (aa->size() != ab->size()) return at + ": lengths differ";
    for (size_t i = 0; i < aa->size(); ++i)
      if (auto d = difference(*aa->get(i), *ab->get(i), at + "[" + std::to_string(i) + "]"); !d.empty()) return d;
  }
  // Scalars get here with only type and place compared. Their values are left to the == that the
  // test makes before calling this.
  return {};
}

TEST(TomlPieces, ALargeTextReadsAsIfWhole) {
  const std::string big = many("a");
  const std::string tail = many("z");
  struct Case {
    const char* name;
    std::string text;
  };
  // Most cases put two related pieces of text on either side of `big`. With `top = 1` before it
  // and `[top.x]` after it, neither end is at fault alone; the clash shows only when both are
  // brought together, and must then be reported at the same place.
  const Case cases[] = {
      {"a map of many files", "version = 3\n\n" + big + "[chunks.c1]\nsize_decompressed = 1\nsha256 = \"x\"\n"},
      {"the same table early and late", "[files.\"dup\"]\nchunks = []\n" + big + "[files.\"dup\"]\nchunks = []\n"},
      {"a super-table defined after its sub-tables", big + "[files]\nextra = 1\n"},
      {"a super-table defined twice", "[files]\nx = 1\n" + big + "[files]\ny = 1\n"},
      {"a value a later header runs through", "top = 1\n" + big + "[top.x]\n"},
      {"a value a later header names", "[t]\nv = 1\n" + big + "[t.v]\n"},
      {"an inline table a later header reopens", "inl = { a = 1 }\n" + big + "[inl.b]\n"},
      {"a dotted key and a later header", "[d]\ne.f = 1\n" + big + "[d.e]\ng = 1\n"},
      {"a later dotted key into an earlier table", "[d.e]\ng = 1\n" + big + "[d]\ne.f = 1\n"},
      {"arrays of tables early and late", "[[arr]]\nx = 1\n" + big + "[[arr]]\nx = 2\n"},
      {"a sub-table of an earlier table", "[a]\nx = 1\n" + big + "[a.b]\ny = 2\n"},
      {"the same sub-table early and late", "[a.b]\nx = 1\n" + big + "[a.b]\ny = 2\n"},
      {"a key of an earlier sub-table's table", "[a.b]\nx = 1\n" + big + "[a]\nb = 2\n"},
      {"a fault in the middle", big + "[bad]\nkey = \n" + tail},
      {"a string never closed at the end", big + "[s]\nv = \"open\n"},
      {"headers inside multi-line strings", big + "[files.\"m\"]\nv = \"\"\"\n" + files(3000, "fake") +
                                                "\"\"\"\nw = '''\n" + files(3000, "lit") + "'''\n" + tail},
      {"line ends of two bytes", files(qv_base::kTomlPieceMin * 4 / 70, "crlf", "\r\n")},
      {"comments, blanks and indented headers",
       big + "# [files.\"no\"]\n  [files.\"indented\"] # note\n\t chunks = [ ] \n\n" + tail},
      {"names beyond ASCII", files(qv_base::kTomlPieceMin * 4 / 80, "данные/ファイル")},
      {"a header split over quotes", big + "[files . \"a.b\" . 'c']\nx = 1\n" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps a case from passing merely because its text is too short to be cut. The first entry of
    // many("a") takes 52 bytes, so dividing by 70 leaves `big` at roughly three times the minimum.
    ASSERT_GE(c.text.size(), 2 * qv_base::kTomlPieceMin);
    // A refusal by the check before parsing would take the place of the parser's own error. Texts
    // with broken syntax pass this check too, as it looks at limits and not at grammar.
    ASSERT_FALSE(qv_base::toml_fault(c.text).has_value());
    const Outcome whole = outcome_of([&] { return toml::parse(c.text); });
    const Outcome read = outcome_of([&] { return qv_base::parse_toml(c.text); });
    EXPECT_EQ(read.fault, whole.fault);
    ASSERT_EQ(read.table.has_value(), whole.table.has_value());
    // Both parses failed and their faults were already compared, so there are no trees to walk.
    if (!whole.table) continue;
    // Equality of toml++ tables looks at keys and values but not at positions, hence the second
    // walk for places and inline form.
    EXPECT_TRUE(*read.table == *whole.table);
    EXPECT_EQ(difference(*read.table, *whole.table, "root"), "");
  }
}

TEST(TomlPieces, TheSourcePathIsKept) {
  const std::string text = many("p");
  const auto table = qv_base::parse_toml(text, "maps/manifest.toml");
  const auto* last = table["files"].as_table();
  ASSERT_NE(last, nullptr);
  // The last entry in key order, which sorts names as text, so it need not be the last one
  // written. Its path must be the one passed to parse_toml(), even if the entry was parsed as part
  // of a piece.
  const auto& source = std::prev(last->end())->second.source();
  ASSERT_TRUE(source.path);
  EXPECT_EQ(*source.path, "maps/manifest.toml");
}

}  // namespace
