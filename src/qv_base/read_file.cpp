#include "qv_base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "qv_base/fd.h"
#include "qv_base/text.h"
#include "qv_base/try.h"

namespace qv_base {

namespace {

IoError not_regular(mode_t mode) {
  const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "neither file nor folder";
  return IoError::invalid_data("not a regular file (" + std::string(kind) + ")");
}

IoResult<UniqueFd> open_regular_with(const std::filesystem::path& path, int flags, mode_t mode) {
  // Opened without waiting (a FIFO would wait for a writer or a reader, a terminal for its line)
  // and looked at before any use; a regular file then behaves as usual.
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
  struct stat st {};
  if (!fd) {
    // A socket, a device with no driver behind it, or a FIFO opened for writing with no reader.
    const int err = errno;
    if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      return std::unexpected(not_regular(st.st_mode));
    return std::unexpected(IoError::from_errno(err));
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(st.st_mode));
  const int now = ::fcntl(fd.get(), F_GETFL);
  if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) return std::unexpected(IoError::from_errno(errno));
  return fd;
}

}  // namespace

IoResult<UniqueFd> open_regular(const std::filesystem::path& path) { return open_regular_with(path, O_RDONLY, 0); }

IoResult<UniqueFd> open_regular_to_write(const std::filesystem::path& path, int flags, mode_t mode) {
  return open_regular_with(path, flags | O_NOFOLLOW, mode);
}

IoResult<std::string> read_all(int fd, std::size_t limit) try {
  auto too_large = [&] {
    return std::unexpected(IoError::invalid_data("file is larger than " + std::to_string(limit) + " bytes"));
  };
  // Read straight into the string: a chunk of the package is read whole this way, and a copy or a
  // small read per block would cost more than the read itself. The room is one byte more than the
  // recorded size, so the read that finds the end needs no more; the reads decide (a file may grow
  // or shrink, and /proc records none).
  const std::size_t most = std::min(limit, std::numeric_limits<std::size_t>::max() - 1) + 1;
  std::size_t room = 65536;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large();
    room = static_cast<std::size_t>(st.st_size) + 1;
  }
  std::string out(std::min(room, most), '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (used == most) return too_large();
      out.resize(std::min(most, used * 2));
    }
    const std::size_t n = QV_TRY(read_some(fd, out.data() + used, out.size() - used));
    if (n == 0) break;
    used += n;
  }
  if (used > limit) return too_large();
  out.resize(used);
  return out;
} catch (const std::bad_alloc&) {
  return std::unexpected(IoError::other("out of memory"));
} catch (const std::length_error&) {
  return std::unexpected(IoError::other("out of memory"));
}

IoResult<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
  const UniqueFd fd = QV_TRY(open_regular(path));
  return read_all(fd.get(), limit);
}

IoResult<std::string> read_text_file(const std::filesystem::path& path, std::size_t limit) {
  std::string bytes = QV_TRY(read_file(path, limit));
  if (!is_valid_utf8(bytes)) return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
  return bytes;
}

}  // namespace qv_base
