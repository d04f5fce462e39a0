#pragma once
// game.toml: the game recipe of a package (carried as .meta/game.toml), and runtime names.
#include <toml++/toml.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_blocks/types.h"
#include "qv_config/error.h"

namespace qv_config::game {

using qv_blocks::types::LocalizedString;

// "experimental": the [game] proton key when it is absent.
std::string default_proton();
// "QuorVex": the Steam collection when [steam] collection is absent.
std::string default_collection();
// "default": the prefix group of a shortcut without prefix.
std::string default_prefix_group();

// A runtime text read as native, a Steam Linux Runtime generation or a named Proton build.
struct Runtime {
  enum class Kind { Proton, SteamLinuxRuntime, Native };
  Kind kind = Kind::Native;
  // Proton: the trimmed text as written; SteamLinuxRuntime: trimmed and lower-cased; Native: empty.
  std::string name;

  // Nothing for a blank text. Never fails.
  static std::optional<Runtime> parse(std::string_view text);

  bool is_proton() const { return kind == Kind::Proton; }
  bool is_steam_linux_runtime() const { return kind == Kind::SteamLinuxRuntime; }
  bool is_native() const { return kind == Kind::Native; }
  friend bool operator==(const Runtime&, const Runtime&) = default;
};

enum class ProtonSource { auto_, bundle, url, installed_only };
enum class PluginPhase {
  pre_install,
  post_unpack,
  post_prefix_setup,
  post_reg_import,
  post_steam_integration,
  post_all
};
enum class ArchiveFormat { tar_zstd, tar_gz, raw };

std::string_view spelling(ProtonSource s);
std::string_view spelling(PluginPhase p);
std::string_view spelling(ArchiveFormat f);

struct GameSection {
  std::string id;
  std::string name;
  std::string version;
  std::string exe;
  std::string subpath;
  std::optional<std::string> runtime;
  std::string proton = default_proton();
  ProtonSource proton_source = ProtonSource::auto_;
  std::optional<std::string> proton_url;
  std::optional<uint32_t> steam_appid;
  bool not_in_steam = false;
  std::optional<int64_t> card_id;
  std::optional<std::string> prefix;
};

struct LaunchSection {
  std::string default_;  // key "default"
  std::optional<std::string> ru;
  std::optional<std::string> en;
};

struct SteamSection {
  std::string collection = default_collection();
  uint32_t compat_priority = 250;
  bool install_into_app = false;
};

struct ReleaseSection {
  std::optional<std::string> title;
  std::optional<std::string> series;
  std::optional<uint32_t> revision;

  // The trimmed title when it is not blank, else the name without "*/:<>?\| and with white space
  // runs folded to one blank.
  std::string title_for(std::string_view name) const;
};

struct MediaSection {
  std::optional<uint64_t> steamgrid_id;
  std::optional<std::string> capsule;
  std::optional<std::string> splash;
  std::optional<std::string> icon;
  std::optional<std::string> portrait;
  std::optional<std::string> hero;
  std::optional<std::string> logo;

  // (kind, reference) for capsule (or splash), portrait, hero, logo, icon: those present.
  std::vector<std::pair<std::string_view, std::string_view>> declared() const;
};

struct PagesSection {
  std::optional<std::vector<std::string>> order;
  toml::table overrides;
};

struct Component {
  std::string id;
  LocalizedString name;
  std::optional<LocalizedString> description;
  bool required = false;
  bool default_selected = false;
  std::vector<std::string> archives;
  std::optional<std::string> prefix_archive;
  std::optional<std::string> prefix_ops;
  std::vector<std::string> reg_files;
  std::optional<uint64_t> size_bytes;
};

struct PluginRef {
  std::string id;
  std::optional<PluginPhase> phase;
  std::vector<std::string> after;
  std::vector<std::string> before;
  toml::table config;
};

struct ChunkRef {
  std::string id;
  uint64_t size_compressed = 0;
  uint64_t size_decompressed = 0;
  std::vector<std::string> files;
};

struct ArchiveEntry {
  ArchiveFormat format = ArchiveFormat::tar_zstd;
  std::optional<std::string> sha256;
  std::vector<ChunkRef> chunks;
};

struct ShortcutConfig {
  std::string name;
  std::string exe;
  std::optional<std::string> launch_options;
  std::optional<std::string> proton;
  std::string prefix = default_prefix_group();
  std::optional<std::string> icon;
  std::optional<std::string> start_dir;
};

// Shortcut key to shortcut, in the order of the file.
using ShortcutMap = std::vector<std::pair<std::string, ShortcutConfig>>;

struct ProtonDownloadConfig {
  std::string repo;
  std::string asset;
};

struct ProtonTableConfig {
  std::string version;
  std::optional<ProtonDownloadConfig> download;
};

struct GameConfig {
  uint32_t schema_version = 0;
  GameSection game;
  LaunchSection launch;
  SteamSection steam;
  ReleaseSection release;
  std::vector<Component> components;
  std::vector<PluginRef> plugins;
  MediaSection media;
  std::map<std::string, ArchiveEntry> archives;
  PagesSection pages;
  toml::table custom;
  std::optional<ProtonTableConfig> proton;
  ShortcutMap shortcuts;

  // Reads a whole UTF-8 file, then as from_str.
  static ConfigResult<GameConfig> from_file(const std::filesystem::path& path);
  // Reads, converts the single-shortcut layout, validates; no partial value on failure.
  static ConfigResult<GameConfig> from_str(std::string_view text);

  // Without declared shortcuts and with a [game] exe, adds the shortcut "main" (and logs a warning).
  void resolve_shortcuts();
  ConfigResult<void> validate() const;

  // [proton] version, else a non-blank [game] runtime as written, else [game] proton.
  std::string_view effective_proton_version() const;
  // Runtime::parse of [proton] version, else of [game] runtime when present, else of [game] proton.
  std::optional<Runtime> effective_runtime() const;

  const ShortcutConfig* find_shortcut(std::string_view key) const;
};

}  // namespace qv_config::game
