/*
 * Checks the limits a TOML text must meet before it is parsed: depth of nesting, tables gone back
 * to, number of values and bytes of text. Small builders make texts of a chosen depth or count,
 * mostly just inside or just past a limit. Each text goes to toml_fault(), which names the kind of
 * fault, and then, in most cases, to parse_toml(), which must throw a toml::parse_error for the
 * same texts. The error's wording, path and position are checked as well, since callers see only
 * those.
 */
#include "qv_base/toml_read.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string repeat(std::string_view piece, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// `n` parts joined by dots.
std::string dotted(size_t n, std::string_view part = "a") {
  // The first part is placed before the loop, so dotted(3) is "a.a.a", and dotted(0) gives "a"
  // just as dotted(1) does.
  std::string s(part);
  for (size_t i = 1; i < n; ++i) (s += '.') += part;
  return s;
}

// [[a]], [[a.a]], … : each header goes on in the last element of every array before it.
std::string nested_arrays(size_t n) {
  // Every part of these headers is an array of tables and costs two levels, the array and its
  // element. With a limit of 64, n = 32 ends exactly at 64 levels and n = 33 goes past it.
  std::string s;
  for (size_t i = 1; i <= n; ++i) s += "[[" + dotted(i) + "]]\n";
  return s;
}

// [[a]] [[a.x1]] [[a]] [[a.x1.x2]] … [[a]] [a.x1.….xn.y]: each new element of `a` starts with no
// arrays below it, so the last header lies n + 3 levels down.
std::string arrays_in_earlier_elements(size_t n) {
  // For n = 2 the last header is [a.x1.x2.y]: four parts and the element of `a` make 5 levels. The
  // arrays x1 and x2 lie in earlier elements of `a` and must not count here. Counting them would
  // put n = 31 at 2 * 32 + 1 = 65 levels and refuse a text that is really 34 deep.
  std::string s, path = "a";
  for (size_t k = 1; k <= n; ++k) s += "[[a]]\n[[" + (path += ".x" + std::to_string(k)) + "]]\n";
  return s + "[[a]]\n[" + path + ".y]\nz = 1\n";
}

}  // namespace

