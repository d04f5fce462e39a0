/*
 * Moves whole buffers through raw descriptors, so that callers meet neither an interrupting signal
 * nor a short transfer. The public read and write functions hand over to two loops, which take a
 * negative offset as "at the file position" and any other as an explicit place in the file. System
 * errors come back as IoError values with the errno kept.
 */
#include "qv_base/fd.h"

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>

namespace qv_base {

namespace {

// offset < 0: at the file position.
IoResult<void> write_loop(int fd, const char* data, std::size_t size, std::int64_t offset) {
  while (size > 0) {
    const ssize_t n = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    // A write that takes nothing would repeat for ever.
    if (n == 0) return std::unexpected(IoError{IoKind::other, "failed to write whole buffer", std::nullopt});
    data += n;
    size -= static_cast<std::size_t>(n);
    // pwrite leaves the file position alone, so the place is moved on by hand: of 10 bytes for
    // offset 100, if 4 are taken, the next turn writes 6 at 104.
    if (offset >= 0) offset += n;
  }
  return {};
}

// offset < 0: at the file position.
IoResult<void> read_loop(int fd, char* buf, std::size_t n, std::int64_t offset) {
  while (n > 0) {
    const ssize_t got = offset < 0 ? ::read(fd, buf, n) : ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (got == 0) return std::unexpected(IoError{IoKind::unexpected_eof, "failed to fill whole buffer", std::nullopt});
    buf += got;
    n -= static_cast<std::size_t>(got);
    if (offset >= 0) offset += got;
  }
  return {};
}

}  // namespace

void UniqueFd::reset(int fd) noexcept {
  // Resetting to the number already held must not close it, or the object would keep a dead
  // descriptor.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

IoResult<void> UniqueFd::close() {
  const int fd = release();
  // Linux frees the descriptor even when close fails (EINTR included), so it is not retried.
  if (fd >= 0 && ::close(fd) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

IoResult<std::size_t> read_some(int fd, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
}

IoResult<void> read_exact(int fd, char* buf, std::size_t n) { return read_loop(fd, buf, n, -1); }

IoResult<void> read_exact_at(int fd, char* buf, std::size_t n, std::uint64_t offset) {
  return read_loop(fd, buf, n, static_cast<std::int64_t>(offset));
}

IoResult<void> write_all(int fd, std::string_view bytes) { return write_loop(fd, bytes.data(), bytes.size(), -1); }

IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_loop(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size(), -1);
}

std::size_t descriptor_share(std::size_t most) {
  // The limit is read once, at the first call; a later change of it goes unnoticed.
  static const std::size_t limit = [] {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 20;
    return static_cast<std::size_t>(r.rlim_cur);
  }();
  // With a limit of 1024 the share is 256, or `most` if that is lower; with a limit of 4 the
  // quarter is 1 and is raised to 2. The upper bound is raised to 2 as well, because std::clamp
  // needs its bounds in order.
  return std::clamp<std::size_t>(limit / 4, 2, std::max<std::size_t>(most, 2));
}

IoResult<void> write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
  return write_loop(fd, bytes.data(), bytes.size(), static_cast<std::int64_t>(offset));
}

}  // namespace qv_base
