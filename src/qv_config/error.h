#pragma once
// The one error of the configuration readers (module.toml, game.toml, plugin.toml).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/io_error.h"

namespace qv_config {

class ConfigError {
 public:
  enum class Kind { Io, Toml, Validation };

  // The file could not be opened or read, or its bytes are not UTF-8.
  static ConfigError io(qv_base::IoError e);
  // The TOML reader's message: syntax, missing or repeated key, wrong type, unknown spelling.
  static ConfigError toml(std::string message);
  // The message of the first broken validation rule.
  static ConfigError validation(std::string message);

  Kind kind() const { return kind_; }
  bool is_io() const { return kind_ == Kind::Io; }
  bool is_toml() const { return kind_ == Kind::Toml; }
  bool is_validation() const { return kind_ == Kind::Validation; }

  // The text after the prefix: the system's text, the reader's message or the rule's message.
  const std::string& detail() const { return detail_; }
  // Present for Kind::Io.
  const std::optional<qv_base::IoError>& io_error() const { return io_; }

  // "I/O error: {e}", "TOML parse error: {e}" or "validation error: {msg}".
  std::string display() const;

  friend bool operator==(const ConfigError& a, const ConfigError& b) {
    return a.kind_ == b.kind_ && a.detail_ == b.detail_;
  }

 private:
  ConfigError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::optional<qv_base::IoError> io_;
};

template <class T>
using ConfigResult = std::expected<T, ConfigError>;

}  // namespace qv_config
