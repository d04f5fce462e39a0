#pragma once
// What the wizard knows of the package before it opens: the default modules and their sizes,
// the dependency installers, the resume key, and the content carried in the head. Kept in cells
// of the thread that runs the start-up (the UI thread); other threads see them empty.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_selfextract/modular.h"
#include "qv_source/module_discovery.h"

namespace qv_installer::summary {

struct ModuleSummary {
  std::string id;
  std::string name;
  std::string kind;
  uint64_t bytes = 0;
};

struct PackageSummary {
  std::vector<ModuleSummary> modules;
  std::vector<qv_source::DiscoveredModule> discovered;
  std::string game_id;
  // The recipe's game name (none without a recipe) and the game id an install records.
  std::optional<std::string> recipe_name;
  std::string installed_game_id;
  std::string package_digest;
  std::vector<std::string> depots;
  std::optional<std::filesystem::path> folder;
  uint64_t bytes_to_write = 0;
  uint64_t packed_bytes = 0;
  std::map<std::string, uint64_t> sizes;

  // Fills this thread's summary cell from the package at `path` (empty on any failure).
  static void read(const std::filesystem::path& path);
};

uint64_t module_bytes(const std::filesystem::path& folder, const std::string& manifest);
std::vector<std::string> module_paths(const std::filesystem::path& folder, const std::string& manifest);
// The dependency installer a map path names: "_CommonRedist/<name>/installscript.vdf".
std::optional<std::string> depot_name(std::string path);

uint64_t needed_bytes(uint64_t fallback);
bool needs_rights();
std::vector<std::string> depots();
std::shared_ptr<const PackageSummary> current();
// Why the package given could not be opened, with the machine code a headless install reports.
struct OpenFailure {
  std::string message;
  std::string code;
};
std::optional<OpenFailure> open_failure();
std::optional<std::string> build_runtime();
void set_build_runtime(std::optional<std::string> runtime);

}  // namespace qv_installer::summary

namespace qv_installer::content {

// Fills this thread's cell with the head metadata of the package (none without a path).
void publish(const std::optional<std::filesystem::path>& path);
std::optional<std::string> game_name();
std::optional<std::string> game_version();
std::optional<std::string> runtime();
std::optional<std::vector<std::string>> page_order();
std::vector<qv_selfextract::modular::AskedSetting> asked_settings();
std::optional<std::string> text(const std::string& key);
std::vector<std::string> tips(const std::string& lang);
std::vector<std::string> scripts(const std::string& name);

}  // namespace qv_installer::content
