#include "qv_base/text.h"

#include <gtest/gtest.h>

using namespace qv_base;

TEST(Text, TrimAndBlankUseUnicodeWhiteSpace) {
  struct Case {
    std::string in, trimmed;
  } cases[] = {
      {"", ""},       {"  a b  ", "a b"},     {"\u00a0\u2003x\u3000", "x"},  // no-break, em and ideographic spaces
      {"\t\r\n", ""}, {"\u200bx", "\u200bx"},                                // zero-width space is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(is_blank(c.in), c.trimmed.empty()) << c.in;
  }
}

TEST(Text, QuotedFormEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""}, {"a\"b\\c", "\"a\\\"b\\\\c\""}, {std::string("t\tr\rn\nz\0", 8), "\"t\\tr\\rn\\nz\\0\""},
      {"\x01", "\"\\u{1}\""}, {"игра", "\"игра\""},           {"a\u200bb", "\"a\\u{200b}b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(qv_base::quoted(c.in), c.out);
}

TEST(Text, ControlCharactersAreShownNotActedOn) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"p1\n@qv stage=error", "p1\\n@qv stage=error"},
      {"a\r\tb", "a\\r\\tb"},
      {"\x1b[31mred", "\\u{1b}[31mred"},
      {std::string("z\0\x7f", 3), "z\\0\\u{7f}"},
      {"c1\xc2\x9b", "c1\\u{9b}"},
      {"C:\\Games \"x\" игра \u200b", "C:\\Games \"x\" игра \u200b"},
      {"ls\u2028@qv stage=ls level=ok :: forged\u2029", "ls\\u{2028}@qv stage=ls level=ok :: forged\\u{2029}"},
      {"\u2026 \u20ac", "\u2026 \u20ac"},
      // Bidirectional controls reorder what follows them on the line.
      {"[ok] \u202edone\u202c", "[ok] \\u{202e}done\\u{202c}"},
      {"\u202a\u202b\u202d", "\\u{202a}\\u{202b}\\u{202d}"},
      {"\u2066x\u2067y\u2068z\u2069", "\\u{2066}x\\u{2067}y\\u{2068}z\\u{2069}"},
      {"\u200e\u200f\u061c", "\\u{200e}\\u{200f}\\u{61c}"},
      {"\u2065\u206a \u0610", "\u2065\u206a \u0610"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv_base::visible_controls(c.in), c.out) << c.in;
}

TEST(Text, LowerCasingIsFullUnicode) {
  EXPECT_EQ(to_lower("GE-Proton9"), "ge-proton9");
  EXPECT_EQ(to_lower("ПРОТОН"), "протон");
  EXPECT_EQ(to_lower("ÄÖÜ"), "äöü");
}

TEST(Text, LossyUtf8ReplacesEachInvalidSubpart) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\uFFFDb");
  EXPECT_EQ(utf8_lossy("\xe2\x82"), "\uFFFD");  // truncated 3-byte sequence is one subpart
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
}

// Long ASCII runs are skipped a word at a time: a fault or a sequence anywhere around a word's edge
// is still found, and a sequence cut short by the end still fails.
TEST(Text, Utf8IsCheckedAtEveryOffsetOfLongText) {
  struct Case {
    std::string_view piece;
    bool valid;
  };
  const Case cases[] = {
      {"\xff", false},
      {"\x80", false},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xed\xa0\x80", false},
      {"\xc0\xaf", false},
      {"\xe2\x82", false},
  };
  for (const auto& c : cases) {
    for (size_t before = 0; before < 20; ++before) {
      for (size_t after = 0; after < 3; ++after) {
        const std::string text = std::string(before, 'a') + std::string(c.piece) + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << before << " " << after;
        EXPECT_EQ(utf8_lossy(text) == text, c.valid) << before << " " << after;
      }
    }
  }
  EXPECT_TRUE(is_valid_utf8(std::string(40, 'x')));
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(Text, FillReplacesNamedBracesInOnePass) {
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      {"{a} and {a}", "1 and 1"},
      {"{b}{a}", "{a}1"},    // the value of b is not scanned again
      {"{{a}}", "{1}"},      // an unknown name keeps its brace
      {"{c} {a", "{c} {a"},  // unknown and unclosed stay
      {"нужен {a}: {b}", "нужен 1: {a}"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv_base::fill(c.text, {{"a", "1"}, {"b", "{a}"}}), c.want) << c.text;
}
