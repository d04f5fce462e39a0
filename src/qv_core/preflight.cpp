/*
 * Turns a destination that may not exist yet into the nearest folder that does, then asks the
 * system about that folder's free space or write access. A space check goes from
 * closest_existing_ancestor to query_free, scales the need with apply_margin and returns both
 * numbers, which shortfall_message can format. A failed statvfs comes back as a PreflightError,
 * except from free_bytes, which reduces it to nullopt. Adding up folder sizes is a separate walk
 * that passes over what it cannot read.
 */
#include "qv_core/preflight.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "qv_base/io_error.h"
#include "qv_base/try.h"

namespace qv_core::preflight {

namespace fs = std::filesystem;

std::string DiskSpaceResult::shortfall_message() const {
  return "need " + format_bytes(required) + ", have " + format_bytes(available);
}

std::string PreflightError::display() const {
  return "statvfs(" + path.string() + ") failed (errno=" + std::to_string(errno_value) + "): " + message;
}

namespace {

// One digit after the point, nearest with ties to even on the exact binary value.
std::string one_decimal(double v) {
  const double scaled = v * 10.0;
  double whole = std::floor(scaled);
  const double frac = scaled - whole;
  // 1.25 scales to 12.5 and stays at 12, giving `1.2`; 1.75 scales to 17.5 and goes up to 18,
  // giving `1.8`.
  if (frac > 0.5 || (frac == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", whole);
  std::string digits = buf;
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return digits.substr(0, digits.size() - 1) + "." + digits.substr(digits.size() - 1);
}

}  // namespace

std::string format_bytes(uint64_t n) {
  constexpr uint64_t KB = 1024ULL, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
  if (n < KB) return std::to_string(n) + " B";
  // The unit is chosen from `n` before rounding, so 1048575 bytes still count as KB and print as
  // `1024.0 KB`.
  const double d = static_cast<double>(n);
  if (n < MB) return one_decimal(d * (1.0 / KB)) + " KB";
  if (n < GB) return one_decimal(d * (1.0 / MB)) + " MB";
  if (n < TB) return one_decimal(d * (1.0 / GB)) + " GB";
  return one_decimal(d * (1.0 / TB)) + " TB";
}

fs::path closest_existing_ancestor(const fs::path& path) {
  fs::path p = path;
  while (true) {
    std::error_code ec;
    if (fs::exists(fs::status(p, ec)) && !ec) return p;
    fs::path parent = p.parent_path();
    // A relative path runs out at an empty parent, and the root is its own parent; both end the
    // climb.
    if (parent.empty() || parent == p) break;
    p = parent;
  }
  if (const char* h = std::getenv("HOME")) return h;
  if (const char* u = std::getenv("USERPROFILE")) return u;
  return "/";
}

WriteCheck check_writable(const fs::path& path) {
  std::error_code ec;
  // A relative folder lies below the working folder, not below the home folder.
  const fs::path absolute = fs::absolute(path, ec);
  WriteCheck out{closest_existing_ancestor(ec ? path : absolute), std::nullopt};
  // Creating entries needs write and search permission on a folder, hence both bits below;
  // AT_EACCESS tests the effective user, as real file operations do.
  if (!fs::is_directory(out.folder, ec)) {
    out.refusal = qv_base::os_error_text(ENOTDIR);
  } else if (::faccessat(AT_FDCWD, out.folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    out.refusal = qv_base::os_error_text(errno);
  }
  return out;
}

namespace {

std::expected<uint64_t, PreflightError> query_free(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) {
    const int err = errno;
    return std::unexpected(PreflightError{folder, err, std::strerror(err)});
  }
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // give 4096000 bytes.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

}  // namespace

std::optional<uint64_t> free_bytes(const fs::path& path) {
  auto r = query_free(closest_existing_ancestor(path));
  if (!r) return std::nullopt;
  return *r;
}

uint64_t apply_margin(uint64_t needed, double margin) {
  const double product = static_cast<double>(needed) * margin;
  // This must come before the cast: NaN would slip past the limit below, and casting a value
  // outside the range of uint64_t is undefined.
  if (!std::isfinite(product) || product < 0) return needed;
  if (product >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(std::round(product));
}

std::expected<DiskSpaceResult, PreflightError> check_disk_space(const fs::path& path, uint64_t needed) {
  return check_disk_space_with_margin(path, needed, 1.1);
}

std::expected<DiskSpaceResult, PreflightError> check_disk_space_with_margin(const fs::path& path, uint64_t needed,
                                                                            double margin) {
  const fs::path folder = closest_existing_ancestor(path);
  const uint64_t avail = QV_TRY(query_free(folder));
  DiskSpaceResult r;
  r.path = folder;
  r.required = apply_margin(needed, margin);
  r.available = avail;
  r.sufficient = r.available >= r.required;
  return r;
}

// `budget` is shared by all the folders and counts every entry met, folders and links included. An
// error ends the walk of one folder and the next is still tried; a folder listed twice is added
// twice.
uint64_t bytes_within(const std::vector<fs::path>& folders, size_t budget, std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  uint64_t total = 0;
  size_t seen = 0;
  for (const auto& f : folders) {
    std::error_code ec;
    fs::recursive_directory_iterator it(f, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      if (++seen > budget) return total;
      // The clock is read at entries 1, 257, 513 and so on, to keep its cost low; a `time` of zero
      // returns at the first entry.
      if (seen % 256 == 1 && std::chrono::steady_clock::now() >= until) return total;
      // The kind the folder's listing gave, where it gave one: no look at each name for it.
      std::error_code sec;
      // is_symlink goes first, since is_regular_file follows a link and would count its target.
      if (it->is_symlink(sec) || sec || !it->is_regular_file(sec) || sec) continue;
      const auto size = it->file_size(sec);
      if (!sec) total += size;
    }
  }
  return total;
}

uint64_t bytes_in(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return 0;
  return bytes_within({folder}, SIZE_MAX, std::chrono::hours(24 * 365));  // no deadline that can overflow
}

}  // namespace qv_core::preflight
