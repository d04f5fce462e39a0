/*
 * Reads, replaces, moves and removes files relative to an open folder descriptor, so that a path
 * changed or linked elsewhere midway cannot redirect the later steps. The free functions open the
 * parent folder, check it against an owner where one is given, and then use the *at() calls on the
 * last name alone. Replacement writes a temporary file beside its target and renames it into place
 * on commit; dropped before that, it removes the temporary. Folder keeps its descriptor for many
 * such operations. Failures carry the path and, where the system reported them, the errno.
 */
#include "qv_base/owned_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/try.h"

namespace qv_base::owned {
namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) { return utf8_lossy(p.string()); }

// This form keeps the errno in os_error. The next one leaves os_error empty, so a caller that
// tests for ENOENT does not mistake a refusal made here for a missing file.
IoError at(const fs::path& p, int err) { return IoError::from_errno(err, shown(p)); }

IoError at(const fs::path& p, IoKind kind, std::string_view what) {
  return {kind, shown(p) + ": " + std::string(what), std::nullopt};
}

std::string_view kind_of(mode_t mode) {
  return S_ISFIFO(mode)   ? "a FIFO"
         : S_ISCHR(mode)  ? "a character device"
         : S_ISBLK(mode)  ? "a block device"
         : S_ISSOCK(mode) ? "a socket"
         : S_ISLNK(mode)  ? "a link"
         : S_ISDIR(mode)  ? "a folder"
                          : "neither file nor folder";
}

fs::path folder_of(const fs::path& p) {
  fs::path folder = p.parent_path();
  // The parent of "a.txt" is an empty path, which open() would report as missing; "." names the
  // same folder in a form it accepts.
  return folder.empty() ? fs::path(".") : folder;
}

IoResult<std::string> name_of(const fs::path& p) {
  std::string name = p.filename().string();
  // A path with a slash at its end has an empty file name, so "dir/" is refused here as well.
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(at(p, IoKind::invalid_input, "not a file name"));
  return name;
}

// The folder opened, and checked to lie inside `owner` by the path the kernel gives for the open
// descriptor: what is checked is what the later *at() calls use.
IoResult<UniqueFd> open_folder(const fs::path& folder, const fs::path& owner) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(at(folder, errno));
  // An empty owner asks for no confinement. Otherwise the open comes first and may follow links,
  // and the check then judges where it really arrived.
  if (!owner.empty()) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd.get());
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    // readlink writes no terminating zero, so the string is built from the count it returns.
    const fs::path real = n > 0 ? fs::path(std::string(buf, static_cast<std::size_t>(n))) : folder;
    if (!is_confined(owner, real))
      return std::unexpected(at(folder, IoKind::invalid_data, "leads out of " + shown(owner) + " through a link"));
  }
  return fd;
}

// An entry looked at in its folder (opened inside `owner`) without following a link.
struct Entry {
  // Kept open so that a later unlinkat or openat works in the very folder the entry was looked at
  // in, even if the path leads elsewhere by then.
  UniqueFd folder;
  std::string name;
  struct stat st {};
};

// None when the entry or its folder is not there.
IoResult<std::optional<Entry>> look_at(const fs::path& path, const fs::path& owner) {
  auto name = name_of(path);
  if (!name) return std::unexpected(name.error());
  auto folder = open_folder(folder_of(path), owner);
  if (!folder) {
    // A refusal for leading out of the owner has no os_error, so it stays an error and is not
    // taken for "not there".
    if (folder.error().os_error == ENOENT) return std::nullopt;
    return std::unexpected(folder.error());
  }
  Entry e{std::move(*folder), std::move(*name)};
  if (::fstatat(e.folder.get(), e.name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(at(path, errno));
  }
  return e;
}

// The names in the folder open at `fd` (shown as `shown_path`), "." and ".." left out; `fd`
// stays open.
IoResult<std::vector<std::string>> entry_names(int fd, const fs::path& shown_path) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a duplicate
  // and not the caller's own.
  const int listing = ::dup(fd);
  if (listing < 0) return std::unexpected(at(shown_path, errno));
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const int err = errno;
    ::close(listing);
    return std::unexpected(at(shown_path, err));
  }
  // The names are gathered before the callers act on them, so no entry is removed while the folder
  // is still being read.
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only an errno set to zero beforehand
  // tells the two apart.
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // Saved before closedir, which may change errno.
  const int read_err = errno;
  ::closedir(dir);
  if (read_err != 0) return std::unexpected(at(shown_path, read_err));
  return names;
}

