#pragma once
// The folders the unpack writes modules into before placement lifts them into place:
// `<install dir>/<module id>`, for each module to unpack whose map paths begin with its id.
// Such a path is this install's only when the folder's resume ledger names it as its staging;
// whatever else stands there is the user's, another package's or another game's, and stays.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qv_core/error.h"
#include "qv_core/install/types.h"
#include "qv_core/resume.h"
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

// Before placement moves anything: a link among the map's paths (and the shortened names of its
// long ones), judged where it will finally stand (placement's place for one of the `staged`
// modules, its own for one written in place) with the package's other links where they will
// stand, that leads out of the game folder or into its records makes the package damaged, named
// by the link: inside the staging folder it may stay inside, and leave once lifted.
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

// What a run records of a staging folder it made, to know it again later: the folder's inode
// number (a device's number may change from one mount to the next). None for anything but a
// real folder.
std::optional<std::string> staging_identity(const std::filesystem::path& dir);

// The staging folders of `install_dir` that the run of `ledger` may remove as its own: of
// `modules` (module ids of the package at hand) by a plain name, named by the ledger, a real
// folder holding no install, and the very folder the run made (the identity it recorded) or an
// empty one. Whatever else the ledger names is the user's: logged, and left.
std::vector<std::filesystem::path> own_staging(const std::filesystem::path& install_dir, const resume::Ledger& ledger,
                                               const std::vector<std::string>& modules);

// Once an install ended whole, before its ledger goes: the staging its earlier runs made for
// modules of the package this run left out (own_staging) is removed, as nothing else knows it for
// the install's. `package_modules`: every module of the package. Returns what could not be
// removed ("path: why"), which no record names once the ledger goes.
std::vector<std::string> remove_left_out_staging(const InstallTarget& target, const std::string& game_id,
                                                 const std::string& package,
                                                 const std::vector<std::string>& package_modules);

// Makes the staging folders `folders` of this install that are not there yet, and records in
// `ledger` the identity of each staging folder it unpacks into. True when the record changed.
qv_base::IoResult<bool> make_staging(resume::Ledger& ledger, const std::filesystem::path& install_dir,
                                     const std::set<std::string>& folders);

// Starting afresh over an unfinished install of the package whose archive map is `map`, into
// `target` with every module of the package chosen: the staging folders its ledger names that
// are its own (own_staging) go, then what its runs placed or its operations wrote where its
// ledger records that nothing stood before (remove_written), then the ledger itself. The folder
// itself stays.
void discard_unfinished_install(const InstallTarget& target, const qv_selfextract::header::ArchiveMap& map);

}  // namespace qv_core::install
