#include "qv_config/record.h"

#include <gtest/gtest.h>

using namespace qv_config::record;
using qv_blocks::types::LocalizedString;

namespace {

std::string read_text(const std::string& value) {
  auto doc = parse_document("v = " + value);
  if (!doc) return "parse: " + doc.error().message;
  auto r = read_localized(*doc->get("v"));
  if (!r) return r.error().message;
  return r->ru + "|" + r->en;
}

}  // namespace

TEST(LocalizedStringReader, TablesArraysAndFaults) {
  struct Case {
    std::string value, result;
  } cases[] = {
      {"{ ru = \"Да\", en = \"Yes\" }", "Да|Yes"},
      {"[\"Да\", \"Yes\"]", "Да|Yes"},
      {"[\"Да\", \"Yes\", \"extra\"]", "Да|Yes"},
      {"{ ru = \"Да\", en = \"Yes\", de = \"Ja\" }", "Да|Yes"},
      {"{ ru = \"\", en = \"\" }", "|"},
      {"{ en = \"Yes\" }", "missing field `ru`"},
      {"{}", "missing field `ru`"},
      {"{ ru = \"Да\" }", "missing field `en`"},
      {"{ ru = \"Да\", ru = \"Нет\", en = \"x\" }", "parse: duplicate field `ru`"},
      {"[\"Да\"]", "invalid length 1, expected struct LocalizedString with 2 elements"},
      {"[]", "invalid length 0, expected struct LocalizedString with 2 elements"},
      {"\"Yes\"", "invalid type: string \"Yes\", expected struct LocalizedString"},
      {"true", "invalid type: boolean `true`, expected struct LocalizedString"},
      {"1979-05-27", "invalid type: datetime, expected struct LocalizedString"},
      {"{ ru = 1, en = \"x\" }", "invalid type: integer `1`, expected a string"},
      {"[\"a\", 2.0]", "invalid type: floating point `2.0`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_text(c.value), c.result) << c.value;
}

TEST(ParseDocument, RepeatedKeysAreDuplicateFields) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"id = 1\nid = 2\n", "duplicate field `id`"},
      {"a.b = 1\na . b = 2\n", "duplicate field `b`"},
      {"[t]\nx = 1\n[t]\n", "duplicate field `t`"},
      {"[t]\n\"k\" = 1\nk = 2\n", "duplicate field `k`"},
      {"k = 1\n\"k\" = 2\n", "duplicate field `k`"},
      {"x = { \"ru\" = \"a\", ru = \"b\" }\n", "duplicate field `ru`"},
      {"\"q.k\" = 1\n'q.k' = 2\n", "duplicate field `q.k`"},
      {"a.b = 1\na.\"b\" = 2\n", "duplicate field `b`"},
      {"[a]\n[ \"a\" ]\n", "duplicate field `a`"},
      {"[s.\"x]y\"]\n[s.'x]y']\n", "duplicate field `x]y`"},
  };
  for (const auto& c : cases) {
    auto r = parse_document(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
  auto syntax = parse_document("a = = 1");
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().message.find("at line 1"), std::string::npos) << syntax.error().message;
}

TEST(ParseDocument, EntriesComeInFileOrder) {
  auto doc = parse_document("zeta = 1\n[mid]\nq = 1\n[alpha]\nb = 2\na = 1\n");
  ASSERT_TRUE(doc);
  std::vector<std::string_view> keys;
  for (const auto& [k, v] : in_file_order(*doc)) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"zeta", "mid", "alpha"}));
  keys.clear();
  for (const auto& [k, v] : in_file_order(*doc->get_as<toml::table>("alpha"))) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"b", "a"}));
}

TEST(Messages, ExpectedSpellings) {
  const std::string_view two[] = {"install", "prefix"};
  const std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(expected_spellings(two), "`install` or `prefix`");
  EXPECT_EQ(expected_spellings(three), "one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant("x", three).message, "unknown variant `x`, expected one of `a`, `b`, `c`");
}
