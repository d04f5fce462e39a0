#include "qv_source/tar_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qv_base/fd.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_base/write_behind.h"
#include "qv_source/file_writers.h"

namespace qv_source {

namespace fs = std::filesystem;
using qv_base::IoError;
using qv_base::IoResult;

namespace {

IoError stopped(std::string_view what) {
  return IoError{qv_base::IoKind::interrupted, std::string(what) + ": stopped", std::nullopt};
}

struct Feed {
  Reader* reader;
  std::vector<char> buf = std::vector<char>(1024 * 1024);
  std::optional<IoError> error;
  const std::atomic<bool>* stop = nullptr;
  std::string_view what;
};

la_ssize_t feed_read(struct archive* a, void* data, const void** out) {
  auto* f = static_cast<Feed*>(data);
  // Every block of an entry comes through here: a large file stops between its blocks.
  if (f->stop && f->stop->load(std::memory_order_relaxed)) {
    f->error = stopped(f->what);
    archive_set_error(a, EINTR, "stopped");
    return -1;
  }
  auto r = f->reader->read(f->buf.data(), f->buf.size());
  if (!r) {
    f->error = r.error();
    archive_set_error(a, EIO, "%s", r.error().message.c_str());
    return -1;
  }
  *out = f->buf.data();
  return static_cast<la_ssize_t>(*r);
}

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_free(a); }
};
struct WriterDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

// The folders of this archive's entries already found inside the destination, so that each is
// resolved once per archive instead of once per entry. Only an entry that makes a link (symbolic
// or hard) or some other special file could turn a checked folder into a way out, so such an
// entry empties the cache and every folder after it is resolved afresh. A folder below one known
// to be reached without a link costs a look at its own name; a link on the way is followed from
// the root.
class CheckedFolders {
 public:
  CheckedFolders(const fs::path& root, int root_fd, const std::string& kept_below)
      : root_(root),
        root_fd_(root_fd),
        kept_(kept_below.empty() ? fs::path() : root / kept_below),
        kept_name_(kept_below) {}
  // `folder`: relative to the root, "" for the root itself.
  bool confined(const std::string& folder) {
    if (folder.empty() || checked_.contains(folder)) return true;
    if (!linkless(folder) && !qv_base::is_confined(bound(folder), root_ / folder)) return false;
    checked_.insert(folder);
    return true;
  }
  // What a path (relative to the root) must stay inside: the kept top folder for one below it.
  const fs::path& bound(const std::string& path) const {
    const bool below = !kept_name_.empty() && path.starts_with(kept_name_) &&
                       (path.size() == kept_name_.size() || path[kept_name_.size()] == '/');
    return below ? kept_ : root_;
  }
  void forget() {
    checked_.clear();
    linkless_.clear();
  }

 private:
  // Whether no link stands on the way from the root to `folder` (missing parts count as none).
  bool linkless(const std::string& folder) {
    if (folder.empty()) return true;
    if (root_fd_ < 0) return false;
    if (auto it = linkless_.find(folder); it != linkless_.end()) return it->second;
    const size_t slash = folder.rfind('/');
    bool none = slash == std::string::npos || linkless(folder.substr(0, slash));
    struct stat st {};
    if (none && ::fstatat(root_fd_, folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) none = false;
    linkless_.emplace(folder, none);
    return none;
  }

  const fs::path& root_;
  int root_fd_;
  const fs::path kept_;
  const std::string kept_name_;
  std::unordered_set<std::string> checked_;
  std::unordered_map<std::string, bool> linkless_;
};

bool makes_plain_file_or_folder(struct archive_entry* entry) {
  const auto type = archive_entry_filetype(entry);
  return archive_entry_hardlink(entry) == nullptr && (type == AE_IFREG || type == AE_IFDIR);
}

bool makes_allowed_type(struct archive_entry* entry) {
  const auto type = archive_entry_filetype(entry);
  return type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
}

std::string type_name(struct archive_entry* entry) {
  switch (archive_entry_filetype(entry)) {
    case AE_IFCHR:
      return "character device";
    case AE_IFBLK:
      return "block device";
    case AE_IFIFO:
      return "FIFO";
    case AE_IFSOCK:
      return "socket";
    default:
      return "file of an unknown type";
  }
}

// The link among `links` that is a folder above `path` ("a/l" for "a/l/b"), if any.
const std::string* made_link_above(const std::unordered_set<std::string>& links, const std::string& path) {
  if (links.empty()) return nullptr;
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    auto it = links.find(path.substr(0, slash));
    if (it != links.end()) return &*it;
  }
  return nullptr;
}

