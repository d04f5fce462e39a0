/*
 * Decides whether a relative path stays inside a root folder, first by its text and then by the
 * links on disk, and finds the per-user data folder. Text checks refuse absolute paths, drive
 * prefixes and ".." before anything is joined. resolve_links then follows links by hand, so that
 * has_prefix can compare two resolved paths. confined_join does this afresh for one path, while
 * ConfinedJoin keeps resolved folders, an open descriptor and listings between calls. Its look()
 * also leaves the type and status of the last name behind, so last_stat() speaks of the latest
 * path asked about.
 */
#include "qv_base/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qv_base {
namespace fs = std::filesystem;

// The length 4 is given because the literal holds a NUL, at which a plain C string would end. The
// colon is refused along with the separators, so "c:x" is no plain name.
bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// The parts are views into `path`, which must outlive them. Empty, "." and ".." parts are kept for
// the caller to judge: "a//b/" gives "a", "", "b", "".
std::optional<std::vector<std::string_view>> relative_components(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.front() == '/' || path.front() == '\\') return std::nullopt;
  if (path.size() >= 2 && path[1] == ':') return std::nullopt;
  std::vector<std::string_view> out;
  size_t start = 0;
  // With `<=`, a separator at the end still yields its last empty part: for "a/", start becomes 2,
  // equal to the size, and one more round runs.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Both separators count on every platform, so "a\..\b" is refused like "a/../b". One trailing
// separator is allowed: "a/" passes, "a//" does not.
bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  if (path.front() == '/' || path.front() == '\\') return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  for (size_t start = 0;;) {
    const size_t end = path.find_first_of("/\\", start);
    const bool last = end == std::string_view::npos;
    const std::string_view comp = path.substr(start, last ? std::string_view::npos : end - start);
    if (comp == "." || comp == "..") return false;
    if (comp.empty() && !last) return false;  // "a//b"
    if (last) return true;
    start = end + 1;
  }
}

// Drops empty and "." parts, so "./a//b/" becomes "a/b"; "" and "." give an empty string, not
// none. Only '/' splits here, but the closing check also splits at '\\' and so still refuses a
// ".." between backslashes.
std::optional<std::string> normal_relative_path(std::string_view path) {
  if (path.starts_with('/') || path.starts_with('\\')) return std::nullopt;
  std::string out;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view comp = path.substr(start, end - start);
    if (!comp.empty() && comp != ".") {
      if (!out.empty()) out += '/';
      out += comp;
    }
    start = end + 1;
  }
  if (!out.empty() && !is_safe_relative_path(out)) return std::nullopt;
  return out;
}

// Looks at the first two real parts only: the records folder is found at the top or one level
// down, not at the third part of "a/b/c". Empty and "." parts don't use up a place, but ".." does.
bool reaches_records_folder(std::string_view path) {
  size_t seen = 0;
  for (size_t start = 0; start <= path.size() && seen < 2;) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view comp = path.substr(start, end - start);
    start = end + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == kRecordsFolder) return true;
    ++seen;
  }
  return false;
}

namespace {

// Walks the path component by component the way the kernel would, following every link on it,
// dangling ones included (a write through a dangling link lands at its target).
fs::path resolve_links(const fs::path& p, int& hops, const LinksToBe* to_be = nullptr) {
  // Without a working folder a relative path stays relative: nothing below it can be looked up.
  std::error_code aec;
  fs::path abs = fs::absolute(p, aec);
  if (aec) abs = p;
  fs::path out = abs.root_path();
  for (const auto& c : abs.relative_path()) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // `out` has its links resolved already, so ".." climbs from where a link led: with /g/l
      // naming /x/y, "/g/l/.." is /x, not /g.
      out = out.parent_path();
      continue;
    }
    fs::path next = out / c;
    std::error_code ec;
    // A link that is to stand here counts before what stands here now.
    if (const fs::path* will = to_be ? to_be->at(next) : nullptr) {
      // The count is shared with the recursive calls, so links that name each other end after 40
      // hops; from then on a link is kept as an ordinary name.
      if (hops < 40) {
        ++hops;
        out = resolve_links(will->is_absolute() ? *will : out / *will, hops, to_be);
        continue;
      }
    } else if (hops < 40 && fs::is_symlink(fs::symlink_status(next, ec))) {
      fs::path target = fs::read_symlink(next, ec);
      if (!ec) {
        ++hops;
        // A relative target counts from the folder that holds the link, which is `out` before the
        // link's name is added.
        out = resolve_links(target.is_absolute() ? target : out / target, hops, to_be);
        continue;
      }
    }
    out = next;
  }
  return out;
}

