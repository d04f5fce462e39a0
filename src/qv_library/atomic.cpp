/*
 * Passes the write to qv_base::owned::write_file and hands its result back unchanged.
 */
#include "qv_library/atomic.h"

#include "qv_base/owned_fs.h"

namespace qv_library::atomic {

qv_base::IoResult<void> write_atomic(const std::filesystem::path& path, std::string_view contents) {
  return qv_base::owned::write_file(path, contents);
}

}  // namespace qv_library::atomic
