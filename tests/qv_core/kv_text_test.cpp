/*
 * Checks the two steps that turn key-value text into a tree: tokenize() cuts the text into quoted
 * strings, bare words and braces with their byte ranges, and parse() builds nested nodes from
 * those tokens. Parsing is strict or tolerant; tolerant mode forgives missing and surplus closing
 * braces but not a key without a value. Nodes keep the index of their closing token, so a node can
 * be traced back through the tokens to its bytes in the text.
 */
#include "qv_core/kv_text.h"

#include <gtest/gtest.h>

using namespace qv_core::kv_text;

TEST(KvText, TokensKnowTheirBytes) {
  const std::string text = "\"a\\\"b\" { // \"c\" {\nword\t\"\" }";
  auto t = tokenize(text);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 5u);
  EXPECT_EQ((*t)[0].text, "a\"b");
  // The range covers the token as written, with quotes and backslash, while text holds the
  // unescaped value. Code that cuts or replaces by range depends on this difference.
  EXPECT_EQ(text.substr((*t)[0].begin, (*t)[0].end - (*t)[0].begin), "\"a\\\"b\"");
  EXPECT_EQ((*t)[1].kind, Token::Kind::Open);
  EXPECT_EQ((*t)[2].text, "word");
  EXPECT_EQ((*t)[3].begin, text.find("\"\""));
  EXPECT_EQ((*t)[4].end, text.size());
  auto skipped = tokenize(text, false);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->size(), 4u);  // the bare word is not a token
  // A quote that is never closed is an error of the tokenizer, so parse() doesn't get to see it.
  EXPECT_FALSE(tokenize("\"open"));
}

TEST(KvText, StrictAndTolerantTrees) {
  struct Case {
    const char* text;
    bool strict_ok;
    bool tolerant_ok;
    ParseError::Kind kind;
  };
  // kind is compared only when strict parsing fails, so the first row leaves it empty. The last
  // row is a block with no key before it, which is reported as a stray brace and refused in both
  // modes.
  const Case cases[] = {
      {"\"a\" { \"b\" \"c\" \"d\" { } }", true, true, {}},
      {"\"a\" { \"b\" \"c\"", false, true, ParseError::Kind::Unclosed},
      {"\"a\" { } } \"x\" \"y\"", false, true, ParseError::Kind::StrayBrace},
      {"\"a\" { \"b\" }", false, false, ParseError::Kind::KeyWithoutValue},
      {"{ }", false, false, ParseError::Kind::StrayBrace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = tokenize(c.text);
    ASSERT_TRUE(t);
    auto strict = parse(*t, true);
    EXPECT_EQ(strict.has_value(), c.strict_ok);
    if (!strict) {
      EXPECT_EQ(strict.error().kind, c.kind);
    }
    EXPECT_EQ(parse(*t, false).has_value(), c.tolerant_ok);
  }
  auto t = tokenize("\"a\" { \"B\" \"c\" \"d\" { } }");
  auto tree = parse(*t, true);
  ASSERT_TRUE(tree);
  const Node& a = tree->front();
  EXPECT_EQ(a.close_token, t->size() - 1);
  // Keys are found without regard to case: "b" finds the node written "B", and "D" the block
  // written "d".
  ASSERT_NE(child(a.children, "b"), nullptr);
  EXPECT_EQ(child(a.children, "b")->text, "c");
  EXPECT_TRUE(child(a.children, "D")->is_block);
}

TEST(KvText, NestingPastTheLimitIsRefusedNotRecursedInto) {
  auto nested = [](std::string_view open, size_t depth, bool closed) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    s += "\"k\" \"v\"";
    if (closed) s += std::string(depth, '}');
    return s;
  };
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // The 100000-level rows would exhaust the stack if parse() recursed before checking depth. The
  // unclosed one also shows that tolerant mode, which forgives missing braces, still keeps the
  // limit.
  const Case cases[] = {
      {"at the limit", nested("\"a\" { ", kMaxDepth, true), true},
      {"one past the limit", nested("\"a\" { ", kMaxDepth + 1, true), false},
      {"empty keys, never closed", nested("\"\"{", 100000, false), false},
      {"named keys, closed", nested("\"a\"{", 100000, true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = tokenize(c.text);
    ASSERT_TRUE(t);
    for (bool strict : {true, false}) {
      auto tree = parse(*t, strict);
      ASSERT_EQ(tree.has_value(), c.ok);
      if (!tree) {
        EXPECT_EQ(tree.error().kind, ParseError::Kind::TooDeep);
        EXPECT_NE(tree.error().message.find("nested deeper than 64"), std::string::npos) << tree.error().message;
      }
    }
  }
}
