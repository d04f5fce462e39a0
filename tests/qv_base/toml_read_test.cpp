#include "qv_base/toml_read.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string repeat(std::string_view piece, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// `n` parts joined by dots.
std::string dotted(size_t n, std::string_view part = "a") {
  std::string s(part);
  for (size_t i = 1; i < n; ++i) (s += '.') += part;
  return s;
}

// [[a]], [[a.a]], … : each header goes on in the last element of every array before it.
std::string nested_arrays(size_t n) {
  std::string s;
  for (size_t i = 1; i <= n; ++i) s += "[[" + dotted(i) + "]]\n";
  return s;
}

}  // namespace

TEST(TomlRead, DepthIsCountedWhereTheParserBuildsTables) {
  const size_t limit = qv_base::kTomlMaxDepth;
  struct Case {
    const char* name;
    std::string text;
    bool refused;
  };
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto at = qv_base::toml_too_deep(c.text);
    EXPECT_EQ(at.has_value(), c.refused);
    if (c.refused) {
      try {
        (void)qv_base::parse_toml(c.text, "f.toml");
        ADD_FAILURE() << "parsed";
      } catch (const toml::parse_error& e) {
        EXPECT_EQ(e.description(), "tables nested deeper than 64 levels");
        EXPECT_EQ(*e.source().path, "f.toml");
      }
    } else if (c.text.find("never") == std::string::npos) {
      EXPECT_NO_THROW((void)qv_base::parse_toml(c.text));
    }
  }
}

TEST(TomlRead, TheFaultIsPlacedAtItsLineAndColumn) {
  const std::string text = "x = 1\n\n  [" + dotted(qv_base::kTomlMaxDepth + 1) + "]\n";
  try {
    (void)qv_base::parse_toml(text);
    FAIL() << "parsed";
  } catch (const toml::parse_error& e) {
    EXPECT_EQ(e.source().begin.line, 3u);
    EXPECT_GT(e.source().begin.column, 3u);
  }
}
