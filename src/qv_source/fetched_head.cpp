// The head bootstrap (the head and its module descriptions) and self-removing temporary files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/toml_read.h"
#include "qv_base/toml_writer.h"
#include "qv_base/try.h"
#include "qv_source/cache_folder.h"
#include "qv_source/fetched.h"
#include "qv_source/modular_run.h"

namespace qv_source::fetched {
namespace {

using qv_base::IoError;

IoError bad_name(std::string_view name) {
  return IoError::invalid_data("раздача назвала файл недопустимым именем: " + qv_base::quoted(name));
}

// What the listing showed of the head when the cached copy was fetched, kept beside it: a copy is
// used again only while the listing still shows that (a head of other bytes may have the same size).
std::filesystem::path listed_record(const std::filesystem::path& cache, std::string_view head_name) {
  return cache / listed_record_name(head_name);
}

std::optional<Entry> read_listed(const std::filesystem::path& cache, std::string_view head_name) {
  auto fd = qv_base::owned::open_read(listed_record(cache, head_name), cache);
  if (!fd) return std::nullopt;
  auto text = qv_base::read_all(fd->get(), 4096);
  if (!text) return std::nullopt;
  try {
    const toml::table t = qv_base::parse_toml(*text);
    const auto size = t["size"].value<int64_t>();
    const auto modified = t["modified"].value<std::string>();
    if (!size || *size < 0 || !modified) return std::nullopt;
    return Entry{std::string(head_name), static_cast<std::uint64_t>(*size), false, *modified};
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

void write_listed(const std::filesystem::path& cache, const Entry& head) {
  qv_base::TomlWriter w;
  w.key_uint("size", head.size);
  w.key_string("modified", qv_base::utf8_lossy(head.modified));
  qv_base::owned::WriteOptions opts;
  opts.owner = cache;
  opts.at_link = qv_base::owned::AtLink::refuse;  // a link of the user's at its name is named, not replaced
  if (auto ok = qv_base::owned::write_file(listed_record(cache, head.name), w.text(), opts); !ok) {
    qv_base::log::get(kLogTarget)
        ->warn("{}: what the listing showed is not kept ({}) — the head is fetched again next time", head.name,
               ok.error().display());
  }
}

namespace fs = std::filesystem;
using qv_base::owned::Folder;

std::string shown(const fs::path& p) { return qv_base::utf8_lossy(p.string()); }

IoError as_other(const IoError& e) { return IoError{qv_base::IoKind::other, e.message, e.os_error}; }

// A file of the share's package folder that the bootstrap fetches.
struct Wanted {
  std::string name;  // "<head>" or "<folder>/<file>.toml", "/" separated
  std::uint64_t size;
};

// Progress over all the files, each counted once however many places it is fetched into.
struct Tally {
  const HeadProgress& progress;
  std::uint64_t total = 0;
  std::uint64_t before = 0;
  std::set<std::string, std::less<>> counted;

  void start(const std::string& name) const {
    if (progress) progress(std::min(before, total), total, name);
  }
  void done(const Wanted& f) {
    if (counted.insert(f.name).second) before += f.size;
  }
};

// One bootstrap: what it fetches, and from where.
struct Bootstrap {
  const Access& access;
  std::vector<Wanted> files;  // the head first
  std::string head_name;
  std::optional<Entry> listed_head;
  Tally tally;
};

// Where the kernel says an open folder lies.
std::optional<fs::path> real_path(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buf) return std::nullopt;
  return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

// A folder the share's head and descriptions are fetched into, held while the bootstrap works in
// it: the cache folder, or the installer's own copy in it. Its record tells what is the installer's.
struct Place {
  fs::path root;
  fs::path real_root;  // where the root lay when it was taken: a link put there later is not followed
  std::shared_ptr<CacheLock> lock;
  FetchedRecord record;
  std::set<std::string, std::less<>> fetched;  // by this bootstrap: never fetched twice
  bool head_kept = false;                      // an earlier run's head, taken up by its listing
};

qv_base::IoResult<Place> take(const fs::path& root) {
  auto lock = QV_TRY(CacheLock::hold(root));
  const Folder folder = QV_TRY(Folder::open(root));
  const fs::path real = real_path(folder.fd()).value_or(root);
  return Place{root, real, std::move(lock), FetchedRecord::read(root), {}, false};
}

// A folder of the place, checked to lie where the place lay when it was taken (the installer's
// own copy swapped for a link to the user's folder meanwhile is not written through).
qv_base::IoResult<Folder> open_in(const Place& p, const fs::path& dir) {
  auto folder = Folder::open(dir, dir == p.root ? fs::path() : p.root);
  if (!folder) return std::unexpected(as_other(folder.error()));
  const auto real = real_path(folder->fd());
  const auto below = real ? real->lexically_relative(p.real_root) : fs::path("..");
  if (below.empty() || *below.begin() == "..")
    return std::unexpected(IoError::other(shown(dir) + ": leads out of " + shown(p.root) + " through a link"));
  return std::move(*folder);
}

// The folder of `name` in the place.
qv_base::IoResult<Folder> folder_of(const Place& p, const std::string& name) {
  return open_in(p, (p.root / name).parent_path());
}

// The place's own folder, still where it lay when it was taken.
qv_base::IoResult<Folder> checked_root(const Place& p) { return open_in(p, p.root); }

std::string what_stands(mode_t mode) {
  if (S_ISLNK(mode)) return "a link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a file";
}

// What stands at the place of one file of the share's, judged by the place's record and looked at
// without following a link or opening anything.
struct Standing {
  enum Kind { free, ours, users_file, in_the_way } kind = free;
  fs::path at;       // what is named when it is not the installer's
  std::string what;  // what stands there
  std::string role;  // the place it stands at
};

qv_base::IoResult<Standing> judge(const Place& p, const std::string& name) {
  const bool recorded = p.record.names(name);
  const fs::path dest = p.root / name;
  const std::string role = "the share's " + name;
  struct stat parent {};
  if (::lstat(dest.parent_path().c_str(), &parent) != 0 && errno == ENOENT)
    return Standing{recorded ? Standing::ours : Standing::free, {}, {}, {}};
  const Folder folder = QV_TRY(folder_of(p, name));
  const auto st = folder.status(dest.filename().string());
  if (!st) return std::unexpected(as_other(st.error()));
  if (*st) {
    if (S_ISREG((*st)->st_mode))
      return Standing{recorded ? Standing::ours : Standing::users_file, dest, "a file of other bytes", role};
    // The installer makes no link, folder or pipe there: whatever stands there is someone else's.
    return Standing{Standing::in_the_way, dest, what_stands((*st)->st_mode), role};
  }
  if (recorded) return Standing{Standing::ours, {}, {}, {}};
  // A partial file of a download this installer did not start is neither resumed nor replaced.
  for (const fs::path& temp : {part_path(dest), parts_path(dest)}) {
    const auto t = folder.status(temp.filename().string());
    if (!t) return std::unexpected(as_other(t.error()));
    if (*t) {
      return Standing{Standing::in_the_way, temp,
                      S_ISREG((**t).st_mode) ? "a partial file" : what_stands((**t).st_mode),
                      "the partial file of " + role};
    }
  }
  return Standing{Standing::free, {}, {}, {}};
}

// The place's head is an earlier run's that the listing still shows as it showed then.
bool head_still_listed(const Place& p, const Bootstrap& boot) {
  const Wanted& head = boot.files.front();
  auto folder = folder_of(p, head.name);
  if (!folder || head.size == 0) return false;
  const auto st = folder->status(head.name);
  if (!st || !*st || !S_ISREG((**st).st_mode) || static_cast<std::uint64_t>((**st).st_size) != head.size) return false;
  const auto recorded = read_listed(p.root, boot.head_name);
  if (recorded && recorded->size == boot.listed_head->size && recorded->modified == boot.listed_head->modified)
    return true;
  qv_base::log::get(kLogTarget)->info("{}: the share's head changed since it was fetched", boot.head_name);
  return false;
}

// Fetches `f` into the place, where nothing stands or the installer's own file does: recorded
// first, so a kill leaves nothing of the installer's unrecorded. Module descriptions are always
// fetched anew; the head only when the listing no longer shows the one fetched before.
qv_base::IoResult<void> fetch_into(Place& p, Bootstrap& boot, const Wanted& f, bool trust_kept) {
  if (p.fetched.contains(f.name)) return {};
  boot.tally.start(f.name);
  const bool is_head = f.name == boot.head_name;
  if (is_head && trust_kept && p.record.names(f.name) && head_still_listed(p, boot)) {
    p.head_kept = true;
  } else {
    QV_TRY(p.record.add(f.name));
    const std::uint64_t before = boot.tally.before;
    auto watch = [&](std::uint64_t done, std::uint64_t) {
      if (boot.tally.progress)
        boot.tally.progress(std::min(before + std::min(f.size, done), boot.tally.total), boot.tally.total, f.name);
    };
    // A listed size its reader could never take is no size: the reader's limit bounds the answer.
    const std::uint64_t most = f.name.ends_with(".toml") ? kDescriptionFetchLimit : kHeadFetchLimit;
    const std::uint64_t size = f.size <= most ? f.size : 0;
    // A module's folder in the cache is the cache's own, never a link out of it; the file is
    // written relative to the folder checked, so one swapped for a link meanwhile is not followed.
    const fs::path dest = p.root / f.name;
    QV_TRY(checked_root(p));
    if (auto made = qv_base::owned::make_folders(dest.parent_path(), p.root); !made)
      return std::unexpected(as_other(made.error()));
    const Folder folder = QV_TRY(folder_of(p, f.name));
    QV_TRY(fetch_watching(boot.access, f.name, folder, dest.filename().string(), watch, size, most));
    if (is_head) write_listed(p.root, *boot.listed_head);
  }
  p.fetched.insert(f.name);
  boot.tally.done(f);
  return {};
}

// The user's file at `name` in the cache holds the bytes the installer's own copy has of it.
bool same_bytes(const Place& users, const Place& own, const std::string& name) {
  auto open = [&](const Place& p) -> qv_base::IoResult<qv_base::UniqueFd> {
    const Folder folder = QV_TRY(folder_of(p, name));
    return folder.open_read(fs::path(name).filename().string());
  };
  auto a = open(users);
  auto b = open(own);
  struct stat sa {};
  struct stat sb {};
  if (!a || !b || ::fstat(a->get(), &sa) != 0 || ::fstat(b->get(), &sb) != 0 || sa.st_size != sb.st_size) return false;
  const auto size = static_cast<std::uint64_t>(sa.st_size);
  std::vector<char> x(std::min<std::uint64_t>(size, 1u << 20)), y(x.size());
  for (std::uint64_t at = 0; at < size; at += x.size()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(x.size(), size - at));
    if (!qv_base::read_exact_at(a->get(), x.data(), n, at) || !qv_base::read_exact_at(b->get(), y.data(), n, at) ||
        std::memcmp(x.data(), y.data(), n) != 0)
      return false;
  }
  return true;
}

// The module folders the package reader would take beside the place's head that the share does
// not list: another version's left there, or the user's own.
std::vector<fs::path> strays(const Place& p, const Bootstrap& boot) {
  const fs::path head = p.root / boot.head_name;
  auto opened = qv_selfextract::modular::ModularRunFile::open(head);
  if (!opened) return {};  // opening the package names what is wrong with it
  std::set<std::string, std::less<>> listed;
  for (const auto& f : boot.files) listed.insert(f.name);
  std::vector<fs::path> out;
  for (const auto& m : module_discovery::discover_modules(head, 4, &opened->meta).modules) {
    if (!modular_run::aimed_at(m.config, opened->meta.run.game_id)) continue;
    if (!listed.contains((m.dir / "module.toml").lexically_relative(p.root).generic_string())) out.push_back(m.dir);
  }
  return out;
}

// Removes the installer's own file `name` from the place; false when anything else stands there.
bool remove_own(const Place& p, const std::string& name) {
  auto folder = folder_of(p, name);
  if (!folder) return false;
  const std::string file = fs::path(name).filename().string();
  const auto st = folder->status(file);
  return st && *st && S_ISREG((**st).st_mode) && folder->remove(file);
}

// A stray module of the installer's own goes: its description was the share's once and is no
// longer. Those it did not fetch are returned.
std::vector<fs::path> drop_own_strays(Place& p, const Bootstrap& boot) {
  std::vector<fs::path> theirs;
  for (const auto& dir : strays(p, boot)) {
    const std::string rel = (dir / "module.toml").lexically_relative(p.root).generic_string();
    if (!p.record.names(rel) || !remove_own(p, rel)) {
      theirs.push_back(dir);
      continue;
    }
    if (auto ok = p.record.drop(rel); !ok)
      qv_base::log::get(kLogTarget)->warn("{}: the cache's record is not updated ({})", rel, ok.error().display());
  }
  return theirs;
}

// The installer's own copy beside the user's files: a real folder of the cache, never a link.
qv_base::IoResult<Place> take_own(const Place& cache) {
  const fs::path root = cache.root / std::string(kOwnCopyName);
  auto refused = [&](const std::string& what) {
    return std::unexpected(IoError::other(shown(root) + ": " + what +
                                          " stands where the installer's own copy of the package goes; it is left "
                                          "as it is"));
  };
  const Folder folder = QV_TRY(checked_root(cache));
  const auto st = folder.status(kOwnCopyName);
  if (!st) return std::unexpected(as_other(st.error()));
  if (*st && !S_ISDIR((**st).st_mode)) return refused(what_stands((**st).st_mode));
  Place own = QV_TRY(take(root));
  if (own.real_root.lexically_relative(cache.real_root) != fs::path(kOwnCopyName)) return refused("a link");
  return own;
}

IoError not_ours(const Standing& s) {
  return IoError::other(shown(s.at) + ": " + s.what + " stands where " + s.role +
                        " goes in the installer's own copy of the package, and this installer did not fetch it; it "
                        "is left as it is");
}

// The share's head and descriptions fetched into the installer's own copy, where nothing may stand
// that the installer did not fetch.
qv_base::IoResult<void> fetch_own(Place& own, Bootstrap& boot, const Wanted& f, bool trust_kept) {
  if (own.fetched.contains(f.name)) return {};
  const Standing s = QV_TRY(judge(own, f.name));
  if (s.kind == Standing::users_file || s.kind == Standing::in_the_way) return std::unexpected(not_ours(s));
  return fetch_into(own, boot, f, trust_kept);
}

struct Placed {
  fs::path head;
  bool head_kept = false;
  std::vector<DiscoveryWarning> left;  // what of the user's was named and left
};

// The share's package put where the install reads it: in the cache itself while what stands at its
// files' places there is the installer's, nothing, or the user's file of the share's bytes; else in
// the installer's own copy in the cache, everything of the user's left as it is and named.
qv_base::IoResult<Placed> place_package(Bootstrap& boot, const fs::path& cache, bool trust_kept) {
  Place here = QV_TRY(take(cache));
  std::vector<Standing> standing;
  for (const auto& f : boot.files) standing.push_back(QV_TRY(judge(here, f.name)));
  std::optional<Place> own;
  auto own_copy = [&]() -> qv_base::IoResult<Place*> {
    if (!own) own = QV_TRY(take_own(here));
    return &*own;
  };
  Placed placed;
  const fs::path own_root = cache / std::string(kOwnCopyName);
  auto leave = [&](const fs::path& at, const std::string& what) {
    placed.left.push_back(
        {at, what + ": it is left as it is, and the share's package is read from " + shown(own_root / boot.head_name)});
  };
  auto stands = [&](std::size_t i) {
    leave(standing[i].at,
          standing[i].what + " stands where " + standing[i].role + " goes, and this installer did not fetch it");
  };
  bool in_place = true;
  for (std::size_t i = 0; i < boot.files.size(); ++i) {
    if (standing[i].kind != Standing::in_the_way) continue;
    in_place = false;
    stands(i);
  }
  // A file of the user's is used as it is when it holds the share's bytes; each that does not is named.
  std::optional<std::size_t> first_users;
  for (std::size_t i = 0; i < boot.files.size(); ++i) {
    if (standing[i].kind != Standing::users_file) continue;
    if (!first_users) first_users = i;
    Place* o = QV_TRY(own_copy());
    QV_TRY(fetch_own(*o, boot, boot.files[i], trust_kept));
    if (same_bytes(here, *o, boot.files[i].name)) continue;
    in_place = false;
    stands(i);
  }
  // The user's copy of the package is read in place only when it is whole: nothing is added to it.
  // A description it lacks would make a module of it without its chunks, or, in another folder than
  // its own, one the package reader takes before the user's.
  for (std::size_t i = 0; in_place && first_users && i < boot.files.size(); ++i) {
    if (standing[i].kind != Standing::free) continue;
    in_place = false;
    leave(standing[*first_users].at, "the package of the user's here lacks the share's " + boot.files[i].name +
                                         ", which this installer does not add to it");
  }
  if (in_place) {
    for (std::size_t i = 0; i < boot.files.size(); ++i)
      if (standing[i].kind != Standing::users_file) QV_TRY(fetch_into(here, boot, boot.files[i], trust_kept));
    for (const auto& dir : drop_own_strays(here, boot)) {
      in_place = false;
      leave(dir,
            "a module folder the share's package does not have stands beside its head, and this installer "
            "did not fetch it");
    }
  }
  if (in_place) {
    placed.head = cache / boot.head_name;
    placed.head_kept = here.head_kept || (own && own->head_kept);
    return placed;
  }
  Place* o = QV_TRY(own_copy());
  for (const auto& f : boot.files) QV_TRY(fetch_own(*o, boot, f, trust_kept));
  if (const auto theirs = drop_own_strays(*o, boot); !theirs.empty()) {
    return std::unexpected(IoError::other(shown(theirs.front()) +
                                          ": a module folder the share's package does not have stands in the "
                                          "installer's own copy of it, and this installer did not fetch it; it is "
                                          "left as it is"));
  }
  placed.head = o->root / boot.head_name;
  placed.head_kept = o->head_kept;
  return placed;
}
}  // namespace

std::string listed_record_name(std::string_view head_name) { return "." + std::string(head_name) + ".listed"; }

std::vector<std::string> names_beside_head(std::string_view head_name) {
  const std::string head(head_name);
  return {head,
          part_path(head).filename().string(),
          parts_path(head).filename().string(),
          listed_record_name(head_name),
          std::string(kCacheLockName),
          std::string(kFetchedRecordName),
          std::string(kOwnCopyName)};
}

qv_base::IoResult<std::filesystem::path> download_head(const Access& access, std::string_view head_name,
                                                       const std::filesystem::path& cache, const HeadProgress& progress,
                                                       std::vector<DiscoveryWarning>* left) {
  if (!qv_base::is_plain_file_name(head_name)) {
    return std::unexpected(IoError{qv_base::IoKind::invalid_input,
                                   "имя файла пакета должно быть простым именем: " + qv_base::quoted(head_name),
                                   {}});
  }
  std::error_code ec;
  std::filesystem::create_directories(cache, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));

