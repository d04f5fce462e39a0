/*
 * Wraps the POSIX calls on one owned descriptor and turns each failing call's errno into an
 * IoError. A File is opened for reading or for writing, and seeks and transfers share its one file
 * position, so their order matters.
 */
#include "qv_qvpack/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "qv_base/read_file.h"

namespace qv_qvpack {

using qv_base::IoError;
using qv_base::IoResult;

IoResult<File> File::open_read(const std::filesystem::path& path) {
  auto fd = qv_base::open_regular(path);
  if (!fd) return std::unexpected(std::move(fd).error());
  return File(std::move(*fd));
}

IoResult<File> File::create(const std::filesystem::path& path) {
  qv_base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  return File(std::move(fd));
}

// An offset of 2^63 or more turns negative as off_t, which lseek refuses; one past the end of the
// file is accepted, and a later read_exact fails there.
IoResult<uint64_t> File::seek(uint64_t offset) {
  off_t r = ::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET);
  if (r < 0) return std::unexpected(IoError::from_errno(errno));
  return static_cast<uint64_t>(r);
}

// Gives the file size, but leaves the position at the end: seek back before reading.
IoResult<uint64_t> File::seek_end() {
  off_t r = ::lseek(fd_.get(), 0, SEEK_END);
  if (r < 0) return std::unexpected(IoError::from_errno(errno));
  return static_cast<uint64_t>(r);
}

IoResult<void> File::read_exact(std::span<uint8_t> out) {
  return qv_base::read_exact(fd_.get(), reinterpret_cast<char*>(out.data()), out.size());
}

IoResult<void> File::write_all(std::span<const uint8_t> data) { return qv_base::write_all(fd_.get(), data); }

}  // namespace qv_qvpack
