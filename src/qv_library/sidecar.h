#pragma once
// The sidecar install manifest `.quorvex/install.toml` inside a game folder: what was installed
// there, so an earlier install can be recognised from the folder alone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv_library/error.h"

namespace qv_library::sidecar {

struct SidecarGame {
  std::string id;
  std::string name;
  std::string version;
  std::string exe;
  std::string proton;
  bool operator==(const SidecarGame&) const = default;
};

struct SidecarComponent {
  std::string id;
  std::string version;
  std::vector<std::string> chunks;
  bool operator==(const SidecarComponent&) const = default;
};

struct SidecarPlugin {
  std::string id;
  std::string phase;
  int64_t applied_at = 0;
  bool operator==(const SidecarPlugin&) const = default;
};

struct SidecarFix {
  std::string id;
  int64_t applied_at = 0;
  bool operator==(const SidecarFix&) const = default;
};

struct SidecarShortcut {
  std::string key;
  std::string name;
  std::string exe;
  std::string launch_options;
  uint32_t appid = 0;
  bool is_owner = false;
  std::string prefix;
  std::optional<std::string> start_dir;
  bool operator==(const SidecarShortcut&) const = default;
};

struct SidecarInstall {
  int64_t installed_at = 0;
  std::optional<std::string> config_hash;
  std::string launch_options;
  std::optional<std::string> mount_uuid;
  std::string steam_input;
  std::optional<uint32_t> over_steam_app;
  bool operator==(const SidecarInstall&) const = default;
};

struct SidecarManifest {
  uint32_t schema_version = 1;
  SidecarGame game;
  std::vector<SidecarComponent> components;
  std::vector<SidecarPlugin> plugins_applied;
  std::vector<SidecarFix> fixes;
  std::vector<SidecarShortcut> shortcuts;
  SidecarInstall install;
  bool operator==(const SidecarManifest&) const = default;

  // `<game_dir>/.quorvex/install.toml`.
  static std::filesystem::path file_path(const std::filesystem::path& game_dir);

  // I/O kind when the file cannot be read (also when missing), TOML kind when it does not fit.
  static LibraryResult<SidecarManifest> read(const std::filesystem::path& game_dir);
  static LibraryResult<SidecarManifest> parse(std::string_view text);

  // Creates `.quorvex` when needed and replaces the file atomically.
  LibraryResult<void> write(const std::filesystem::path& game_dir) const;
  // The file's text in its fixed layout.
  std::string to_toml() const;
};

}  // namespace qv_library::sidecar
