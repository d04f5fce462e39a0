#pragma once
// After the unpack: placing the module folders (carried runtimes, shared folders, merging),
// the package operations of the install folder and of the prefix, and the registry import.
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "qv_base/paths.h"
#include "qv_core/install/phase_context.h"

namespace qv_core::install {

struct PlacedFiles;

// What placement may replace: what an earlier install of the game placed (paths relative to the
// install folder), as long as this run has put nothing of its own there.
class Replaceable {
 public:
  Replaceable() = default;
  explicit Replaceable(std::set<std::string> earlier) : earlier_(std::move(earlier)) {}
  // `path` is the earlier install's and not this run's.
  bool earlier(const std::filesystem::path& path, const std::filesystem::path& root) const;
  // The same for everything at `target`: a file or link, or every one below a folder.
  bool all_earlier(const std::filesystem::path& target, const std::filesystem::path& root) const;
  void placed(const std::filesystem::path& path, const std::filesystem::path& root);

 private:
  std::set<std::string> earlier_;
  std::set<std::string> placed_;
};

// Moves the content of `source` into `dest`. With `overwrite` a file replaces the one in
// `dest`; without it the one in `dest` is kept unless it is replaceable; a link in `dest` is
// replaced, never written through. Where the package puts a folder at a file or a file at a
// folder, the thing in the way is replaced only when all of it is replaceable; otherwise, or
// when `dest` leads out of `root`, the merge fails naming the path and leaves it as it is.
// `cancel` is looked at before every entry: once it is set the merge ends as cancelled, what it
// moved standing at its place and the rest still in `source`.
CoreResult merge_into(const std::filesystem::path& source, const std::filesystem::path& dest, bool overwrite,
                      const std::filesystem::path& root, Replaceable* replaceable = nullptr,
                      const CancelFlag& cancel = nullptr);

// Where placement puts the file of a map path ("<module>/<path in module>"): the module's
// sub-folder, or the install folder itself for the shared folders and modules without one.
// None for a carried runtime's files, which leave the install folder, and for paths that
// would leave it. A loop over many paths passes one `join` of the install folder.
std::optional<std::filesystem::path> placed_path(const InstallTarget& target, std::string_view map_path);
// That place relative to the install folder ('/'-separated), found by name only: none where the
// path is a carried runtime's or not a safe relative path. placed_path also refuses one that
// leaves the folder through a link.
std::optional<std::string> placed_relative(const InstallTarget& target, std::string_view map_path);
std::optional<std::filesystem::path> placed_path(const InstallTarget& target, std::string_view map_path,
                                                 qv_base::ConfinedJoin& join);

// One of the folders every module shares (".meta", ".media", ...), placed at the install folder
// itself whatever the module's sub-folder.
bool is_shared_folder(std::string_view name);

// Placement of every chosen module, the check that every file the map gives them is in place,
// and the operations whose root is "install". A conflict of the placement is found before its
// first move. `placed_before`, when given, receives the folder's record as placement found it.
// A stop is acted on between any two moves and any two operations: the run ends as cancelled
// with the ledger kept, so that a later run places the rest.
CoreResult run_post_unpack(PhaseContext& ctx, PlacedFiles* placed_before = nullptr);

// The PrefixSetup phase after its stage event: the operations whose root is "prefix".
CoreResult run_prefix_setup(PhaseContext& ctx);

// The registry files of the chosen modules (PostPrefixSetupPlugins, before its plugins).
// Never fails: every problem is a warning.
CoreResult run_registry_import(PhaseContext& ctx);

// Hands a carried runtime's module folder to the runtime installer; failures are warnings.
CoreResult install_carried_runtime(PhaseContext& ctx, const std::filesystem::path& module_dir);

// The package operations of one root. For "prefix" the root is the prefix's drive_c: on Linux
// the game's compatibility prefix `prefix_folder`/pfx/drive_c, never a folder of the host.
CoreResult run_operations(PhaseContext& ctx, qv_config::module::OperationRoot root,
                          const std::optional<std::filesystem::path>& prefix_folder, std::size_t* changed = nullptr);

// The compatibility-data folder of the shortcut that owns the game's (first) prefix: the
// target's resolved shortcuts, else the recipe's shortcuts resolved as the Steam phase does.
std::optional<std::filesystem::path> owner_prefix_folder(const GameInfo& game, const InstallTarget& target);

// Imports the chosen modules' registry files; every problem is a warning.
void windows_registry(PhaseContext& ctx);

}  // namespace qv_core::install
