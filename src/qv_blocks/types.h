#pragma once
// The two-language text every user-facing text of pages and configuration files is made of.
#include <string>
#include <string_view>

namespace qv_blocks::types {

struct LocalizedString {
  std::string ru;
  std::string en;

  // The Russian text for the language code "ru" exactly, the English one for every other code.
  // No fall-back from an empty text to the other language.
  const std::string& for_language(std::string_view code) const { return code == "ru" ? ru : en; }

  friend bool operator==(const LocalizedString&, const LocalizedString&) = default;
};

}  // namespace qv_blocks::types
