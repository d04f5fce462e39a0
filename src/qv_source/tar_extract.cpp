#include "qv_source/tar_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "qv_base/fd.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/write_behind.h"

namespace qv_source {

namespace fs = std::filesystem;
using qv_base::IoError;
using qv_base::IoResult;

namespace {

struct Feed {
  Reader* reader;
  std::vector<char> buf = std::vector<char>(1024 * 1024);
  std::optional<IoError> error;
};

la_ssize_t feed_read(struct archive* a, void* data, const void** out) {
  auto* f = static_cast<Feed*>(data);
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
// entry empties the cache and every folder after it is resolved afresh.
class CheckedFolders {
 public:
  explicit CheckedFolders(const fs::path& root) : root_(root) {}
  bool confined(const fs::path& folder) {
    if (checked_.contains(folder.native())) return true;
    if (!qv_base::is_confined(root_, folder)) return false;
    checked_.insert(folder.native());
    return true;
  }
  void forget() { checked_.clear(); }

 private:
  const fs::path& root_;
  std::unordered_set<std::string> checked_;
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

mode_t process_umask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

// The archive's plain files, written from its blocks by this code: each opened from the folder it
// lands in, kept open while the entries stay in that folder, so that a file costs its open, its
// writes, its times and its close, and no name is looked up again on the way. What this does not
// take on (a name already taken, a folder not made yet) goes to the archive library's own writer,
// as every entry did before.
class PlainFiles {
 public:
  PlainFiles(std::string_view what, const TarWriting& writing) : what_(what), writing_(writing) {}

  // True when the entry was written here; false, with nothing read of it, when it is left to the
  // library.
  IoResult<bool> write(struct archive* in, struct archive_entry* entry, const fs::path& target) {
    const int dir = folder(target.parent_path());
    if (dir < 0) return false;
    const auto perm = static_cast<mode_t>(archive_entry_perm(entry) & 0777);
    qv_base::UniqueFd fd(
        ::openat(dir, target.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm));
    if (!fd) return false;
    // The mode is the archive's, whatever the umask took away; a failure to set it or the times
    // is a warning to the library too, never the end of the unpack.
    if ((perm & process_umask()) != 0) (void)::fchmod(fd.get(), perm);
    qv_base::WriteBehind behind;
    uint64_t end = 0;
    if (archive_entry_size(entry) > 0) {
      for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return std::unexpected(read_failure_("data"));
        auto wrote = qv_base::write_all_at(fd.get(), std::string_view(static_cast<const char*>(block), size),
                                           static_cast<uint64_t>(offset));
        if (!wrote) return std::unexpected(write_error(wrote.error().os_error.value_or(EIO), target));
        if (writing_.start_writeback) behind.wrote(fd.get(), size);
        end = std::max<uint64_t>(end, static_cast<uint64_t>(offset) + size);
      }
    }
    const auto size = static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    if (end < size && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
      return std::unexpected(write_error(errno, target));
    timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    if (archive_entry_atime_is_set(entry)) times[0] = {archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
    if (archive_entry_mtime_is_set(entry)) times[1] = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    (void)::futimens(fd.get(), times);
    if (writing_.start_writeback) behind.rest_batched(fd.get());
    if (auto closed = fd.close(); !closed)
      return std::unexpected(write_error(closed.error().os_error.value_or(EIO), target));
    return true;
  }

  void set_read_failure(std::function<IoError(const char*)> f) { read_failure_ = std::move(f); }
  // Before the library writes an entry: what it does to the folders is not followed here.
  void forget() {
    dir_fd_.reset();
    dir_.clear();
  }

 private:
  // The open folder `dir`, or -1 when it cannot be opened (not made yet).
  int folder(const fs::path& dir) {
    if (dir_fd_ && dir == dir_) return dir_fd_.get();
    dir_fd_.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    dir_ = dir_fd_ ? dir : fs::path();
    return dir_fd_.get();
  }
  IoError write_error(int err, const fs::path& target) const {
    IoError e{qv_base::io_kind_from_errno(err),
              std::string(what_) + ": cannot write " + qv_base::quoted(target.string()) + " (" +
                  qv_base::os_error_text(err) + ")",
              std::nullopt};
    e.os_error = err;
    return e;
  }

  std::string_view what_;
  TarWriting writing_;
  std::function<IoError(const char*)> read_failure_;
  qv_base::UniqueFd dir_fd_;
  fs::path dir_;
};

}  // namespace

std::string clean_entry_name(std::string_view raw) {
  std::string name = qv_base::utf8_lossy(raw);
  while (name.size() >= 2 && name[0] == '.' && name[1] == '/') name.erase(0, 2);
  return name;
}

IoResult<void> extract_tar(Reader& source, const fs::path& dest, const EntryFilter& want, std::string_view what) {
  return extract_tar(source, dest, want, what, {});
}

IoResult<void> extract_tar(Reader& source, const fs::path& dest, const EntryFilter& want, std::string_view what,
                           const TarWriting& writing) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  // Resolved once, so that a link above the game folder does not count as leaving it.
  fs::path root = fs::weakly_canonical(fs::absolute(dest), ec);
  if (ec) root = fs::absolute(dest);

  CheckedFolders folders(root);
  std::unordered_set<std::string> made_links;  // the symbolic links this archive made
  Feed feed{&source, std::vector<char>(1024 * 1024), std::nullopt};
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
  PlainFiles plain(what, writing);
  plain.set_read_failure(read_failure);

  for (;;) {
    struct archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.get(), &entry);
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
      if (archive_read_data_skip(in.get()) < ARCHIVE_WARN) return std::unexpected(read_failure("data"));
      continue;
    }
    if (const std::string lands = link_lands(entry, name, root);
        !lands.empty() && qv_base::reaches_records_folder(lands)) {
      return std::unexpected(IoError::invalid_data(std::string(what) + ": tar entry " + qv_base::quoted(name) +
                                                   " links into .quorvex/, the installer's own records"));
    }
    if (!qv_base::is_safe_relative_path(name)) {
      return std::unexpected(IoError::invalid_data(std::string(what) + ": tar entry " + qv_base::quoted(name) +
                                                   " would leave the destination"));
    }
    // A link of this archive's own never leads a later entry onto another path of the archive.
    for (const std::string& via :
         {name, std::string(archive_entry_hardlink(entry) ? clean_entry_name(archive_entry_hardlink(entry)) : "")}) {
      if (const std::string* link = made_link_above(made_links, via)) {
        return std::unexpected(IoError::invalid_data(std::string(what) + ": tar entry " + qv_base::quoted(name) +
                                                     " goes through " + qv_base::quoted(*link) +
                                                     ", a link the archive made"));
      }
    }
    fs::path target = root / name;
    if (!folders.confined(target.parent_path())) {
      return std::unexpected(IoError::invalid_data(std::string(what) + ": tar entry " + qv_base::quoted(name) +
                                                   " would leave the destination through a link"));
    }
    if (const char* hl = archive_entry_hardlink(entry)) {
      std::string link = clean_entry_name(hl);
      if (!qv_base::is_safe_relative_path(link) || !qv_base::is_confined(root, root / link)) {
        return std::unexpected(IoError::invalid_data(std::string(what) + ": tar entry " + qv_base::quoted(name) +
                                                     " links to " + qv_base::quoted(link) +
                                                     " outside the destination"));
      }
      // A hard link to a symbolic link makes that link again, read from the new folder: it must
      // stay inside from there, and it counts as a link the archive made.
      std::error_code lec;
      if (fs::is_symlink(fs::symlink_status(root / link, lec))) {
        const fs::path to = fs::read_symlink(root / link, lec);
        if (lec || to.empty() || !qv_base::is_confined(root, target.parent_path() / to)) {
          return std::unexpected(IoError::invalid_data(std::string(what) + ": tar entry " + qv_base::quoted(name) +
                                                       " is a link to " + qv_base::quoted(to.string()) +
                                                       " outside the destination"));
        }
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
      if (link.empty() || !qv_base::is_confined(root, target.parent_path() / link)) {
        return std::unexpected(IoError::invalid_data(std::string(what) + ": tar entry " + qv_base::quoted(name) +
                                                     " is a link to " + qv_base::quoted(link) +
                                                     " outside the destination"));
      }
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) made_links.insert(name);
    if (!makes_plain_file_or_folder(entry)) folders.forget();
    archive_entry_set_pathname(entry, target.c_str());
    // Permission bits only: a package never makes a setuid, setgid or sticky file.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry)) {
      auto done = plain.write(in.get(), entry, target);
      if (!done) return std::unexpected(done.error());
      if (*done) continue;
    }
    plain.forget();
    // The folders on the way are made here: the disk writer, when it cannot make one, reports
    // what a later look at the path said (ENOENT), not why the disk refused it.
    if (std::error_code pec; fs::symlink_status(target.parent_path(), pec).type() == fs::file_type::not_found) {
      if (auto made = qv_base::owned::make_folders(target.parent_path(), root);
          !made && made.error().os_error && qv_base::is_disk_failure(*made.error().os_error)) {
        IoError e = made.error();
        e.message = std::string(what) + ": cannot write " + qv_base::quoted(target.string()) + ": " + e.message;
        return std::unexpected(std::move(e));
      }
    }
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return std::unexpected(writer_error(out.get(), what, target.string()));
    }
    if (archive_entry_size(entry) > 0) {
      for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(in.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return std::unexpected(read_failure("data"));
        // The disk writer reports a failed write(2) as a mere warning and later pads the file
        // to its size: anything but a whole block written is the file's failure.
        const la_ssize_t wrote = archive_write_data_block(out.get(), block, size, offset);
        if (wrote != ARCHIVE_OK && wrote != static_cast<la_ssize_t>(size)) {
          return std::unexpected(writer_error(out.get(), what, target.string()));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return std::unexpected(writer_error(out.get(), what, target.string()));
    }
  }
  if (writing.start_writeback) qv_base::submit_writebacks();
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return std::unexpected(writer_error(out.get(), what, ""));
  return {};
}

}  // namespace qv_source
