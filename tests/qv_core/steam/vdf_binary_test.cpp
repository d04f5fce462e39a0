/*
 * Checks the binary VDF codec from both sides: hand-written byte strings go through parse, and
 * maps built in code go through encode and are compared byte for byte. Most cases stay in memory,
 * while two use read_file and write_file in a temporary folder. The empty shortcuts document
 * serves twice, as the expected result of writing what a missing file gives and as the content a
 * refused write must leave untouched.
 */
#include "qv_core/steam/vdf_binary.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace qv_core::steam::vdf_binary;
using qv_base::IoKind;

namespace {
// Taking ints lets a list hold values above 0x7F, such as 0xFE, without a cast at each use. Zero
// bytes are appended like any other, where a plain string literal would end at the first one.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}
// 0x00 opens a map, nine letters and a 0x00 form its key, then one 0x08 closes that map and
// another the root: 1 + 9 + 1 + 2 = 13 bytes.
const std::string kEmptyShortcuts = bytes({0x00, 's', 'h', 'o', 'r', 't', 'c', 'u', 't', 's', 0x00, 0x08, 0x08});
}  // namespace

TEST(VdfBinary, EncodesTheDocumentedExample) {
  VdfRoot root;
  root["shortcuts"] = VdfMap{{"0", VdfMap{{"a", "x"}, {"b", std::int32_t{-2}}}}};
  auto enc = encode(root);
  ASSERT_TRUE(enc);
  EXPECT_EQ(*enc, bytes({0x00, 's',  'h', 'o',  'r',  't', 'c',  'u',  't',  's',  0x00, 0x00, '0',  0x00, 0x01,
                         'a',  0x00, 'x', 0x00, 0x02, 'b', 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x08, 0x08, 0x08}));
  auto back = parse(*enc);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, root);
}

TEST(VdfBinary, MissingFileGivesEmptyShortcutsAndWritesThirteenBytes) {
  qv_test::TempDir d;
  auto root = read_file(d / "shortcuts.vdf");
  ASSERT_TRUE(root);
  ASSERT_TRUE(write_file(d / "shortcuts.vdf", *root));
  EXPECT_EQ(qv_test::read_file(d / "shortcuts.vdf"), kEmptyShortcuts);
  // Unlike a missing file, an existing file of no bytes gives a root without even the shortcuts
  // key.
  qv_test::write_file(d / "empty.vdf", "");
  EXPECT_TRUE(read_file(d / "empty.vdf")->empty());
}

TEST(VdfBinary, ParseEdgeCases) {
  struct Case {
    const char* name;
    std::string data;
    std::optional<std::string> error;  // nullopt: parses
    IoKind kind = IoKind::invalid_data;
  };
  // The final 0x08 closes k, not the root. So the entry alone lacks just the root's end byte and
  // parses, while the entry less one byte stops inside k and fails.
  const std::string entry = bytes({0x00, 'k', 0x00, 0x01, 'a', 0x00, 'x', 0x00, 0x08});
  const Case cases[] = {
      {"single end byte", bytes({0x08}), std::nullopt},
      {"empty", "", std::nullopt},
      {"root without final end byte", entry, std::nullopt},
      {"trailing bytes after end", entry + bytes({0x08, 0x01, 0x02}), std::nullopt},
      {"cut inside a map", entry.substr(0, entry.size() - 1), "failed to fill whole buffer", IoKind::unexpected_eof},
      {"cut inside a text", bytes({0x00, 'k', 0x00, 0x01, 'a', 0x00, 'x'}), "failed to fill whole buffer",
       IoKind::unexpected_eof},
      {"short integer", bytes({0x00, 'k', 0x00, 0x02, 'b', 0x00, 0x01, 0x02}), "failed to fill whole buffer",
       IoKind::unexpected_eof},
      {"map tag 07", bytes({0x00, 'k', 0x00, 0x07, 'z', 0x00, 0x08}), "unknown VDF tag 0x07"},
      {"root tag 0a", bytes({0x0A, 'k', 0x00}), "expected dict tag at root, got 0x0a"},
      {"text at root", bytes({0x01, 'k', 0x00, 'v', 0x00}), "expected dict tag at root, got 0x01"},
      {"invalid utf-8 text", bytes({0x00, 'k', 0x00, 0x01, 'a', 0x00, 0xC3, 0x28, 0x00, 0x08}), ""},
  };
  for (const auto& c : cases) {
    auto r = parse(c.data);
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    // An empty expected message means that only the error kind is checked, as for the invalid
    // UTF-8 case.
    if (!c.error->empty()) {
      EXPECT_EQ(r.error().message, *c.error) << c.name;
    }
  }
}

TEST(VdfBinary, DuplicatesAndOrdering) {
  // Same key twice: the later value wins and is written once; keys come out in byte order.
  const std::string data = bytes({0x00, 'm', 0x00, 0x01, '9', 0x00, 'a', 0x00, 0x01, '1', '0',
                                  0x00, 'b', 0x00, 0x01, '9', 0x00, 'c', 0x00, 0x08, 0x08});
  auto r = parse(data);
  ASSERT_TRUE(r);
  EXPECT_EQ(*(*r)["m"].as_map()->at("9").as_string(), "c");
  auto enc = encode(*r);
  EXPECT_EQ(*enc, bytes({0x00, 'm', 0x00, 0x01, '1', '0', 0x00, 'b', 0x00, 0x01, '9', 0x00, 'c', 0x00, 0x08, 0x08}));
  // Integer bit patterns: FE FF FF FF is -2; the unsigned id is stored by its bits.
  VdfRoot root;
  // The id is 0xB52441C2, above the int32 range, so the cast makes it negative. Its low byte is
  // written first: C2 41 24 B5.
  root["s"] = VdfMap{{"appid", static_cast<std::int32_t>(3039052226u)}};
  EXPECT_NE(encode(root)->find(bytes({0xC2, 0x41, 0x24, 0xB5})), std::string::npos);
}

TEST(VdfBinary, NulIsRefusedBeforeWriting) {
  qv_test::TempDir d;
  qv_test::write_file(d / "shortcuts.vdf", kEmptyShortcuts);
  // The first pass puts the NUL in a value, the second in a key. The explicit lengths keep it in
  // the string.
  for (int which = 0; which < 2; ++which) {
    VdfRoot root;
    if (which == 0)
      root["shortcuts"] = VdfMap{{"0", VdfMap{{"AppName", std::string("a\0b", 3)}}}};
    else
      root["shortcuts"] = VdfMap{{std::string("k\0", 2), VdfMap{}}};
    auto w = write_file(d / "shortcuts.vdf", root);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind, IoKind::invalid_input);
    EXPECT_EQ(qv_test::read_file(d / "shortcuts.vdf"), kEmptyShortcuts);
  }
}

TEST(VdfBinary, DeepNestingIsRefused) {
  std::string data;
  // The maps are also never closed, so the kind matters: invalid_data shows the depth limit acted,
  // where a mere cut would give unexpected_eof.
  for (int i = 0; i < kMaxDepth + 2; ++i) data += bytes({0x00, 'k', 0x00});
  auto r = parse(data);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoKind::invalid_data);
}
