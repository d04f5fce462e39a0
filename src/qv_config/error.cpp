/*
 * Builds the configuration error from an I/O failure, a reader's message or a broken rule, and
 * renders it as its kind's prefix followed by the stored detail.
 */
#include "qv_config/error.h"

namespace qv_config {

ConfigError ConfigError::io(qv_base::IoError e) {
  // The message is copied before the next line moves e away.
  ConfigError err(Kind::Io, e.message);
  err.io_ = std::move(e);
  return err;
}

ConfigError ConfigError::toml(std::string message) { return ConfigError(Kind::Toml, std::move(message)); }

ConfigError ConfigError::validation(std::string message) { return ConfigError(Kind::Validation, std::move(message)); }

std::string ConfigError::display() const {
  switch (kind_) {
    case Kind::Io:
      return "I/O error: " + detail_;
    case Kind::Toml:
      return "TOML parse error: " + detail_;
    case Kind::Validation:
      return "validation error: " + detail_;
  }
  return detail_;
}

}  // namespace qv_config
