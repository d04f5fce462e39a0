#pragma once
// What an install put in its folder, `.quorvex/placed.toml`: the game and the paths of its files,
// relative to the folder. A later install of the same game may replace these where the package
// turns a file into a folder or a folder into a file; anything else in the way is the user's.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "qv_base/io_error.h"
#include "qv_core/install/phase_context.h"

namespace qv_core::install {

struct PlacedFiles {
  std::string game_id;
  std::set<std::string> files;  // relative, '/'-separated
};

// `<install_dir>/.quorvex/placed.toml`.
std::filesystem::path placed_record_path(const std::filesystem::path& install_dir);

// The record of the folder, or an empty one (no file, unreadable, too large, not a file).
PlacedFiles read_placed(const std::filesystem::path& install_dir);
qv_base::IoResult<void> write_placed(const std::filesystem::path& install_dir, const PlacedFiles& placed);

// Where the target's chosen modules put each file of the map, relative to the install folder.
std::set<std::string> files_of_target(const PhaseContext& ctx);
std::set<std::string> files_of_target(const qv_source::UnpackSource& source, const InstallTarget& target);

// The record this install may build on, whose files placement may replace: the folder's when it
// is this game's (or, for a fix, its game's), else an empty one.
PlacedFiles earlier_placed(const PhaseContext& ctx);

// Before placement moves anything: `earlier` (from earlier_placed) with every file this install
// places, so that a later run may replace what a stopped or failed one left. A record that cannot
// be written fails the install before anything is moved.
CoreResult record_placing(const PhaseContext& ctx, PlacedFiles earlier);

// After a successful install: this install's files, with those of earlier installs of the game
// that are still in place, each only while a file stands there. A record not written whole fails
// the install.
// `placed_before`: the record as run_post_unpack found it, read again when not given.
CoreResult record_placed(const PhaseContext& ctx, const PlacedFiles* placed_before = nullptr);

// Once the modules this run unpacked are placed: every file the map gives them is a regular file
// at its place, of the size the map records for it where it records one. Anything else is a
// damaged package, named by the file.
CoreResult check_placed(const PhaseContext& ctx);

}  // namespace qv_core::install