fs::path resolve_existing(const fs::path& p, const LinksToBe* to_be = nullptr) {
  int hops = 0;
  return resolve_links(p, hops, to_be).lexically_normal();
}

// Compares whole components, not characters, so /game is no prefix of /game2. A path is a prefix
// of itself. Both sides must be resolved and normal beforehand.
bool has_prefix(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), re = root.end();
  auto q = p.begin(), qe = p.end();
  for (; r != re; ++r, ++q) {
    if (r->empty()) continue;  // trailing separator
    if (q == qe || *r != *q) return false;
  }
  return true;
}

}  // namespace

// The root is resolved too, so a root that is itself reached through a link still matches the
// paths below it.
bool is_confined(const fs::path& root, const fs::path& path) {
  return has_prefix(resolve_existing(root), resolve_existing(path));
}

// The root is resolved once so that the keys take the form resolve_links looks up: a resolved
// folder plus one name.
LinksToBe::LinksToBe(const fs::path& root) : root_(resolve_existing(root)) {}

void LinksToBe::add(const fs::path& relative, fs::path to) {
  // A second link added at the same place replaces the first.
  links_[(root_ / relative).lexically_normal()] = std::move(to);
}

const fs::path* LinksToBe::at(const fs::path& resolved) const {
  auto it = links_.find(resolved);
  return it == links_.end() ? nullptr : &it->second;
}

// Tells where a link at `at` with the text `to` would lead, before it is made. Links in `to_be`
// count as already standing when the landing place is resolved. An empty text or one with a NUL is
// `out`.
LinkLeads link_leads(const fs::path& root, const fs::path& at, std::string_view to, const LinksToBe* to_be) {
  if (to.empty() || to.find('\0') != std::string_view::npos) return LinkLeads::out;
  const fs::path lands = fs::path(to).is_absolute() ? fs::path(to) : at.parent_path() / to;
  const fs::path resolved_root = resolve_existing(root), resolved = resolve_existing(lands, to_be);
  if (!has_prefix(resolved_root, resolved)) return LinkLeads::out;
  auto at_records = [](const fs::path& rel) { return !rel.empty() && rel.begin()->native() == kRecordsFolder; };
  // Both the path as written and the path as resolved are tested: the first catches a text that
  // names the records folder even when that is itself a link, the second catches a way there
  // through another link.
  if (at_records(lands.lexically_normal().lexically_relative(root.lexically_normal())) ||
      at_records(resolved.lexically_relative(resolved_root)))
    return LinkLeads::to_records;
  return LinkLeads::inside;
}

// The text is checked before the disk is looked at. The path returned is the joined one with its
// links left unresolved.
IoResult<fs::path> confined_join(const fs::path& root, std::string_view relative) {
  if (!is_safe_relative_path(relative)) {
    return std::unexpected(IoError::invalid_data("path leaves the destination: " + std::string(relative)));
  }
  std::string native(relative);
  // The text check took '\\' as a separator, so the disk must see the same parts; otherwise "a\b"
  // would be looked up as one name on POSIX.
  for (char& c : native)
    if (c == '\\') c = '/';
  fs::path joined = root / native;
  if (!is_confined(root, joined)) {
    return std::unexpected(
        IoError::invalid_data("path leaves the destination through a link: " + std::string(relative)));
  }
  return joined;
}

// The root is stored under the key "", from which folder_of starts each walk. Hops spent on the
// root's own links carry over to everything below it.
ConfinedJoin::ConfinedJoin(fs::path root) : root_(std::move(root)) {
  Folder top;
  top.resolved = resolve_links(root_, top.hops);
  root_normal_ = top.resolved.lexically_normal();
  top.inside = true;
  folders_.emplace("", std::move(top));
}

// One step of resolve_links: `name` below the resolved `parent`.
ConfinedJoin::Folder ConfinedJoin::step(const Folder& parent, const fs::path& name,
                                        std::optional<struct ::stat>* seen) const {
  // A name starts as a leaf, something with nothing below it, and stays one when lstat finds
  // nothing there.
  Folder f{parent.resolved / name, parent.hops, true};
  if (seen) seen->reset();
  if (parent.leaf) return f;  // what stands below nothing is nothing, and no link
  struct ::stat st {};
  if (::lstat(f.resolved.c_str(), &st) != 0) return f;
  // This is the status of the name itself, so for a link it describes the link and not what it
  // leads to.
  if (seen) *seen = st;
  if (S_ISLNK(st.st_mode) && f.hops < 40) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(f.resolved, ec);
    if (!ec) {
      ++f.hops;
      f.resolved = resolve_links(target.is_absolute() ? target : parent.resolved / target, f.hops);
      f.leaf = false;  // wherever it led, look again below it
      f.followed = true;
      return f;
    }
  }
  // A link left unfollowed, past 40 hops or unreadable, is not a leaf, so names below it are still
  // looked up.
  f.leaf = !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
  return f;
}

