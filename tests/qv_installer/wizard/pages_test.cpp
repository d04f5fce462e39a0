/*
 * Checks how the wizard's page list is put together and how it becomes the list of screens.
 * pages::build starts from the built-in pages, orders them by the page order and then places the
 * package's own pages one after another; pages::screens sets the result between the fixed forms.
 * The wizard state holds those screens and derives step names and the current kind from them on
 * request.
 */
#include "qv_installer/wizard/pages.h"

#include <gtest/gtest.h>

#include "qv_installer/wizard/state.h"

using namespace qv_installer;
using pages::PageContext;
using pages::Screen;
using qv_blocks::page::PagePosition;
using F = Screen::Form;

namespace {

std::vector<std::string> ids(const std::vector<pages::Page>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.id);
  return out;
}

std::vector<std::string> kinds(const std::vector<Screen>& ss) {
  std::vector<std::string> out;
  for (const auto& s : ss) out.push_back(std::string(s.kind()));
  return out;
}

// The page has no blocks: these tests look only at where its id ends up.
pages::Page package_page(std::string id, PagePosition pos) {
  pages::Page p;
  p.id = std::move(id);
  p.title = pages::loc("Т", "T");
  p.position = std::move(pos);
  return p;
}

const pages::LocalizedString kLicence{"Текст", "Text"};

}  // namespace

TEST(Pages, PageLists) {
  using V = std::vector<std::string>;
  // The context fields are game name, package pages, licence and page order. An empty page order
  // means none was given, and then the about page is left out; a licence that is blank in both
  // languages gives no page.
  struct Case {
    const char* name;
    PageContext ctx;
    V want;
  } cases[] = {
      {"blank licence, nothing else", {"", {}, pages::LocalizedString{" ", "\n"}, {}}, {}},
      {"licence only", {"", {}, kLicence, {}}, {"license"}},
      {"page order puts about first", {"", {}, kLicence, V{"about", "license"}}, {"about", "license"}},
      {"about listed twice comes once", {"", {}, std::nullopt, V{"about", "about"}}, {"about"}},
      {"unlisted pages keep their place after the listed", {"", {}, kLicence, V{"x", "about"}}, {"about", "license"}},
      {"no page order, no about", {"", {}, std::nullopt, std::nullopt}, {}},
      {"before an unknown id is appended",
       {"", {package_page("p", PagePosition::before("nope"))}, kLicence, {}},
       {"license", "p"}},
      {"in place of the licence",
       {"", {package_page("p", PagePosition::replace("license"))}, kLicence, V{"about", "license"}},
       {"about", "p"}},
      {"each placement sees the earlier ones",
       {"", {package_page("a", PagePosition::first()), package_page("b", PagePosition::after("a"))}, kLicence, {}},
       {"a", "b", "license"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(pages::build(c.ctx)), c.want) << c.name;
}

TEST(Pages, BuiltInPages) {
  PageContext ctx{"My Game", {}, pages::LocalizedString{"  ", "Text"}, {}};
  auto licence = pages::built_in("license", ctx);
  ASSERT_TRUE(licence);
  EXPECT_EQ(licence->title, pages::loc("Лицензия", "Licence"));
  ASSERT_EQ(licence->blocks.size(), 2u);
  // The licence text is passed on unchanged, blank Russian half included; std::get also fails the
  // test if the second block is not a text block.
  EXPECT_EQ(std::get<qv_blocks::block::TextBlock>(licence->blocks[1]).text, (pages::LocalizedString{"  ", "Text"}));
  EXPECT_FALSE(licence->skippable);
  EXPECT_TRUE(licence->in_step_rail);
  auto about = pages::built_in("about", ctx);
  ASSERT_TRUE(about);
  EXPECT_EQ(std::get<qv_blocks::block::HeadingBlock>(about->blocks[0]).text, pages::loc("My Game", "My Game"));
  // Without a game name the heading falls back to a general title in both languages.
  ctx.game_name.clear();
  EXPECT_EQ(std::get<qv_blocks::block::HeadingBlock>(pages::built_in("about", ctx)->blocks[0]).text,
            pages::loc("О сборке", "About this build"));
  EXPECT_FALSE(pages::built_in("other", ctx));
}

TEST(Pages, ScreenLists) {
  using V = std::vector<std::string>;
  PageContext plain{"", {}, pages::LocalizedString{"", ""}, {}};
  EXPECT_EQ(kinds(pages::screens(plain)), (V{"language", "destination", "ready", "install", "finish"}));
  // With the three flags on, components and settings appear and destination is gone from the list.
  PageContext all{"", {}, kLicence, {}, true, true, true};
  EXPECT_EQ(kinds(pages::screens(all)),
            (V{"language", "blocks", "components", "settings", "ready", "install", "finish"}));

  auto state = wizard::WizardState::create("ru");
  state.screens = pages::screens(all);
  // A screen made of blocks is named by its page's title, here the licence, while forms have names
  // of their own.
  EXPECT_EQ(state.step_names(),
            (V{"Язык", "Лицензия", "Компоненты", "Настройка", "Готово к установке", "Установка", "Завершение"}));
  // Names are worked out at each call, so a new language shows without rebuilding the screens.
  state.lang = "en";
  EXPECT_EQ(state.step_names()[1], "Licence");
  EXPECT_EQ(state.kind(), "language");
  state.step = 2;
  EXPECT_EQ(state.kind(), "components");
  // One past the last screen is accepted and reads as the language screen.
  state.step = state.screens.size();
  EXPECT_EQ(state.kind(), "language");
  EXPECT_EQ((Screen{F::Destination, std::nullopt}).title(false), "Destination");
}
