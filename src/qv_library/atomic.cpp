#include "qv_library/atomic.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "qv_base/fd.h"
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
  qv_base::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(IoError::from_errno(errno));

  auto fail = [&](IoError err) -> qv_base::IoResult<void> {
    fd.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(err));
  };
  if (auto wrote = qv_base::write_all(fd.get(), contents); !wrote) return fail(std::move(wrote.error()));
  if (::fsync(fd.get()) != 0) return fail(IoError::from_errno(errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(IoError::from_errno(errno));
  return {};
}

}  // namespace qv_library::atomic