  const std::vector<Entry> top = QV_TRY(access.list());

  Bootstrap boot{access, {}, std::string(head_name), {}, Tally{progress, 0, 0, {}}};
  for (const auto& e : top) {
    if (e.name == head_name) {
      boot.files.push_back({e.name, e.size});
      boot.listed_head = e;
      break;
    }
  }
  if (boot.files.empty()) return std::unexpected(IoError::not_found("на раздаче нет " + std::string(head_name)));

  // The module folders beside the head and those in the folder named after it, as the package
  // reader finds them on disk; a package's folder never counts as a module of its own.
  std::vector<Wanted>& files = boot.files;
  const std::string named = std::filesystem::path(std::string(head_name)).stem().string();
  std::size_t folders_listed = 0;
  auto take_modules = [&](const std::vector<Entry>& listing, const std::string& prefix) -> qv_base::IoResult<void> {
    for (const auto& e : listing) {
      if (!e.folder || e.name.find('.') == std::string::npos || e.name.starts_with('.')) continue;
      if (prefix.empty() && e.name == named) continue;
      if (!qv_base::is_plain_file_name(e.name)) return std::unexpected(bad_name(e.name));
      if (++folders_listed > kMostModuleFolders) {
        return std::unexpected(IoError::invalid_data("на раздаче больше " + std::to_string(kMostModuleFolders) +
                                                     " папок модулей — так пакет не устроен"));
      }
      const std::string folder = prefix + e.name;
      const std::vector<Entry> inner = QV_TRY(access.list(folder));
      for (const auto& f : inner) {
        if (f.folder || !f.name.ends_with(".toml")) continue;
        if (!qv_base::is_plain_file_name(f.name)) return std::unexpected(bad_name(f.name));
        if (files.size() > kMostDescriptions) {
          return std::unexpected(IoError::invalid_data("на раздаче больше " + std::to_string(kMostDescriptions) +
                                                       " описаний модулей — так пакет не устроен"));
        }
        files.push_back({folder + "/" + f.name, f.size});
      }
    }
    return {};
  };
  QV_TRY(take_modules(top, ""));
  for (const auto& e : top) {
    if (!e.folder || e.name != named || named.empty() || named.starts_with('.')) continue;
    if (!qv_base::is_plain_file_name(e.name)) return std::unexpected(bad_name(e.name));
    const std::vector<Entry> inside = QV_TRY(access.list(e.name));
    QV_TRY(take_modules(inside, e.name + "/"));
  }
  for (const auto& f : files) boot.tally.total += f.size;

