// The engine's text table: whole in both languages, and filled the way the old inline texts read.
#include "qv_core/install/words.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

using namespace qv_core::install;

// Gives the distinct {name} marks of a text. As a set it ignores order and repeats, so a
// translation may move its marks around but may not lose or add one. Only lower-case Latin letters
// count as a name.
std::set<std::string> placeholders(std::string_view text) {
  static const std::regex re(R"(\{[a-z]+\})");
  std::set<std::string> out;
  // The regex iterators point into this string, so it has to live as long as the loop. A temporary
  // in the loop header would leave them dangling.
  const std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

TEST(EngineWords, EveryRowIsWholeInBothLanguages) {
  // Works on bytes: in UTF-8 the Russian letters start with 0xD0 or 0xD1. One such byte is enough,
  // which catches a row whose Russian column still holds the English text.
  static const std::regex cyrillic("[\xD0\xD1]");
  for (const auto& row : word_table()) {
    SCOPED_TRACE(std::string(row.en));
    EXPECT_FALSE(row.ru.empty());
    EXPECT_FALSE(row.en.empty());
    EXPECT_TRUE(std::regex_search(std::string(row.ru), cyrillic));
    EXPECT_EQ(placeholders(row.ru), placeholders(row.en));
  }
}

TEST(EngineWords, FilledTextsInBothLanguages) {
  struct Case {
    Word key;
    bool russian;
    std::string want;
  };
  const Case cases[] = {
      {Word::steam_starting, true, "Запускаю Steam"},
      {Word::steam_starting, false, "Starting Steam"},
      {Word::steam_artwork_not_written, true, "обложки «A {why} B» не записались в профиль Steam 7: нет"},
      {Word::steam_artwork_not_written, false, "artwork for \"A {why} B\" was not written to Steam profile 7: нет"},
      {Word::runtime_steam_downloading, false, "Steam is downloading GE-Proton9-1: 42%"},
      {Word::runtime_steam_did_not_install, true,
       "Нужен GE-Proton9-1, а Steam его не поставил. Установи его в Steam (Библиотека → Инструменты) и запусти "
       "установку снова."},
      {Word::steam_profiles_unreadable, false,
       "Steam profiles in /s/userdata could not be read (нет): no shortcut added"},
      {Word::steam_tool_not_mapped, true,
       "proton_9 для «A {why} B» не записался в /s/config.vdf (нет): выберите его в свойствах игры в Steam"},
      {Word::steam_tool_not_mapped, false,
       "proton_9 for \"A {why} B\" was not written to /s/config.vdf (нет): pick it in the game's properties in Steam"},
  };
  for (const auto& c : cases) {
    // Every word gets the full list of values and uses only those its text names. The name itself
    // contains "{why}" and must come out unchanged: if values were put in one after another over
    // the whole text, the later "why" would turn "A {why} B" into "A нет B".
    const std::string got = word(c.key, c.russian,
                                 {{"name", "A {why} B"},
                                  {"profile", "7"},
                                  {"why", "нет"},
                                  {"runtime", "GE-Proton9-1"},
                                  {"percent", "42"},
                                  {"folder", "/s/userdata"},
                                  {"tool", "proton_9"},
                                  {"file", "/s/config.vdf"}});
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