// The regular file `name` in the folder `dir` for reading, never through a link; a FIFO or device
// is refused without waiting on it. `folder_there` is what a folder at the name is reported as.
IoResult<UniqueFd> open_regular_at(int dir, const std::string& name, const fs::path& shown_path,
                                   IoError (*folder_there)(const fs::path&)) {
  // O_NOFOLLOW makes the open fail on a link, O_NONBLOCK keeps a FIFO without a writer from
  // blocking it, and O_NOCTTY keeps a terminal from becoming the controlling one.
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!fd) {
    const int err = errno;
    // ELOOP is what a link gives and ENXIO what a socket gives. The entry is looked at again only
    // to name its kind in the message.
    if ((err == ELOOP || err == ENXIO) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return std::unexpected(
          at(shown_path, IoKind::invalid_data, "not a regular file (" + std::string(kind_of(st.st_mode)) + ")"));
    return std::unexpected(at(shown_path, err));
  }
  // The type is taken from the open descriptor and not from the name, so it describes the file
  // that will be read.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(at(shown_path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(folder_there(shown_path));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(
        at(shown_path, IoKind::invalid_data, "not a regular file (" + std::string(kind_of(st.st_mode)) + ")"));
  // O_NONBLOCK was wanted for the open alone; the caller gets an ordinary blocking descriptor.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(at(shown_path, errno));
  return fd;
}

}  // namespace

// Process 1234 writing "config.vdf" uses ".config.vdf.tmp.1234". remove_stale_temps_at takes this
// form apart again, so the two must change together. The name is the same for each write of one
// target in a process, so two replacements of it must not be open at once.
std::string temp_name(std::string_view target_name) {
  return "." + utf8_lossy(target_name) + ".tmp." + std::to_string(::getpid());
}

IoResult<UniqueFd> open_read(const fs::path& path, const fs::path& inside) {
  auto name = name_of(path);
  if (!name) return std::unexpected(name.error());
  auto folder = open_folder(folder_of(path), inside);
  if (!folder) return std::unexpected(folder.error());
  // A folder is reported with EISDIR in os_error here, while Folder::open_read gives the same kind
  // without an errno.
  return open_regular_at(folder->get(), *name, path, [](const fs::path& p) { return at(p, EISDIR); });
}

