/*
 * Records a folder before an outside program changes it, then tells what was added, changed or
 * removed and puts the folder back. begin writes a work folder beside the watched one, holding the
 * list of stamps, hard links to the files and the record of a shadow copy where these can be made.
 * diff compares the folder with that list; gather copies out the new and changed files before
 * restoring, cancel only restores. The work folder marks a running watch: begin refuses while it
 * exists, and restoring ends by deleting it.
 */
#include "qv_core/observe.h"

#include <unistd.h>

#include <cctype>

#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/compare.h"
#include "qv_core/shadow.h"
#include "qv_core/tree_files.h"

namespace qv_core::observe {

namespace fs = std::filesystem;
using qv_base::IoError;
using qv_base::IoResult;

namespace {

// Starts with "#", so read_back passes over it as a comment.
constexpr std::string_view kHeader = "# снимок: <размер>\\t<время, нс>\\t<путь>\n";
// Also starts with "#", so the reader has to test for this mark before it skips comments.
constexpr std::string_view kEscaped = "#esc\t";

fs::path snapshot_file(const fs::path& folder) { return work_dir(folder) / std::string(kSnapshotFile); }
fs::path link_folder(const fs::path& folder) { return work_dir(folder) / std::string(kLinkFolder); }

ObserveError io_at(const fs::path& path, IoError e) { return ObserveError(observe_err::Io{path, std::move(e)}); }
ObserveError io_at(const fs::path& path, const std::error_code& ec) {
  return io_at(path, IoError::from_error_code(ec));
}

// Written as it is, a name must survive the reader's line rules unchanged.
bool writes_plain(const std::string& raw) {
  // A tab in a name needs no escape: read_back cuts at the first two tabs and takes the whole rest
  // as the path.
  return qv_base::is_valid_utf8(raw) && raw.find('\n') == std::string::npos && (raw.empty() || raw.back() != '\r');
}

// Works byte by byte, so names that are not valid UTF-8 survive: the bytes C3 A9 become
// "\xc3\xa9". A backslash is doubled, which keeps the text reversible by unescaped.
std::string escaped(const fs::path& rel) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  bool first = true;
  for (const auto& part : rel) {
    if (!first) out += '/';
    first = false;
    for (unsigned char c : part.native()) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c < 0x20 || c >= 0x7F) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out;
}

// The inverse of escaped. A backslash followed by anything but a second one or "x" and two hex
// digits makes the whole text invalid, and read_back then drops that line.
std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
      continue;
    }
    if (i + 3 >= text.size() || text[i + 1] != 'x' || !std::isxdigit(static_cast<unsigned char>(text[i + 2])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      return std::nullopt;
    }
    // Both digits were checked above, so stoi cannot throw here.
    out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
    i += 3;
  }
  return out;
}

// No path of the file may reach outside the watched folder.
bool plain_relative(const fs::path& p) {
  if (p.empty() || p.has_root_path()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

// Size and time must both match the record; a file that is missing or was not recorded does not
// match.
bool same_stamp(const fs::path& file, const Snapshot& recorded, const fs::path& rel) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return false;
  auto it = recorded.find(rel);
  return it != recorded.end() && it->second.size == static_cast<uint64_t>(st.st_size) &&
         it->second.modified_ns == tree_files::modified_ns(st);
}

// Swaps the extension, "data.bin" to "data.из-тени", and stays in the same folder, so the final
// rename does not cross file systems.
fs::path from_shadow_temp(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("из-тени");
  return tmp;
}

// Brings one changed or removed file back: from its hard link when the link still holds the
// recorded file, else from the shadow copy.
bool bring_back(const fs::path& folder, const fs::path& rel, const Snapshot& recorded,
                const std::optional<shadow::Shadow>& copy) {
  const fs::path target = folder / rel;
  const fs::path link = link_folder(folder) / rel;
  // The outside change may have put a link where a folder was; nothing is written through it.
  if (!qv_base::is_confined(folder, target)) return false;
  std::error_code ec;
  struct stat st;
  // The link and the original are one file. A program that replaced the original left the old
  // contents under the link, but one that wrote into it changed both; the stamp then differs and
  // the shadow copy has to serve.
  if (::lstat(link.c_str(), &st) == 0 && same_stamp(link, recorded, rel)) {
    fs::create_directories(target.parent_path(), ec);
    (void)qv_base::owned::remove_file(target, folder);  // a file the snapshot recorded there
    // The link lies in the work folder, outside the watched one, so the parent of both is passed
    // here. The rename uses the link up.
    return qv_base::owned::rename(link, target, work_dir(folder).parent_path()).has_value();
  }
  if (!copy) return false;
  auto inside = shadow::file_path(*copy, target);
  // begin makes the shadow copy after the stamps, so a file may have changed in between; only the
  // recorded state is accepted.
  if (!inside || !same_stamp(*inside, recorded, rel)) return false;
  fs::create_directories(target.parent_path(), ec);
  const fs::path tmp = from_shadow_temp(target);
  // The copy is finished under another name first, so the present file is removed only when its
  // replacement is ready.
  fs::copy_file(*inside, tmp, fs::copy_options::overwrite_existing, ec);  // own temp: beside the target
  if (ec) {
    fs::remove(tmp, ec);  // own temp: the copy just made
    return false;
  }
  if (auto gone = qv_base::owned::remove_file(target, folder); !gone) {
    fs::remove(tmp, ec);  // own temp: the copy just made
    return false;
  }
  if (!qv_base::owned::rename(tmp, target, folder)) {
    std::error_code ignored;
    fs::remove(tmp, ignored);  // own temp: the copy just made
    return false;
  }
  return true;
}

}  // namespace

