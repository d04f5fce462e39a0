#pragma once
// Registry files: rewriting the drive paths a .reg file was made with for the real install
// folder, and importing it with the system's `reg` (elevated once when access is refused).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/process.h"
#include "qv_core/error.h"
#include "qv_core/text.h"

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

struct RegImportReport {
  std::string output;  // the import's messages, empty after a success
  std::size_t rewritten = 0;
  std::int32_t code = 0;  // 0 success, 1223 elevation refused
  qv_core::text::Encoding encoding = qv_core::text::Encoding::Utf8;
};

// Rewrites the file's paths for `install_dir`, writes the result to a temporary "qv-reg-*.reg"
// in the file's own encoding and imports it with `reg import`, asking for rights once when the
// registry refuses. An error only when the file cannot be read or a program cannot be started.
std::expected<RegImportReport, CoreError> import_reg_file_windows(
    const std::filesystem::path& reg_file, const std::filesystem::path& install_dir, const std::filesystem::path& exe,
    std::string_view game_name, qv_base::CommandRunner& runner = qv_base::system_runner());

// The same through a Proton build's regedit into a Wine prefix.
std::expected<RegImportReport, CoreError> import_reg_file(const std::filesystem::path& runtime,
                                                          const std::filesystem::path& compat_data,
                                                          const std::filesystem::path& steam_root,
                                                          const std::filesystem::path& reg_file,
                                                          const std::filesystem::path& install_dir,
                                                          const std::filesystem::path& exe, std::string_view game_name,
                                                          qv_base::CommandRunner& runner = qv_base::system_runner());

}  // namespace qv_core::regedit
