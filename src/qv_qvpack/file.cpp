#include "qv_qvpack/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qv_qvpack {

using qv_base::IoError;
using qv_base::IoResult;

IoResult<File> File::open_read(const std::filesystem::path& path) {
  qv_base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  return File(std::move(fd));
}

IoResult<File> File::create(const std::filesystem::path& path) {
  qv_base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  return File(std::move(fd));
}

IoResult<uint64_t> File::seek(uint64_t offset) {
  off_t r = ::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET);
  if (r < 0) return std::unexpected(IoError::from_errno(errno));
  return static_cast<uint64_t>(r);
}

IoResult<uint64_t> File::seek_end() {
  off_t r = ::lseek(fd_.get(), 0, SEEK_END);
  if (r < 0) return std::unexpected(IoError::from_errno(errno));
  return static_cast<uint64_t>(r);
}

IoResult<void> File::read_exact(std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd_.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0)
      return std::unexpected(IoError{qv_base::IoKind::unexpected_eof, "failed to fill whole buffer", std::nullopt});
    got += static_cast<size_t>(n);
  }
  return {};
}

IoResult<void> File::write_all(std::span<const uint8_t> data) { return qv_base::write_all(fd_.get(), data); }

}  // namespace qv_qvpack