std::string ObserveError::display() const {
  // One overload per alternative of `value`; a new alternative without its own does not compile.
  struct V {
    std::string operator()(const observe_err::NoGameFolder& e) const { return "нет папки игры: " + display(e.path); }
    std::string operator()(const observe_err::AlreadyWatched& e) const {
      return "за этой папкой уже наблюдают (" + display(e.work) + ") — соберите или отмените прежнее";
    }
    std::string operator()(const observe_err::NotWatched&) const {
      return "за этой папкой не наблюдали — сначала «начать»";
    }
    std::string operator()(const observe_err::Io& e) const { return display(e.path) + ": " + e.error.display(); }
    // File names may hold any bytes, so they are made valid UTF-8 for the message.
    static std::string display(const fs::path& p) { return qv_base::utf8_lossy(p.string()); }
  };
  return std::visit(V{}, value);
}

// The name is worked out afresh by each operation, so the same folder must give the same result
// from begin to restore, or the watch would not be found again.
fs::path work_dir(const fs::path& folder) {
  // The folder itself, not its spelling: "Foo/." or "." named as they stand would put the work
  // folder inside the watched one, where the watch would see, and delete, its own links.
  fs::path clean = folder;
  if (!folder.empty()) {
    std::error_code ec;
    // Resolves links and dots, and also accepts a path whose last parts do not exist. If it fails,
    // the absolute path cleaned as text is used, and failing that the path as given.
    clean = fs::weakly_canonical(folder, ec);
    if (ec || clean.empty()) clean = fs::absolute(folder, ec).lexically_normal();
    if (ec || clean.empty()) clean = folder;
  }
  while (!clean.empty() && !clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
  const fs::path name = clean.filename();
  // "/games/Foo" gives "/games/Foo.наблюдение". A path with no name of its own, such as the root,
  // gets a fixed one.
  const std::string base = name.empty() || name == "." || name == ".." ? "игра" : qv_base::utf8_lossy(name.string());
  return clean.parent_path() / (base + ".наблюдение");
}

ObserveResult<Snapshot> take_snapshot(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected(ObserveError(observe_err::NoGameFolder{folder}));
  Snapshot snap;
  tree_files::walk(folder, [&](const fs::path& rel, const fs::path&, const struct stat& st) {
    // Folders get no stamp, so an added or removed empty folder does not show in a diff.
    if (S_ISREG(st.st_mode)) snap.emplace(rel, Stamp{tree_files::modified_ns(st), static_cast<uint64_t>(st.st_size)});
  });
  return snap;
}

IoResult<void> write_snapshot(const fs::path& file, const Snapshot& snapshot) {
  auto w = QV_TRY(tree_files::LineWriter::create(file));
  QV_TRY(w.write(kHeader));
  for (const auto& [rel, stamp] : snapshot) {
    // The size comes first, so a plain line begins with a digit and cannot be taken for a comment,
    // even when the file name starts with "#".
    const std::string fields = std::to_string(stamp.size) + "\t" + tree_files::to_decimal(stamp.modified_ns) + "\t";
    const std::string line = writes_plain(rel.native()) ? fields + compare::forward_slashed(rel)
                                                        : std::string(kEscaped) + fields + escaped(rel);
    QV_TRY(w.write(line + "\n"));
  }
  return w.finish();
}

IoResult<Snapshot> read_back(const fs::path& file) {
  Snapshot snap;
  // Returns true for bad lines too, so one damaged line costs its own entry and the reading goes
  // on.
  auto add_line = [&](std::string_view line) {
    const bool is_escaped = line.starts_with(kEscaped);
    if (is_escaped) {
      line.remove_prefix(kEscaped.size());
    } else if (line.empty() || line.starts_with("#")) {
      return true;
    }
    // In "5<tab>7<tab>a<tab>b" the size is 5, the time 7 and the path "a<tab>b".
    const size_t a = line.find('\t');
    if (a == std::string_view::npos) return true;
    const size_t b = line.find('\t', a + 1);
    if (b == std::string_view::npos) return true;
    auto size = tree_files::parse_u64(line.substr(0, a));
    auto ns = tree_files::parse_i128(line.substr(a + 1, b - a - 1));
    if (!size || !ns) return true;
    std::optional<std::string> path = std::string(line.substr(b + 1));
    if (is_escaped) path = unescaped(*path);
    if (!path) return true;
    const fs::path rel(*path);
    // The entry is later joined to the watched folder for deleting and writing, hence the check.
    // If a path occurs twice, the later line counts.
    if (plain_relative(rel)) snap.insert_or_assign(rel, Stamp{*ns, *size});
    return true;
  };
  QV_TRY(tree_files::for_each_line(file, add_line));
  return snap;
}

ObserveResult<Begun> begin(const fs::path& folder, qv_base::CommandRunner& runner) {
  const fs::path work = work_dir(folder);
  std::error_code ec;
  // symlink_status counts even a link that leads nowhere. Going on here would overwrite the first
  // snapshot with the state after the changes.
  if (fs::exists(fs::symlink_status(work, ec))) return std::unexpected(ObserveError(observe_err::AlreadyWatched{work}));
  // Taken before the work folder is made, so a missing game folder leaves nothing behind.
  const Snapshot snap = QV_TRY(take_snapshot(folder));
  fs::create_directories(work, ec);
  if (ec) return std::unexpected(io_at(work, ec));
  const fs::path snap_file = work / std::string(kSnapshotFile);
  if (auto ok = write_snapshot(snap_file, snap); !ok) return std::unexpected(io_at(snap_file, ok.error()));

  // Starts with no shadow copy and with links assumed good; the steps below correct both.
  Begun begun{std::unexpected(std::string()), snap.size(), true};
  const fs::path links = work / std::string(kLinkFolder);
  for (const auto& [rel, stamp] : snap) {
    const fs::path place = links / rel;
    fs::create_directories(place.parent_path(), ec);
    // Needs no room for the contents, but the file system must support hard links; FAT, for one,
    // does not.
    if (!ec) fs::create_hard_link(folder / rel, place, ec);
    if (ec) {
      std::error_code ignored;
      // All or nothing: one failed link drops the whole set, and the watch goes on with the shadow
      // copy alone.
      fs::remove_all(links, ignored);  // own temp: the hard links in the observer's work folder
      begun.linked = false;
      break;
    }
  }

  auto copy = shadow::take_snapshot(folder, runner);
  if (!copy) {
    // Not an error of begin: the reason is handed to the caller, and restoring relies on the
    // links.
    begun.shadow = std::unexpected(copy.error());
  } else if (auto ok = shadow::record(work / std::string(kShadowFile), *copy); !ok) {
    // Without its record restore_with could not find the copy again, so it is removed at once.
    shadow::remove(*copy, runner);
    begun.shadow = std::unexpected(ok.error().display());
  } else {
    begun.shadow = copy->volume;
  }
  return begun;
}

namespace {

// The recorded snapshot with the folder's differences from it, read once for a whole gather.
struct Compared {
  Snapshot recorded;
  Diff diff;
};

ObserveResult<Compared> compared(const fs::path& folder) {
  const fs::path snap_file = snapshot_file(folder);
  std::error_code ec;
  // The snapshot file, not the mere work folder, decides whether there is something to compare
  // with.
  if (!fs::is_regular_file(snap_file, ec)) return std::unexpected(ObserveError(observe_err::NotWatched{}));
  auto recorded = read_back(snap_file);
  if (!recorded) return std::unexpected(io_at(snap_file, recorded.error()));
  const Snapshot fresh = QV_TRY(take_snapshot(folder));
  Diff d;
  // If the record holds a and b, and the folder now holds a newer b and c, then c is added, b
  // changed and a removed. Only size and time are compared; contents are not read.
  for (const auto& [rel, stamp] : fresh) {
    auto it = recorded->find(rel);
    if (it == recorded->end()) {
      d.added.push_back(rel);
    } else if (it->second != stamp) {
      d.changed.push_back(rel);
    }
  }
  for (const auto& [rel, stamp] : *recorded)
    if (!fresh.contains(rel)) d.removed.push_back(rel);
  return Compared{std::move(*recorded), std::move(d)};
}

ObserveResult<std::vector<fs::path>> restore_with(const fs::path& folder, const Diff& d, const Snapshot& recorded,
                                                  qv_base::CommandRunner& runner) {
  const fs::path work = work_dir(folder);
  const std::optional<shadow::Shadow> copy = shadow::read_back(work / std::string(kShadowFile));

  // Added files go first, since one of them may sit where a recorded file needs its folder.
  for (const auto& rel : d.added) {
    std::error_code ec;
    // Not in the recorded snapshot: added while the folder was watched.
    if (qv_base::is_confined(folder, folder / rel)) (void)qv_base::owned::remove_file(folder / rel, folder);
  }
  std::vector<fs::path> not_restored;
  // A file that cannot be brought back does not stop the others; it is reported in the result.
  for (const auto* list : {&d.changed, &d.removed})
    for (const auto& rel : *list)
      if (!bring_back(folder, rel, recorded, copy)) not_restored.push_back(rel);

  // Only after the last bring_back, which may read from it. The record of the copy goes with the
  // work folder below.
  if (copy) shadow::remove(*copy, runner);
  std::error_code ec;
  // Ends the watch. The links still in there belong to unchanged files, whose data stays under
  // their own names.
  fs::remove_all(work, ec);  // own temp: the observer's work folder
  if (ec) return std::unexpected(io_at(work, ec));
  return not_restored;
}

}  // namespace

// Changes nothing on disk, so it can be called again and again while the watch runs.
ObserveResult<Diff> diff(const fs::path& folder) {
  Compared c = QV_TRY(compared(folder));
  return std::move(c.diff);
}

ObserveResult<Gathered> gather(const fs::path& folder, const fs::path& out, qv_base::CommandRunner& runner) {
  Compared c = QV_TRY(compared(folder));
  Diff& d = c.diff;
  Gathered g;
  // Everything is copied out before restoring starts, because restoring deletes the added files
  // and replaces the changed ones. If a copy fails, the work folder is still there, and gather or
  // cancel can be called again.
  for (const auto* list : {&d.added, &d.changed}) {
    for (const auto& rel : *list) {
      const fs::path dest = out / rel;
      std::error_code ec;
      fs::create_directories(dest.parent_path(), ec);
      if (ec) return std::unexpected(io_at(dest.parent_path(), ec));
      if (auto r = qv_base::owned::copy_file(folder / rel, dest, {}, {.inside = folder}); !r)
        return std::unexpected(io_at(dest, r.error()));
      const uint64_t size = fs::file_size(dest, ec);
      // A size that cannot be read only leaves the total short; the copy itself succeeded.
      if (!ec) g.bytes += size;
    }
  }
  g.not_restored = QV_TRY(restore_with(folder, d, c.recorded, runner));
  // Moved only now, as restore_with still reads the lists through `d`.
  g.diff = std::move(d);
  return g;
}

// Compares afresh, so changes made up to this call are undone as well; nothing is copied out.
ObserveResult<std::vector<fs::path>> cancel(const fs::path& folder, qv_base::CommandRunner& runner) {
  const Compared c = QV_TRY(compared(folder));
  return restore_with(folder, c.diff, c.recorded, runner);
}

// Works from the caller's diff and does not look at the folder again: files changed since that
// diff was made are left alone. A snapshot that cannot be read comes back as an Io error, not as
// NotWatched.
ObserveResult<std::vector<fs::path>> restore(const fs::path& folder, const Diff& d, qv_base::CommandRunner& runner) {
  const fs::path snap_file = work_dir(folder) / std::string(kSnapshotFile);
  auto recorded = read_back(snap_file);
  if (!recorded) return std::unexpected(io_at(snap_file, recorded.error()));
  return restore_with(folder, d, *recorded, runner);
}

}  // namespace qv_core::observe
