#pragma once
// The download cache is a folder of the user's: it may be the user's own copy of the package.
// One run at a time works in it, and it keeps a record of the files whose download this
// installer started there (chunks, heads, module descriptions): only those (and their partial
// files) are the installer's to resume, replace or delete. Anything else at a chunk's place is
// read as it is, or named; a head or description of the user's that is not the share's is left,
// and the share's package is read from the installer's own copy in the cache instead.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/fd.h"
#include "qv_base/io_error.h"

namespace qv_source::fetched {

// Both beside the head in the cache folder; the lock file is never deleted, like install.lock.
inline constexpr std::string_view kCacheLockName = ".qv-cache.lock";
inline constexpr std::string_view kFetchedRecordName = ".qv-fetched";
// The installer's own copy of the share's package in the cache folder, laid out as on the share,
// for when a head or description of the user's stands at its place: a cache folder of its own.
inline constexpr std::string_view kOwnCopyName = ".qv-share";

// What the listing showed of the head `head_name` when it was fetched, kept beside it.
std::string listed_record_name(std::string_view head_name);
// The names the installer keeps beside the head `head_name` at the top of a cache folder, whether
// they stand there yet or not: the head and its partial files, its listing record, the lock, the
// record of the downloads and the installer's own copy of the package.
std::vector<std::string> names_beside_head(std::string_view head_name);

// An exclusive lock on the cache folder (a file lock on its lock file), held while the value
// lives. Every user in this process shares one hold, so the head bootstrap and the install that
// follows work in the folder as one run.
class CacheLock {
 public:
  // This process's hold on `folder` (made when missing), taken without waiting; while another
  // process holds it, an error that busy() tells, naming the folder.
  static qv_base::IoResult<std::shared_ptr<CacheLock>> hold(const std::filesystem::path& folder);
  static bool busy(const qv_base::IoError& e);

  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;
  ~CacheLock();

 private:
  CacheLock(qv_base::UniqueFd fd, dev_t dev, ino_t ino) : fd_(std::move(fd)), dev_(dev), ino_(ino) {}
  qv_base::UniqueFd fd_;
  dev_t dev_;
  ino_t ino_;
};

// The files whose download this installer started in a cache folder and that it has not deleted
// since (chunk files, heads, module descriptions), each by its "/" separated path below the
// folder (an id alone is no file: two packages in one cache may share a chunk). A path is added,
// and the record on disk, before the download makes any file; it goes once the file is deleted.
// A record that cannot be read names nothing: then nothing in the folder is taken for the
// installer's. A record of an older build names no heads or descriptions: those are the user's.
class FetchedRecord {
 public:
  static FetchedRecord read(const std::filesystem::path& folder);

  bool names(std::string_view path) const { return ids_.contains(path); }
  qv_base::IoResult<void> add(const std::string& path);
  qv_base::IoResult<void> drop(const std::string& path);

 private:
  explicit FetchedRecord(std::filesystem::path folder) : folder_(std::move(folder)) {}
  qv_base::IoResult<void> write(bool sync) const;
  std::filesystem::path folder_;
  std::set<std::string, std::less<>> ids_;
};

}  // namespace qv_source::fetched
