/*
 * Checks the translation catalog from its built-in table up to the overrides laid over it. Table
 * tests look at the rows directly, while the folder tests load a Catalog and see which source
 * wins: a file carried in the package, a folder named by QV_I18N_DIR, or files found near the
 * working directory. Keys without an override fall back to the built-in text, and unknown keys to
 * themselves. Carried content, the environment variable, the working directory and the logger are
 * shared state, so the order of steps within a test matters.
 */
#include "qv_installer/i18n.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "carried_fixture.h"
#include "qv_base/log.h"
#include "qv_installer/stages.h"
#include "qv_installer/summary.h"
#include "qv_selfextract/modular.h"
#include "support/temp_dir.h"

using namespace qv_installer;
namespace fs = std::filesystem;

namespace {

std::set<std::string> placeholders(std::string_view text) {
  static const std::regex re(R"(\{[^{}]+\})");
  std::set<std::string> out;
  // The iterators point into this copy, so it has to outlive the loop; a temporary would not do.
  std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

using CatalogFolders = CarriedFixture;

}  // namespace

TEST(CatalogTable, EveryRowIsWholeInBothLanguages) {
  auto rows = i18n::table();
  // The size is pinned: adding or removing a row means changing this number, and perhaps the group
  // count below.
  ASSERT_EQ(rows.size(), 294u);
  const std::set<std::string> allowed = {"{found}",  "{name}",      "{version}", "{what}",    "{written}", "{total}",
                                         "{wanted}", "{installed}", "{free}",    "{needed}",  "{letter}",  "{label}",
                                         "{n}",      "{why}",       "{path}",    "{runtime}", "{время}"};
  // Two or three parts of lower-case letters and hyphens joined by dots, such as "action.next" or
  // "ask.stop.keep-detail".
  static const std::regex key_re(R"([a-z-]+(\.[a-z-]+){1,2})");
  std::set<std::string> groups;
  int feeds = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(std::string(r.key));
    if (i > 0) {
      EXPECT_LT(rows[i - 1].key, r.key);
    }
    EXPECT_TRUE(std::regex_match(std::string(r.key), key_re));
    EXPECT_GE(r.key.size(), 7u);
    EXPECT_LE(r.key.size(), 32u);
    EXPECT_FALSE(r.ru.empty());
    EXPECT_FALSE(r.en.empty());
    EXPECT_NE(r.ru, r.key);
    EXPECT_NE(r.en, r.key);
    // Compared as sets, so a translation may move a placeholder but not lose, add or rename one.
    EXPECT_EQ(placeholders(r.ru), placeholders(r.en));
    for (const auto& p : placeholders(r.ru)) {
      EXPECT_TRUE(allowed.contains(p)) << p;
    }
    // Adds 0 or 1 per row: it counts Russian texts that hold a line break, not the breaks
    // themselves.
    feeds += r.ru.find('\n') != std::string_view::npos;
    // The group is what stands before the first dot, so "ask.installed.body" counts under "ask".
    groups.insert(std::string(r.key.substr(0, r.key.find('.'))));
  }
  EXPECT_EQ(feeds, 1);  // "ask.installed.body"
  EXPECT_EQ(groups.size(), 20u);
}

TEST(CatalogTable, BuiltInLookups) {
  EXPECT_EQ(i18n::built_in("action.next", true), "Далее");
  EXPECT_EQ(i18n::built_in("action.next", false), "Next");
  EXPECT_EQ(i18n::built_in("action.nexts", false), std::nullopt);
  EXPECT_EQ(i18n::built_in("", true), std::nullopt);
}

