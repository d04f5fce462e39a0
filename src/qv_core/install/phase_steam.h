#pragma once
// The Steam work of an install: resolving the shortcuts and their shared prefixes, registering
// them in the user's Steam profiles (live through the client's debugger when it answers, else
// in the files), with artwork, collection and compatibility tool; and starting the client at
// the end.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv_config/game.h"
#include "qv_core/install/phase_context.h"
#include "qv_core/steam/cef.h"
#include "qv_core/steam/grid.h"
#include "qv_core/steam/process.h"
#include "qv_core/steam/vdf_binary.h"

namespace qv_core::install {

// Shortcuts that share one compatibility prefix: the first is the owner.
struct PrefixGroup {
  std::string prefix;
  std::string runtime;  // the entries' own proton value, else the game's runtime, as written
  std::string owner;
  std::vector<std::string> members;  // owner first, table order
  bool operator==(const PrefixGroup&) const = default;
};

// Groups by (prefix name, runtime), in the order each group first occurs.
std::vector<PrefixGroup> group_shortcuts_by_prefix(const qv_config::game::ShortcutMap& table,
                                                   std::string_view default_runtime);
// One record per entry, with ids and members' launch options pointed at the owner's prefix.
std::vector<ShortcutInfo> resolve_shortcut_infos(const qv_config::game::ShortcutMap& table,
                                                 const std::vector<PrefixGroup>& groups,
                                                 const std::filesystem::path& install_dir,
                                                 const std::filesystem::path& steam_root, std::string_view subpath);
// Replaces every STEAM_COMPAT_DATA_PATH assignment with one for `compat_folder`, in front.
std::string rewrite_prefix_path(std::string_view launch_options, std::string_view compat_folder);
// The start folder of an entry: "/" trimmed from both ends, "." as empty.
std::string shortcut_working_dir(const qv_config::game::ShortcutConfig& entry);

// install folder / sub-path / relative, skipping empty parts; the sub-path's leading and
// trailing '/' are dropped, so it never leaves the install folder.
std::filesystem::path game_path(const std::filesystem::path& install_dir, std::string_view subpath,
                                std::string_view relative);

// Which entries of a shortcut table are this game's: those whose app id it registered (the
// sidecar's ids that a profile's entry with an executable in the install folder bears out) or
// whose executable lies in its install folder.
struct ShortcutOwnership {
  const std::set<std::uint32_t>& registered;
  std::filesystem::path folder;
  bool owns(const steam::vdf_binary::VdfMap& entry) const;
};

// Those of `ids` that some profile's shortcuts.vdf gives an entry whose executable lies in `install_dir`.
std::set<std::uint32_t> ids_with_entry_in(const std::set<std::uint32_t>& ids,
                                          const std::vector<std::filesystem::path>& profiles,
                                          const std::filesystem::path& install_dir);

// Writes one shortcut in a profile's shortcuts.vdf, after copying its artwork into the profile.
// An entry of this game with the same id or name is replaced in place; anything else stays. A
// file that cannot be read is left as it is.
CoreResult write_shortcut_entry(const std::filesystem::path& profile, const ShortcutInfo& info,
                                const steam::grid::Artwork& art, const std::filesystem::path& install_dir,
                                std::string_view subpath, std::string_view collection,
                                const std::set<std::uint32_t>& registered = {});
// Takes the entries with these app ids whose executable lies in `install_dir` out of a profile's
// shortcuts.vdf; returns how many. An entry of that id elsewhere is another program's and stays.
qv_base::IoResult<size_t> remove_shortcut_entries(const std::filesystem::path& profile,
                                                  const std::set<std::uint32_t>& appids,
                                                  const std::filesystem::path& install_dir);

// What the phase takes from the process: QV_SKIP_CEF, the session variables, the debugger's address.
struct SteamPhaseOptions {
  bool skip_cef = false;
  steam::process::SessionEnv session;
  steam::cef::Endpoint endpoint;
  static SteamPhaseOptions from_process();
};

// The SteamIntegration phase after its stage event. The engine calls it only when the target
// has a Steam root and asks for Steam integration (otherwise it runs the Windows branch).
// Fills ctx.sidecar_shortcuts and ctx.appids; every failure is a warning.
CoreResult run_steam_integration(PhaseContext& ctx);
CoreResult run_steam_integration(PhaseContext& ctx, const SteamPhaseOptions& options);

// An update whose prefix owner has another id than the earlier version's (a renamed shortcut):
// the earlier owner's prefix, with the saves in it, moves to the new id when that has none yet.
// Only an earlier id that a profile's shortcut into this install folder still bears is taken.
void carry_prefix_over(PhaseContext& ctx);

// Step after the last plugin phase: when `start_steam` is set and the Steam phase produced at
// least one app id, start the client; a failure is a warning (no event).
void run_start_steam(PhaseContext& ctx, bool start_steam);

}  // namespace qv_core::install
