#pragma once
// Reading one configuration file (game.toml, module.toml, plugin.toml) into its record, with the
// reader's faults as configuration errors. Nothing throws out.
#include <filesystem>
#include <string>
#include <string_view>

#include "qv_base/try.h"
#include "qv_config/error.h"
#include "qv_config/record.h"

namespace qv_config {

// The file's text; a read failure, or bytes that are not UTF-8, as an I/O error.
ConfigResult<std::string> read_config_text(const std::filesystem::path& path);

// The document read through `record`, then `finish` (fix-ups and rules) on the value.
template <class T, class Finish>
ConfigResult<T> read_config(std::string_view text, const record::Record<T>& record, Finish finish) {
  try {
    auto cfg = record::read_document(text, record);
    if (!cfg) return std::unexpected(ConfigError::toml(std::move(cfg.error().message)));
    QV_TRY(finish(*cfg));
    return std::move(*cfg);
  } catch (const std::exception& e) {
    return std::unexpected(ConfigError::toml(e.what()));
  }
}

template <class T>
ConfigResult<T> read_config(std::string_view text, const record::Record<T>& record) {
  return read_config(text, record, [](const T&) -> ConfigResult<void> { return {}; });
}

}  // namespace qv_config
