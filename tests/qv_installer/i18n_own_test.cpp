// The program's own texts beside the built-in table: one key, one text, whichever table holds it.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "qv_installer/i18n.h"

using namespace qv_installer;

TEST(CatalogOwnTable, SortedWholeAndApartFromTheBuiltInTable) {
  static const std::regex brace(R"(\{[a-z]+\})");
  // Gathers the distinct names in braces, so two texts may order or repeat them differently and
  // still match.
  auto braces = [](std::string_view t) {
    std::set<std::string> out;
    const std::string s(t);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), brace); it != std::sregex_iterator(); ++it)
      out.insert(it->str());
    return out;
  };
  auto rows = i18n::own_table();
  ASSERT_FALSE(rows.empty());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(std::string(r.key));
    if (i > 0) {
      // Strictly ascending neighbours prove both the sorting and that no key occurs twice.
      EXPECT_LT(rows[i - 1].key, r.key);
    }
    EXPECT_EQ(i18n::built_in(r.key, true), std::nullopt);
    EXPECT_FALSE(r.ru.empty());
    EXPECT_FALSE(r.en.empty());
    EXPECT_EQ(braces(r.ru), braces(r.en));
    // Goes through the whole catalog, where an override file for the language would win over the
    // table; none may be in reach when this runs.
    EXPECT_EQ(i18n::Catalog::load("ru").get(r.key), r.ru);
    EXPECT_EQ(i18n::Catalog::load("en").get(r.key), r.en);
  }
}

TEST(CatalogOwnTable, TextLooksInBothTablesThenGivesTheKey) {
  EXPECT_EQ(i18n::text("action.next", true), "Далее");
  EXPECT_EQ(i18n::text("unit.gb", true), "ГБ");
  EXPECT_EQ(i18n::text("unit.gb", false), "GB");
  // The key is in neither table, so it is handed back as its own text.
  EXPECT_EQ(i18n::text("unit.tb", false), "unit.tb");
}
