/*
 * Drives parse_json through tables of texts, one test for each bound it takes: nesting depth,
 * items of the outermost container, and values at every depth. An accepted text must dump back to
 * the same bytes, so inputs are written without spaces and with keys in sorted order, as
 * nlohmann::json prints them. A refused text must give the message of the bound it broke.
 */
#include "qv_base/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A depth of 2 gives {"a":{"a":1}}: the innermost 1 is no container and adds no level.
std::string objects(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "{\"a\":";
  return s + "1" + std::string(depth, '}');
}

}  // namespace

TEST(JsonRead, NestingIsBoundedWhileParsing) {
  const size_t limit = qv_base::kJsonMaxDepth;
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: parses
  };
  // The number is spelled out here while the inputs are built from kJsonMaxDepth, so the two must
  // change together.
  const std::string deep = "JSON nested deeper than 256 levels";
  // The unclosed text is also bad syntax at its end, yet it expects the depth message: parsing has
  // to stop at the first level too many.
  const Case cases[] = {
      {"arrays at the limit", arrays(limit), ""},
      {"objects at the limit", objects(limit), ""},
      {"arrays past the limit", arrays(limit + 1), deep},
      {"objects past the limit", objects(limit + 1), deep},
      {"a target list 131593 deep", arrays(131593), deep},
      {"deep inside a good answer", R"({"id":1,"error":)" + arrays(65518) + "}", deep},
      {"never closed", std::string(100000, '['), deep},
      {"not JSON", "{nope", "syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = qv_base::parse_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(v) << v.error();
      // What the callers do with an answer: copy it and write it out.
      const nlohmann::json copy = *v;
      EXPECT_EQ(copy.dump(), c.text);
    } else {
      ASSERT_FALSE(v);
      EXPECT_NE(v.error().find(c.error), std::string::npos) << v.error();
    }
  }
}

TEST(JsonRead, TheTopLevelsItemsAreBoundedWhileParsing) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  auto list = [](size_t n, const std::string& item) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + item;
    return s + "]";
  };
  const Case cases[] = {
      {"objects at the bound", list(3, "{\"a\":[1,2,3,4,5]}"), true},
      {"objects past it", list(4, "{}"), false},
      {"numbers past it", list(4, "1"), false},
      {"arrays past it", list(4, "[]"), false},
      {"keys of an object past it", R"({"a":1,"b":2,"c":3,"d":4})", false},
      {"nested items do not count", R"([[1,2,3,4,5,6],{"a":1,"b":2,"c":3,"d":4}])", true},
      {"a lone value", "7", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a bound of 3, list(3, ...) parses and list(4, ...) does not, whatever the items are.
    auto v = qv_base::parse_json(c.text, 3);
    if (c.parses) {
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(v->dump(), c.text);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), "JSON holds more than 3 items");
    }
  }
}

// Values at every depth count against their own bound: few items may still hold a great many.
TEST(JsonRead, AllValuesAreBoundedWhileParsing) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  } cases[] = {
      {"values at the bound", R"([{"a":[1,2]},3])", true},  // the object, the array, 1, 2, 3
      {"one more in a nested array", R"([{"a":[1,2,3]},4])", false},
      {"one more in a nested object", R"([{"a":[1,2],"b":{}},3])", false},
      {"a lone value", "7", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 100 items are out of reach here, so only the 5 values decide. The outermost array is not
    // counted itself.
    auto v = qv_base::parse_json(c.text, 100, 5);
    if (c.parses) {
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(v->dump(), c.text);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error(), "JSON holds more than 5 values");
    }
  }
}