TEST(TomlRead, DepthIsCountedWhereTheParserBuildsTables) {
  const size_t limit = qv_base::kTomlMaxDepth;
  struct Case {
    const char* name;
    std::string text;
    bool refused;
  };
  // Depth adds up over everything that opens a table or array. A header of 63 parts leaves room
  // for one key, [[ ]] around 63 parts adds an element to reach 64, and a header of 32 parts with
  // a dotted key of 33 makes 65. Cases that hide brackets in strings and comments check that the
  // count follows TOML's own reading: a misread quote would either hide a deep header or count one
  // that is only text.
  const Case cases[] = {
      {"a recipe", "[game]\nid = \"x\"\n[shortcuts.main]\nname = \"X\"\nexe = \"x.exe\"\n", false},
      {"arrays of tables and inline tables",
       "[[components.items]]\nid = \"a\"\nblocks = [{kind = \"text\", lines = [\"a\", \"b\"]}]\n"
       "when = {os.name = \"linux\"}\n",
       false},
      {"header and key at the limit", "[" + dotted(limit - 1) + "]\nx = 1\n", false},
      {"header past the limit", "[" + dotted(limit + 1) + "]\n", true},
      {"a header of 30926 parts", "[" + dotted(30926) + "]\n", true},
      {"quoted parts with blanks", "[ " + repeat("\"a.b\" . 'c' . ", limit) + "d ]\n", true},
      {"array of tables one past", "[[" + dotted(limit) + "]]\n", true},
      {"array of tables at the limit", "[[" + dotted(limit - 1) + "]]\n", false},
      {"headers through arrays of tables", nested_arrays(limit / 2 + 1), true},
      {"headers through arrays of tables, at the limit", nested_arrays(limit / 2), false},
      {"headers through a quoted array of tables", "[[\"a\"]]\n[a." + dotted(limit - 1) + "]\n", true},
      {"dotted key under a header", "[" + dotted(limit / 2) + "]\n" + dotted(limit / 2 + 1) + " = 1\n", true},
      {"dotted key of bare digits", dotted(100000, "0") + " = 1\n", true},
      {"dotted keys in nested inline tables", "a = " + repeat("{b.b = ", limit / 2) + "1" + repeat("}", limit / 2),
       true},
      {"inline tables at the limit", "a = " + repeat("{b = ", limit - 1) + "1" + repeat("}", limit - 1), false},
      {"arrays past the limit", "a = " + repeat("[", limit + 1) + repeat("]", limit + 1), true},
      {"arrays over lines with comments", "a = [\n" + repeat("[ # x.x.x\n", limit) + repeat("]\n", limit), true},
      {"dots in strings, comments and numbers",
       "a = \"" + dotted(1000) + "\"\nb = '" + dotted(1000) + "'\n# " + dotted(1000) + "\nc = [" +
           repeat("1.5, ", 1000) + "2.5]\nd = 1979-05-27 07:32:00.999\n",
       false},
      {"a multi-line string holding a header",
       "s = \"\"\"\n[" + dotted(limit + 1) + "]\n\\\"\"\"\"\"\nt = '''\n[" + dotted(limit + 1) + "]'''''\n", false},
      {"text after an unclosed string", "s = \"" + dotted(limit + 1) + "\n[" + dotted(limit + 1) + "]\n", true},
      {"never closed", "a = " + repeat("[", 100000), true},
      {"an empty array at the limit", "a = " + repeat("[", limit) + repeat("]", limit), false},
      {"an empty array under a header at the limit", "[" + dotted(limit - 1) + "]\nx = []\n", false},
      {"headers through an escaped array of tables", "[[\"\\u0061\"]]\n[a." + dotted(limit - 1) + "]\n", true},
      {"headers through a literal array of tables", "[['a']]\n[\"a\"." + dotted(limit - 1) + "]\n", true},
      // A comment ends its line whatever it holds, a string never runs past its line, and a
      // byte-order mark is no key.
      {"a header behind a comment holding ''' after a key", "zq = 1 # '''\n[" + dotted(50000) + "]\n# '''\n", true},
      {"a key behind a comment holding \"\"\" after a key", "zq = 1 # \"\"\"\n" + dotted(50000) + " = 1\n# \"\"\"\n",
       true},
      {"a header behind a comment holding ''' after a header, CRLF",
       "[zz] # '''\r\n[" + dotted(50000) + "]\r\n# '''\r\n", true},
      {"a header behind a comment holding ''' after an inline table", "zz = {a = 1} # '''\n[" + dotted(50000) + "]\n",
       true},
      {"a header behind a comment holding ''' after an array", "zz = [1] # '''\n[" + dotted(30000) + "]\n", true},
      {"a header behind a comment holding ''' after a string", "zz = 'x' # '''\n[" + dotted(limit + 1) + "]\n", true},
      {"a header behind a comment ending in a backslash", "zz = 1 # \"\\\n[" + dotted(50000) + "]\n", true},
      {"a header behind a comment ending in a backslash, CRLF", "[zz] # \"\\\r\n[" + dotted(50000) + "]\r\n", true},
      {"a header behind a string ending in a backslash", "zz = \"\\\n[" + dotted(limit + 1) + "]\n", true},
      {"a header after a byte-order mark", "\xEF\xBB\xBF[" + dotted(50000) + "]\n", true},
      {"a header after a byte-order mark, CRLF", "\xEF\xBB\xBF[" + dotted(limit + 1) + "]\r\nx = 1\r\n", true},
      {"a key after a byte-order mark", "\xEF\xBB\xBF" + dotted(limit + 1) + " = 1\n", true},
      {"a valid file after a byte-order mark", "\xEF\xBB\xBF[" + dotted(limit - 1) + "]\r\nx = 1\r\n", false},
      {"comments and strings holding every quote and bracket",
       "# ' \" ''' \"\"\" [ [[ { } ]] ] \\\nz = 1 # ' \" ''' \"\"\" [ { \\\n[t] # ''' \"\"\" [[ { \"\\\r\n"
       "b = {c = 'x'} # '''\nd = [1, # \"\"\" [\n  2] # \"\\\n\"k # ' [\" = \"v # ''' [{ \\\" \\\\\" # [[\n"
       "'l \"\"\" {' = '\"\"\" [[ { \\'\ne = \"\"\"\n''' [ # \\\"\"\"\"\"\nf = '''\n\"\"\" { #'''\n[" +
           dotted(limit - 1) + "] # '''\nx = 1\n",
       false},
      {"a comment holding ''' before a multi-line string holding a deep header",
       "a = 1 # '''\ns = '''\n[" + dotted(limit + 1) + "]\n'''\nt = \"\"\"\r\n[" + dotted(limit + 1) +
           "] # \"\"\"\r\nu = 1\r\n",
       false},
      {"arrays of tables in earlier elements", arrays_in_earlier_elements(31), false},
      {"arrays of tables in earlier elements, one past", arrays_in_earlier_elements(limit - 2), true},
      // An inline-table entry without a key goes a level down all the same.
      {"entries without keys", "x = " + repeat("{=", 200000), true},
      {"entries without keys in a header's table", "[t]\nx = " + repeat("{ = ", 200000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fault = qv_base::toml_fault(c.text);
    // The builders take their sizes from `limit`, but some cases use fixed sizes such as 30926 or
    // 31. Changing the limit means looking at those again.
    EXPECT_EQ(fault.has_value(), c.refused);
    if (fault) {
      EXPECT_EQ(fault->kind, qv_base::TomlFault::too_deep);
    }
    if (c.refused) {
      try {
        (void)qv_base::parse_toml(c.text, "f.toml");
        ADD_FAILURE() << "parsed";
      } catch (const toml::parse_error& e) {
        // The 64 is written out here, so a new value of kTomlMaxDepth must be followed in this
        // text. The path is the second argument given to parse_toml() and has to come back in the
        // error.
        EXPECT_EQ(e.description(), "tables nested deeper than 64 levels");
        EXPECT_EQ(*e.source().path, "f.toml");
      }
    } else if (c.text.find("never") == std::string::npos) {
      // An accepted text must also be valid TOML, because any exception from the parser fails the
      // case.
      EXPECT_NO_THROW((void)qv_base::parse_toml(c.text));
    }
  }
}

TEST(TomlRead, TheFaultIsPlacedAtItsLineAndColumn) {
  // One part more than the limit, behind an indent of two blanks on the third line, so that
  // neither line nor column is 1.
  const std::string text = "x = 1\n\n  [" + dotted(qv_base::kTomlMaxDepth + 1) + "]\n";
  try {
    (void)qv_base::parse_toml(text);
    FAIL() << "parsed";
  } catch (const toml::parse_error& e) {
    EXPECT_EQ(e.source().begin.line, 3u);
    // The opening bracket stands in column 3. A larger column shows that the fault is placed
    // inside the header, not at its start.
    EXPECT_GT(e.source().begin.column, 3u);
  }
}

// Going back to one of many tables costs the parser a walk over them: text that does so again and
// again is refused before it costs seconds, text of any real size and shape is not.
TEST(TomlRead, TablesReopenedTooOftenAreRefused) {
  auto numbered = [](size_t n, const std::function<std::string(size_t)>& line, bool backwards = false) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += line(backwards ? n - 1 - i : i);
    return s;
  };
  auto t = [](size_t i) { return "t" + std::to_string(i); };
  auto hostile = [&](size_t n) {
    // The first four shapes make n tables and then return to each in reverse order. For n = 2 the
    // first one reads [t0.x], [t1.x], [t1], [t0]. The last shape returns to `a` inside every
    // inline table, as `a.c` needs the table that `a.b` made. All are valid TOML, which lets the
    // shorter copies below be parsed in full.
    return std::vector<std::string>{
        numbered(n, [&](size_t i) { return "[" + t(i) + ".x]\n"; }) +
            numbered(
                n, [&](size_t i) { return "[" + t(i) + "]\n"; }, true),
        numbered(n, [&](size_t i) { return "[[" + t(i) + "]]\n"; }) +
            numbered(
                n, [&](size_t i) { return "[[" + t(i) + "]]\n"; }, true),
        numbered(n, [&](size_t i) { return "[[" + t(i) + "]]\n"; }) +
            numbered(
                n, [&](size_t i) { return "[" + t(i) + ".x]\n"; }, true),
        numbered(n, [&](size_t i) { return t(i) + ".a = 1\n"; }) +
            numbered(
                n, [&](size_t i) { return t(i) + ".b = 1\n"; }, true),
        "x = [" + numbered(n, [&](size_t i) { return "{a.b = 1, a.c = " + std::to_string(i) + "}, "; }) + "]\n",
    };
  };
  // At 20000 tables each shape must be refused for its searches, not for depth or for the number
  // of values, so the kind is checked too.
  for (const auto& text : hostile(20000)) {
    SCOPED_TRACE(text.substr(0, 40));
    const auto fault = qv_base::toml_fault(text);
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->kind, qv_base::TomlFault::too_many_searches);
    try {
      (void)qv_base::parse_toml(text, "f.toml");
      ADD_FAILURE() << "parsed";
    } catch (const toml::parse_error& e) {
      EXPECT_EQ(e.description(), "tables reopened too often");
    }
  }
  // The same shapes, smaller; and the shapes of this program's own files, large.
  std::vector<std::string> taken = hostile(1000);
  // Every header here names a new table under `files`, so nothing is reopened although there are
  // 100000 of them. At about three values an entry the text also stays well under the limit on
  // values.
  taken.push_back(numbered(100000, [](size_t i) {
    return "[files.\"data/" + std::to_string(i) + ".bin\"]\nchunks = [\"c" + std::to_string(i) + "\"]\n";
  }));
  // Each [[components.items]] belongs to the component just before it, and `x.z` goes back to the
  // `x` made one line earlier. Such short returns must not add up to a refusal.
  taken.push_back(numbered(10000, [](size_t i) {
    return "[[components]]\nid = \"m" + std::to_string(i) + "\"\n[[components.items]]\nx.y = 1\nx.z = 2\n";
  }));
  for (const auto& text : taken) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_FALSE(qv_base::toml_fault(text).has_value());
    EXPECT_NO_THROW((void)qv_base::parse_toml(text));
  }
}

