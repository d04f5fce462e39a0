/*
 * Passes a file's UTF-8 text through and turns the record reader's failure into an I/O
 * ConfigError.
 */
#include "qv_config/config_file.h"

namespace qv_config {

ConfigResult<std::string> read_config_text(const std::filesystem::path& path) {
  auto text = record::read_utf8_file(path);
  if (!text) return std::unexpected(ConfigError::io(std::move(text.error())));
  return std::move(*text);
}

}  // namespace qv_config
