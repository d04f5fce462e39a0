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

// A folder whose sidecar names a game recorded at another folder (a copied game folder).
struct Copy {
  std::string game;
  std::filesystem::path recorded;  // where the game is recorded
  std::filesystem::path left_out;  // the folder not recorded
};

struct Remade {
  std::filesystem::path kept_as;                 // where the damaged file went
  std::vector<std::string> games;                // ids recorded again from their folders
  std::vector<std::filesystem::path> not_found;  // folders the old file named whose records did not read
  std::vector<Copy> copies;                      // folders left out: their game is recorded elsewhere
};

// Makes the library anew from the sidecars of the folders the damaged file at `db_path` still
// names and of `also`, as a new file beside it, then keeps the damaged file (a folder too) as
// `<name>.damaged-<UTC date>-<time>[-n]`, with its journals, and renames the new file into place.
// Nothing of the old file is deleted or written, and a stop at any moment leaves the old file in
// place or the whole new one. A game is recorded at the folder of `also` that holds it, else at the
// folder the damaged file named for it while that still holds it, else at the first folder found.
LibraryResult<Remade> remake(const std::filesystem::path& db_path, const std::vector<std::filesystem::path>& also,
                             int64_t now);

}  // namespace qv_library::sync
