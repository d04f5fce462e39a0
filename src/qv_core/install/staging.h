#pragma once
// The folders the unpack writes modules into before placement lifts them into place:
// `<install dir>/<module id>`, for each module to unpack whose map paths begin with its id.
// Such a path is this install's only when the folder's resume ledger names it as its staging;
// whatever else stands there is the user's, another package's or another game's, and stays.
#include <filesystem>
#include <set>
#include <string>

#include "qv_core/error.h"
#include "qv_core/install/types.h"
#include "qv_selfextract/header.h"
#include "qv_source/unpack_source.h"

namespace qv_core::install {

// The chosen module ids that stage in `<install dir>/<id>`: those this install unpacks, and with
// `installed` those it counts as installed too.
std::set<std::string> staging_folders(const qv_selfextract::header::ArchiveMap& map, const InstallTarget& target,
                                      bool installed = false);

// Before anything is written: a map path (of the file table or a chunk's list) that reaches the
// installer's records folder makes the package damaged, named by the path.
// The same for the targets of the package's operations in the install folder.
CoreResult check_map_paths(const qv_selfextract::header::ArchiveMap& map,
                           const std::vector<qv_config::module::Operation>& operations = {});

// Before placement moves anything: a link among the paths the map gives the `staged` modules
// (and the shortened names of their long ones), judged where placement puts it, that leads out
// of the game folder or into its records makes the package damaged, named by the link: inside
// the staging folder it may stay inside, and leave once lifted.
CoreResult check_staged_links(const qv_selfextract::header::ArchiveMap& map, const InstallTarget& target,
                              const std::set<std::string>& staged);

// Before anything is written: fails with an I/O error naming the path when a staging folder
// holds anything this install may not take (no ledger of the game names it, a file or a link
// there, another game's install inside), or when the game's own files are placed where a
// staging folder is. Changes nothing.
CoreResult check_staging(const qv_source::UnpackSource& source, const std::string& game_id,
                         const InstallTarget& target);

// `check_staging`, then empties the staging folders that a cut-short install of another package
// of the game left (its ledger names them), of the installed modules too; those of this
// package's own ledger are carried on.
CoreResult clear_stale_staging(const qv_source::UnpackSource& source, const std::string& game_id,
                               const InstallTarget& target);

// Starting afresh over an unfinished install: the staging folders its ledger names go (links
// and folders holding an install excepted), then the ledger itself.
void discard_unfinished_install(const std::filesystem::path& install_dir);

}  // namespace qv_core::install
