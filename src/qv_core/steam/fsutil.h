#pragma once
// Small file helpers shared by the Steam modules. Every write into the user's Steam folders goes
// through here, onto the one module for folders the program does not own.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "qv_base/io_error.h"

namespace qv_core::steam::detail {

// The folder that owns a file in the Steam folders: the user's home when the file lies in it (a
// link there may name a file of the user's dotfiles), else the Steam folder it lies in (the
// nearest folder above it that holds userdata/), else the file's own folder.
std::filesystem::path owner_of(const std::filesystem::path& target);

// The whole of `bytes` as the file at `target`: written beside it and renamed over it, keeping the
// mode of the file it replaces. A link at `target` has the file it names replaced, when that lies
// inside the owner; else it is refused. A new file gets `new_mode`. With `link_replaced` a link at
// `target` is itself replaced, never followed (a file of this program's own, like a backup).
qv_base::IoResult<void> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                     mode_t new_mode = 0644, bool link_replaced = false);
// The regular file `from`, which must lie inside `inside` (the game folder), copied over `to` the
// same way; a link at `to` is replaced by the copy, never written through.
qv_base::IoResult<void> copy_over(const std::filesystem::path& from, const std::filesystem::path& to,
                                  const std::filesystem::path& inside);
// `folder` and its missing parents, never through a link out of its owner.
qv_base::IoResult<void> make_folders(const std::filesystem::path& folder);
// Lower-cased extension of a file name (text after the last dot that is not the first byte),
// "png" when there is none or it is not valid text.
std::string extension_or_png(const std::filesystem::path& p);

}  // namespace qv_core::steam::detail
