#include "qv_base/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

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
  const std::string deep = "JSON nested deeper than 256 levels";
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
