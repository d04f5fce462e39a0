#include "qv_base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "qv_base/fd.h"
#include "qv_base/text.h"
#include "qv_base/try.h"

namespace qv_base {

IoResult<std::string> read_file(const std::filesystem::path& path, std::size_t limit) try {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  auto too_large = [&] {
    return std::unexpected(IoError::invalid_data("file is larger than " + std::to_string(limit) + " bytes"));
  };
  std::string out;
  struct stat st {};
  // The recorded size only saves growing the buffer; the reads decide (a file may grow or shrink).
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large();
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  while (const std::size_t n = QV_TRY(read_some(fd.get(), buf, sizeof buf))) {
    if (n > limit - out.size()) return too_large();
    out.append(buf, n);
  }
  return out;
} catch (const std::bad_alloc&) {
  return std::unexpected(IoError::other("out of memory"));
} catch (const std::length_error&) {
  return std::unexpected(IoError::other("out of memory"));
}

IoResult<std::string> read_text_file(const std::filesystem::path& path, std::size_t limit) {
  std::string bytes = QV_TRY(read_file(path, limit));
  if (!is_valid_utf8(bytes)) return std::unexpected(IoError::invalid_data("stream did not contain valid UTF-8"));
  return bytes;
}

}  // namespace qv_base
