/*
 * Resolves text keys for one language. Catalog::load settles on a single source of overrides,
 * parsed by parse_overrides, and Catalog::get looks there first. What the overrides lack falls
 * through to text(), which searches table(), then own_table(), and at last returns the key itself,
 * so a missing translation shows up as its key.
 */
#include "qv_installer/i18n.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "qv_base/log.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_installer/summary.h"
#include "qv_installer/wizard/lines.h"

namespace qv_installer::i18n {
namespace {

namespace fs = std::filesystem;

auto logger() { return qv_base::log::get("qv_installer::i18n"); }

std::optional<std::string_view> find(std::span<const BuiltIn> rows, std::string_view key, bool ru) {
  // Binary search, so the rows must stay sorted by key or present keys go unfound. It stops at the
  // first key not less than the one sought, hence the equality check after it.
  auto it =
      std::lower_bound(rows.begin(), rows.end(), key, [](const BuiltIn& r, std::string_view k) { return r.key < k; });
  if (it == rows.end() || it->key != key) return std::nullopt;
  return ru ? it->ru : it->en;
}

}  // namespace

std::optional<std::string_view> built_in(std::string_view key, bool ru) { return find(table(), key, ru); }

std::string text(std::string_view key, bool ru) {
  if (auto t = built_in(key, ru)) return std::string(*t);
  if (auto t = find(own_table(), key, ru)) return std::string(*t);
  return std::string(key);
}

Overrides parse_overrides(std::string_view text) {
  Overrides map;
  for (auto line : lines::value_lines(text)) {
    // Only the first '=' splits the line: "a = b=c" gives key "a" and value "b=c".
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = qv_base::trim(line.substr(0, eq));
    auto value = qv_base::trim(line.substr(eq + 1));
    if (key.empty() || value.empty()) continue;
    map.insert_or_assign(std::string(key), std::string(value));
  }
  return map;
}

bool said_once(std::string_view text) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> said;
  std::lock_guard lock(mu);
  return said.emplace(text).second;
}

Catalog Catalog::load(std::string_view lang) {
  Catalog c;
  c.lang_ = std::string(lang);
  const char* dir = std::getenv("QV_I18N_DIR");

  // Setting QV_I18N_DIR bypasses the package's carried text altogether. Carried text with no
  // usable line falls through to the folders.
  if (!dir) {
    if (auto carried = content::text("i18n." + c.lang_ + ".txt")) {
      auto map = parse_overrides(*carried);
      if (!map.empty()) {
        if (said_once(c.lang_)) logger()->info("i18n: {} overrides carried in the package", map.size());
        c.overrides_ = std::move(map);
        return c;
      }
    }
  }

  std::vector<fs::path> folders;
  if (dir) folders.emplace_back(dir);
  for (const char* f : {"i18n", "assets/i18n", "../assets/i18n"}) folders.emplace_back(f);
  for (const auto& folder : folders) {
    auto path = folder / (c.lang_ + ".txt");
    auto text = qv_base::read_text_file(path);
    if (!text) continue;
    auto map = parse_overrides(*text);
    // A file without a usable entry does not end the search; the first one with any wins whole,
    // and files are not merged.
    if (map.empty()) continue;
    logger()->info("i18n: {} overrides from {}", map.size(), path.string());
    c.overrides_ = std::move(map);
    break;
  }
  return c;
}

std::string Catalog::get(std::string_view key) const {
  if (!overrides_.empty())
    if (auto it = overrides_.find(key); it != overrides_.end()) return it->second;
  return text(key, is_ru());
}

}  // namespace qv_installer::i18n
