#include "qv_core/steam/fsutil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "qv_base/fd.h"
#include "qv_base/text.h"
#include "qv_base/try.h"

namespace qv_core::steam::detail {
namespace fs = std::filesystem;
using qv_base::IoError;

qv_base::IoResult<std::string> read_whole(const fs::path& p) {
  const qv_base::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  std::string out;
  char buf[65536];
  while (const std::size_t n = QV_TRY(qv_base::read_some(fd.get(), buf, sizeof buf))) out.append(buf, n);
  return out;
}

qv_base::IoResult<std::string> read_text(const fs::path& p) {
  std::string data = QV_TRY(read_whole(p));
  if (!qv_base::is_valid_utf8(data))
    return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
  return data;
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
