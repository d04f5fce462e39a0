/*
 * Checks the small texts and pictures around an installation: link tiles, a wallet line, notes,
 * tips and screenshots. The line parsers come first, then the order in which each loader tries its
 * sources: a folder named by an environment variable, the texts carried in the package, and fixed
 * folders. That order differs between loaders, so the CarriedSources tests add sources step by
 * step and watch which one wins. The last tests pin down the shuffle of the tips and the filter on
 * screenshot names.
 */
#include "qv_installer/wizard/carried.h"

#include <gtest/gtest.h>

#include "qv_installer/carried_fixture.h"
#include "qv_installer/i18n.h"
#include "qv_installer/wizard/platform.h"

using namespace qv_installer;
using links::LinkSpec;
using notes::NoteSpec;

// Fields are trimmed and those after the third are dropped. The first and third are required,
// while an empty second one takes the first: ` Store ||  x ` gives Store, Store, x.
TEST(CarriedLines, LinkLines) {
  struct Case {
    const char* line;
    std::optional<LinkSpec> tile;
  } cases[] = {
      {"Store|Our page|T1", LinkSpec{"Store", "Our page", "T1"}},
      {"Store|Our page|T1|extra", LinkSpec{"Store", "Our page", "T1"}},
      {" Store ||  x ", LinkSpec{"Store", "Store", "x"}},
      {"Store|x", std::nullopt},
      {"|x|y", std::nullopt},
      {"Store|x| ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(links::parse_line(c.line), c.tile) << c.line;
  // An indented `#` still marks a comment, and CRLF endings and blank lines leave no trace in the
  // tiles.
  EXPECT_EQ(links::parse("  # Store|a|b\r\nA|b|c\r\n\r\n"), (std::vector<LinkSpec>{{"A", "b", "c"}}));
}

// An unknown or empty level becomes ok. The split stops at the fifth field, so `folder/a|b` keeps
// its bar. The fourth and fifth fields only work as a pair: `Retry|` has no fifth, and both come
// out empty. A blank second field means no note.
TEST(CarriedLines, NoteLines) {
  struct Case {
    const char* line;
    std::optional<NoteSpec> note;
  } cases[] = {
      {"warn|Disk almost full", NoteSpec{"warn", "Disk almost full", "", "", ""}},
      {"x|Done|See log|Open|folder/a|b", NoteSpec{"ok", "Done", "See log", "Open", "folder/a|b"}},
      {"error|Failed||Retry|", NoteSpec{"error", "Failed", "", "", ""}},
      {"|Plain", NoteSpec{"ok", "Plain", "", "", ""}},
      {"ok", std::nullopt},
      {"warn|   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(notes::parse_line(c.line), c.note) << c.line;
}

TEST(CarriedLines, FirstValue) {
  // The first line that is neither blank nor a comment wins, trimmed; later values are ignored.
  EXPECT_EQ(links::first_value("# comment\n\n   UQabc  \nsecond\n"), "UQabc");
  EXPECT_EQ(links::first_value("# only\n \n"), std::nullopt);
}

using CarriedSources = CarriedFixture;

TEST_F(CarriedSources, LinksFromTheVariableTheHeadAndTheFolders) {
  qv_test::write_file(dir_ / "mine/links.ru.txt", "# nothing\n");
  qv_test::write_file(dir_ / "mine/links.en.txt", "En|e|E1\n");
  setenv("QV_LINKS_DIR", (dir_ / "mine").c_str(), 1);
  // The Russian file is read, gives no tile, and the carried links win.
  carry({{"links.ru.txt", "Carried|c|C1\n"}});
  EXPECT_EQ(links::load("ru"), (std::vector<LinkSpec>{{"Carried", "c", "C1"}}));
  // Without carried links the variable's folder comes up again as the first root, English second.
  content::publish(std::nullopt);
  EXPECT_EQ(links::load("ru"), (std::vector<LinkSpec>{{"En", "e", "E1"}}));
  // Only when the language's file cannot be read does the variable's folder give English.
  EXPECT_EQ(links::load("de"), (std::vector<LinkSpec>{{"En", "e", "E1"}}));
  unsetenv("QV_LINKS_DIR");
  EXPECT_EQ(links::load("ru"), std::nullopt);
  qv_test::write_file(dir_ / "assets/links/links.en.txt", "Up|u|U1\n");  // ../assets/links
  // The English file serves a Russian request when no Russian one is found.
  EXPECT_EQ(links::load("ru"), (std::vector<LinkSpec>{{"Up", "u", "U1"}}));
  EXPECT_EQ(links::roots().size(), 3u);
}

// Each step adds a stronger source and leaves the weaker ones in place, so the results show the
// order: the variable's folder beats the package, which beats the fixed folder.
TEST_F(CarriedSources, Wallet) {
  EXPECT_EQ(links::load_wallet(), std::nullopt);
  qv_test::write_file("links/wallet.txt", "# ton\n\n  UQfolder  \n");
  EXPECT_EQ(links::load_wallet(), "UQfolder");
  carry({{"wallet.txt", "UQcarried\n"}});
  EXPECT_EQ(links::load_wallet(), "UQcarried");
  qv_test::write_file(dir_ / "mine/wallet.txt", "UQmine");
  setenv("QV_LINKS_DIR", (dir_ / "mine").c_str(), 1);
  EXPECT_EQ(links::load_wallet(), "UQmine");
}

TEST_F(CarriedSources, NotesFromTheVariableOrTheHead) {
  EXPECT_TRUE(notes::load("ru").empty());
  qv_test::write_file("notes/notes.ru.txt", "ok|Fixed folders are never read\n");
  EXPECT_TRUE(notes::load("ru").empty());
  carry({{"notes.en.txt", "warn|English carried\n"}});
  // The package has only English notes, and they serve the Russian request; the variable's folder
  // then beats them.
  EXPECT_EQ(notes::load("ru"), (std::vector<NoteSpec>{{"warn", "English carried", "", "", ""}}));
  qv_test::write_file(dir_ / "n/notes.ru.txt", "error|Mine\n");
  setenv("QV_NOTES_DIR", (dir_ / "n").c_str(), 1);
  EXPECT_EQ(notes::load("ru"), (std::vector<NoteSpec>{{"error", "Mine", "", "", ""}}));
}

// A folder where a text file is expected opens, yet every read of it fails: each reader passes
// it over as if it were missing and takes the next source.
TEST_F(CarriedSources, AFileThatOpensButCannotBeReadIsPassedOver) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::vector<fs::path> folders;  // made where the file would be
    std::function<void()> check;
  } cases[] = {
      {"catalogue override", {"i18n/ru.txt"}, [] { EXPECT_EQ(i18n::Catalog::load("ru").get("action.next"), "Далее"); }},
      {"links",
       {dir_ / "mine/links.ru.txt", dir_ / "mine/links.en.txt", "links/links.ru.txt"},
       [this] {
         // The only readable file lies in the last place tried, so the loader has to get past
         // three unreadable ones to reach it.
         qv_test::write_file("links/links.en.txt", "En|e|E1\n");
         setenv("QV_LINKS_DIR", (dir_ / "mine").c_str(), 1);
         EXPECT_EQ(links::load("ru"), (std::vector<LinkSpec>{{"En", "e", "E1"}}));
       }},
      {"wallet",
       {dir_ / "mine/wallet.txt", "links/wallet.txt"},
       [this] {
         setenv("QV_LINKS_DIR", (dir_ / "mine").c_str(), 1);
         EXPECT_EQ(links::load_wallet(), std::nullopt);
       }},
      {"notes",
       {dir_ / "n/notes.ru.txt"},
       [this] {
         qv_test::write_file(dir_ / "n/notes.en.txt", "warn|English\n");
         setenv("QV_NOTES_DIR", (dir_ / "n").c_str(), 1);
         EXPECT_EQ(notes::load("ru"), (std::vector<NoteSpec>{{"warn", "English", "", "", ""}}));
       }},
      {"tips", {"tips/tips.ru.txt"}, [] { EXPECT_TRUE(tips::Tips::load("ru").tips().empty()); }},
      {"device files",
       {dir_ / "sys/devices/virtual/dmi/id/sys_vendor", dir_ / "sys/class/input/event0/device/capabilities/key"},
       [this] {
         // The lookup function answers nothing, so the result can rest only on the device files
         // below the given root.
         auto p = platform::Platform::detect(dir_ / "sys", [](std::string_view) { return std::nullopt; });
         EXPECT_FALSE(p.deck);
         EXPECT_FALSE(p.gamepad);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Creates the whole path as folders, so the last part, named like a file, is a folder too.
    for (const auto& f : c.folders) fs::create_directories(f);
    c.check();
    // Without this, a folder variable set by one case would steer the loaders of the next. Files
    // that a check writes itself stay, but the later cases read other names.
    for (const char* v : kVars) unsetenv(v);
    for (const auto& f : c.folders) fs::remove_all(f);
  }
}

TEST_F(CarriedSources, TipsFromTheFirstFileElseTheHead) {
  carry({}, "[tips]\nru = [\"Из пакета\"]\n");
  EXPECT_EQ(tips::Tips::load("ru").tips(), (std::vector<std::string>{"Из пакета"}));
  EXPECT_TRUE(tips::Tips::load("en").tips().empty());  // no English fallback
  // The byte order mark, the outer spaces and the blank line all vanish, leaving one tip. The file
  // also beats the tips carried in the package.
  qv_test::write_file("assets/tips/tips.ru.txt", "\xEF\xBB\xBF Один \n\n");
  EXPECT_EQ(tips::Tips::load("ru").tips(), (std::vector<std::string>{"Один"}));
  // The first file that exists is the only one read, even when it gives nothing.
  qv_test::write_file("tips/tips.ru.txt", "\n");
  // `tips/` comes before `assets/tips/`, so its blank file hides the one with a tip, and the
  // package's tips fill in.
  EXPECT_EQ(tips::Tips::load("ru").tips(), (std::vector<std::string>{"Из пакета"}));
  EXPECT_TRUE(tips::Tips::from_file(dir_ / "none.txt").tips().empty());
}

TEST(Tips, SplitMix64Vectors) {
  uint64_t state = 0;
  EXPECT_EQ(tips::splitmix64(state), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(tips::splitmix64(state), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(tips::splitmix64(state), 0x06C45D188009454Full);
  // The state moves by one fixed step per call, here three steps from 0, with the product wrapping
  // modulo 2^64.
  EXPECT_EQ(state, 3 * 0x9E3779B97F4A7C15ull);
}

TEST(Tips, ShuffleIsFisherYatesFromTheLastPosition) {
  // Seed 0: i = 2 swaps with 0xE220A8397B1DCDAF % 3 = 1, then i = 1 with 0x6E789E6AA1B965F4 % 2 = 0.
  auto t = tips::Tips::seeded({"a", "b", "c"}, 0);
  // The first swap turns a, b, c into a, c, b, and the second gives c, a, b.
  EXPECT_EQ(t.tips(), (std::vector<std::string>{"c", "a", "b"}));
}

TEST(Tips, NeverTheSameTipTwiceInARow) {
  // Forty calls are at least eight times the length of the longest list, so the seam between
  // rounds is covered too. With two tips the rule leaves only strict alternation.
  for (size_t n : {2, 3, 5}) {
    std::vector<std::string> list;
    for (size_t i = 0; i < n; ++i) list.push_back(std::to_string(i));
    for (uint64_t seed = 0; seed < 50; ++seed) {
      auto t = tips::Tips::seeded(list, seed);
      // No tip in the list is empty, so the first comparison cannot fail.
      std::string last;
      for (int k = 0; k < 40; ++k) {
        auto tip = t.next_tip();
        ASSERT_TRUE(tip);
        EXPECT_NE(*tip, last) << "n " << n << " seed " << seed << " call " << k;
        last = *tip;
      }
    }
  }
  // A lone tip is exempt from the rule, having no other to change with, and an empty list gives no
  // tip at all.
  auto one = tips::Tips::make({"only"});
  for (int k = 0; k < 3; ++k) EXPECT_EQ(one.next_tip(), "only");
  EXPECT_EQ(tips::Tips::make({}).next_tip(), std::nullopt);
}

TEST(Screenshots, OnlyPlainRelativeNames) {
  namespace fs = std::filesystem;
  // Without a folder there is nothing to resolve names against, so none is returned.
  EXPECT_TRUE(entertainment::screenshot_paths(std::nullopt, {"a.png"}).empty());
  auto paths = entertainment::screenshot_paths(
      fs::path("/shots"), {"a.png", "../b.png", "/c.png", "", "d/../e.png", "x\\..\\y.png", "sub/f.png"});
  // Empty and absolute names are refused, as is a `..` part anywhere, even between backslashes; a
  // plain subfolder is fine.
  EXPECT_EQ(paths, (std::vector<fs::path>{"/shots/a.png", "/shots/sub/f.png"}));
  auto loaded = entertainment::load_screenshots<std::string>(
      fs::path("/shots"), {"a.png", "broken.png"},
      [](const fs::path& p) { return p.filename() == "a.png" ? std::optional<std::string>("A") : std::nullopt; });
  // A picture that the decoder cannot load is left out and leaves no gap in the list.
  EXPECT_EQ(loaded, (std::vector<std::string>{"A"}));
}
