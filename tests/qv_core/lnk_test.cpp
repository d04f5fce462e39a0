/*
 * Checks the Windows shortcut writer at three levels: the exact bytes of the smallest link, single
 * fields read back through offsets, and the report of the separate lnkinfo tool. A Shortcut is
 * filled with plain strings, then to_bytes() serialises it in memory or write_to() puts it in a
 * file. The byte layout is a fixed 76-byte header, an optional ID list, the link info and the
 * optional strings, closed by a four-byte terminal block. The position of each part depends on the
 * sizes before it, so the tests compute offsets as they go.
 */
#include "qv_core/lnk.h"

#include <gtest/gtest.h>

#include "qv_base/process.h"
#include "support/expect_value.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using qv_core::lnk::Shortcut;

namespace {

std::vector<uint8_t> bytes_of(const Shortcut& s) { return qv_test::value_of(s.to_bytes()); }

uint32_t u32_at(const std::vector<uint8_t>& b, size_t off) {
  // The top byte is widened before the shift, because a value of 0x80 or more moved 24 places
  // would run into the sign bit of an int.
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}
uint16_t u16_at(const std::vector<uint8_t>& b, size_t off) { return static_cast<uint16_t>(b[off] | (b[off + 1] << 8)); }

// What an independent reader of the format makes of a written link.
std::string lnkinfo(const fs::path& file) {
  // Needs the lnkinfo program on the machine. If it can't be started the test fails instead of
  // being skipped, and the empty report then fails the field checks as well.
  qv_base::ProcessSpec spec;
  spec.argv = {"lnkinfo", file.string()};
  auto r = qv_base::system_runner().run(spec);
  EXPECT_TRUE(r.has_value()) << "lnkinfo could not be started (scripts/setup installs liblnk-utils)";
  if (!r) return {};
  EXPECT_EQ(r->exit_code, 0) << r->stdout_text << r->stderr_text;
  return r->stdout_text;
}

}  // namespace

TEST(ShellLink, SimplestLinkIsExactlyTheseBytes) {
  Shortcut s;
  s.target = "C:\\a.exe";
  // The sizes can be added up by hand. The file item is 14 bytes of head, 12 for "a.exe" in UTF-16
  // with its end mark and a 32-byte extension, so 58, and the 26 near its end is where that
  // extension starts. The link info is 28 of header, 17 of volume data, 9 for the path with its
  // zero and 1 for the empty suffix, which gives 55.
  std::vector<uint8_t> want = {
      // header
      0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46,  //
      0x83, 0, 0, 0,                                                           // flags: unicode, link info, id list
      0x80, 0, 0, 0,                                                           // attributes
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // times
      0, 0, 0, 0,                                                              // size
      0, 0, 0, 0,                                                              // icon index
      1, 0, 0, 0,                                                              // show command
      0, 0,                                                                    // hotkey
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // id list: size = 20 + 25 + (38 + 2*10) + 2 = 105
      105, 0, 0x14, 0x00, 0x1F, 0x50, 0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B,
      0x30, 0x30,
      0x9D,                                                                                       //
      0x19, 0x00, 0x2F, 'C', ':', '\\', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
      58, 0, 0x36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0,                                            //
      'a', 0, '.', 0, 'e', 0, 'x', 0, 'e', 0, 0, 0,                                               //
      32, 0, 3, 0, 0x04, 0, 0xEF, 0xBE, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0,                          //
      'a', 0, '.', 0, 'e', 0, 'x', 0, 'e', 0, 0, 0,                                               //
      26, 0,                                                                                      //
      0, 0,
      // link info: L = 8, size 55
      55, 0, 0, 0, 28, 0, 0, 0, 1, 0, 0, 0, 28, 0, 0, 0, 45, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  //
      17, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0,                                      //
      'C', ':', '\\', 'a', '.', 'e', 'x', 'e', 0,                                               //
      0,
      // terminal block
      0, 0, 0, 0};
  EXPECT_EQ(bytes_of(s), want);
}