// A link entry `name` to `to` that does not stay inside, refused by where it leads.
IoError link_refused(std::string_view what, const std::string& name, const std::string& to, qv_base::LinkLeads leads) {
  return IoError::invalid_data(
      std::string(what) + ": tar entry " + qv_base::quoted(name) + " is a link to " + qv_base::quoted(to) +
      (leads == qv_base::LinkLeads::to_records ? ", into .quorvex/, the installer's own records"
                                               : " outside the destination"));
}

// Where a link entry leads, relative to the destination and normalised by name; empty for other entries.
std::string link_lands(struct archive_entry* entry, const std::string& name, const fs::path& root) {
  if (const char* hl = archive_entry_hardlink(entry))
    return fs::path(clean_entry_name(hl)).lexically_normal().generic_string();
  if (archive_entry_filetype(entry) != AE_IFLNK || !archive_entry_symlink(entry)) return {};
  const fs::path to(archive_entry_symlink(entry));
  if (to.is_absolute()) return to.lexically_normal().lexically_relative(root).generic_string();
  return (fs::path(name).parent_path() / to).lexically_normal().generic_string();
}

IoError writer_error(struct archive* w, std::string_view what, const std::string& name) {
  int err = archive_errno(w);
  std::string text = std::string(what) + ": cannot write " + qv_base::quoted(name) + ": " +
                     (archive_error_string(w) ? archive_error_string(w) : "unknown error");
  if (err > 0) text += " (" + qv_base::os_error_text(err) + ")";
  IoError e{err > 0 ? qv_base::io_kind_from_errno(err) : qv_base::IoKind::other, text, std::nullopt};
  if (err > 0) e.os_error = err;
  return e;
}

// The target's path: the root's and the entry's name.
std::string join(const std::string& root, const std::string& name) {
  if (name.empty()) return root;
  return root.ends_with('/') ? root + name : root + "/" + name;
}

