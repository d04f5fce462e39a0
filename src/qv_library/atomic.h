#pragma once
// Replaces a whole file so that a reader sees the old content or the new one, never a part.
#include <filesystem>
#include <string_view>

#include "qv_base/io_error.h"

namespace qv_library::atomic {

// Writes `.<name>.tmp.<pid>` beside `path`, syncs it and renames it over `path` (keeping the
// mode of the file it replaces; a link at `path` is replaced, never written through).
// The folder must exist. On failure the temporary file is removed and the first error returned.
qv_base::IoResult<void> write_atomic(const std::filesystem::path& path, std::string_view contents);

}  // namespace qv_library::atomic
