#pragma once
// Small looks into a package before the engine runs. None of them reports an error: failures
// become empty or absent results.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_base/paths.h"
#include "qv_core/output/documents.h"
#include "qv_selfextract/header.h"
#include "qv_source/module_discovery.h"

namespace qv_installer {

using ChunkGroups = std::map<std::string, std::set<std::string>>;

// Archive paths: the file table's keys, or, without one, every chunk's `files` in chunk order.
void iter_files(const qv_selfextract::header::ArchiveMap& map, const std::function<void(const std::string&)>& visit);
// Adds the chunk to the group named by the path's first segment (dot groups skipped).
void module_chunks(ChunkGroups& groups, const std::string& path, const std::string& chunk);
ChunkGroups chunk_groups(const qv_selfextract::header::ArchiveMap& map);

// The install-folder-relative paths a module writes (recipe and media folders left out).
std::set<std::string> without_overridden(const std::map<std::string, std::string>& subpaths,
                                         const qv_selfextract::header::ArchiveMap& map, const std::string& module_id);

// A module folder's archive map (`manifest` empty: "manifest.toml"); none when unreadable or invalid.
std::optional<qv_selfextract::header::ArchiveMap> read_module_map(const std::filesystem::path& module_dir,
                                                                  const std::string& manifest = {});
// The archive maps of module folders joined into one, as the package's reader joins them; the
// maps that cannot be read are left out.
qv_selfextract::header::ArchiveMap joined_module_maps(const std::vector<qv_source::DiscoveredModule>& modules);
// (compressed bytes, installed bytes) of a module folder's archive map; (0, 0) when unreadable.
std::pair<uint64_t, uint64_t> module_sizes(const std::filesystem::path& module_dir, const std::string& manifest = {});
// (chunk count, compressed bytes) over module folders, skipping unreadable manifests.
std::pair<uint64_t, uint64_t> measure(const std::vector<std::filesystem::path>& module_dirs);
// The game name guessed from the first archive path that does not start with ".".
std::optional<std::string> find_game_name(const qv_selfextract::header::ArchiveMap& map);
// A game's display name as one folder name: separators and control characters become "-", a name
// longer than a folder name may be is cut at a character boundary; nothing usable gives "Unknown Game".
std::string game_folder_name(std::string_view name);
// The name the wizard shows for a package and both the wizard and the command line name its folder
// by: the head's game name when it is not blank (untrimmed), else the recipe's, else the package
// file's stem when it is valid text, else "Unknown Game". Packages are often all called the same
// (setup.run), so the file comes last.
std::string package_game_name(const std::optional<std::string>& head_name,
                              const std::optional<std::string>& recipe_name, const std::filesystem::path& pack);

std::optional<std::filesystem::path> find_first_file(const std::filesystem::path& dir);
std::optional<std::filesystem::path> find_first_dir(const std::filesystem::path& dir);

// Copies a tree into `to` inside `owner`, each file written beside and renamed into place;
// symbolic links in `from` are not followed or copied. Stops at the first failure.
qv_base::IoResult<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                                  const std::filesystem::path& owner);
// Removes everything inside a folder (links as links). Refuses "/", the home folder and a folder
// that is a link (what it leads to is not the folder the user was asked about).
void empty_the_folder(const std::filesystem::path& dir, const qv_base::UserEnv& env);
std::filesystem::path expand_tilde(const std::filesystem::path& p, const qv_base::UserEnv& env);
std::filesystem::path expand_tilde(const std::filesystem::path& p);

void plan_shortcuts(std::vector<qv_core::output::PlanShortcut>& list, const std::string& name, const std::string& exe);

// The "head" progress line printed while --fetch-head downloads (only with --events).
void print_head_download_progress(bool events, uint64_t done, uint64_t total, const std::string& text);

}  // namespace qv_installer
