#pragma once
// The wizard's sequence of screens: the language screen, the content pages (the built-in
// licence and "about" pages and the package's own), the optional components, settings and
// destination screens, then ready, install and finish.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_blocks/page.h"

namespace qv_installer::pages {

using qv_blocks::page::Page;
using qv_blocks::types::LocalizedString;

struct PageContext {
  std::string game_name;
  std::vector<Page> pages;
  std::optional<LocalizedString> license;
  std::optional<std::vector<std::string>> page_order;
  bool show_components = false;
  bool show_settings = false;
  bool skip_destination = false;
};

struct Screen {
  enum class Form { Language, Page, Destination, Ready, Install, Settings, Components, Finish };
  Form form = Form::Language;
  std::optional<Page> page;  // Page only

  // The word that picks the screen's layout: "language", "blocks", "destination", ...
  std::string_view kind() const;
  std::string title(bool ru) const;
  bool operator==(const Screen&) const = default;
};

LocalizedString loc(std::string_view ru, std::string_view en);
// "license" (when a licence text is not blank) and "about"; none for any other id.
std::optional<Page> built_in(std::string_view id, const PageContext& ctx);
std::vector<Page> build(const PageContext& ctx);
std::vector<Screen> screens(const PageContext& ctx);

}  // namespace qv_installer::pages
