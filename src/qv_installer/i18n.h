#pragma once
// The text catalogue: an override, else the built-in text of the language, else the key.
// Overrides come from the package's carried "i18n.<lang>.txt" or from "<lang>.txt" in the
// folder named by QV_I18N_DIR, "i18n", "assets/i18n" or "../assets/i18n".
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv_installer::i18n {

struct BuiltIn {
  std::string_view key, ru, en;
};

using Overrides = std::map<std::string, std::string, std::less<>>;

class Catalog {
 public:
  // Russian only for the code "ru" exactly; English for every other code. Never fails.
  static Catalog load(std::string_view lang);
  std::string get(std::string_view key) const;
  bool is_ru() const { return lang_ == "ru"; }
  const std::string& lang() const { return lang_; }
  const Overrides& overrides() const { return overrides_; }
  void set_override(std::string key, std::string text) { overrides_[std::move(key)] = std::move(text); }

 private:
  std::string lang_;
  Overrides overrides_;
};

// The built-in table, sorted by key.
std::span<const BuiltIn> table();
// The built-in Russian (`ru`) or English text of a key; none for a key the table lacks.
std::optional<std::string_view> built_in(std::string_view key, bool ru);

// The program's own texts beyond the built-in table (screen and group titles, units, the
// components' refusals), sorted by key. The catalogue falls back to them.
std::span<const BuiltIn> own_table();
// The built-in text of a key from either table; the key itself for a key neither holds.
std::string text(std::string_view key, bool ru);

// The key = value lines of an override text: "#" lines, blanks and lines without a key or a
// value skipped, the later of two equal keys wins, no escapes.
Overrides parse_overrides(std::string_view text);

// Inserts the text into the process-wide set; true when it was not there yet.
bool said_once(std::string_view text);

}  // namespace qv_installer::i18n
