#include "qv_core/steam/fsutil.h"

#include <system_error>

#include "qv_base/text.h"
#include "qv_library/atomic.h"

namespace qv_core::steam::detail {
namespace fs = std::filesystem;
using qv_base::IoError;

qv_base::IoResult<void> replace_file(const fs::path& target, std::string_view bytes) {
  return qv_library::atomic::write_atomic(target, bytes);
}

qv_base::IoResult<void> copy_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return {};
}

std::string extension_or_png(const fs::path& p) {
  const std::string name = p.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "png";
  const std::string ext = name.substr(dot + 1);
  if (!qv_base::is_valid_utf8(ext)) return "png";
  return qv_base::to_lower(ext);
}

}  // namespace qv_core::steam::detail
