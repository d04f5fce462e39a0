#pragma once
// Real packages for the engine's tests, made with the package builder's chunking: a head file
// and one module folder per module (module.toml, manifest.toml, chunks/<id>.zst).
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "qv_core/install/types.h"
#include "qv_selfextract/pack.h"

namespace engine_fx {

struct ModuleSource {
  std::string id;              // "game.name"; also the module folder's name
  std::filesystem::path tree;  // the files to pack
};

// Small limits so that one package holds tar bundles, raw files and split (batch) files.
qv_selfextract::pack::SmartChunkOptions small_chunks();

// Writes `<dir>/<game>.run` and the module folders beside it; returns the head's path. Map paths
// begin with the module folder unless `module_prefix` is off (paths relative to the module).
std::filesystem::path build_package(const std::filesystem::path& dir, const std::string& game,
                                    const std::vector<ModuleSource>& modules,
                                    const qv_selfextract::pack::SmartChunkOptions& options = small_chunks(),
                                    bool module_prefix = true);

// What installs `module` alone into `<dir>/game`, in English.
qv_core::install::InstallTarget one_module_target(const std::filesystem::path& dir, const std::string& module);

qv_core::install::GameInfo game_with_id(const std::string& id);

// Writes a file with the given permission bits (parents made).
void put(const std::filesystem::path& p, const std::string& data, unsigned mode = 0644);

// Every regular file below `root` (relative path -> content and permission bits), leaving out
// the `.quorvex` folder.
struct FileFact {
  std::string data;
  unsigned mode = 0;
  bool operator==(const FileFact&) const = default;
};
void PrintTo(const FileFact& f, std::ostream* os);
std::map<std::string, FileFact> tree_of(const std::filesystem::path& root);

// Deterministic bytes that zstd does not shrink to nothing.
std::string noise(size_t n, unsigned seed);

}  // namespace engine_fx
