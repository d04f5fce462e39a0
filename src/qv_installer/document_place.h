#pragma once
// Where a file the command line asks the document for may not be: a place whose file the
// installer keeps (its data folder, a game's records and files) or the install is about to write.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv_core/install/types.h"
#include "qv_source/unpack_source.h"

namespace qv_installer::document_place {

// The path as it stands: the real path of its nearest folder that exists, with the rest of it
// joined lexically. Its last part is not followed: the document replaces a link there.
std::filesystem::path real_place(const std::filesystem::path& path);

// Why a document at `doc` is refused before the run removes or writes anything, or none: an
// existing folder, a file of the per-user data folder, a file a game folder's records name as
// placed by its install (its recipe too).
std::optional<std::string> refused_at_start(const std::filesystem::path& doc);

// Why a document at `doc` is refused once the install is known, or none: a file the chosen
// modules place in the install folder, the recipe planted there, an operation's output, or a
// folder the install makes (the game folder, its records, a folder of those files).
std::optional<std::string> refused_by_install(const std::filesystem::path& doc, const qv_source::UnpackSource& source,
                                              const qv_core::install::InstallTarget& target);

}  // namespace qv_installer::document_place
