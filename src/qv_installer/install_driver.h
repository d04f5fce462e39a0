#pragma once
// The one place an install is prepared and run: lock, update detection, Steam and disk checks,
// recipe, shortcuts, plugins, the engine with its progress thread, and the result.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_config/game.h"
#include "qv_installer/app_error.h"
#include "qv_installer/cli.h"
#include "qv_installer/cli_output.h"
#include "qv_installer/install_front.h"
#include "qv_installer/package_helpers.h"
#include "qv_library/sidecar.h"
#include "qv_source/modular_run.h"

namespace qv_installer {

std::expected<void, AppError> run_install(qv_source::ModularRun& package,
                                          const std::vector<qv_source::DiscoveredModule>& modules,
                                          const std::filesystem::path& installdir, const std::string& launch_options,
                                          const Cli& cli, const cli_output::OutputMode& output,
                                          const InstallHooks& hooks);

using Sidecar = qv_library::LibraryResult<qv_library::sidecar::SidecarManifest>;

// The game id an install of this package records: the recipe's, else one made from the name the
// archive suggests.
std::string own_game_id(const std::optional<qv_config::game::GameConfig>& recipe,
                        const qv_selfextract::header::ArchiveMap& map);
// The game whose install, finished (its sidecar) or not (its resume ledger), holds `folder` or a
// folder around it, or is one of its folders, as "Name (id)" (the id alone without a name), when it is not the game
// `own_id`: such a folder is neither updated nor emptied for this package, and nothing goes
// inside it. A fix package installs into its game's folder by design and so meets no other game.
std::optional<std::string> another_game(const std::filesystem::path& folder, bool fix, std::string_view own_id);
// The same, with whether that game's install there finished (its sidecar) or was cut short (only
// its ledger names it, by id).
struct OtherGame {
  std::string shown;
  std::string id;
  bool finished = true;
};
std::optional<OtherGame> other_game_at(const std::filesystem::path& folder, bool fix, std::string_view own_id);

// Modules whose recorded chunks (or, without a record, files) show they are unchanged.
std::vector<std::string> unchanged_modules(const qv_source::ModularRun& package,
                                           const std::vector<qv_source::DiscoveredModule>& modules,
                                           const std::filesystem::path& installdir, const Sidecar& sidecar,
                                           const ChunkGroups& groups);

}  // namespace qv_installer
