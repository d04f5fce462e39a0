#pragma once
// The SidecarWrite phase: the sidecar manifest in the game folder and the library database.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "qv_core/install/phase_context.h"
#include "qv_library/sidecar.h"

namespace qv_core::install {

// After its stage event. A sidecar that cannot be written ends the install
// (CoreError::Other "sidecar write failed: {error}"); library failures are warnings.
CoreResult run_sidecar_write(PhaseContext& ctx);

// The folder the records are kept in, `<install dir>/.quorvex`: absent, or a folder that is
// inside the game folder. A file there, or a link leading out of the game folder, is an I/O
// error naming the path; looked at before anything is written and again before the sidecar.
CoreResult check_records_folder(const std::filesystem::path& install_dir);

// The executable to record: the game's own when it exists under the game folder, else the first
// shortcut's that does, else the game's all the same (relative to the game's sub-path).
std::string sidecar_exe(const GameInfo& game, const std::filesystem::path& install_dir);

// The manifest of a full install made at `installed_at`.
qv_library::sidecar::SidecarManifest build_manifest(const GameInfo& game, const InstallTarget& target,
                                                    const std::vector<ShortcutInfo>& shortcuts, int64_t installed_at);

// Opens the library and writes the game row, its components and the settings; stops at the
// first failure with its text ("open failed: ...", "game upsert failed: ...", ...).
std::expected<void, std::string> write_library(const std::filesystem::path& db, const GameInfo& game,
                                               const InstallTarget& target,
                                               const std::map<std::string, std::string>& settings,
                                               int64_t installed_at);

}  // namespace qv_core::install