TEST(TomlRead, DocumentsAreHeldToTheirValuesAndText) {
  // Each shape cost the parser many times its text; past the limits it never sees the text.
  const uint64_t most = qv_base::kTomlMaxValues;
  struct Case {
    const char* name;
    std::string text;
    std::optional<qv_base::TomlFault::Kind> fault;
  };
  // Each line counts as two values, the array and its element. With most / 2 - 1 lines and the
  // [tips] table the total stays just below the limit; most / 2 + 1 lines pass it on their own.
  auto keys = [](uint64_t n) {
    std::string s = "[tips]\n";
    for (uint64_t i = 0; i < n; ++i) s += "k" + std::to_string(i) + " = [\"x\"]\n";
    return s;
  };
  // The array counts along with its elements, so most - 1 elements land exactly on the limit. TOML
  // allows the trailing comma.
  auto pages = [](uint64_t n) { return "pages = [" + repeat("\"p\",", n) + "]\n"; };
  // The key `b` is repeated, which the parser would reject by itself. Getting the message about
  // values instead shows that the count is made before parsing. `n` must be at least 1, since n -
  // 1 is unsigned and would wrap.
  auto inline_items = [](uint64_t n) { return "t = {" + repeat("a = 1, ", 1) + repeat("b = 2, ", n - 1) + "}\n"; };
  auto headers = [](uint64_t n) {
    std::string s;
    for (uint64_t i = 0; i < n; ++i) s += "[t" + std::to_string(i) + "]\n";
    return s;
  };
  // The text for the length limit is a single value whose quotes, key and line end put it 7 bytes
  // over, so only its length can cause the refusal.
  const Case cases[] = {
      {"keys holding arrays at the limit", keys(most / 2 - 1), std::nullopt},
      {"keys holding arrays past it", keys(most / 2 + 1), qv_base::TomlFault::too_many_values},
      {"one long array at the limit", pages(most - 1), std::nullopt},
      {"one long array past it", pages(most + 1), qv_base::TomlFault::too_many_values},
      {"an inline table past it", inline_items(most + 1), qv_base::TomlFault::too_many_values},
      {"tables past it", headers(most + 1), qv_base::TomlFault::too_many_values},
      {"text past the limit", "s = \"" + std::string(qv_base::kTomlMaxText, 'x') + "\"\n",
       qv_base::TomlFault::too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fault = qv_base::toml_fault(c.text);
    ASSERT_EQ(fault.has_value(), c.fault.has_value());
    // Texts at the limit are checked by toml_fault() alone and are not parsed here.
    if (!fault) continue;
    EXPECT_EQ(fault->kind, *c.fault);
    try {
      (void)qv_base::parse_toml(c.text, "f.toml");
      ADD_FAILURE() << "parsed";
    } catch (const toml::parse_error& e) {
      // Both numbers are spelled out, so they must follow kTomlMaxText (64 MiB) and kTomlMaxValues
      // when those change.
      EXPECT_EQ(std::string(e.description()), *c.fault == qv_base::TomlFault::too_long
                                                  ? "more than 67108864 bytes of text"
                                                  : "more than 1000000 values");
    }
  }
}
