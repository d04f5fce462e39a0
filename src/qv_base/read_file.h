#pragma once
// Reading a whole file. Every whole-file read goes through here: it reads the descriptor, so a
// folder or a device in place of the file is an error value like any other, never an exception.
// Only a regular file is read: a FIFO waits for a writer and a device never ends.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "qv_base/fd.h"
#include "qv_base/io_error.h"

namespace qv_base {

inline constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();
// A configuration file or a record of an install is read whole; one larger than this is refused
// as damaged, never loaded.
inline constexpr std::size_t kRecordFileLimit = std::size_t{64} << 20;

// `path` opened for reading where a regular file is expected. A folder is is_directory; a FIFO,
// device or socket is invalid_data "not a regular file (a FIFO)", refused without waiting on it.
IoResult<UniqueFd> open_regular(const std::filesystem::path& path);
// `path` opened with `flags` (O_WRONLY, O_CREAT, O_APPEND, ...) where a regular file is expected:
// refused as open_regular says without waiting on what is there, and a link at its place is never
// followed (ELOOP).
IoResult<UniqueFd> open_regular_to_write(const std::filesystem::path& path, int flags, mode_t mode = 0644);

// Everything `fd` gives up to its end, at most `limit` bytes: more is invalid_data "file is
// larger than {limit} bytes". A short read is not the end; only a read of none is.
IoResult<std::string> read_all(int fd, std::size_t limit = kNoSizeLimit);

// The file's bytes. A file that is not there is not_found; a folder is is_directory; anything else
// but a regular file is refused as open_regular says; a file of more than `limit` bytes is
// invalid_data "file is larger than {limit} bytes".
IoResult<std::string> read_file(const std::filesystem::path& path, std::size_t limit = kNoSizeLimit);
// The same, as UTF-8 text: other bytes are invalid_data "stream did not contain valid UTF-8".
IoResult<std::string> read_text_file(const std::filesystem::path& path, std::size_t limit = kNoSizeLimit);

}  // namespace qv_base