// Looks at what stands at the target first and makes the temporary file last, so a refusal leaves
// nothing behind. The temporary lies in the target's own folder, because a rename cannot cross
// file systems.
IoResult<Replacement> Replacement::begin(const fs::path& target, const WriteOptions& opts) {
  auto name = name_of(target);
  if (!name) return std::unexpected(name.error());
  auto folder = open_folder(folder_of(target), opts.owner);
  if (!folder) return std::unexpected(folder.error());

  mode_t mode = opts.mode;
  bool keep_mode = false;
  struct stat st {};
  if (::fstatat(folder->get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // An at_link value other than the two tested here goes on below, and the rename in commit()
    // then replaces the link itself and not the file it points to.
    if (S_ISLNK(st.st_mode)) {
      if (opts.at_link == AtLink::refuse)
        return std::unexpected(at(target, IoKind::invalid_data, "a link stands where a file is written"));
      if (opts.at_link == AtLink::follow_inside) {
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(target, ec);
        // Without an owner, the folder that holds the link is the bound.
        const fs::path& owner = opts.owner.empty() ? folder_of(target) : opts.owner;
        if (ec || !is_confined(owner, real))
          return std::unexpected(at(target, IoKind::invalid_data, "a link that leads out of " + shown(owner)));
        WriteOptions inner = opts;
        // The second pass starts from the resolved path and refuses links, so it goes no deeper
        // than one level, and a link put there in the meantime is not followed.
        inner.at_link = AtLink::refuse;
        inner.owner = owner;
        return begin(real, inner);
      }
    } else if (S_ISDIR(st.st_mode)) {
      return std::unexpected(at(target, IoKind::is_directory, "a folder stands where a file is written"));
    } else if (!S_ISREG(st.st_mode)) {
      return std::unexpected(
          at(target, IoKind::invalid_data, "not a regular file (" + std::string(kind_of(st.st_mode)) + ")"));
    } else {
      // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
      // 0644. An existing file thus keeps its mode and opts.mode serves new files only.
      mode = st.st_mode & 07777;
      keep_mode = true;
    }
  } else if (errno != ENOENT) {
    return std::unexpected(at(target, errno));
  }

  Replacement r;
  r.folder_ = std::move(*folder);
  r.name_ = std::move(*name);
  r.temp_ = temp_name(r.name_);
  r.target_ = target;
  r.sync_ = opts.sync;
  // A leftover of this process id is replaced; the new file is made exclusively and never through
  // a link, so nobody can point its name at another file.
  ::unlinkat(r.folder_.get(), r.temp_.c_str(), 0);
  // When an old mode is to be kept, the file starts at 0600 and is open to nobody else until
  // fchmod has set the real mode.
  r.file_.reset(::openat(r.folder_.get(), r.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         keep_mode ? 0600 : mode));
  if (!r.file_) {
    const int err = errno;
    // The file was not made by this object, so the name is cleared to stop the destructor from
    // removing whatever stands there.
    r.temp_.clear();
    return std::unexpected(at(target, err));
  }
  // fchmod is not subject to the umask, which openat's mode is. If it fails, `r` goes out of scope
  // and takes the temporary file with it.
  if (keep_mode && ::fchmod(r.file_.get(), mode) != 0) return std::unexpected(at(target, errno));
  return r;
}

// A non-empty temp_ marks a replacement still to be finished or removed. A string moved from may
// keep its text, so std::exchange empties it and only the new object is left in charge.
Replacement::Replacement(Replacement&& other) noexcept
    : folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      name_(std::move(other.name_)),
      temp_(std::exchange(other.temp_, {})),
      target_(std::move(other.target_)),
      sync_(other.sync_) {}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this != &other) {
    // Must come before folder_ is overwritten: removing this object's own temporary file needs the
    // folder it was made in.
    drop();
    folder_ = std::move(other.folder_);
    file_ = std::move(other.file_);
    name_ = std::move(other.name_);
    temp_ = std::exchange(other.temp_, {});
    target_ = std::move(other.target_);
    sync_ = other.sync_;
  }
  return *this;
}

Replacement::~Replacement() { drop(); }

void Replacement::drop() noexcept {
  file_.reset();
  // After a successful commit() temp_ is empty, so nothing is removed.
  if (!temp_.empty() && folder_) ::unlinkat(folder_.get(), temp_.c_str(), 0);
  temp_.clear();
}

IoResult<void> Replacement::write(std::string_view bytes) {
  if (auto wrote = write_all(file_.get(), bytes); !wrote) {
    // A failure without an errno, such as a write that takes nothing, is passed on as EIO.
    const int err = wrote.error().os_error.value_or(EIO);
    return std::unexpected(at(target_, err));
  }
  return {};
}

