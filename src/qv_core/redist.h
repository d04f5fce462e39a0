#pragma once
// Redistributable installers shipped beside a Windows game: `_CommonRedist/<name>/installscript.vdf`
// (text KeyValues) describes what to run and how to tell it is already installed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_base/process.h"

namespace qv_core::depot {

struct Step {
  std::string name;
  std::string has_run_key;
  std::string process;
  std::string command;
  // The program to run, under `base`. The package's path is confined to `base`: an absolute
  // path, a drive, ".." or a link leading out of it is refused.
  qv_base::IoResult<std::filesystem::path> program_path(const std::filesystem::path& base) const;
  // The path text after "%INSTALLDIR%/" with '\' turned into '/' (the whole text without the marker).
  std::string remainder() const;
};

struct Depot {
  std::string title;
  std::string name;
  std::vector<Step> steps;
};

std::optional<Depot> from_text(std::string_view text, const std::string& label);
std::optional<Depot> read(const std::filesystem::path& folder, const std::string& label);
// Scripts one or two folder levels below `folder`, sorted by name; empty on any failure.
std::vector<Depot> in_store(const std::filesystem::path& folder);
std::vector<Depot> beside_game(const std::filesystem::path& game_dir);

enum class Installed { Yes, No, Unknown };
// `reg query <hasrunkey>`: present, absent, or no way to tell.
Installed installed(qv_base::CommandRunner& runner, const Step& step);

// Windows' "elevation required" start failure.
constexpr int kErrorElevationRequired = 740;

// Runs the step's program (through `cmd /C` for .bat and .cmd) with the step's arguments as
// separate argv entries; elevated through PowerShell when Windows demands it. The exit code,
// or an I/O error when it could not be started or was refused before starting.
qv_base::IoResult<int> install(qv_base::CommandRunner& runner, const Step& step, const std::filesystem::path& base);

// The whole step: finds the scripts below `<install_dir>/_CommonRedist`, keeps the requested ones
// ("all" for every one), skips those already installed and runs the rest. Never fails: every
// problem is appended to `warnings`. `note` (may be empty) receives the "installing" notes.
void install_requested(qv_base::CommandRunner& runner, const std::filesystem::path& install_dir,
                       const std::vector<std::string>& requested, std::vector<std::string>& warnings,
                       const std::function<void(std::string)>& note);

}  // namespace qv_core::depot
