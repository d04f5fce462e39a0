#include "qv_library/atomic.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "qv_base/text.h"

namespace qv_library::atomic {
namespace fs = std::filesystem;
using qv_base::IoError;

qv_base::IoResult<void> write_atomic(const fs::path& path, std::string_view contents) {
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") name = "state";
  name = qv_base::utf8_lossy(name);
  fs::path tmp = folder / ("." + name + ".tmp." + std::to_string(getpid()));

  // A leftover of this process id is replaced; the new file is created exclusively and never
  // through a link, so nobody can point the temporary name at another file.
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));

  auto fail = [&](int err) -> qv_base::IoResult<void> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(IoError::from_errno(err));
  };
  size_t off = 0;
  while (off < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + off, contents.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  ::close(fd);
  return {};
}

}  // namespace qv_library::atomic