// Each data block of the entry being read, in the archive's order, with its offset in the file.
// A sparse map may place data anywhere: data past the file's own size is no file of the package.
template <class Fn>
IoResult<void> each_block(struct archive* in, uint64_t size, std::string_view what, const std::string& target,
                          const std::function<IoError(const char*)>& read_failure, Fn&& fn) {
  for (;;) {
    const void* block = nullptr;
    size_t n = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(in, &block, &n, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return std::unexpected(read_failure("data"));
    if (n == 0) continue;
    if (offset < 0 || static_cast<uint64_t>(offset) > size || n > size - static_cast<uint64_t>(offset)) {
      return std::unexpected(IoError::invalid_data(
          std::string(what) + ": damaged tar data (data): " + qv_base::quoted(target) + " has data past its size"));
    }
    QV_TRY(fn(static_cast<const char*>(block), n, static_cast<uint64_t>(offset)));
  }
}

mode_t perm_of(struct archive_entry* entry) { return static_cast<mode_t>(archive_entry_perm(entry) & 0777); }

uint64_t size_of(struct archive_entry* entry) {
  return static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
}

// Access and modification times, as futimens takes them: now for one the archive does not give.
void times_of(struct archive_entry* entry, timespec (&times)[2]) {
  times[0] = times[1] = {0, UTIME_NOW};
  if (archive_entry_atime_is_set(entry)) times[0] = {archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
  if (archive_entry_mtime_is_set(entry)) times[1] = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
}

// The archive's plain files, written from its blocks by this code rather than by the archive
// library's writer. A new file of up to FileWriters::kLargest is read whole and queued for the
// writer threads; a larger one is written here as it arrives. Each is made from the open folder it
// lands in, O_EXCL and O_NOFOLLOW, so that a file costs its open, its writes, its times and its
// close, and no name is looked up again on the way. What this does not take on (a name already
// taken, a folder that cannot be opened) goes to the library's writer, as every entry did before,
// once every file queued before it is written (barrier()), so that it finds what a one-by-one
// unpack would have left.
class PlainFiles {
 public:
  PlainFiles(std::string_view what, const TarWriting& writing, const fs::path& root, int root_fd, struct archive* out)
      : what_(what), writing_(writing), root_(root), root_s_(root.string()), root_fd_(root_fd), out_(out) {}

  // True when the entry was written or queued here; false, with nothing read of it, when it is
  // left to write_taken(). `name` is the entry's cleaned name, `target` its path.
  IoResult<bool> write(struct archive* in, struct archive_entry* entry, const std::string& name,
                       const std::string& target) {
    if (root_fd_ < 0 || !archive_entry_size_is_set(entry)) return false;
    // A name this run made since the last barrier: write_taken() replaces it, after the writes.
    if (queued_.contains(key(name)) || made_.contains(key(name))) return false;
    const size_t slash = name.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : name.substr(0, slash);
    const char* leaf = name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    const Folder* folder = QV_TRY(folder_for(parent, target));
    if (!folder) return false;
    // The same, reached by another name of its folder (a link to it in the destination).
    const uint64_t resolved = key(leaf) ^ (folder->identity * 0x9E3779B97F4A7C15ull);
    if (resolved_.contains(resolved)) return false;
    // A name already taken is write_taken()'s to replace; in a folder this run made, only the run
    // itself could have taken it.
    if (struct stat st{};
        !folder->fresh && (::fstatat(folder->open->fd.get(), leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT))
      return false;
    const auto perm = perm_of(entry);
    const auto size = size_of(entry);
    timespec times[2];
    times_of(entry, times);
    if (size > FileWriters::kLargest) {
      auto done = write_here(in, folder->open->fd.get(), leaf, perm, size, times, target);
      if (done && *done) {
        queued_.insert(key(name));
        resolved_.insert(resolved);
      }
      return done;
    }
    QueuedFile file;
    file.folder = folder->open;
    file.name = leaf;
    file.perm = perm;
    file.times[0] = times[0];
    file.times[1] = times[1];
    file.seq = ++seq_;
    // Filled from the blocks below; what they leave out (a hole) is zeros.
    file.data.resize_and_overwrite(size, [size](char*, size_t) { return size; });
    size_t end = 0;
    QV_TRY(each_block(in, size, what_, target, read_failure_,
                      [&](const char* block, size_t n, uint64_t at) -> IoResult<void> {
                        if (at > end) std::memset(file.data.data() + end, 0, at - end);
                        std::memcpy(file.data.data() + at, block, n);
                        end = std::max<size_t>(end, at + n);
                        return {};
                      }));
    if (end < file.data.size()) std::memset(file.data.data() + end, 0, file.data.size() - end);
    queued_.insert(key(name));
    resolved_.insert(resolved);
    if (!writers_) writers_.emplace(what_, writing_.start_writeback, writing_.stop);
    if (!writers_->add(std::move(file))) return std::unexpected(settled_failure());
    if (writing_.start_writeback) qv_base::submit_writebacks_due();
    return true;
  }

  // A plain file that write() left, once every file before it is written: whatever stands at its
  // name is replaced.
  IoResult<void> write_taken(struct archive* in, struct archive_entry* entry, const std::string& target) {
    const uint64_t size = size_of(entry);
    timespec times[2];
    times_of(entry, times);
    return write_over(target, perm_of(entry), times,
                      [&](int fd, qv_base::WriteBehind& behind) { return write_blocks(in, fd, size, target, behind); });
  }

  // The bytes a hard link's entry carries, the file's new content, written into the file it names
  // now: the library makes the link only.
  IoResult<void> write_linked(struct archive* in, uint64_t size, const std::string& target) {
    const fs::path path(target);
    auto folder = qv_base::owned::Folder::open(path.parent_path(), root_);
    if (!folder) return std::unexpected(write_error(folder.error().os_error.value_or(EIO), target));
    qv_base::UniqueFd fd(
        ::openat(folder->fd(), path.filename().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return std::unexpected(write_error(errno, target));
    if (!S_ISREG(st.st_mode)) return std::unexpected(write_error(EINVAL, target));
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    return fill(std::move(fd), st.st_mode & 0777, times, target,
                [&](int out, qv_base::WriteBehind& behind) { return write_blocks(in, out, size, target, behind); });
  }

  // Waits until every queued file is written, writes those whose name could not be taken, in the
  // archive's order, and forgets the folders it had open.
  IoResult<void> barrier() {
    folders_.clear();
    queued_.clear();
    made_.clear();
    resolved_.clear();
    opened_ = 0;
    if (!writers_) return {};
    auto settled = writers_->settle();
    if (settled.error) return std::unexpected(std::move(*settled.error));
    // Each is made again from its folder opened by its path: the folders held are let go first.
    std::vector<std::string> paths;
    for (QueuedFile& f : settled.left) {
      paths.push_back(f.path());
      f.folder.reset();
    }
    for (size_t i = 0; i < settled.left.size(); ++i) QV_TRY(write_left(settled.left[i], paths[i]));
    return {};
  }

  // `failure` once every queued file is done, unless one of them failed first: it came earlier in
  // the archive.
  IoError fail(IoError failure) {
    folders_.clear();
    if (!writers_) return failure;
    auto settled = writers_->settle();
    return settled.error ? std::move(*settled.error) : std::move(failure);
  }

  // The folders on the way are made here: the library's writer, when it cannot make one, reports
  // what a later look at the path said (ENOENT), not why the disk refused it. A file of this
  // archive's where a later entry has a folder goes, as that folder replaces it; anything else in
  // the way is named when the entry is written.
  IoResult<void> make_parent(const std::string& target) const {
    const fs::path parent = fs::path(target).parent_path();
    std::error_code pec;
    const auto type = fs::symlink_status(parent, pec).type();
    if (type == fs::file_type::directory) return {};
    if (type != fs::file_type::not_found) QV_TRY(clear_way(parent.lexically_relative(root_)));
    if (fs::symlink_status(parent, pec).type() == fs::file_type::not_found) {
      if (auto made = qv_base::owned::make_folders(parent, root_);
          !made && made.error().os_error && qv_base::is_disk_failure(*made.error().os_error)) {
        IoError e = made.error();
        e.message = std::string(what_) + ": cannot write " + qv_base::quoted(target) + ": " + e.message;
        return std::unexpected(std::move(e));
      }
    }
    return {};
  }

  // Whether this archive made a file or a link of this name (relative, as entries give names).
  bool made(const std::string& name) const { return made_names_.contains(name); }
  void mark(const std::string& name, bool folder) {
    if (folder)
      made_names_.erase(name);
    else
      made_names_.insert(name);
  }

  void set_read_failure(std::function<IoError(const char*)> f) { read_failure_ = std::move(f); }
  bool stopped() const { return writing_.stop && writing_.stop->load(std::memory_order_relaxed); }

 private:
  struct Folder {
    std::shared_ptr<OpenFolder> open;
    bool fresh = false;     // made by this run since the last barrier
    uint64_t identity = 0;  // of its device and inode, whatever name reached it
  };
  // Writes a file's bytes into its descriptor, telling `behind` of them.
  using FileData = std::function<IoResult<void>(int fd, qv_base::WriteBehind& behind)>;
  static constexpr size_t kOpenFolders = 64;
  static constexpr size_t kQueuedFolders = 256;  // held open by queued files, at the most

  // The open folder `parent` (relative, "" for the root), made first when missing; null when it
  // cannot be opened.
  IoResult<const Folder*> folder_for(const std::string& parent, const std::string& target) {
    if (auto it = folders_.find(parent); it != folders_.end()) return &it->second;
    // A file queued on the way may not stand yet: what is there is known once the writes are done.
    if (!queued_.empty()) {
      for (size_t slash = parent.find('/');; slash = parent.find('/', slash + 1)) {
        if (queued_.contains(key(std::string_view(parent).substr(0, slash)))) {
          QV_TRY(barrier());
          break;
        }
        if (slash == std::string::npos) break;
      }
    }
    // The queued files hold their folders open: past the share of descriptors, they are
    // written and let go first.
    if (opened_ >= qv_base::descriptor_share(kQueuedFolders)) QV_TRY(barrier());
    if (folders_.size() >= kOpenFolders) folders_.clear();
    const char* at = parent.empty() ? "." : parent.c_str();
    qv_base::UniqueFd fd(::openat(root_fd_, at, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool fresh = false;
    if (!fd) {
      if (errno != ENOENT || parent.empty()) return nullptr;
      if (QV_TRY(make_folder(parent, target)) != Made::made) return nullptr;
      fd.reset(::openat(root_fd_, at, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd) return nullptr;
      fresh = true;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return nullptr;
    ++opened_;
    auto open = std::make_shared<OpenFolder>();
    open->fd = std::move(fd);
    open->path = join(root_s_, parent);
    open->lane = FileWriters::lane_for(st.st_dev, st.st_ino);
    const uint64_t identity = (static_cast<uint64_t>(st.st_dev) << 40) ^ static_cast<uint64_t>(st.st_ino);
    return &folders_.emplace(parent, Folder{std::move(open), fresh, identity}).first->second;
  }

  // The first thing on the way to the folder `rel` that is not a folder, when this archive made it.
  IoResult<void> clear_way(const fs::path& rel) const {
    fs::path at;
    for (const auto& part : rel) {
      at /= part;
      const fs::path full = root_ / at;
      std::error_code ec;
      const auto st = fs::symlink_status(full, ec);
      if (fs::is_directory(st) || (fs::is_symlink(st) && fs::is_directory(fs::status(full, ec)))) continue;
      if (fs::exists(st) && !fs::is_symlink(st) && made(at.generic_string()))
        if (auto gone = qv_base::owned::remove_file(full, root_); !gone)
          return std::unexpected(write_error(gone.error().os_error.value_or(EIO), full.string()));
      break;
    }
    return {};
  }

  enum class Made { made, there, not_made };
  // The pre-step for a file of a missing folder `rel` (relative, not the root): the folder and
  // those missing above it made, each remembered as made by this run; a folder the disk has no
  // room for is the file's failure.
  IoResult<Made> make_folder(const std::string& rel, const std::string& target) {
    const std::string full = join(root_s_, rel);
    int err = ::mkdir(full.c_str(), 0755) == 0 ? 0 : errno;
    if (err == ENOENT) {
      const size_t slash = rel.rfind('/');
      if (slash == std::string::npos || QV_TRY(make_folder(rel.substr(0, slash), target)) == Made::not_made)
        return Made::not_made;
      err = ::mkdir(full.c_str(), 0755) == 0 ? 0 : errno;
    }
    if (err == 0) {
      made_.insert(key(rel));
      return Made::made;
    }
    if (err == EEXIST) return Made::there;
    if (qv_base::is_disk_failure(err)) {
      IoError e = IoError::from_errno(err, qv_base::utf8_lossy(full));
      e.message = std::string(what_) + ": cannot write " + qv_base::quoted(target) + ": " + e.message;
      return std::unexpected(std::move(e));
    }
    return Made::not_made;  // the library's road finds out why
  }

  // A name's key in the sets below: two names of one key cost a barrier, never a wrong file.
  static uint64_t key(std::string_view name) { return std::hash<std::string_view>{}(name); }

  // A file larger than the queues take, written as its blocks arrive.
  IoResult<bool> write_here(struct archive* in, int dir, const char* leaf, mode_t perm, uint64_t size,
                            const timespec (&times)[2], const std::string& target) {
    qv_base::UniqueFd fd(::openat(dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm));
    if (!fd) return false;
    QV_TRY(fill(std::move(fd), perm, times, target,
                [&](int out, qv_base::WriteBehind& behind) { return write_blocks(in, out, size, target, behind); }));
    return true;
  }

  // A file whose name is taken (or that the road above does not take on): whatever file or link
  // stands there is replaced by a new file, made in its folder as that folder is checked. A
  // folder there is named. `data` writes the file's bytes.
  IoResult<void> write_over(const std::string& target, mode_t perm, const timespec (&times)[2], const FileData& data) {
    QV_TRY(make_parent(target));
    const fs::path path(target);
    auto named = [&](const IoError& e) {
      IoError out = e;
      out.message = std::string(what_) + ": cannot write " + qv_base::quoted(target) + ": " + e.message;
      return std::unexpected(std::move(out));
    };
    auto folder = qv_base::owned::Folder::open(path.parent_path(), root_);
    if (!folder) return named(folder.error());
    auto fd = folder->open_write(path.filename().native(), true, perm);
    if (!fd) return named(fd.error());
    return fill(std::move(*fd), perm, times, target, data);
  }

  // A queued file whose name could not be taken.
  IoResult<void> write_left(const QueuedFile& f, const std::string& target) {
    return write_over(target, f.perm, f.times, [&](int fd, qv_base::WriteBehind& behind) -> IoResult<void> {
      if (f.data.empty()) return {};
      if (auto wrote = qv_base::write_all_at(fd, f.data, 0); !wrote)
        return std::unexpected(write_error(wrote.error().os_error.value_or(EIO), target));
      if (writing_.start_writeback) behind.wrote(fd, f.data.size(), target);
      return {};
    });
  }

  // The file's bytes, mode and times; then its close, which can be the first to report that the
  // disk did not take the bytes.
  IoResult<void> fill(qv_base::UniqueFd fd, mode_t perm, const timespec (&times)[2], const std::string& target,
                      const FileData& data) {
    // The mode is the archive's, whatever the umask took away; a failure to set it or the times
    // is never the end of the unpack.
    if ((perm & process_umask()) != 0) (void)::fchmod(fd.get(), perm);
    qv_base::WriteBehind behind;
    QV_TRY(data(fd.get(), behind));
    (void)::futimens(fd.get(), times);
    if (writing_.start_writeback) behind.rest_batched(fd.get(), target);
    if (auto closed = fd.close(); !closed)
      return std::unexpected(write_error(closed.error().os_error.value_or(EIO), target));
    return {};
  }

  // The entry's blocks, read now, written at their places in `fd`; a hole at the end is made.
  IoResult<void> write_blocks(struct archive* in, int fd, uint64_t size, const std::string& target,
                              qv_base::WriteBehind& behind) {
    uint64_t end = 0;
    QV_TRY(each_block(in, size, what_, target, read_failure_,
                      [&](const char* block, size_t n, uint64_t offset) -> IoResult<void> {
                        if (auto wrote = qv_base::write_all_at(fd, std::string_view(block, n), offset); !wrote)
                          return std::unexpected(write_error(wrote.error().os_error.value_or(EIO), target));
                        if (writing_.start_writeback) behind.wrote(fd, n, target);
                        end = std::max<uint64_t>(end, offset + n);
                        return {};
                      }));
    if (end < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)
      return std::unexpected(write_error(errno, target));
    return {};
  }

  IoError settled_failure() {
    auto settled = writers_->settle();
    if (settled.error) return std::move(*settled.error);
    return IoError{qv_base::IoKind::other, std::string(what_) + ": a file was not written", std::nullopt};
  }

  IoError write_error(int err, const std::string& target) const {
    IoError e{
        qv_base::io_kind_from_errno(err),
        std::string(what_) + ": cannot write " + qv_base::quoted(target) + " (" + qv_base::os_error_text(err) + ")",
        std::nullopt};
    e.os_error = err;
    return e;
  }

  std::string_view what_;
  TarWriting writing_;
  const fs::path& root_;
  std::string root_s_;
  int root_fd_;
  struct archive* out_;
  std::function<IoError(const char*)> read_failure_;
  std::unordered_map<std::string, Folder> folders_;
  // Since the last barrier: the files queued or written here, and the folders made for them;
  // the files again by their folder's identity and their own name.
  std::unordered_set<uint64_t> queued_, made_, resolved_;
  // The names this archive made, of files and links: the only ones a hard link may name. What else
  // stands at a name (a file of the user's, of an earlier version, one another chunk wrote in an
  // earlier run and someone changed since) is not known to be this install's.
  std::unordered_set<std::string> made_names_;
  uint64_t seq_ = 0;
  size_t opened_ = 0;                   // folders opened since the last barrier
  std::optional<FileWriters> writers_;  // last: its writers end before what they use goes
};

}  // namespace

std::string clean_entry_name(std::string_view raw) {
  // Plain ASCII, as nearly every name is, needs no look at its characters.
  const bool ascii =
      std::all_of(raw.begin(), raw.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
  std::string name = ascii ? std::string(raw) : qv_base::utf8_lossy(raw);
  size_t lead = 0;
  while (name.size() - lead >= 2 && name[lead] == '.' && name[lead + 1] == '/') lead += 2;
  if (lead > 0) name.erase(0, lead);
  return name;
}

IoResult<void> extract_tar(Reader& source, const fs::path& dest, const EntryFilter& want, std::string_view what) {
  return extract_tar(source, dest, want, what, {});
}

namespace {

IoResult<void> unpack_entries(struct archive* in, struct archive* out, PlainFiles& plain, CheckedFolders& folders,
                              const fs::path& root, const EntryFilter& want, std::string_view what,
                              const std::function<IoError(const char*)>& read_failure) {
  const std::string root_s = root.string();
  std::unordered_set<std::string> made_links;  // the symbolic links this archive made
  for (;;) {
    if (plain.stopped()) return std::unexpected(stopped(what));
    struct archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return std::unexpected(read_failure("header"));
    const char* raw = archive_entry_pathname(entry);
    std::string name = clean_entry_name(raw ? raw : "");
    while (!name.empty() && name.back() == '/') name.pop_back();
    const EntryUse use = name.empty() || name == "." ? EntryUse::skip
                         : want                      ? want(name, archive_entry_filetype(entry) == AE_IFDIR)
                                                     : EntryUse::unpack;
    if (use == EntryUse::refuse || qv_base::reaches_records_folder(name)) {
      return std::unexpected(
          IoError::invalid_data(std::string(what) + ": tar entry " + qv_base::quoted(name) +
                                (use == EntryUse::refuse ? " is not one the package's map gives this chunk"
                                                         : " lies in .quorvex/, the installer's own records")));
    }
    if (use == EntryUse::skip) {
      if (archive_read_data_skip(in) < ARCHIVE_WARN) return std::unexpected(read_failure("data"));
      continue;
    }
    const char* hard = archive_entry_hardlink(entry);
    const bool plain_file = archive_entry_filetype(entry) == AE_IFREG && !hard;
    // Anything but a plain file looks at, or changes, what earlier entries made: they are written first.
    if (!plain_file) QV_TRY(plain.barrier());
    if (const std::string lands = link_lands(entry, name, root);
        !lands.empty() && qv_base::reaches_records_folder(lands)) {
      return std::unexpected(IoError::invalid_data(std::string(what) + ": tar entry " + qv_base::quoted(name) +
                                                   " links into .quorvex/, the installer's own records, to " +
                                                   qv_base::quoted(hard ? hard : archive_entry_symlink(entry))));
    }
    if (!qv_base::is_safe_relative_path(name)) {
      return std::unexpected(IoError::invalid_data(std::string(what) + ": tar entry " + qv_base::quoted(name) +
                                                   " would leave the destination"));
    }
    // A link of this archive's own never leads a later entry onto another path of the archive.
    if (!made_links.empty()) {
      for (const std::string& via : {name, std::string(hard ? clean_entry_name(hard) : "")}) {
        if (const std::string* link = made_link_above(made_links, via)) {
          return std::unexpected(IoError::invalid_data(std::string(what) + ": tar entry " + qv_base::quoted(name) +
                                                       " goes through " + qv_base::quoted(*link) +
                                                       ", a link the archive made"));
        }
      }
    }
    const size_t slash = name.rfind('/');
    if (!folders.confined(slash == std::string::npos ? std::string() : name.substr(0, slash))) {
      return std::unexpected(IoError::invalid_data(std::string(what) + ": tar entry " + qv_base::quoted(name) +
                                                   " would leave the destination through a link"));
    }
    const std::string target = join(root_s, name);
    if (hard) {
      std::string link = clean_entry_name(hard);
      if (!qv_base::is_safe_relative_path(link) || !qv_base::is_confined(folders.bound(name), root / link)) {
        return std::unexpected(IoError::invalid_data(std::string(what) + ": tar entry " + qv_base::quoted(name) +
                                                     " links to " + qv_base::quoted(link) +
                                                     " outside the destination"));
      }
      if (!plain.made(link)) {
        return std::unexpected(IoError::invalid_data(std::string(what) + ": tar entry " + qv_base::quoted(name) +
                                                     " is a hard link to " + qv_base::quoted(link) +
                                                     ", which is no file this archive made before it"));
      }
      // A hard link to a symbolic link makes that link again, read from the new folder: it must
      // stay inside from there, and it counts as a link the archive made.
      std::error_code lec;
      if (fs::is_symlink(fs::symlink_status(root / link, lec))) {
        const fs::path to = fs::read_symlink(root / link, lec);
        const auto leads = lec ? qv_base::LinkLeads::out : qv_base::link_leads(root, target, to.native());
        if (leads != qv_base::LinkLeads::inside) return std::unexpected(link_refused(what, name, to.string(), leads));
        made_links.insert(name);
      }
      archive_entry_set_hardlink(entry, (root / link).c_str());
    }
    // A package makes files, folders and links only: never a device, a FIFO or a socket.
    if (!archive_entry_hardlink(entry) && !makes_allowed_type(entry)) {
      return std::unexpected(IoError::invalid_data(std::string(what) + ": tar entry " + qv_base::quoted(name) +
                                                   " is a " + type_name(entry) + ", which a package never holds"));
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* to = archive_entry_symlink(entry);
      const std::string link = to ? to : "";
      // Later steps follow links: one that leaves the destination would let them reach outside.
      if (const auto leads = qv_base::link_leads(root, target, link); leads != qv_base::LinkLeads::inside)
        return std::unexpected(link_refused(what, name, link, leads));
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) made_links.insert(name);
    if (!makes_plain_file_or_folder(entry)) folders.forget();
    if (plain_file && QV_TRY(plain.write(in, entry, name, target))) {
      plain.mark(name, false);
      continue;
    }
    // The slower road: it finds what every file before it made.
    QV_TRY(plain.barrier());
    if (plain_file) {
      QV_TRY(plain.write_taken(in, entry, target));
      plain.mark(name, false);
      continue;
    }
    // Folders and links are the library's: it opens no file for them, so it leaves no close of one
    // unchecked. The bytes a hard link's entry may carry go into its file here.
    const uint64_t carried = archive_entry_hardlink(entry) ? size_of(entry) : 0;
    if (archive_entry_hardlink(entry)) archive_entry_set_size(entry, 0);
    archive_entry_set_pathname(entry, target.c_str());
    // Permission bits only: a package never makes a setuid, setgid or sticky file.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    QV_TRY(plain.make_parent(target));
    if (archive_write_header(out, entry) < ARCHIVE_WARN) return std::unexpected(writer_error(out, what, target));
    if (archive_write_finish_entry(out) < ARCHIVE_WARN) return std::unexpected(writer_error(out, what, target));
    if (carried > 0) QV_TRY(plain.write_linked(in, carried, target));
    plain.mark(name, archive_entry_filetype(entry) == AE_IFDIR);
  }
  return plain.barrier();
}

}  // namespace

IoResult<void> extract_tar(Reader& source, const fs::path& dest, const EntryFilter& want, std::string_view what,
                           const TarWriting& writing) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  // Resolved once, so that a link above the game folder does not count as leaving it.
  fs::path root = fs::weakly_canonical(fs::absolute(dest), ec);
  if (ec) root = fs::absolute(dest);
  // The folders below are opened and checked from here, never from the file system's root.
  qv_base::UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  CheckedFolders folders(root, root_fd.get(), writing.kept_below);
  Feed feed{&source, std::vector<char>(1024 * 1024), std::nullopt, writing.stop.get(), what};
  std::unique_ptr<struct archive, ArchiveDeleter> in(archive_read_new());
  archive_read_support_format_tar(in.get());
  archive_read_support_format_gnutar(in.get());
  if (archive_read_open2(in.get(), &feed, nullptr, feed_read, nullptr, nullptr) != ARCHIVE_OK) {
    if (feed.error) return std::unexpected(*feed.error);
    return std::unexpected(IoError::invalid_data(
        std::string(what) +
        ": not a tar archive: " + (archive_error_string(in.get()) ? archive_error_string(in.get()) : "")));
  }
  std::unique_ptr<struct archive, WriterDeleter> out(archive_write_disk_new());
  archive_write_disk_set_options(out.get(),
                                 ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  auto read_failure = [&](const char* step) -> IoError {
    if (feed.error) return *feed.error;
    const char* msg = archive_error_string(in.get());
    return IoError::invalid_data(std::string(what) + ": damaged tar data (" + step +
                                 "): " + (msg ? msg : "unknown error"));
  };
  {
    // Every writer has ended when this block is left, on every road out of it.
    PlainFiles plain(what, writing, root, root_fd.get(), out.get());
    plain.set_read_failure(read_failure);
    if (auto unpacked = unpack_entries(in.get(), out.get(), plain, folders, root, want, what, read_failure); !unpacked)
      return std::unexpected(plain.fail(std::move(unpacked.error())));
  }
  if (writing.start_writeback) qv_base::submit_writebacks();
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return std::unexpected(writer_error(out.get(), what, ""));
  return {};
}

}  // namespace qv_source
