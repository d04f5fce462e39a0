#pragma once
// The game recipe carried in the package, and the shortcuts the modules derive from it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_config/game.h"
#include "qv_config/module.h"
#include "qv_core/install/types.h"
#include "qv_source/module_discovery.h"
#include "qv_source/unpack_source.h"

namespace qv_installer {

// Pulls `.meta/game.toml` out of its chunk. With `persist`, also plants the recipe, the plugins
// and a fresh resume ledger in the install folder. None when there is no usable recipe.
// With `active`, only the recipe of those modules counts (in their order).
std::optional<qv_config::game::GameConfig> extract_game_config(
    const qv_source::UnpackSource& package, const std::filesystem::path& installdir, bool persist,
    const std::vector<qv_source::DiscoveredModule>* active = nullptr);
// The same, except that a recipe chunk found damaged (invalid data: a digest that does not
// match, a chunk that inflates past its record) is that error rather than no recipe.
qv_base::IoResult<std::optional<qv_config::game::GameConfig>> read_game_config(
    const qv_source::UnpackSource& package, const std::filesystem::path& installdir, bool persist,
    const std::vector<qv_source::DiscoveredModule>* active = nullptr);

// A module whose own recipe names another game than the package's.
struct ForeignRecipe {
  std::string module;
  std::string game;
};
// The active modules that carry a recipe of another game than `game` (none for an empty `game`).
std::vector<ForeignRecipe> recipes_of_another_game(const qv_source::UnpackSource& package,
                                                   const std::vector<qv_source::DiscoveredModule>& active,
                                                   const std::string& game);

// The recipe's and the plugins' folders of a game folder, `.meta` and `.plugins`: a link there
// that leads out of the game folder is an I/O error naming it (nothing is written through it).
qv_base::IoResult<void> check_recipe_folders(const std::filesystem::path& installdir);

// Module id -> install sub-path (its local id) for modules with a non-merging [shortcut].
std::map<std::string, std::string> collect_module_install_subpaths(
    const std::vector<qv_source::DiscoveredModule>& mods);
// Where `modules` put their files in `installdir`: their ids, operations, carried runtimes and
// sub-folders, the rest of the target left as it is by default.
qv_core::install::InstallTarget placing_target(const std::vector<qv_source::DiscoveredModule>& modules,
                                               const std::filesystem::path& installdir);
// The prefix key of a module: its [shortcut] prefix when not blank, else "default".
std::string prefix_key(const qv_config::module::ModuleConfig& m);
// The recipe-style shortcut a module's [shortcut] section stands for.
qv_config::game::ShortcutConfig module_shortcut(const qv_config::module::ModuleConfig& m, const std::string& prefix);

// The shortcut id the engine will give a module's shortcut installed into `installdir` with
// the recipe's sub-path: computed from the same executable text the engine registers.
uint32_t predicted_appid(const std::filesystem::path& installdir, const std::string& subpath,
                         const qv_config::module::ModuleConfig& m);

}  // namespace qv_installer