IoResult<void> Replacement::commit() {
  if (temp_.empty()) return std::unexpected(at(target_, IoKind::other, "written already"));
  // The data goes to disk before the rename; otherwise a crash could leave the target's name on a
  // file whose contents were never stored.
  if (sync_ && ::fsync(file_.get()) != 0) return std::unexpected(at(target_, errno));
  // close can report a write error that was held back, so it too has to succeed before the old
  // file is replaced.
  if (auto closed = file_.close(); !closed) return std::unexpected(at(target_, closed.error().os_error.value_or(EIO)));
  // The rename swaps the name in one step: a reader opens either the old file or the whole new
  // one. If it fails, temp_ is still set and the destructor cleans up.
  if (::renameat(folder_.get(), temp_.c_str(), folder_.get(), name_.c_str()) != 0) {
    const int err = errno;
    return std::unexpected(at(target_, err));
  }
  temp_.clear();
  // Syncing the folder makes the rename itself last through a crash. Its result is not reported,
  // as the new file is already in place.
  if (sync_) ::fsync(folder_.get());
  return {};
}

IoResult<void> write_file(const fs::path& target, std::string_view contents, const WriteOptions& opts) {
  auto r = Replacement::begin(target, opts);
  if (!r) return std::unexpected(r.error());
  // On an early return `r` is destroyed, which removes the temporary file and leaves the target as
  // it was.
  if (auto wrote = r->write(contents); !wrote) return wrote;
  return r->commit();
}

IoResult<void> copy_file(const fs::path& from, const fs::path& target, const WriteOptions& opts, const CopyFrom& src) {
  auto in = open_read(from, src.inside);
  if (!in) return std::unexpected(in.error());
  struct stat st {};
  if (::fstat(in->get(), &st) != 0) return std::unexpected(at(from, errno));
  auto too_large = [&] {
    return std::unexpected(at(from, IoKind::invalid_data, "larger than " + std::to_string(src.limit) + " bytes"));
  };
  // Checked before begin(), so a source that is plainly too large causes no temporary file.
  if (static_cast<std::uint64_t>(st.st_size) > src.limit) return too_large();
  auto r = Replacement::begin(target, opts);
  if (!r) return std::unexpected(r.error());
  std::vector<char> buf(std::size_t{1} << 20);
  std::uint64_t copied = 0;
  for (;;) {
    auto got = read_some(in->get(), buf.data(), buf.size());
    if (!got) return std::unexpected(at(from, got.error().os_error.value_or(EIO)));
    if (*got == 0) break;
    copied += *got;
    // The source may grow after the size check, so the bytes read are counted too. With a limit of
    // 1500000 and a file grown to 2000000, the first read gives 1048576 and passes; the second
    // brings the total to 2000000 and ends the copy before that piece is written.
    if (copied > src.limit) return too_large();
    if (auto wrote = r->write(std::string_view(buf.data(), *got)); !wrote) return wrote;
  }
  return r->commit();
}

IoResult<void> make_folders(const fs::path& folder, const fs::path& owner) {
  const fs::path full = absolute_normal(folder);
  // Checked before anything is made, so that no folder is created outside the owner, and once more
  // at the end, when the whole path exists.
  if (!owner.empty() && !is_confined(owner, full))
    return std::unexpected(at(folder, IoKind::invalid_data, "leads out of " + shown(owner) + " through a link"));
  // The path grows by one component a turn: for "/a/b" the loop looks at "/a" and then "/a/b".
  fs::path part = full.root_path();
  for (const auto& c : full.relative_path()) {
    part /= c;
    struct stat st {};
    // stat follows links, so a link to a folder is accepted as a folder on the way.
    if (::stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode))
        return std::unexpected(
            at(part, IoKind::not_directory, "something other than a folder stands where a folder is made"));
      continue;
    }
    if (errno != ENOENT) return std::unexpected(at(part, errno));
    // stat gives ENOENT both for nothing and for a link to nothing, and lstat tells them apart.
    // mkdir would answer EEXIST for such a link, which the next step lets pass.
    if (::lstat(part.c_str(), &st) == 0)  // a dangling link
      return std::unexpected(at(part, IoKind::not_directory, "a link to nothing stands where a folder is made"));
    // EEXIST means that someone else made the entry since the look above, which is no failure.
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(at(part, errno));
  }
  if (!owner.empty() && !is_confined(owner, full))
    return std::unexpected(at(folder, IoKind::invalid_data, "leads out of " + shown(owner) + " through a link"));
  return {};
}

