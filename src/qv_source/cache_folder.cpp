#include "qv_source/cache_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/toml_read.h"
#include "qv_base/toml_writer.h"
#include "qv_source/fetched.h"

namespace qv_source::fetched {
namespace {

using qv_base::IoError;
namespace fs = std::filesystem;

// A record of a few chunks under way; far past that it is no record of ours.
constexpr std::size_t kRecordMostBytes = std::size_t{16} << 20;

// The holds of this process, by folder identity: a second flock from this process would wait on
// its own first one.
struct Holds {
  std::mutex mu;
  std::vector<std::weak_ptr<CacheLock>> held;
};
Holds& holds() {
  static Holds h;
  return h;
}

std::string shown(const fs::path& p) { return qv_base::utf8_lossy(p.string()); }

}  // namespace

qv_base::IoResult<std::shared_ptr<CacheLock>> CacheLock::hold(const fs::path& folder) {
  if (auto made = qv_base::owned::make_folders(folder); !made) return std::unexpected(made.error());
  const auto opened = qv_base::owned::Folder::open(folder);
  if (!opened) return std::unexpected(opened.error());
  struct stat dir {};
  if (::fstat(opened->fd(), &dir) != 0) return std::unexpected(IoError::from_errno(errno, shown(folder)));

  Holds& h = holds();
  std::lock_guard guard(h.mu);
  std::erase_if(h.held, [](const auto& w) { return w.expired(); });
  for (const auto& w : h.held) {
    auto lock = w.lock();
    if (lock && lock->dev_ == dir.st_dev && lock->ino_ == dir.st_ino) return lock;
  }
  // Only read, never written: a file of another name linked here is not changed by the lock. A
  // link at its place is not followed, a FIFO not waited on.
  const fs::path path = folder / std::string(kCacheLockName);
  qv_base::UniqueFd fd(::openat(opened->fd(), std::string(kCacheLockName).c_str(),
                                O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(IoError::from_errno(errno, shown(path)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno, shown(path)));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(
        IoError{qv_base::IoKind::invalid_input, shown(path) + ": not a lock file of this cache", std::nullopt});
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      return std::unexpected(IoError{
          qv_base::IoKind::other,
          "папка загрузок " + shown(folder) + " занята другой установкой. Повторите, когда та закончит.", EWOULDBLOCK});
    }
    return std::unexpected(IoError::from_errno(err, shown(path)));
  }
  std::shared_ptr<CacheLock> lock(new CacheLock(std::move(fd), dir.st_dev, dir.st_ino));
  h.held.push_back(lock);
  return lock;
}

bool CacheLock::busy(const IoError& e) { return e.os_error == EWOULDBLOCK; }

CacheLock::~CacheLock() = default;  // closing the file releases the lock

FetchedRecord FetchedRecord::read(const fs::path& folder) {
  FetchedRecord record(folder);
  // A run killed while it wrote the record left its new one beside it.
  (void)qv_base::owned::remove_stale_temps(folder, {kFetchedRecordName});
  const fs::path path = folder / std::string(kFetchedRecordName);
  auto fd = qv_base::owned::open_read(path, folder);
  if (!fd) {
    if (fd.error().kind != qv_base::IoKind::not_found)
      qv_base::log::get(kLogTarget)
          ->warn("{}: not read ({}) — no chunk here is taken for a download of ours", shown(path),
                 fd.error().display());
    return record;
  }
  auto text = qv_base::read_all(fd->get(), kRecordMostBytes);
  auto damaged = [&](std::string_view why) {
    qv_base::log::get(kLogTarget)->warn("{}: {} — no chunk here is taken for a download of ours", shown(path), why);
    record.ids_.clear();
    return record;
  };
  if (!text) return damaged(text.error().display());
  try {
    const toml::table t = qv_base::parse_toml(*text, path.string());
    const auto* ids = t["fetched"].as_array();
    if (!ids) return damaged("no list of fetched chunks");
    for (const auto& v : *ids) {
      const auto id = v.value<std::string>();
      // Only a path below the folder is ever looked up as a chunk file of a package.
      if (!id || !qv_base::is_safe_relative_path(*id))
        return damaged("a fetched chunk that is no path below the folder");
      record.ids_.insert(*id);
    }
  } catch (const toml::parse_error& e) {
    return damaged(e.description());
  }
  return record;
}

qv_base::IoResult<void> FetchedRecord::add(const std::string& id) {
  if (!ids_.insert(id).second) return {};
  if (auto ok = write(true); !ok) {
    ids_.erase(id);
    return ok;
  }
  return {};
}

qv_base::IoResult<void> FetchedRecord::drop(const std::string& id) {
  if (ids_.erase(id) == 0) return {};
  // Not waited onto the disk: one lost names a file that is gone already.
  return write(false);
}

qv_base::IoResult<void> FetchedRecord::write(bool sync) const {
  qv_base::TomlWriter w;
  w.key_raw("fetched", qv_base::toml_string_lines(ids_));
  qv_base::owned::WriteOptions opts;
  opts.owner = folder_;
  opts.at_link = qv_base::owned::AtLink::refuse;  // a link of the user's at its name is named, not replaced
  opts.sync = sync;
  return qv_base::owned::write_file(folder_ / std::string(kFetchedRecordName), w.text(), opts);
}

}  // namespace qv_source::fetched
