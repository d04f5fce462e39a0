/*
 * Works out the wizard's ordered screens from a PageContext. screens() puts the language screen
 * first, then the pages from build(), then the optional fixed screens, and closes with ready,
 * install and finish. build() collects the built-in pages, sorts them by page_order and only then
 * places the package's own pages among them. Nothing is kept between calls, so a changed context
 * needs a new call.
 */
#include "qv_installer/wizard/pages.h"

#include <algorithm>

#include "qv_base/text.h"
#include "qv_installer/i18n.h"

namespace qv_installer::pages {
namespace {

namespace block = qv_blocks::block;

Page page_of(std::string id, LocalizedString title, LocalizedString heading, LocalizedString text) {
  Page p;
  p.id = std::move(id);
  p.title = std::move(title);
  // build() appends the built-in pages itself and does not pass them to place(), so this position
  // does not decide their order there.
  p.position = qv_blocks::page::PagePosition::last();
  p.blocks = {block::HeadingBlock{std::move(heading)}, block::TextBlock{std::move(text)}};
  p.skippable = false;
  p.in_step_rail = true;
  return p;
}

// A built-in text in both languages, for a page that carries both.
LocalizedString both(std::string_view key) { return {i18n::text(key, true), i18n::text(key, false)}; }

bool has_page(const std::vector<Page>& pages, std::string_view id) {
  return std::any_of(pages.begin(), pages.end(), [&](const Page& p) { return p.id == id; });
}

}  // namespace

LocalizedString loc(std::string_view ru, std::string_view en) { return {std::string(ru), std::string(en)}; }

std::optional<Page> built_in(std::string_view id, const PageContext& ctx) {
  if (id == "license") {
    // Text in one language is enough for the page; it is left out only when both are blank.
    if (!ctx.license || (qv_base::is_blank(ctx.license->ru) && qv_base::is_blank(ctx.license->en))) return std::nullopt;
    auto title = both("page.license");
    return page_of("license", title, title, *ctx.license);
  }
  if (id == "about") {
    auto title = both("page.about");
    // A game's name is not translated, so it serves both languages; without one the page's title
    // doubles as the heading.
    auto heading = ctx.game_name.empty() ? title : loc(ctx.game_name, ctx.game_name);
    return page_of("about", title, heading, both("page.about-text"));
  }
  return std::nullopt;
}

std::vector<Page> build(const PageContext& ctx) {
  std::vector<Page> list;
  if (auto licence = built_in("license", ctx)) list.push_back(std::move(*licence));
  if (ctx.page_order) {
    // "about" appears only when page_order names it, and once even if it is named twice. The
    // dereference relies on built_in() giving a page for this id in each case.
    for (const auto& id : *ctx.page_order)
      if (id == "about" && !has_page(list, id)) list.push_back(*built_in("about", ctx));
    std::vector<Page> ordered;
    std::vector<bool> taken(list.size(), false);
    // Each id takes the first page not yet taken, and an id without a page is passed over. For
    // pages {license, about} and order {about, x} the result is about, then license.
    for (const auto& id : *ctx.page_order) {
      for (size_t i = 0; i < list.size(); ++i) {
        if (taken[i] || list[i].id != id) continue;
        ordered.push_back(list[i]);
        taken[i] = true;
        break;
      }
    }
    // Pages the order does not name are kept, after the named ones and in their old sequence.
    for (size_t i = 0; i < list.size(); ++i)
      if (!taken[i]) ordered.push_back(list[i]);
    list = std::move(ordered);
  }
  // Done after the sorting, so page_order does not move the package's pages and each is placed in
  // a list that holds the ones before it.
  for (const auto& p : ctx.pages) qv_blocks::page::place(list, p);
  return list;
}

std::vector<Screen> screens(const PageContext& ctx) {
  using F = Screen::Form;
  std::vector<Screen> out{{F::Language, std::nullopt}};
  // The loop keeps the temporary list alive, so its pages can be moved out.
  for (auto& p : build(ctx)) out.push_back({F::Page, std::move(p)});
  if (ctx.show_components) out.push_back({F::Components, std::nullopt});
  if (ctx.show_settings) out.push_back({F::Settings, std::nullopt});
  if (!ctx.skip_destination) out.push_back({F::Destination, std::nullopt});
  for (auto f : {F::Ready, F::Install, F::Finish}) out.push_back({f, std::nullopt});
  return out;
}

// These words are also part of catalogue keys: title() looks up "screen.destination" for
// "destination", so renaming one means renaming its key.
std::string_view Screen::kind() const {
  switch (form) {
    case Form::Language:
      return "language";
    case Form::Page:
      return "blocks";
    case Form::Destination:
      return "destination";
    case Form::Ready:
      return "ready";
    case Form::Install:
      return "install";
    case Form::Settings:
      return "settings";
    case Form::Components:
      return "components";
    case Form::Finish:
      return "finish";
  }
  return "language";
}

std::string Screen::title(bool ru) const {
  switch (form) {
    case Form::Page:
      return page ? (ru ? page->title.ru : page->title.en) : std::string();
    case Form::Language:
    case Form::Destination:
    case Form::Ready:
    case Form::Install:
    case Form::Settings:
    case Form::Components:
    case Form::Finish:
      return i18n::text("screen." + std::string(kind()), ru);  // the other titles are keyed by kind
  }
  return {};
}

}  // namespace qv_installer::pages
