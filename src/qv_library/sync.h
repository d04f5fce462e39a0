#pragma once
// Folds a game folder's sidecar manifest into the library database (adds and updates, never removes).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qv_library/db.h"

namespace qv_library::sync {

// Returns the manifest's game id.
LibraryResult<std::string> reconcile(db::GameLibrary& lib, const std::filesystem::path& install_dir);

struct Remade {
  std::filesystem::path kept_as;                 // where the damaged file went
  std::vector<std::string> games;                // ids recorded again from their folders
  std::vector<std::filesystem::path> not_found;  // folders the old file named whose records did not read
};

// Moves a damaged library file aside to `<name>.damaged-<UTC date>-<time>` (with its journal files)
// and makes the library anew from the sidecars of the folders the old file still names and of `also`.
// Nothing of the old file is deleted.
LibraryResult<Remade> remake(const std::filesystem::path& db_path, const std::vector<std::filesystem::path>& also,
                             int64_t now);

}  // namespace qv_library::sync
