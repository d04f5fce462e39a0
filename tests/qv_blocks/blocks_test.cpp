/*
 * Checks the data behind rendered pages: choosing a language, naming block kinds, counting the
 * places where focus can stop, and placing a page in a list. The block table feeds one page, so
 * the counts of single blocks are checked again as a sum.
 */
#include <gtest/gtest.h>

#include "qv_blocks/block.h"
#include "qv_blocks/page.h"

using namespace qv_blocks;
using namespace qv_blocks::block;
using namespace qv_blocks::page;

// The code is matched exactly, with case and region: "RU" and "ru-RU" both give the second string.
TEST(LocalizedString, RussianOnlyForExactlyRu) {
  const types::LocalizedString s{"Да", ""};
  EXPECT_EQ(s.for_language("ru"), "Да");
  for (const char* code : {"RU", "ru-RU", "ru_RU", "en", "", "de"}) EXPECT_EQ(s.for_language(code), "") << code;
}

TEST(Block, KindNamesAndFocusStops) {
  const types::LocalizedString l{"р", "e"};
  struct Case {
    Block block;
    std::string_view kind;
    size_t stops;
  } cases[] = {
      {HeroBlock{"a.png"}, "hero", 0},
      {HeadingBlock{l}, "heading", 0},
      {TextBlock{l}, "text", 0},
      {SpacerBlock{-5}, "spacer", 0},
      {ChecklistBlock{{{l, ChecklistStatus::Warn}}}, "checklist", 0},
      {DiskPickerBlock{}, "unrendered", 0},
      {PathInputBlock{"dest"}, "unrendered", 0},
      {ComponentListBlock{}, "unrendered", 0},
      {CardBlock{l, std::nullopt, std::nullopt}, "card", 0},
      {ButtonRowBlock{{{l, {}}, {l, {ButtonAction::Kind::OpenUrl, "https://x"}}}}, "button-row", 2},
      {CheckboxBlock{l, "k"}, "checkbox", 1},
      {PluginEmbedBlock{"p"}, "unrendered", 0},
      {StageListBlock{{{"s", l}}}, "unrendered", 0},
      {StatCardsBlock{{{l, "speed"}}}, "stat-cards", 0},
      {RichLogBlock{}, "rich-log", 1},
      {ImageBlock{"b.png"}, "image", 0},
      {FormBlock{{{"", l, "a"}, {"", l, "b"}, {"", l, "c"}}}, "form", 3},
      {ProgressBarBlock{"bytes"}, "unrendered", 0},
  };
  Page page;
  for (const auto& c : cases) {
    EXPECT_EQ(kind_name(c.block), c.kind) << c.block.index();
    EXPECT_EQ(focus_stops(c.block), c.stops) << c.block.index();
    page.blocks.push_back(c.block);
  }
  // 2 buttons, 1 checkbox, 1 log and 3 form fields.
  EXPECT_EQ(page.focus_count(), 7u);
  EXPECT_EQ(status_name(ChecklistStatus::Pending), "pending");
}

TEST(Page, PlacementAgainstTheList) {
  auto ids = [](const std::vector<Page>& pages) {
    std::string out;
    for (const auto& p : pages) out += p.id + " ";
    return out;
  };
  auto make = [](std::string id, PagePosition pos) {
    Page p;
    p.id = std::move(id);
    p.position = std::move(pos);
    return p;
  };
  // A position that names an unknown page puts the new page last, and that goes for `replace` too.
  // Ids are compared with case, so "License" does not find "license".
  struct Case {
    PagePosition pos;
    std::string result;
  } cases[] = {
      {PagePosition::first(), "new license about "},
      {PagePosition::last(), "license about new "},
      {PagePosition::before("about"), "license new about "},
      {PagePosition::after("license"), "license new about "},
      {PagePosition::after("about"), "license about new "},
      {PagePosition::before("nowhere"), "license about new "},
      {PagePosition::after("nowhere"), "license about new "},
      {PagePosition::replace("license"), "new about "},
      {PagePosition::replace("nowhere"), "license about new "},
      {PagePosition::before("License"), "license about new "},
  };
  for (const auto& c : cases) {
    // Built anew for each case, because place() changes the list it is given.
    std::vector<Page> pages = {make("license", PagePosition::last()), make("about", PagePosition::last())};
    place(pages, make("new", c.pos));
    EXPECT_EQ(ids(pages), c.result) << c.result;
  }
}
