#pragma once
// The machine-readable documents of the headless installer: plan, install result and error.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_core::output {

enum class ErrorCode {
  ModuleConflict,
  ModuleNotFound,
  ResolverFailure,
  DiskSpaceInsufficient,
  PackCorrupt,
  SteamRunning,
  ProtonUnavailable,
  IoError,
  PluginFailed,
  InvalidFlags,
  InstallerBusy,
  InternalError,
  Stopped,  // the install was stopped by a signal (Ctrl-C, SIGTERM, SIGHUP)
};

std::string_view code_text(ErrorCode code);
std::optional<ErrorCode> code_from_text(std::string_view text);

struct ErrorConflict {
  std::string module;
  std::string conflicts_with;
};

struct ErrorBody {
  ErrorCode code = ErrorCode::InternalError;
  std::string message;
  std::vector<ErrorConflict> conflicts;
};

struct ErrorOutput {
  uint32_t schema_version = 1;
  ErrorBody error;
  std::expected<std::string, std::string> to_toml() const;
};

struct InstallModule {
  std::string id;
  std::string status = "installed";
  std::optional<uint64_t> appid;
  std::optional<std::string> shared_prefix_owner;
};

struct InstallBody {
  std::string status = "success";
  uint64_t duration_seconds = 0;
  // What the run could not do though it succeeded (the library not written, a shortcut left out).
  // Written only when there is one; a reader that does not know the key passes over it.
  std::vector<std::string> warnings;
  std::vector<InstallModule> modules;
};

struct InstallOutput {
  uint32_t schema_version = 1;
  InstallBody install;
  std::expected<std::string, std::string> to_toml() const;
};

struct PlanModule {
  std::string id;
  std::string type;
  bool selected = false;
  bool required = false;
  uint64_t size_compressed = 0;
  uint64_t size_installed = 0;
  std::optional<uint64_t> shortcut_appid_predicted;
};

struct PlanShortcut {
  std::string name;
  std::string exe;
};

struct PlanBody {
  std::string installdir;  // kept as the path's bytes; not valid UTF-8 fails serialisation
  uint64_t total_size_compressed = 0;
  uint64_t total_size_installed = 0;
  std::vector<PlanModule> modules;
  std::vector<PlanShortcut> shortcuts;
};

struct PlanOutput {
  uint32_t schema_version = 1;
  PlanBody plan;
  std::expected<std::string, std::string> to_toml() const;
};

struct SchemaVersionError {
  uint32_t expected = 1;
  uint32_t found = 0;
  std::string display() const;
};

struct ParseError {
  enum class Kind { Toml, SchemaVersion } kind = Kind::Toml;
  std::string toml_message;  // Toml: the reader's message
  SchemaVersionError schema;
  std::string display() const;
};

std::expected<PlanOutput, ParseError> parse_plan(std::string_view text);
std::expected<InstallOutput, ParseError> parse_install(std::string_view text);
std::expected<ErrorOutput, ParseError> parse_error(std::string_view text);

bool first_key_is_schema_version(std::string_view text);
uint64_t sum_u64_map(const std::map<std::string, uint64_t>& m);

}  // namespace qv_core::output
