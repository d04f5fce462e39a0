/*
 * Lists the sub-folders of a folder with a write test for each, and tests a folder by really
 * creating a file in it. The listing runs the probe its caller passes on each sub-folder it keeps;
 * probe_write fits that signature and turns the errors of write_probe into refusals.
 */
#include "qv_core/browse.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "qv_base/fd.h"
#include "qv_base/owned_fs.h"
#include "qv_base/text.h"

namespace qv_core::browse {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProbe = ".qv-write-probe";

// O_EXCL makes the call fail with EEXIST when anything has this name, even a dangling link, so an
// existing file is never opened for writing.
int open_probe(const fs::path& file) {
  return ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

fs::path destination(const fs::path& folder, const std::string& name) { return folder / name; }

qv_base::IoResult<void> write_probe(const fs::path& folder) {
  const fs::path file = folder / kProbe;
  qv_base::UniqueFd fd(open_probe(file));
  // A probe left behind (or a link planted under its name) is removed, never followed.
  if (!fd && errno == EEXIST && qv_base::owned::remove_file(file)) fd.reset(open_probe(file));
  if (!fd) return std::unexpected(qv_base::IoError::from_errno(errno));
  auto wrote = qv_base::write_all(fd.get(), std::string_view("qv"));
  // The close result is kept because some file systems report a failed write only then; a write
  // error still takes precedence.
  auto closed = fd.close();
  (void)qv_base::owned::remove_file(file);  // the probe just made
  if (!wrote) return wrote;
  return closed;
}

Access probe_write(const fs::path& folder) {
  auto probed = write_probe(folder);
  if (probed) return {};
  // An error without an OS code becomes 0, matches no test below and ends as Other with its text.
  const auto os = probed.error().os_error.value_or(0);
  if (os == EACCES || os == EPERM) return std::unexpected(Refusal{Refusal::Kind::NoPermission, {}});
  if (os == EROFS) return std::unexpected(Refusal{Refusal::Kind::ReadOnly, {}});
  return std::unexpected(Refusal{Refusal::Kind::Other, probed.error().display()});
}

Listing list(const fs::path& folder, const Probe& probe) {
  Listing out;
  out.path = folder;
  fs::path self = folder;
  if (!self.has_filename() && self.has_relative_path()) self = self.parent_path();  // "a/b/" is "a/b"
  // The parent of "/" is "/" itself and "games" has none, so both leave the parent empty.
  if (self.has_parent_path() && self.parent_path() != self) out.parent = self.parent_path();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    out.error = qv_base::IoError::from_error_code(ec).display();
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    std::error_code dir_ec;
    if (!fs::is_directory(path, dir_ec)) continue;
    const std::string name = qv_base::utf8_lossy(path.filename().string());
    if (name.empty() || name.front() == '.') continue;
    out.entries.push_back({name, path, probe(path)});
  }
  // Names are lower-cased once per entry, not in each comparison. Writable "Zeta" and "beta" with
  // a refused "alpha" come out as beta, Zeta, alpha.
  std::vector<std::pair<std::string, Entry>> keyed;
  for (auto& e : out.entries) keyed.emplace_back(qv_base::to_lower(e.name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const bool wa = a.second.access.has_value(), wb = b.second.access.has_value();
    if (wa != wb) return wa;
    return a.first < b.first;
  });
  out.entries.clear();
  for (auto& [key, e] : keyed) out.entries.push_back(std::move(e));
  return out;
}

}  // namespace qv_core::browse
