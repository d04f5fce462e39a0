#include "qv_installer/i18n.h"

#include <array>

namespace qv_installer::i18n {
namespace {

// The rows the headless front shows; the wizard adds its own when it is built.
constexpr std::array<BuiltIn, 10> kBuiltIn = {{
    {"stage.closing-steam", "Закрытие Steam", "Closing Steam"},
    {"stage.done", "Готово", "Done"},
    {"stage.of", "из", "of"},
    {"stage.prefix", "Префикс и Proton", "Prefix and Proton"},
    {"stage.preparing", "Подготовка", "Preparing"},
    {"stage.scripts", "Фиксы и скрипты", "Fixes and scripts"},
    {"stage.shortcut", "Ярлык на рабочем столе", "Desktop shortcut"},
    {"stage.steam", "Steam", "Steam"},
    {"stage.unpacking", "Установка файлов игры", "Installing game files"},
    {"stage.verifying", "Проверка архивов", "Verifying archives"},
}};

}  // namespace

Catalog Catalog::load(std::string_view lang) {
  Catalog c;
  c.lang_ = std::string(lang);
  return c;
}

std::string Catalog::get(std::string_view key) const {
  if (auto it = overrides_.find(key); it != overrides_.end()) return it->second;
  for (const auto& row : kBuiltIn)
    if (row.key == key) return std::string(lang_ == "ru" ? row.ru : row.en);
  return std::string(key);
}

}  // namespace qv_installer::i18n
