// Moving what the install prepared under the computed id to the id the client chose.
#include <system_error>

#include "qv_base/owned_fs.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/steam/cef.h"
#include "qv_core/steam/fsutil.h"

namespace qv_core::steam::cef {
namespace fs = std::filesystem;
using qv_base::IoError;

namespace {

constexpr std::string_view kPackageMarker = "quorvex-prefix-from-package";

// What a path itself is, with links not followed. File also covers everything that is neither
// missing, a link nor a folder, such as a socket.
enum class Kind { Absent, Folder, File, Link };

// Uses symlink_status, so a link to a folder is a Link and a dangling link is not Absent. A
// missing path may show up as an error code or as the not_found type, and both become Absent;
// other errors go to the caller.
qv_base::IoResult<Kind> kind_of(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return Kind::Absent;
    return std::unexpected(IoError::from_error_code(ec));
  }
  if (st.type() == fs::file_type::not_found) return Kind::Absent;
  if (fs::is_symlink(st)) return Kind::Link;
  if (fs::is_directory(st)) return Kind::Folder;
  return Kind::File;
}

qv_base::IoResult<void> remove_file(const fs::path& p) { return qv_base::owned::remove_file(p, detail::owner_of(p)); }

}  // namespace

// Lays the tree `from` over `to` and returns the number of files copied, summed through the
// recursion. Names found only in `to` are left alone. An error stops the walk at once, and what
// was already copied or removed stays that way.
qv_base::IoResult<std::uint64_t> overlay(const fs::path& from, const fs::path& to) {
  QV_TRY(detail::make_folders(to));
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  std::uint64_t copied = 0;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    const fs::path src = it->path();
    const fs::path dst = to / src.filename();
    const Kind sk = QV_TRY(kind_of(src));
    const Kind dk = QV_TRY(kind_of(dst));
    const bool dst_plain = dk == Kind::File || dk == Kind::Link;
    // Links in the source are not copied. A file or link of the same name in the target is
    // removed, while a folder there stays.
    if (sk == Kind::Link) {
      if (dst_plain) QV_TRY(remove_file(dst));
    } else if (sk == Kind::Folder) {
      // A file or link has to go before the recursion creates a folder under this name; otherwise
      // a link here would stand in the path of everything copied below it.
      if (dst_plain) QV_TRY(remove_file(dst));
      copied += QV_TRY(overlay(src, dst));
    } else if (sk == Kind::File) {
      // A folder in the target wins over a file in the source: the file is neither copied nor
      // counted.
      if (dk == Kind::Folder) continue;
      // `from` is the folder of this recursion level, so each source file must lie inside the very
      // folder being walked.
      QV_TRY(detail::copy_over(src, dst, from));
      ++copied;
    }
  }
  // A failed increment turns the iterator into the end one, so the loop simply stops. Without this
  // check a half-read folder would count as complete.
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return copied;
}

// Returns lines that report what happened instead of failing: a step that goes wrong adds its line
// or is passed over, and the rest still runs. Equal ids return early, since source and target
// would be one folder.
std::vector<std::string> relocate(const fs::path& steam_root, std::uint32_t computed, std::uint32_t assigned) {
  std::vector<std::string> lines;
  if (computed == assigned) return lines;
  const std::string old_id = std::to_string(computed), new_id = std::to_string(assigned);
  const fs::path from = steam_root / "steamapps" / "compatdata" / old_id;
  const fs::path to = steam_root / "steamapps" / "compatdata" / new_id;
  std::error_code ec;
  if (fs::is_directory(from, ec)) {
    const fs::path compat = from.parent_path();
    // A pfx folder under the new id means a prefix is already in use there, so files are laid over
    // it instead of the whole folder being renamed.
    if (fs::is_directory(to / "pfx", ec)) {
      // What was prepared under the computed id goes only where a record says it is ours: the
      // package's marker. Anything else there (a prefix Steam made for that id) stays.
      if (fs::exists(fs::symlink_status(from / std::string(kPackageMarker), ec))) {
        auto n = overlay(from, to);
        if (n)
          lines.push_back("префикс " + new_id + ": из пакета легло поверх " + std::to_string(*n) + " файлов");
        else
          lines.push_back("префикс " + new_id + ": из пакета не легло (" + n.error().message + ")");
        // The old folder goes only after the overlay succeeded; after a failure it stays as the
        // source.
        if (n) (void)qv_base::owned::remove_tree(from, compat);
      } else if (auto gone = qv_base::owned::remove_empty_folder(from); gone && *gone) {
        lines.push_back("префикс " + new_id + " оставлен, пустой " + old_id + " убран");
      } else {
        lines.push_back("префикс " + new_id + " оставлен, " + old_id + " не пуст и тоже оставлен");
      }
    } else {
      // An empty folder under the new id gives way; one with anything in it is not ours to replace.
      if (auto gone = qv_base::owned::remove_empty_folder(to); !gone || !*gone) {
        lines.push_back("префикс не переехал: " + qv_base::utf8_lossy(to.string()) + " уже есть");
      } else {
        if (auto r = qv_base::owned::rename(from, to, compat, false); !r)
          lines.push_back("префикс не переехал: " + r.error().message);
        else
          lines.push_back("префикс " + old_id + " → " + new_id);
      }
    }
    // Both the overlay and the rename bring the marker along, so it is taken out of the new folder
    // here. symlink_status makes a link under the new id not count as a folder.
    if (fs::is_directory(fs::symlink_status(to, ec)))
      (void)qv_base::owned::remove_file(to / std::string(kPackageMarker), compat);
  }

  // Pictures are moved whether or not there was a prefix to move. Without a readable userdata
  // folder the lines gathered so far are the result.
  fs::directory_iterator users(steam_root / "userdata", ec);
  if (ec) return lines;
  std::uint64_t moved = 0;
  for (fs::directory_iterator end; users != end; users.increment(ec)) {
    if (ec) break;
    const fs::path grid = users->path() / "config" / "grid";
    std::error_code gec;
    fs::directory_iterator files(grid, gec);
    if (gec) continue;
    // Paths are gathered first and renamed after the walk, because a directory iterator need not
    // give a consistent view of a folder that changes under it.
    std::vector<fs::path> matches;
    for (fs::directory_iterator fend; files != fend; files.increment(gec)) {
      if (gec) break;
      const std::string name = qv_base::utf8_lossy(files->path().filename().string());
      if (!name.starts_with(old_id)) continue;
      const std::string rest = name.substr(old_id.size());
      // A further digit means a longer id. With old id 123, "1234p.png" is skipped, while
      // "123p.png" and "123_hero.png" match.
      if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') continue;
      matches.push_back(files->path());
    }
    for (const auto& p : matches) {
      // What follows the id is kept: from 123 to 456, "123_hero.png" becomes "456_hero.png".
      const std::string rest = qv_base::utf8_lossy(p.filename().string()).substr(old_id.size());
      // A picture of the new id already there stays: it is not ours to replace.
      if (qv_base::owned::rename(p, grid / (new_id + rest), grid, false)) ++moved;
    }
  }
  if (moved > 0) lines.push_back("обложек перенесено: " + std::to_string(moved));
  return lines;
}

}  // namespace qv_core::steam::cef
