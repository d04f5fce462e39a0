#pragma once
// Registry files: rewriting the drive paths a .reg file was made with for the real install
// folder, and importing it with the system's `reg` (elevated once when access is refused).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv_core::regedit {

struct DrivePath {
  std::string drive;  // "C:" or empty
  std::vector<std::string> components;
  bool operator==(const DrivePath&) const = default;
};

struct Rewritten {
  std::string text;
  std::size_t count = 0;
};

// ASCII letters and digits only, lower-cased.
std::string canon(std::string_view text);
DrivePath split_drive(std::string_view path);
std::string join_drive(std::string_view drive, const std::vector<std::string>& components);
// A host path as a Wine prefix sees it: "Z:\..." for absolute paths.
std::string to_windows_path(const std::filesystem::path& path);

// Rewrites the drive-letter paths of a registry file's text that point into the game's old
// folder. `install_win` and `exe_win` are the Windows forms of the install folder and of the
// executable's full path; `exe` is the executable relative to the install folder.
Rewritten rewrite_paths_in_text(std::string_view text, std::string_view install_win, std::string_view exe_win,
                                std::string_view exe, std::string_view game_name);

// The messages of `reg`: ASCII as is, a byte-order mark's encoding, else IBM866; trimmed.
std::string decode_output(std::string_view bytes);

}  // namespace qv_core::regedit
