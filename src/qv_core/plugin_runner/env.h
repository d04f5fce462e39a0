#pragma once
// The install facts a plugin learns through its QV_* environment variables.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv_core::plugin_runner::env {

using EnvMap = std::unordered_map<std::string, std::string>;

struct InstallContext {
  std::string installer_version;
  std::string lang;
  std::filesystem::path log_dir;
  std::string game_id;
  std::string game_name;
  std::string game_version;
  std::filesystem::path install_dir;
  std::string exe;      // relative to install_dir / subpath
  std::string subpath;  // may be empty
  std::string launch_options;
  std::string components_selected;  // space separated
  std::optional<std::filesystem::path> steam_root;
  std::optional<std::filesystem::path> steam_userdata;
  std::optional<std::string> proton_version;
  std::optional<std::filesystem::path> proton_path;
  std::optional<std::filesystem::path> proton_wine;
  std::optional<std::filesystem::path> prefix;
  std::optional<std::string> components_removed;
  std::optional<std::string> components_added;
  std::optional<std::filesystem::path> payload_dir;
  std::optional<std::string> sudo_password;  // for sudo only; never exported
  std::optional<std::uint32_t> appid;
  std::map<std::string, std::string> custom;
  bool show_popups = false;

  // The variables of one plugin phase ("pre_install", ..., "post_all").
  EnvMap to_env_map(std::string_view phase) const;
};

// Full Unicode upper-casing ("ß" becomes "SS"), as variable names are made.
std::string upper(std::string_view s);

// A path's text, non-Unicode parts replaced by U+FFFD.
std::string display_path(const std::filesystem::path& p);

}  // namespace qv_core::plugin_runner::env
