#pragma once
// Where the Steam client keeps its data and which of its profiles receive our shortcuts.
// Everything reads the disk afresh; the home folder is a parameter so tests build fixture trees.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "qv_base/io_error.h"

namespace qv_core::steam {

// The three places a native or Flatpak client keeps its data, in the order they are tried.
std::vector<std::filesystem::path> steam_root_candidates(const std::filesystem::path& home);
// The first candidate under `home` that has a `userdata` entry (a file counts as well).
std::optional<std::filesystem::path> find_steam_root(const std::filesystem::path& home);
// Same, under the user's home folder; none without one.
std::optional<std::filesystem::path> find_steam_root();

// `<root>/userdata/<account>` for every non-zero numeric sub-folder, in byte order of the names.
qv_base::IoResult<std::vector<std::filesystem::path>> discover_user_profiles(const std::filesystem::path& root);
// The profile of the account that logged in last (loginusers.vdf), when its folder exists.
qv_base::IoResult<std::optional<std::filesystem::path>> resolve_active_profile(const std::filesystem::path& root);
// The active profile alone, else every profile.
qv_base::IoResult<std::vector<std::filesystem::path>> profiles_for_shortcuts(const std::filesystem::path& root);

// Unsigned decimal: one optional leading '+', digits only, no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view s);

// Whether the Steam client runs (or is the gamescope session itself). Never fails.
bool is_running();

}  // namespace qv_core::steam
