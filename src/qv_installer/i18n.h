#pragma once
// The text catalogue: an override, else the built-in text of the language, else the key.
#include <map>
#include <string>
#include <string_view>

namespace qv_installer::i18n {

struct BuiltIn {
  std::string_view key, ru, en;
};

class Catalog {
 public:
  // Russian only for the code "ru" exactly; English for every other code.
  static Catalog load(std::string_view lang);
  std::string get(std::string_view key) const;
  const std::string& lang() const { return lang_; }
  void set_override(std::string key, std::string text) { overrides_[std::move(key)] = std::move(text); }

 private:
  std::string lang_;
  std::map<std::string, std::string, std::less<>> overrides_;
};

}  // namespace qv_installer::i18n
