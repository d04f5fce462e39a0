#pragma once
// plugin.toml: the description of one plugin folder of a package's .plugins folder.
#include <toml++/toml.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_blocks/types.h"
#include "qv_config/error.h"

namespace qv_config::plugin {

using qv_blocks::types::LocalizedString;

enum class Interpreter { auto_, bash, python3, sh, direct };
enum class PluginPhase {
  pre_install,
  post_unpack,
  post_prefix_setup,
  post_reg_import,
  post_steam_integration,
  post_all
};

std::string_view spelling(Interpreter i);
std::string_view spelling(PluginPhase p);

struct PluginMeta {
  std::string id;
  LocalizedString name;
  LocalizedString description;
  std::string version;
  PluginPhase phase = PluginPhase::pre_install;
  std::string entrypoint;  // relative to the plugin's folder
  Interpreter interpreter = Interpreter::auto_;
  bool required = false;
  bool require_sudo = false;
  bool confirm_user = false;
  std::vector<std::string> after;
  std::vector<std::string> before;
  std::vector<std::string> env_required;
  std::vector<std::string> tags;
  std::optional<std::string> page;
  // Setting key to any value; the runner uses tables holding `default`.
  toml::table config_schema;
};

struct PluginConfig {
  uint32_t schema_version = 1;
  PluginMeta plugin;

  // Reads a whole UTF-8 file, then as from_str.
  static ConfigResult<PluginConfig> from_file(const std::filesystem::path& path);
  // Reads the TOML text; no check beyond the reader's own.
  static ConfigResult<PluginConfig> from_str(std::string_view text);
};

}  // namespace qv_config::plugin