TEST(ShellLink, FlagsAndIdListFollowTheTargetShape) {
  struct Case {
    const char* target;
    uint32_t flags;
    size_t items;  // file-entry items after root and drive; 0 means no ID list
  };
  // The lowest flag bit tells that an ID list follows, so 0x83 has one and 0x82 does not. It is
  // written only for a drive path with something after the root; a bare drive, a network share and
  // a relative name go without. Both slashes separate items, and a doubled one adds no empty item.
  const Case cases[] = {
      {"C:\\Games\\X\\game.exe", 0x83, 3},      {"C:\\", 0x82, 0},
      {"\\\\server\\share\\game.exe", 0x82, 0}, {"game.exe", 0x82, 0},
      {"C:/Games/game.exe", 0x83, 2},           {"C:\\Games\\\\game.exe", 0x83, 2},
  };
  for (const auto& c : cases) {
    Shortcut s;
    s.target = c.target;
    auto b = bytes_of(s);
    ASSERT_GE(b.size(), 80u) << c.target;
    EXPECT_EQ(u32_at(b, 20), c.flags) << c.target;
    size_t info_at = 76;
    if (c.items) {
      size_t size = u16_at(b, 76);
      // Skips the two-byte list size at 76, the 20-byte root and the 25-byte drive item. Each item
      // begins with its own length, so adding it leads to the next, and the last two bytes of the
      // list are its end mark. For "C:\a.exe" the walk goes from 123 by 58 to 181, which is one
      // item.
      size_t pos = 78 + 20 + 25;
      size_t count = 0;
      while (pos < 78 + size - 2) {
        pos += u16_at(b, pos);
        ++count;
      }
      EXPECT_EQ(count, c.items) << c.target;
      info_at = 78 + size;
    }
    // LocalBasePath keeps the target as written, slashes included.
    uint32_t base_off = u32_at(b, info_at + 16);
    std::string base(reinterpret_cast<const char*>(&b[info_at + base_off]));
    EXPECT_EQ(base, c.target);
    // Only the target: the terminal block follows the LinkInfo directly.
    EXPECT_EQ(b.size(), info_at + u32_at(b, info_at) + 4) << c.target;
  }
}

TEST(ShellLink, IndependentReaderSeesTheFields) {
  qv_test::TempDir d;
  struct Case {
    Shortcut link;
    std::vector<std::string> expect;  // substrings of lnkinfo's report
  };
  // The braces fill target, working folder, description, arguments and icon in that order. The
  // expected lines include lnkinfo's labels and tabs, so a value stored in the wrong field is
  // caught. The second row repeats the check with Cyrillic paths.
  const Case cases[] = {
      {{"C:\\Games\\X\\game.exe", "C:\\Games\\X", "The Game", "-windowed -lang en", "C:\\Games\\X\\icon.ico"},
       {"Local path\t\t\t: C:\\Games\\X\\game.exe", "Description\t\t\t: The Game",
        "Working directory\t\t: C:\\Games\\X", "Command line arguments\t\t: -windowed -lang en",
        "Icon location\t\t\t: C:\\Games\\X\\icon.ico"}},
      {{"D:\\Игры\\Ведьмак\\witcher.exe", "D:\\Игры\\Ведьмак", "Ведьмак", "+set r_fullscreen 1",
        "D:\\Игры\\Ведьмак\\witcher.exe"},
       {"Local path\t\t\t: D:\\Игры\\Ведьмак\\witcher.exe", "Description\t\t\t: Ведьмак",
        "Working directory\t\t: D:\\Игры\\Ведьмак", "Command line arguments\t\t: +set r_fullscreen 1",
        "Icon location\t\t\t: D:\\Игры\\Ведьмак\\witcher.exe"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The desk folder doesn't exist yet: write_to() has to create it.
    fs::path file = d / "desk" / ("link" + std::to_string(n++) + ".lnk");
    ASSERT_TRUE(c.link.write_to(file));
    std::string report = lnkinfo(file);
    for (const auto& want : c.expect) EXPECT_NE(report.find(want), std::string::npos) << want << "\n" << report;
  }
}

TEST(ShellLink, CyrillicTargetCarriesBothPathForms) {
  Shortcut s;
  s.target = "D:\\Игры\\a.exe";
  auto b = bytes_of(s);
  size_t info_at = 78 + u16_at(b, 76);
  // The link info header is 36 bytes here against 28 for a plain ASCII target: the extra eight
  // hold the offsets of the wide strings.
  EXPECT_EQ(u32_at(b, info_at + 4), 36u);
  uint32_t base_off = u32_at(b, info_at + 16);
  // The narrow path has one question mark for each letter it can't hold: four for "Игры", not
  // eight for its UTF-8 bytes. The real name survives only in the wide path read below.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[info_at + base_off])), "D:\\????\\a.exe");
  uint32_t wide_off = u32_at(b, info_at + 28);
  std::u16string wide;
  for (size_t p = info_at + wide_off; u16_at(b, p) != 0; p += 2) wide += static_cast<char16_t>(u16_at(b, p));
  EXPECT_EQ(wide, u"D:\\Игры\\a.exe");
}

TEST(ShellLink, StringLengthLimit) {
  Shortcut s;
  s.target = "C:\\a.exe";
  // The format stores a string's length in 16 bits, so 65535 characters is the most that fits. One
  // more must be refused, as a wrapped count would make a reader misplace everything after it.
  s.arguments = std::string(65535, 'a');
  EXPECT_TRUE(s.to_bytes().has_value());
  s.arguments += "a";
  auto r = s.to_bytes();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, qv_base::IoKind::invalid_input);
  EXPECT_EQ(r.error().message, "строка ярлыка длиннее 65535 символов");

  qv_test::TempDir d;
  EXPECT_FALSE(s.write_to(d / "sub" / "x.lnk"));
  // A failed write may leave the new folder behind, but no file, so a broken shortcut never
  // appears under the final name.
  EXPECT_TRUE(fs::is_directory(d / "sub"));
  EXPECT_FALSE(fs::exists(d / "sub" / "x.lnk"));
}
