#pragma once
// Desktop shell links for a game that Steam does not register: one `.lnk` per shortcut.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv_config/game.h"

namespace qv_core::install {

// The link arguments of a shortcut's launch options: what follows "%command%" (the whole
// options without it), trimmed; the environment part of a Steam launch line never reaches a link.
std::string shortcut_args(const std::optional<std::string>& launch_options);

// The link file name for a display name: '/', ':' and '\' become '-'.
std::string link_file_name(const std::string& display_name);

// What the links are made from; the fields of the game facts this step reads.
struct DesktopGame {
  std::string name;
  std::string exe;
  std::string subpath;
  const qv_config::game::ShortcutMap* shortcuts = nullptr;
};

// Writes the links into `desktop` (none: the host has no desktop folder); never fails: every problem is appended to
// `warnings`.
void place_desktop_links(const std::optional<std::filesystem::path>& desktop, const DesktopGame& game,
                         const std::filesystem::path& install_dir, std::vector<std::string>& warnings);

}  // namespace qv_core::install
