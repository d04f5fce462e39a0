// Decoding text files in the encoding they were found in and writing them back unchanged.
#include "qv_core/text.h"

#include <gtest/gtest.h>

namespace {

using namespace qv_core::text;

// A mark decides first: bytes that are bad UTF-8 after a UTF-8 mark become U+FFFD, with no
// fallback to another encoding. Without a mark, valid UTF-8 is taken as such, empty input
// included, and anything else is read as CP1251. The decoded text is UTF-8 in every case.
TEST(TextDecode, ChoosesTheEncodingByMarkAndValidity) {
  struct Case {
    std::string bytes;
    Encoding encoding;
    std::string text;
  } cases[] = {
      {"\xFF\xFE", Encoding::Utf16Le, ""},
      {std::string("\xFF\xFE"
                   "a\0\x1F\x04",
                   6),
       Encoding::Utf16Le, "a\xD0\x9F"},
      {std::string("\xFE\xFF\0a\x04\x1F", 6), Encoding::Utf16Be, "a\xD0\x9F"},
      {"\xEF\xBB\xBFhi", Encoding::Utf8Bom, "hi"},
      {"\xEF\xBB\xBF\xFF", Encoding::Utf8Bom, "\xEF\xBF\xBD"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", Encoding::Utf8Bom, "\xEF\xBB\xBFx"},
      {"plain ascii", Encoding::Utf8, "plain ascii"},
      {"", Encoding::Utf8, ""},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", Encoding::Cp1251, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"\xE9", Encoding::Cp1251, "\xD0\xB9"},
      {"\x98", Encoding::Cp1251, "\xC2\x98"},
      // A second mark after the first is dropped and names the rest's encoding.
      {"\xFF\xFE\xEF\xBB\xBFok", Encoding::Utf16Le, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Text t = decode(c.bytes);
    EXPECT_EQ(t.encoding, c.encoding);
    EXPECT_EQ(t.text, c.text);
  }
}

TEST(TextDecode, WritesBackTheSameBytes) {
  // The explicit lengths keep the zero bytes of UTF-16 text. The lone 0x98 has no character in
  // CP1251, so it decodes to U+0098 and must return as the same byte.
  for (std::string bytes : {std::string("\xFF\xFE"),
                            std::string("\xFF\xFE"
                                        "a\0b\0",
                                        6),
                            std::string("\xFE\xFF\0a\0b", 6), std::string("\xEF\xBB\xBFtext"),
                            std::string("\xCF\xF0\xE8\xE2\xE5\xF2 \x98\x88"), std::string("utf-8 \xD0\x9F")}) {
    Text t = decode(bytes);
    EXPECT_EQ(t.bytes(t.text), bytes) << display_name(t.encoding);
  }
  // Outside the basic plane: a surrogate pair each way.
  Text le = decode("\xFF\xFE");
  // U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00. With the low byte first that
  // is 3D D8 00 DE, after the mark.
  EXPECT_EQ(le.bytes("\xF0\x9F\x98\x80"), std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6));
}

TEST(TextDecode, Cp1251WritesWhatItLacksAsNumericReferences) {
  Text t = decode("\xE9");
  // The first character is U+4E2D, 20013 in decimal. The second exists in CP1251 and stays the
  // single byte E9.
  EXPECT_EQ(t.bytes("\xE4\xB8\xAD \xD0\xB9"), "&#20013; \xE9");
  EXPECT_EQ(display_name(Encoding::Cp1251), "CP1251");
  EXPECT_EQ(display_name(Encoding::Utf16Le), "UTF-16 LE");
  EXPECT_EQ(display_name(Encoding::Utf8Bom), "UTF-8 BOM");
}

}  // namespace
