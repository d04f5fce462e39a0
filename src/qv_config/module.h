#pragma once
// module.toml: the description of one module folder of a package, with its package operations.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_config/error.h"

namespace qv_config::module {

enum class ModuleType { basegame, localization, voiceover, patch, proton, prefix, mod, fix };
enum class Platform { any, linux, windows };
enum class OperationKind { copy, remove, replace, extract, rename };
enum class OperationRoot { install, prefix };

std::string_view spelling(ModuleType t);
std::string_view spelling(Platform p);
std::string_view spelling(OperationKind k);
std::string_view spelling(OperationRoot r);

struct ModuleSection {
  std::string id;
  std::string name;
  ModuleType type = ModuleType::basegame;
  std::string version;
  std::string author;
  std::string created;
  int32_t order = 0;
  bool needs_steam_closed = true;
};

struct CompatSection {
  std::string target_game;
  std::string target_version;
  std::vector<std::string> requires_;  // key "requires"
  std::vector<std::string> conflicts_with;
  Platform platform = Platform::any;
};

struct ContentSection {
  std::string manifest;  // empty: "manifest.toml"
  std::vector<std::string> reg_files;
  std::vector<std::string> edits;

  // The archive map's path relative to the module folder.
  std::string manifest_path() const { return manifest.empty() ? "manifest.toml" : manifest; }
};

struct DisplaySection {
  std::string description_ru;
  std::string description_en;
  std::string name_en;
  std::string after_install_ru;
  std::string after_install_en;
  std::string language;
  std::string group;
  bool group_optional = false;
  bool selected_by_default = false;
  bool recommended = false;
};

struct ModuleLaunchSection {
  std::string launch_options;
  std::string launch_options_append;
  std::string steam_input;
};

struct ShortcutSection {
  std::string name;
  std::string exe;
  std::optional<std::string> runtime;  // also spelled "proton"
  std::optional<std::string> shared_prefix_owner;
  std::optional<std::string> prefix;
  std::optional<std::string> icon;
  std::optional<std::string> launch_options;
  bool merge = false;
  std::optional<std::string> start_dir;
};

struct Operation {
  std::string id;
  OperationKind type = OperationKind::copy;
  OperationRoot where = OperationRoot::install;
  std::string target;
  std::string source;
  std::string find;
  std::string replace;
  bool regex = false;
  bool backup = true;
  bool required = false;

  // `id` as written when it is not blank, else "{kind}:{target}".
  std::string name() const;
};

struct ModuleConfig {
  uint32_t schema_version = 0;
  ModuleSection module;
  CompatSection compat;
  ContentSection content;
  DisplaySection display;
  ModuleLaunchSection launch;
  std::optional<ShortcutSection> shortcut;
  std::vector<Operation> operations;

  // Reads a whole UTF-8 file, then as from_str.
  static ConfigResult<ModuleConfig> from_file(const std::filesystem::path& path);
  // Reads the TOML text and validates it; no partial value on failure.
  static ConfigResult<ModuleConfig> from_str(std::string_view text);

  // The rules in order; the first broken one is the Validation error.
  ConfigResult<void> validate() const;
  ConfigResult<void> validate_operations() const;

  // Text before the first '.' of module.id (empty without a '.'); a view into the id.
  std::string_view game_id() const;
  // Text after the first '.' (the whole id without a '.'); a view into the id.
  std::string_view local_id() const;

  // Keys of [module], [compat], [content], [display] and [shortcut] that loading ignores,
  // as "[section].key"; empty for text that is not TOML.
  static std::vector<std::string> unknown_keys(std::string_view text);
};

// One or more '.'-joined segments, each [a-z0-9][a-z0-9_-]*.
bool is_valid_module_id(std::string_view id);

}  // namespace qv_config::module
