#pragma once
// Small file helpers shared by the Steam modules.
#include <filesystem>
#include <string>
#include <string_view>

#include "qv_base/io_error.h"

namespace qv_core::steam::detail {

// The whole of `bytes` as the file at `target` in the user's Steam folders: written beside it and
// renamed over it, keeping the mode of the file it replaces.
qv_base::IoResult<void> replace_file(const std::filesystem::path& target, std::string_view bytes);
// Copies a file over `to`, replacing it.
qv_base::IoResult<void> copy_over(const std::filesystem::path& from, const std::filesystem::path& to);
// Lower-cased extension of a file name (text after the last dot that is not the first byte),
// "png" when there is none or it is not valid text.
std::string extension_or_png(const std::filesystem::path& p);

}  // namespace qv_core::steam::detail
