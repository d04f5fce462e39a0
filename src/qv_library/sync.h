#pragma once
// Folds a game folder's sidecar manifest into the library database (adds and updates, never removes).
#include <filesystem>
#include <string>

#include "qv_library/db.h"

namespace qv_library::sync {

// Returns the manifest's game id.
LibraryResult<std::string> reconcile(db::GameLibrary& lib, const std::filesystem::path& install_dir);

}  // namespace qv_library::sync
