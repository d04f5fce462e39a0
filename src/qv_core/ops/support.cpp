#include "qv_core/ops/support.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "qv_base/fd.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/try.h"

namespace fs = std::filesystem;

namespace qv_core::ops {
namespace {

std::vector<std::string> components(std::string_view rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    out.emplace_back(rel.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool has_drive(std::string_view comp) {
  return comp.size() >= 2 && comp[1] == ':' &&
         ((comp[0] >= 'A' && comp[0] <= 'Z') || (comp[0] >= 'a' && comp[0] <= 'z'));
}

// Every existing link on the way from root to path must itself point inside root.
bool links_stay_inside(const fs::path& root, const fs::path& path, int depth = 0) {
  if (depth > 40) return false;
  fs::path cur = root;
  const fs::path rel = path.lexically_relative(root);
  for (const auto& part : rel) {
    cur /= part;
    std::error_code ec;
    const auto st = fs::symlink_status(cur, ec);
    if (ec || !fs::exists(st)) return true;
    if (fs::is_symlink(st)) {
      fs::path target = fs::read_symlink(cur, ec);
      if (ec) return false;
      if (target.is_relative()) target = cur.parent_path() / target;
      target = target.lexically_normal();
      if (!qv_base::is_confined(root, target)) return false;
      if (!links_stay_inside(root, target, depth + 1)) return false;
    }
  }
  return true;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One reference after a '$': its group text and the bytes it used, or nothing (a literal '$').
struct Ref {
  std::string name;
  size_t used = 0;
};

std::optional<Ref> parse_ref(std::string_view rest) {
  if (rest.empty()) return std::nullopt;
  if (rest.front() == '{') {
    const auto close = rest.find('}');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    return Ref{std::string(rest.substr(1, close - 1)), close + 1};
  }
  size_t n = 0;
  while (n < rest.size() && is_name_char(rest[n])) ++n;
  if (n == 0) return std::nullopt;
  return Ref{std::string(rest.substr(0, n)), n};
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

void expand(std::string& out, std::string_view repl, const RE2& re, const std::vector<re2::StringPiece>& groups) {
  const auto& names = re.NamedCapturingGroups();
  for (size_t i = 0; i < repl.size();) {
    const char c = repl[i];
    if (c != '$') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < repl.size() && repl[i + 1] == '$') {
      out += '$';
      i += 2;
      continue;
    }
    auto ref = parse_ref(repl.substr(i + 1));
    if (!ref) {
      out += '$';
      ++i;
      continue;
    }
    i += 1 + ref->used;
    std::optional<size_t> index;
    if (all_digits(ref->name)) {
      size_t v = 0;
      for (char d : ref->name) {
        v = v * 10 + static_cast<size_t>(d - '0');
        if (v > groups.size()) break;
      }
      index = v;
    } else if (auto it = names.find(ref->name); it != names.end()) {
      index = static_cast<size_t>(it->second);
    }
    if (index && *index < groups.size() && groups[*index].data())
      out.append(groups[*index].data(), groups[*index].size());
  }
}

size_t utf8_step(std::string_view s, size_t pos) {
  size_t n = 1;
  while (pos + n < s.size() && (static_cast<unsigned char>(s[pos + n]) & 0xC0) == 0x80) ++n;
  return n;
}

std::string entry_error(struct archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "unknown archive error";
}

// The entry's name made relative: no leading '/' or drive, no "." parts; none when it climbs.
std::optional<std::string> clean_entry_path(std::string_view raw) {
  std::string out;
  bool first = true;
  for (auto& comp : components(raw)) {
    if (first && has_drive(comp)) comp = comp.substr(2);
    first = false;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += comp;
  }
  return out;
}

}  // namespace

std::optional<std::string> tar_entry_path(std::string_view raw) { return clean_entry_path(raw); }

std::expected<fs::path, std::string> inside(const fs::path& root, std::string_view relative) {
  if (qv_base::is_blank(relative)) return std::unexpected("empty path");
  if (relative.front() == '/' || fs::path(std::string(relative)).is_absolute())
    return std::unexpected(qv_base::quoted(relative) + " is absolute");
  const auto comps = components(relative);
  for (size_t i = 0; i < comps.size(); ++i) {
    const auto& c = comps[i];
    if (c == ".." || (i == 0 && (c.empty() || has_drive(c))))
      return std::unexpected(qv_base::quoted(relative) + " climbs out of its root");
  }
  std::string native(relative);
  for (char& ch : native)
    if (ch == '\\') ch = '/';
  const fs::path joined = root / native;
  if (!qv_base::is_confined(root, joined) || !links_stay_inside(root, joined.lexically_normal()))
    return std::unexpected(qv_base::quoted(relative) + " resolves outside its root");
  return joined;
}

std::string substitute_vars(std::string_view text, const fs::path& install_dir, bool is_regex) {
  if (text.find('{') == std::string_view::npos) return std::string(text);
  std::string plain = install_dir.string();
  std::string win = "Z:" + plain;
  for (char& c : win)
    if (c == '/') c = '\\';
  if (is_regex) {
    plain = RE2::QuoteMeta(plain);
    win = RE2::QuoteMeta(win);
  }
  auto replace = [](std::string s, std::string_view key, const std::string& value) {
    std::string out;
    size_t pos = 0;
    for (;;) {
      auto hit = s.find(key, pos);
      if (hit == std::string::npos) break;
      out.append(s, pos, hit - pos);
      out += value;
      pos = hit + key.size();
    }
    out.append(s, pos);
    return out;
  };
  return replace(replace(std::string(text), "{installdir_win}", win), "{installdir}", plain);
}

fs::path with_suffix(const fs::path& path) {
  fs::path out = path;
  out += ".qv-bak";
  return out;
}

std::string short_name(const fs::path& path) {
  const auto name = path.filename();
  if (name.empty()) return qv_base::utf8_lossy(path.string());
  return qv_base::utf8_lossy(name.string());
}

std::expected<std::string, std::string> regex_replace_all(std::string_view text, std::string_view pattern,
                                                          std::string_view replacement) {
  RE2::Options opts;
  opts.set_log_errors(false);
  {
    RE2 plain(re2::StringPiece(pattern.data(), pattern.size()), opts);
    if (!plain.ok()) return std::unexpected(plain.error());
  }
  const std::string multi = "(?m)" + std::string(pattern);
  RE2 re(multi, opts);
  if (!re.ok()) return std::unexpected(re.error());

  const int ngroups = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(static_cast<size_t>(ngroups));
  const re2::StringPiece input(text.data(), text.size());
  std::string out;
  size_t copied = 0, pos = 0;
  std::optional<size_t> last_end;
  while (pos <= text.size()) {
    if (!re.Match(input, pos, text.size(), RE2::UNANCHORED, groups.data(), ngroups)) break;
    const size_t start = static_cast<size_t>(groups[0].data() - text.data());
    const size_t end = start + groups[0].size();
    if (start == end && last_end == end) {
      // An empty match right where the previous one ended is not reported.
      if (pos >= text.size()) break;
      pos += utf8_step(text, pos);
      continue;
    }
    out.append(text.substr(copied, start - copied));
    expand(out, replacement, re, groups);
    copied = end;
    last_end = end;
    if (start == end) {
      if (end >= text.size()) break;
      pos = end + utf8_step(text, end);
      out.append(text.substr(end, pos - end));
      copied = pos;
    } else {
      pos = end;
    }
  }
  out.append(text.substr(copied));
  return out;
}

namespace {
qv_base::IoError interrupted() { return {qv_base::IoKind::interrupted, "stopped", std::nullopt}; }
}  // namespace

qv_base::IoResult<std::uint64_t> copy_dir(const fs::path& from, const fs::path& to,
                                          const std::function<bool()>& stopped) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(qv_base::IoError::from_error_code(ec));
  std::uint64_t count = 0;
  fs::directory_iterator it(from, ec), end;
  if (ec) return std::unexpected(qv_base::IoError::from_error_code(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(qv_base::IoError::from_error_code(ec));
    if (stopped && stopped()) return std::unexpected(interrupted());
    const fs::path dest = to / it->path().filename();
    const auto st = it->symlink_status(ec);
    if (ec) return std::unexpected(qv_base::IoError::from_error_code(ec));
    if (fs::is_directory(st)) {
      count += QV_TRY(copy_dir(it->path(), dest, stopped));
      continue;
    }
    if (fs::is_symlink(st)) {
      // A link is copied as a link: following it could copy what lies outside the package.
      const auto target = fs::read_symlink(it->path(), ec);
      if (!ec) {
        QV_TRY(qv_base::owned::remove_file(dest, to));
        fs::create_symlink(target, dest, ec);
      }
    } else {
      QV_TRY(qv_base::owned::copy_file(it->path(), dest, {.owner = to}, {.inside = from}));
    }
    if (ec) return std::unexpected(qv_base::IoError::from_error_code(ec));
    ++count;
  }
  return count;
}

namespace {

// A write of the disk writer that failed, naming the file: a disk that failed it keeps the
// system's error, anything else (a refused entry) is the archive's fault.
qv_base::IoError write_failure(struct archive* writer, const std::string& file) {
  const int err = archive_errno(writer);
  std::string text = qv_base::utf8_lossy(file) + ": " + entry_error(writer);
  if (qv_base::is_disk_failure(err))
    return {qv_base::io_kind_from_errno(err), text + " (" + qv_base::os_error_text(err) + ")", err};
  return qv_base::IoError::invalid_data(std::move(text));
}

qv_base::IoError on_file(int err, const std::string& file) {
  return qv_base::IoError::from_errno(err, qv_base::utf8_lossy(file));
}

// The entry's data blocks, read now, written at their places in `fd`; a hole at the end is made.
qv_base::IoResult<void> write_blocks(struct archive* reader, struct archive_entry* entry, int fd,
                                     const std::string& file) {
  const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
  std::uint64_t end = 0;
  for (;;) {
    const void* buf = nullptr;
    size_t n = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(reader, &buf, &n, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return std::unexpected(qv_base::IoError::invalid_data(entry_error(reader)));
    if (n == 0) continue;
    if (offset < 0 || static_cast<std::uint64_t>(offset) > size || n > size - static_cast<std::uint64_t>(offset))
      return std::unexpected(qv_base::IoError::invalid_data(qv_base::utf8_lossy(file) + " has data past its size"));
    if (auto wrote = qv_base::write_all_at(fd, std::string_view(static_cast<const char*>(buf), n),
                                           static_cast<std::uint64_t>(offset));
        !wrote)
      return std::unexpected(on_file(wrote.error().os_error.value_or(EIO), file));
    end = std::max(end, static_cast<std::uint64_t>(offset) + n);
  }
  if (end < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) return std::unexpected(on_file(errno, file));
  return {};
}

// The close that ends a file's writing: the disk may report only there that it did not take it.
qv_base::IoResult<void> close_written(qv_base::UniqueFd fd, const std::string& file) {
  if (auto closed = fd.close(); !closed) return std::unexpected(on_file(closed.error().os_error.value_or(EIO), file));
  return {};
}

// The folder of the last plain file written, kept for the next: most files of an archive share
// their folder with the one before. Forgotten once the library makes anything.
struct LastFolder {
  std::string rel;
  std::optional<qv_base::owned::Folder> folder;
};

// A plain file of the archive at `rel` below `root`, written here rather than by the library's
// disk writer, which closes its files without looking at what close says. Whatever file or link
// stands at the name, or where a folder on the way goes, is replaced, as the library did: nothing
// is written through a link.
qv_base::IoResult<void> write_file(struct archive* reader, struct archive_entry* entry, const fs::path& root,
                                   const std::string& rel, const std::string& full, LastFolder& last) {
  const fs::path at(rel);
  const std::string parent = at.parent_path().generic_string();
  if (!last.folder || last.rel != parent) {
    last.folder.reset();
    auto folder = qv_base::owned::Folder::open_below(root, parent, true, true);
    if (!folder) return std::unexpected(folder.error());
    last.folder.emplace(std::move(*folder));
    last.rel = parent;
  }
  auto fd =
      last.folder->open_write(at.filename().native(), true, static_cast<mode_t>(archive_entry_perm(entry) & 0777));
  if (!fd) return std::unexpected(fd.error());
  QV_TRY(write_blocks(reader, entry, fd->get(), full));
  timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  if (archive_entry_atime_is_set(entry)) times[0] = {archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
  if (archive_entry_mtime_is_set(entry)) times[1] = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
  (void)::futimens(fd->get(), times);
  return close_written(std::move(*fd), full);
}

// The bytes a hard link's entry carries: the new content of the file it names, written into it
// through the link's own name (the library makes only the link).
qv_base::IoResult<void> write_linked(struct archive* reader, struct archive_entry* entry, const fs::path& root,
                                     const std::string& rel, const std::string& full) {
  const fs::path at(rel);
  auto folder = qv_base::owned::Folder::open_below(root, at.parent_path().generic_string());
  if (!folder) return std::unexpected(folder.error());
  qv_base::UniqueFd fd(
      ::openat(folder->fd(), at.filename().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return std::unexpected(on_file(errno, full));
  if (!S_ISREG(st.st_mode)) return std::unexpected(qv_base::IoError::invalid_data(full + ": not a regular file"));
  QV_TRY(write_blocks(reader, entry, fd.get(), full));
  return close_written(std::move(fd), full);
}

}  // namespace

qv_base::IoResult<void> unpack_tar(struct archive* reader, const fs::path& dest, std::string* climbed,
                                   std::optional<std::uint64_t> room, const std::function<bool()>& stopped) {
  std::uint64_t declared = 0;
  std::error_code ec;
  fs::path root = fs::canonical(dest, ec);
  if (ec) root = fs::absolute(dest);
  struct archive* writer = archive_write_disk_new();
  archive_write_disk_set_options(writer, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                             ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_UNLINK);
  archive_write_disk_set_standard_lookup(writer);
  qv_base::IoResult<void> result;
  auto bad = [](std::string text) { return std::unexpected(qv_base::IoError::invalid_data(std::move(text))); };
  std::set<std::string> made;  // the names of the files and links the archive made
  LastFolder last;
  for (;;) {
    if (stopped && stopped()) {
      result = std::unexpected(interrupted());
      break;
    }
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      result = bad(entry_error(reader));
      break;
    }
    const char* raw = archive_entry_pathname(entry);
    const std::string_view raw_name = raw ? raw : "";
    auto rel = clean_entry_path(raw_name);
    if (climbed && (!rel || raw_name.starts_with('/') || raw_name.starts_with('\\') ||
                    (raw_name.size() >= 2 && raw_name[1] == ':'))) {
      *climbed = std::string(raw_name);
      result = bad("path traversal: " + std::string(raw_name));
      break;
    }
    if (!rel || rel->empty()) {
      archive_read_data_skip(reader);
      continue;
    }
    const auto type = archive_entry_filetype(entry);
    if (!archive_entry_hardlink(entry) && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      // Files, folders and links only: an archive never makes a device, a FIFO or a socket.
      const char* kind = type == AE_IFCHR    ? "a character device"
                         : type == AE_IFBLK  ? "a block device"
                         : type == AE_IFIFO  ? "a FIFO"
                         : type == AE_IFSOCK ? "a socket"
                                             : "a file of an unknown type";
      result = bad("tar entry " + qv_base::quoted(std::string(raw_name)) + " is " + kind + ", which is never unpacked");
      break;
    }
    if (room) {
      const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
      declared += std::min(size, *room + 1);
      if (declared > *room) {
        result = bad("the archive declares more than the " + std::to_string(*room / 1048576) + " MiB free at " +
                     qv_base::utf8_lossy(dest.string()) + " (at " + std::string(raw_name) + ")");
        break;
      }
    }
    const std::string full = (root / *rel).string();
    la_int64_t carried = 0;  // the data of a hard link
    if (const char* link = archive_entry_hardlink(entry)) {
      auto lrel = clean_entry_path(link);
      // Anything else at that name is someone else's file: a second name of it is not ours to make.
      // A name that climbs out of the archive's folder, or names none, is no file of the archive.
      if (!lrel || lrel->empty() || !made.count(*lrel)) {
        result = bad("tar entry " + qv_base::quoted(std::string(raw_name)) + " is a hard link to " +
                     qv_base::quoted(std::string(link)) + ", which is no file the archive made before it");
        break;
      }
      const std::string lfull = (root / *lrel).string();
      archive_entry_set_hardlink(entry, lfull.c_str());
      carried = archive_entry_size(entry);
      archive_entry_set_size(entry, 0);
    }
    archive_entry_set_pathname(entry, full.c_str());  // `raw_name` is gone from here on
    if (type == AE_IFREG && !archive_entry_hardlink(entry)) {
      result = write_file(reader, entry, root, *rel, full, last);
      if (!result) break;
      made.insert(*rel);
      continue;
    }
    last.folder.reset();
    // The folders on the way are made here: the disk writer, when it cannot make one, reports
    // what a later look at the path said (ENOENT), not why the disk refused it.
    if (const fs::path parent = fs::path(full).parent_path();
        fs::symlink_status(parent, ec).type() == fs::file_type::not_found) {
      if (auto made = qv_base::owned::make_folders(parent, root);
          !made && made.error().os_error && qv_base::is_disk_failure(*made.error().os_error)) {
        qv_base::IoError e = made.error();
        e.message = qv_base::utf8_lossy(full) + ": cannot make its folder: " + e.message;
        result = std::unexpected(std::move(e));
        break;
      }
    }
    // Folders and links are the library's: it opens no file for them.
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
      result = std::unexpected(write_failure(writer, full));
      break;
    }
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN) {
      result = std::unexpected(write_failure(writer, full));
      break;
    }
    if (carried > 0) {
      archive_entry_set_size(entry, carried);
      result = write_linked(reader, entry, root, *rel, full);
      if (!result) break;
    }
    if (type == AE_IFDIR && !archive_entry_hardlink(entry))
      made.erase(*rel);
    else
      made.insert(*rel);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return result;
}

}  // namespace qv_core::ops