// The first "=" splits key from value, and "#" starts a comment only as the first character after
// blanks. Lines with an empty key, an empty value or no "=" leave no entry.
TEST(CatalogOverrides, LineRules) {
  struct Case {
    const char* name;
    std::string text;
    i18n::Overrides want;
  } cases[] = {
      {"plain", "action.next = Go\n", {{"action.next", "Go"}}},
      {"two equals signs", "a.b = x = y\n", {{"a.b", "x = y"}}},
      {"comment after blanks", "   # a.b = x\n", {}},
      {"value beginning with #", "a.b = #1 tip", {{"a.b", "#1 tip"}}},
      {"empty key, empty value, no equals", " = x\na.b =\njust words\n", {}},
      {"later wins", "a.b = one\na.b = two\n", {{"a.b", "two"}}},
      {"CRLF reads as LF", "a.b = one\r\nc.d = two\r\n", {{"a.b", "one"}, {"c.d", "two"}}},
      {"no escapes", "a.b = one\\ntwo", {{"a.b", "one\\ntwo"}}},
      {"unicode blanks trimmed", "\u00a0a.b\u2003=\u3000текст\u00a0", {{"a.b", "текст"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::parse_overrides(c.text), c.want) << c.name;
}

// The language code is matched exactly: "RU" and "ru-RU" are not Russian and get the English
// texts.
TEST_F(CatalogFolders, LanguagesAndFallbacks) {
  struct Case {
    std::string lang;
    std::string next;
  } cases[] = {{"ru", "Далее"}, {"en", "Next"}, {"", "Next"}, {"RU", "Next"}, {"ru-RU", "Next"}, {"de", "Next"}};
  for (const auto& c : cases) {
    auto cat = i18n::Catalog::load(c.lang);
    EXPECT_EQ(cat.get("action.next"), c.next) << c.lang;
    EXPECT_EQ(cat.get("no.such-key"), "no.such-key") << c.lang;
    EXPECT_EQ(cat.is_ru(), c.lang == "ru");
  }
  EXPECT_EQ(i18n::Catalog::load("en").get("ask.stop.keep-detail"), "{written} stays on disk");
}

// The three files differ in their text for one key, so the result tells which was read. The first
// holds only a comment and is passed over, the second wins, and the third must not be reached.
TEST_F(CatalogFolders, FolderSearchTakesTheFirstFileWithEntries) {
  qv_test::write_file("i18n/ru.txt", "# nothing here\n\n");
  qv_test::write_file("assets/i18n/ru.txt", "action.next = Вперёд\nextra.key = Лишнее\n");
  qv_test::write_file(dir_ / "assets/i18n/ru.txt", "action.next = Третий\n");  // ../assets/i18n
  auto cat = i18n::Catalog::load("ru");
  EXPECT_EQ(cat.get("action.next"), "Вперёд");
  EXPECT_EQ(cat.get("extra.key"), "Лишнее");
  // Not in the chosen file, so the built-in Russian text shows through.
  EXPECT_EQ(cat.get("action.back"), "Назад");
  // The file is named after the code, so "de" reads de.txt and shows English otherwise.
  qv_test::write_file("i18n/de.txt", "action.next = Weiter\n");
  EXPECT_EQ(i18n::Catalog::load("de").get("action.next"), "Weiter");
  EXPECT_EQ(i18n::Catalog::load("de").get("action.back"), "Back");
}

TEST_F(CatalogFolders, CarriedOverridesAndTheDirVariable) {
  qv_test::write_file("i18n/en.txt", "action.next = From disk\n");
  carry({{"i18n.en.txt", "action.next = Carried\n"}, {"i18n.ru.txt", "# only a comment\n"}});
  EXPECT_EQ(i18n::Catalog::load("en").get("action.next"), "Carried");
  // A carried file without entries is passed over.
  qv_test::write_file("i18n/ru.txt", "action.next = С диска\n");
  EXPECT_EQ(i18n::Catalog::load("ru").get("action.next"), "С диска");
  // Set, even to a folder that does not exist, the variable turns the carried file off.
  setenv("QV_I18N_DIR", (dir_ / "nowhere").c_str(), 1);
  // Only the carried file is switched off; the search still goes on to i18n/en.txt when the named
  // folder gives nothing.
  EXPECT_EQ(i18n::Catalog::load("en").get("action.next"), "From disk");
  qv_test::write_file(dir_ / "mine/en.txt", "action.next = Mine\n");
  setenv("QV_I18N_DIR", (dir_ / "mine").c_str(), 1);
  // With a file in the named folder, that file comes before i18n/en.txt, which is still there.
  EXPECT_EQ(i18n::Catalog::load("en").get("action.next"), "Mine");
}

TEST_F(CatalogFolders, CarriedTextsOverrideOnlyOnTheirThread) {
  carry({{"i18n.en.txt", "stage.done = All set\n"}});
  EXPECT_EQ(stages::title_in(stages::Stage::Done, "en"), "All set");
  std::string elsewhere;
  // Joined at once, so the captured string is complete before it is read below.
  std::thread([&] { elsewhere = stages::title_in(stages::Stage::Done, "en"); }).join();
  EXPECT_EQ(elsewhere, "Done");
}

TEST(CatalogSaid, OncePerText) {
  // The text is remembered after the call, so no other test in this process may use it.
  EXPECT_TRUE(i18n::said_once("said-once-test"));
  EXPECT_FALSE(i18n::said_once("said-once-test"));
}

TEST_F(CatalogFolders, CarriedLineOncePerLanguageFolderLineEveryLoad) {
  std::ostringstream log;
  // The logger now writes into a local stream, so it must be given another sink before this test
  // returns.
  qv_base::log::init(std::make_shared<spdlog::sinks::ostream_sink_mt>(log), "qv_installer=info");
  auto count = [&](const std::string& needle) {
    const std::string text = log.str();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  // "xq" is a code no other test here loads; otherwise its once-only line might already have been
  // logged.
  carry({{"i18n.xq.txt", "a.b = 1\nc.d = 2\n"}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i18n::Catalog::load("xq").get("c.d"), "2");
  // Withdraws the carried files, since they would keep hiding the file on disk.
  content::publish(std::nullopt);
  qv_test::write_file("i18n/xq.txt", "a.b = 3\n");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(i18n::Catalog::load("xq").get("a.b"), "3");
  qv_base::log::init(std::make_shared<spdlog::sinks::stderr_sink_mt>(), qv_base::log::kDefaultFilter);
  // Three loads of the carried file log one line, while the two loads from the folder log two.
  EXPECT_EQ(count("i18n: 2 overrides carried in the package"), 1u);
  EXPECT_EQ(count("i18n: 1 overrides from i18n/xq.txt"), 2u);
}