  Placed placed = QV_TRY(place_package(boot, cache, true));
  // The size rule spares the download; a kept head that does not open as this package (its
  // bytes changed, or it names modules the listing lacks) is fetched once more.
  if (placed.head_kept) {
    if (auto opened = ModularRun::open(placed.head); !opened) {
      qv_base::log::get(kLogTarget)
          ->warn("{}: the cached head does not open ({}) — fetching it again", head_name, opened.error().display());
      placed = QV_TRY(place_package(boot, cache, false));
    }
  }
  for (const auto& l : placed.left) qv_base::log::get(kLogTarget)->warn("{}: {}", shown(l.path), l.message);
  if (left) *left = std::move(placed.left);
  if (progress) progress(boot.tally.total, boot.tally.total, std::string());
  return placed.head;
}

qv_base::IoResult<TempFile> TempFile::open(std::filesystem::path path) {
  qv_base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  return TempFile(std::move(path), std::move(fd));
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    other.path_.clear();
  }
  return *this;
}

TempFile::~TempFile() { release(); }

void TempFile::release() {
  fd_.reset();
  if (!path_.empty()) {
    (void)qv_base::owned::remove_file(path_);
    path_.clear();
  }
}

qv_base::IoResult<std::size_t> TempFile::read(char* buf, std::size_t n) {
  return qv_base::read_some(fd_.get(), buf, n);
}

}  // namespace qv_source::fetched
