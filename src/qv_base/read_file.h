#pragma once
// Reading a whole file. Every whole-file read goes through here: it reads the descriptor, so a
// folder or a device in place of the file is an error value like any other, never an exception.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "qv_base/io_error.h"

namespace qv_base {

inline constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();

// The file's bytes. A file that is not there is not_found; a folder is is_directory; a file of
// more than `limit` bytes is invalid_data "file is larger than {limit} bytes".
IoResult<std::string> read_file(const std::filesystem::path& path, std::size_t limit = kNoSizeLimit);
// The same, as UTF-8 text: other bytes are invalid_data "stream did not contain valid UTF-8".
IoResult<std::string> read_text_file(const std::filesystem::path& path, std::size_t limit = kNoSizeLimit);

}  // namespace qv_base