IoResult<void> remove_file(const fs::path& path, const fs::path& owner) {
  auto entry = look_at(path, owner);
  if (!entry) return std::unexpected(entry.error());
  // A file that is already gone counts as removed.
  if (!*entry) return {};
  const Entry& e = **entry;
  if (S_ISDIR(e.st.st_mode))
    return std::unexpected(at(path, IoKind::is_directory, "a folder stands where a file is removed"));
  // A link is removed itself and its target stays. ENOENT here means that another process was
  // quicker, which is the result wanted anyway.
  if (::unlinkat(e.folder.get(), e.name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(at(path, errno));
  return {};
}

// True means that the folder is gone, false that it has entries or is not a folder. rmdir refuses
// a folder with entries by itself, so no look beforehand is needed; the system may report that as
// ENOTEMPTY or EEXIST.
IoResult<bool> remove_empty_folder(const fs::path& path) {
  if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return true;
  if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR) return false;
  return std::unexpected(at(path, errno));
}

namespace {

// Empties the folder open at `fd` (shown as `shown_path`), entry by entry, never following a link.
IoResult<void> empty_folder_at(int fd, const fs::path& shown_path) {
  auto names = entry_names(fd, shown_path);
  if (!names) return std::unexpected(names.error());
  for (const std::string& n : *names) {
    struct stat st {};
    if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished after the listing needs no removal.
      if (errno == ENOENT) continue;
      return std::unexpected(at(shown_path / n, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      // If the folder was swapped for a link after the look, O_NOFOLLOW fails the open, so the
      // link's target is not emptied.
      UniqueFd sub(::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return std::unexpected(at(shown_path / n, errno));
      // `sub` stays open until its contents are gone, so each level of nesting holds one
      // descriptor.
      if (auto emptied = empty_folder_at(sub.get(), shown_path / n); !emptied) return emptied;
      if (::unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return std::unexpected(at(shown_path / n, errno));
    } else if (::unlinkat(fd, n.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(at(shown_path / n, errno));
    }
  }
  return {};
}

}  // namespace

IoResult<void> remove_tree(const fs::path& path, const fs::path& owner) {
  auto entry = look_at(path, owner);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return {};
  const Entry& e = **entry;
  if (!S_ISDIR(e.st.st_mode))
    return std::unexpected(
        at(path, IoKind::not_directory, "not a folder (" + std::string(kind_of(e.st.st_mode)) + ")"));
  // Opened from the folder already checked against the owner, by name and without following a
  // link, so the check holds for what is emptied.
  UniqueFd fd(::openat(e.folder.get(), e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(at(path, errno));
  // There is no way back: an error midway leaves the tree partly removed, with the entries not yet
  // reached still in place.
  if (auto emptied = empty_folder_at(fd.get(), path); !emptied) return emptied;
  if (::unlinkat(e.folder.get(), e.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return std::unexpected(at(path, errno));
  return {};
}

IoResult<void> rename(const fs::path& from, const fs::path& to, const fs::path& owner, bool replace) {
  const std::string from_name = QV_TRY(name_of(from));
  const std::string to_name = QV_TRY(name_of(to));
  // Both ends are held to the same owner before anything moves.
  const UniqueFd from_dir = QV_TRY(open_folder(folder_of(from), owner));
  const UniqueFd to_dir = QV_TRY(open_folder(folder_of(to), owner));
  if (replace) {
    if (::renameat(from_dir.get(), from_name.c_str(), to_dir.get(), to_name.c_str()) != 0)
      return std::unexpected(at(from, errno));
    return {};
  }
  // The kernel tests for a free name and renames in one step, so nothing that appears in between
  // is overwritten.
  if (::renameat2(from_dir.get(), from_name.c_str(), to_dir.get(), to_name.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return std::unexpected(at(to, IoKind::already_exists, "something already stands there"));
  // EINVAL can also mean an impossible move, such as a folder into itself. The plain rename below
  // then fails with the same errno and reports it.
  if (errno != EINVAL) return std::unexpected(at(from, errno));
  // A file system without the flag: the name is looked at just before.
  struct stat st {};
  if (::fstatat(to_dir.get(), to_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return std::unexpected(at(to, IoKind::already_exists, "something already stands there"));
  if (::renameat(from_dir.get(), from_name.c_str(), to_dir.get(), to_name.c_str()) != 0)
    return std::unexpected(at(from, errno));
  return {};
}

std::size_t remove_stale_temps(const fs::path& folder, std::initializer_list<std::string_view> names) {
  const std::vector<std::string_view> list(names);
  return remove_stale_temps(
      folder, [&list](std::string_view name) { return std::find(list.begin(), list.end(), name) != list.end(); });
}

namespace {

std::size_t remove_stale_temps_at(int dir, const fs::path& folder,
                                  const std::function<bool(std::string_view)>& written_here) {
  auto names = entry_names(dir, folder);
  // Cleaning up is a side task: a folder that cannot be listed counts as nothing removed.
  if (!names) return 0;
  std::vector<std::string> stale;
  for (const std::string& name : *names) {
    const std::string_view n = name;
    // In ".config.vdf.tmp.1234" the mark is at 11, the digits start at 16 and the target name is
    // the 10 characters from 1. Searching from the end keeps a target name that itself contains
    // ".tmp." whole, and a mark below 2 would leave no name at all.
    const std::size_t mark = n.rfind(".tmp.");
    if (n.size() < 2 || n[0] != '.' || mark == std::string_view::npos || mark < 2) continue;
    const std::string_view digits = n.substr(mark + 5);
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // All the text after the mark must be a number, and a positive one, because kill() takes zero
    // and negative values as process groups.
    if (ec != std::errc{} || end != digits.data() + digits.size() || pid <= 0) continue;
    // Without a test for the name nothing is removed, since a file of this form may belong to
    // another program.
    if (!written_here || !written_here(n.substr(1, mark - 1))) continue;
    // Signal 0 only asks whether the process exists. Only ESRCH proves that it is gone; EPERM
    // means that it lives under another user, and its file may still be in use.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    stale.emplace_back(n);
  }
  std::size_t removed = 0;
  for (const std::string& n : stale) {
    struct stat st {};
    // A folder that happens to have such a name is left alone.
    if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    if (::unlinkat(dir, n.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace

std::size_t remove_stale_temps(const fs::path& folder, const std::function<bool(std::string_view)>& written_here) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return 0;
  return remove_stale_temps_at(fd.get(), folder, written_here);
}

std::size_t remove_stale_temps(const Folder& folder, const std::function<bool(std::string_view)>& written_here) {
  return remove_stale_temps_at(folder.fd(), folder.path(), written_here);
}

IoResult<Folder> Folder::open(const fs::path& folder, const fs::path& owner) {
  auto fd = open_folder(folder, owner);
  if (!fd) return std::unexpected(fd.error());
  Folder f;
  // The path serves messages and still_at_path(); the work itself goes through the descriptor,
  // which stays with the folder even if that is renamed.
  f.path_ = folder;
  f.fd_ = std::move(*fd);
  return f;
}

IoResult<Folder> Folder::open_below(const fs::path& root, std::string_view relative, bool make, bool clear) {
  // Links in `root` itself are followed; only the parts below it are held to real folders.
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(at(root, errno));
  fs::path path = root;
  for (size_t start = 0; start < relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string part(relative.substr(start, end - start));
    start = end + 1;
    // Doubled and trailing slashes are skipped: "a//b/" walks through "a" and then "b".
    if (part.empty()) continue;
    path /= part;
    // ".." would climb out of the root, so it is refused and not resolved.
    if (part == "." || part == "..") return std::unexpected(at(path, IoKind::invalid_input, "not a folder name"));
    auto step = [&] {
      return UniqueFd(::openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    };
    UniqueFd next = step();
    if (!next) {
      int err = errno;
      struct stat st {};
      const bool there = ::fstatat(fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      // With `clear`, a file or link in the way is removed, and ENOENT then sends the code into
      // the branch that makes a folder, even when `make` is false.
      if (there && !S_ISDIR(st.st_mode) && clear) {
        if (::unlinkat(fd.get(), part.c_str(), 0) != 0) return std::unexpected(at(path, errno));
        err = ENOENT;
      } else if (there && S_ISLNK(st.st_mode)) {
        return std::unexpected(at(path, IoKind::invalid_data, "a link stands on the way"));
      }
      if (err == ENOENT && (make || clear)) {
        // Whoever made the entry, it is opened by step() again, which refuses a link, so a link
        // that appears just now is not followed.
        if (::mkdirat(fd.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(at(path, errno));
        next = step();
        err = errno;
      }
      if (!next) return std::unexpected(at(path, err));
    }
    // Taking over the next folder closes the previous one, so the walk holds few descriptors
    // however long the path is.
    fd = std::move(next);
  }
  Folder f;
  f.path_ = std::move(path);
  f.fd_ = std::move(fd);
  return f;
}

namespace {

IoResult<std::string> plain_name(const fs::path& folder, std::string_view name) {
  // The *at() calls are given one plain name only. A slash would let them walk through further
  // folders, and through links among them, away from the descriptor held.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return std::unexpected(at(folder / std::string(name), IoKind::invalid_input, "not a file name"));
  return std::string(name);
}

}  // namespace

IoResult<std::optional<struct stat>> Folder::status(std::string_view name) const {
  auto n = plain_name(path_, name);
  if (!n) return std::unexpected(n.error());
  struct stat st {};
  if (::fstatat(fd_.get(), n->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Nothing at the name is an empty result and not an error. A link is described itself, not
    // what it points to.
    if (errno == ENOENT) return std::optional<struct stat>();
    return std::unexpected(at(path_ / *n, errno));
  }
  return std::optional<struct stat>(st);
}

IoResult<UniqueFd> Folder::open_read(std::string_view name) const {
  auto n = plain_name(path_, name);
  if (!n) return std::unexpected(n.error());
  return open_regular_at(fd_.get(), *n, path_ / *n,
                         [](const fs::path& p) { return at(p, IoKind::is_directory, "a folder stands there"); });
}

IoResult<UniqueFd> Folder::open_write(std::string_view name, bool fresh, mode_t mode) const {
  auto n = plain_name(path_, name);
  if (!n) return std::unexpected(n.error());
  const fs::path shown_path = path_ / *n;
  auto folder_there = [&] {
    return std::unexpected(at(shown_path, IoKind::is_directory, "a folder stands where a file is written"));
  };
  if (fresh) {
    // The old entry is unlinked and not truncated, so other hard links to it keep their contents.
    // O_EXCL below then makes sure that the file opened is a new one.
    if (auto gone = remove(*n); !gone) {
      if (gone.error().kind == IoKind::is_directory) return folder_there();
      return std::unexpected(gone.error());
    }
    UniqueFd fd(::openat(fd_.get(), n->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
      const int err = errno;
      struct stat st {};
      // A folder made between the removal and the open gets the same error as one that stood there
      // before.
      if (err == EEXIST && ::fstatat(fd_.get(), n->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return folder_there();
      return std::unexpected(at(shown_path, err));
    }
    return fd;
  }
  // Without `fresh` the file must already exist, and its contents stay, as neither O_CREAT nor
  // O_TRUNC is given; `mode` is not used.
  UniqueFd fd(::openat(fd_.get(), n->c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    if (err == EISDIR) return folder_there();
    return std::unexpected(at(shown_path, err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(at(shown_path, errno));
  // A file with a second hard link is refused, because writing in place would change it under its
  // other name too.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
    return std::unexpected(at(shown_path, IoKind::invalid_data, "not a regular file of one name"));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(at(shown_path, errno));
  return fd;
}

IoResult<void> Folder::move_to(std::string_view from, const Folder& into, std::string_view to) const {
  const std::string a = QV_TRY(plain_name(path_, from));
  const std::string b = QV_TRY(plain_name(into.path_, to));
  // A file already standing at `to` is replaced, as with any plain rename.
  if (::renameat(fd_.get(), a.c_str(), into.fd_.get(), b.c_str()) != 0) return std::unexpected(at(path_ / a, errno));
  return {};
}

IoResult<void> Folder::rename(std::string_view from, std::string_view to) const {
  auto a = plain_name(path_, from);
  if (!a) return std::unexpected(a.error());
  auto b = plain_name(path_, to);
  if (!b) return std::unexpected(b.error());
  struct stat st {};
  // Looked at first because a bare rename would let a folder take the place of an empty one.
  if (::fstatat(fd_.get(), b->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return std::unexpected(at(path_ / *b, IoKind::is_directory, "a folder stands where a file is written"));
  if (::renameat(fd_.get(), a->c_str(), fd_.get(), b->c_str()) != 0) {
    const int err = errno;
    // ENOENT is put down to the source, other errors to the destination, so the message names the
    // likelier path.
    return std::unexpected(at(path_ / (err == ENOENT ? *a : *b), err));
  }
  return {};
}

namespace {

// A rename flag the file system does not know.
bool unsupported_flag(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP; }

}  // namespace

IoResult<bool> Folder::rename_to_free(std::string_view from, std::string_view to) const {
  const std::string a = QV_TRY(plain_name(path_, from));
  const std::string b = QV_TRY(plain_name(path_, to));
  if (::renameat2(fd_.get(), a.c_str(), fd_.get(), b.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int err = errno;
  // False means that the file system cannot do this in one step and that nothing has moved; the
  // caller chooses what to do instead.
  if (unsupported_flag(err)) return false;
  if (err == EEXIST) return std::unexpected(at(path_ / b, IoKind::already_exists, "something already stands there"));
  return std::unexpected(at(path_ / (err == ENOENT ? a : b), err));
}

IoResult<bool> Folder::exchange(std::string_view a, std::string_view b) const {
  const std::string x = QV_TRY(plain_name(path_, a));
  const std::string y = QV_TRY(plain_name(path_, b));
  // Swaps the two names in one step, so neither is missing at any moment. Both have to exist.
  if (::renameat2(fd_.get(), x.c_str(), fd_.get(), y.c_str(), RENAME_EXCHANGE) == 0) return true;
  const int err = errno;
  if (unsupported_flag(err)) return false;
  return std::unexpected(at(path_ / y, err));
}

IoResult<void> Folder::remove(std::string_view name) const {
  auto n = plain_name(path_, name);
  if (!n) return std::unexpected(n.error());
  struct stat st {};
  if (::fstatat(fd_.get(), n->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(at(path_ / *n, errno));
  }
  if (S_ISDIR(st.st_mode))
    return std::unexpected(at(path_ / *n, IoKind::is_directory, "a folder stands where a file is removed"));
  // The look before is for a clear error on folders; the entry may still vanish before this call,
  // which counts as done.
  if (::unlinkat(fd_.get(), n->c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(at(path_ / *n, errno));
  return {};
}

IoResult<bool> Folder::remove_empty(std::string_view name) const {
  auto n = plain_name(path_, name);
  if (!n) return std::unexpected(n.error());
  // AT_REMOVEDIR makes unlinkat act as rmdir, with the same three answers as remove_empty_folder.
  if (::unlinkat(fd_.get(), n->c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR) return false;
  return std::unexpected(at(path_ / *n, errno));
}

// Compares the folder held with what now stands at its path. Inode numbers are unique only within
// one device, so both numbers must agree. lstat is used so that a link put at the path counts as a
// change, even one that points back to the same folder.
bool Folder::still_at_path() const {
  struct stat held {
  }, now{};
  if (::fstat(fd_.get(), &held) != 0 || ::lstat(path_.c_str(), &now) != 0) return false;
  return S_ISDIR(now.st_mode) && held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

}  // namespace qv_base::owned