// Resolves a folder part by part, keeping each prefix: "a/b/c" stores "a", "a/b" and "a/b/c", and
// a later "a/b/d" needs one new step. It also sets last_fd_ and listed_, which look() uses right
// after.
const ConfinedJoin::Folder& ConfinedJoin::folder_of(std::string_view folder) {
  if (last_at_ && folder == last_folder_) return *last_at_;
  const Folder* at = &folders_.at("");
  std::string key;
  // An empty folder is the root itself; without this test the loop would run once with an empty
  // part.
  for (size_t start = 0; !folder.empty() && start <= folder.size();) {
    size_t end = folder.find('/', start);
    if (end == std::string_view::npos) end = folder.size();
    const std::string_view part = folder.substr(start, end - start);
    if (!key.empty()) key += '/';
    key += part;
    auto it = folders_.find(key);
    if (it == folders_.end()) {
      Folder next = step(*at, fs::path(part), nullptr);
      // A plain name below an inside folder needs no comparison. After a link, the place it landed
      // decides, so a link can lead out and a later one back in.
      next.inside = (at->inside && !next.followed) || has_prefix(root_normal_, next.resolved.lexically_normal());
      it = folders_.emplace(key, std::move(next)).first;
    }
    at = &it->second;
    start = end + 1;
  }
  last_folder_.assign(folder);
  last_at_ = at;  // the map's nodes stay where they are as it grows
  last_fd_.reset(at->leaf ? -1 : ::open(at->resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  listed_ = &listings_[at];
  return *at;
}

namespace {

// Gives the S_IFMT bits, so that a listed type can be compared with st_mode directly.
std::optional<mode_t> type_of_dirent(unsigned char t) {
  switch (t) {
    case DT_REG:
      return S_IFREG;
    case DT_DIR:
      return S_IFDIR;
    case DT_LNK:
      return S_IFLNK;
    case DT_FIFO:
      return S_IFIFO;
    case DT_SOCK:
      return S_IFSOCK;
    case DT_CHR:
      return S_IFCHR;
    case DT_BLK:
      return S_IFBLK;
    default:
      return std::nullopt;  // the file system does not say: ask for the name itself
  }
}

// The names a folder holds with their dirent types; none when it cannot be read or holds more
// than a game's folder would (each name is then looked at on its own).
std::optional<std::unordered_map<std::string, unsigned char>> list_folder(int dir) {
  constexpr size_t kMostNames = 65536;
  // Opening "." anew gives the listing its own read position and its own descriptor for closedir
  // to close; `dir` stays open and unmoved.
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return std::nullopt;
  }
  std::unordered_map<std::string, unsigned char> out;
  // readdir returns null both at the end and on failure; errno, cleared first, tells them apart.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    if (out.size() == kMostNames) break;
    out.emplace(e->d_name, e->d_type);
  }
  // A folder of exactly 65536 entries, "." and ".." included, already counts as too large.
  const bool whole = errno == 0 && out.size() < kMostNames;
  ::closedir(d);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace

// The status is fetched only when asked for after look() answered from a listing, and then kept
// until the next look.
const std::optional<struct ::stat>& ConfinedJoin::last_stat() {
  if (!last_known_) {
    last_known_ = true;
    struct ::stat st {};
    if (last_fd_ && ::fstatat(last_fd_.get(), last_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (st.st_mode & S_IFMT) == *last_type_) {
      last_ = st;
    } else {
      last_type_.reset();  // gone, or another thing, since the folder was read
    }
  }
  return last_;
}

bool ConfinedJoin::look(std::string_view native) {
  last_.reset();
  last_type_.reset();
  // True means no status is left to fetch; only an answer from a listing sets it to false.
  last_known_ = true;
  // The folders on the way, each resolved once; the last name looked at afresh every time.
  const size_t slash = native.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : native.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? native : native.substr(slash + 1);
  const Folder& at = folder_of(folder);
  // A trailing separator leaves no last name: "a/" asks about the folder "a" itself.
  if (name.empty()) return at.inside;
  if (at.inside) {
    // Nothing stands below a missing name or a file, and a plain name below an inside folder
    // stays inside; only a link as the last name needs the walk below.
    if (at.leaf) return true;
    if (last_fd_) {
      // Listings kept in all stay within a few times a large game's names.
      constexpr size_t kMostListed = size_t{1} << 21;
      // The first question about a folder costs one fstatat; the second reads the whole listing,
      // once, and a failed read is not tried again. The total is tested before adding, so the last
      // listing may carry it past 2097152.
      if (++listed_->asked == 2 && listed_names_ < kMostListed) {
        listed_->names = list_folder(last_fd_.get());
        if (listed_->names) listed_names_ += listed_->names->size();
      }
      if (const auto& listing = listed_->names) {
        const auto it = listing->find(std::string(name));
        if (it == listing->end()) return true;
        // A link, or a type the file system doesn't give, goes on to fstatat below.
        if (const auto type = type_of_dirent(it->second); type && *type != S_IFLNK) {
          last_type_ = type;
          last_name_.assign(name);
          last_known_ = false;
          return true;
        }
      }
      struct ::stat st {};
      if (::fstatat(last_fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
      if (!S_ISLNK(st.st_mode) || at.hops >= 40) {
        last_ = st;
        last_type_ = st.st_mode & S_IFMT;
        return true;
      }
    }
  }
  // Reached for a link as the last name, for a folder that lies outside, or for one that could not
  // be opened.
  const Folder last = step(at, fs::path(name), &last_);
  const bool inside = (at.inside && !last.followed) || has_prefix(root_normal_, last.resolved.lexically_normal());
  // A path that leads outside leaves no status behind.
  if (!inside) last_.reset();
  if (last_) last_type_ = last_->st_mode & S_IFMT;
  return inside;
}

IoResult<fs::path> ConfinedJoin::operator()(std::string_view relative) {
  // Cleared before the text check, so that after a refused path last_stat() does not describe the
  // one before.
  last_.reset();
  last_type_.reset();
  last_known_ = true;
  if (!is_safe_relative_path(relative)) {
    return std::unexpected(IoError::invalid_data("path leaves the destination: " + std::string(relative)));
  }
  std::string native(relative);
  for (char& c : native)
    if (c == '\\') c = '/';
  if (!look(native)) {
    return std::unexpected(
        IoError::invalid_data("path leaves the destination through a link: " + std::string(relative)));
  }
  return root_ / native;
}

// The same answer as operator() without building a path or an error; the text is copied only when
// it holds a backslash.
bool ConfinedJoin::stays_inside(std::string_view relative) {
  last_.reset();
  last_type_.reset();
  last_known_ = true;
  if (!is_safe_relative_path(relative)) return false;
  if (relative.find('\\') == std::string_view::npos) return look(relative);
  std::string native(relative);
  for (char& c : native)
    if (c == '\\') c = '/';
  return look(native);
}

UserEnv UserEnv::from_process() {
  UserEnv e;
  e.getenv = [](std::string_view k) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(k).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
#ifdef _WIN32
  e.windows = true;
#endif
  return e;
}

// A variable set to nothing counts as unset.
std::optional<fs::path> home_dir(const UserEnv& env) {
  auto v = env.getenv(env.windows ? "USERPROFILE" : "HOME");
  if (!v || v->empty()) return std::nullopt;
  return fs::path(*v);
}

// A relative XDG_DATA_HOME is passed over in favour of the home folder. With no home either, the
// temporary folder serves.
fs::path user_data_dir(const UserEnv& env) {
  if (env.windows) {
    if (auto app = env.getenv("APPDATA"); app && !app->empty()) return fs::path(*app) / "quorvex";
    if (auto home = home_dir(env)) return *home / "AppData" / "Roaming" / "quorvex";
  } else {
    if (auto xdg = env.getenv("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
      return fs::path(*xdg) / "quorvex";
    if (auto home = home_dir(env)) return *home / ".local" / "share" / "quorvex";
  }
  std::error_code ec;
  // On failure temp_directory_path gives an empty path, which makes the result a relative one.
  return fs::temp_directory_path(ec) / "quorvex";
}

fs::path user_data_dir() { return user_data_dir(UserEnv::from_process()); }

// Works on the text alone: "a/l/.." loses both parts even when "l" is a link. An empty path stays
// empty.
fs::path absolute_normal(const fs::path& path) {
  if (path.empty()) return path;
  std::error_code ec;
  fs::path whole = fs::absolute(path, ec);
  if (ec) whole = path;
  whole = whole.lexically_normal();
  // Normalising keeps a trailing separator as an empty last name, so "/a/b/" is cut to "/a/b"; "/"
  // has no relative part and is left whole.
  if (whole.has_relative_path() && whole.filename().empty()) whole = whole.parent_path();
  return whole;
}

}  // namespace qv_base
