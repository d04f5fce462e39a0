/*
 * Decides which paths in a game folder an unfinished install may call its own, and deletes those
 * when the install is given up. Before writing, candidate paths go through `FreeFinder`, which
 * adds the ones where nothing stands to the `fresh` set; `note_outputs` does the same for
 * operations and saves the set in the ledger. For a delete, `begin_delete` secures that set in the
 * ledger, `remove_written` sweeps the candidates it covers, and `forget_placed` then drops records
 * of files that are gone. The shared test is `covered`, which works on '/'-separated paths
 * relative to the game folder.
 */
#include "qv_core/install/written.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_core/install/phase_context.h"
#include "qv_core/install/phase_prefix.h"
#include "qv_core/install/placed.h"
#include "qv_core/install/staging.h"
#include "qv_core/ops/ops.h"

namespace qv_core::install {

namespace fs = std::filesystem;
using qv_selfextract::header::ArchiveMap;

namespace {

auto logger() { return qv_base::log::get("qv_core::install"); }

// Looks at the entry itself and not at a link's target, so a dangling link counts as something
// standing there and its path is not taken for free.
bool stands(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Gives "" for a name without a slash, which is what ends the loops that climb with it: "a/b/c",
// "a/b", "a", "".
std::string_view parent_of(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

std::string_view name_of(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// `paths` with every folder above each up to `root`, each marked when it is one of those folders:
// only a folder is the install's to find there.
std::map<fs::path, bool> with_folders(const fs::path& root, const std::set<fs::path>& paths) {
  std::map<fs::path, bool> out;
  for (const auto& p : paths) {
    bool folder = false;
    // `root` has to be normalized by the caller, as it is compared with normalized paths. A
    // candidate outside the root gives an empty relative path and adds nothing. For the candidates
    // a/b and a/c, the first adds a/b as a file and a as a folder, and the second adds a/c and
    // stops at a.
    for (fs::path at = p.lexically_normal(); at != root && !relative_to(root, at).empty(); at = at.parent_path()) {
      auto [it, added] = out.try_emplace(at, folder);
      if (!added) {
        // A path can be a candidate itself and also lie above another one; once it is known as a
        // folder, the mark stays.
        it->second = it->second || folder;
        break;  // the folders above it are in already
      }
      folder = true;
    }
  }
  return out;
}

// Whether a folder on the way from `root` to `rel` (not the root) holds an install's records:
// another install within the game folder, whose files are never this one's.
class OtherInstalls {
 public:
  explicit OtherInstalls(const fs::path& root) : root_(root) {}
  bool on_the_way(std::string_view rel) {
    // For "a/b/c" this asks about a/b and then a. The path itself is not asked about: a folder
    // that holds another install's records is not empty, so the removal of empty folders leaves
    // it.
    for (std::string_view folder = parent_of(rel); !folder.empty(); folder = parent_of(folder)) {
      // The answer for a folder is kept, so a large folder with many candidates costs one look at
      // the disk.
      auto [it, added] = seen_.try_emplace(std::string(folder), false);
      if (added) {
        std::error_code ec;
        it->second = fs::is_directory(fs::symlink_status(root_ / folder / qv_base::kRecordsFolder, ec));
      }
      if (it->second) return true;
    }
    return false;
  }

 private:
  fs::path root_;
  std::map<std::string, bool, std::less<>> seen_;
};

// The folder `rel` below `root`, reached without a link on the way; opened once for a run of
// paths in one folder.
class FolderCache {
 public:
  explicit FolderCache(const fs::path& root) : root_(root) {}
  // The pointer is good until the next call, which may replace the opened folder. Null means the
  // folder could not be opened; that result is not kept, so the next call tries again.
  const qv_base::owned::Folder* at(std::string_view rel) {
    if (!folder_ || rel != rel_) {
      rel_ = std::string(rel);
      auto opened = qv_base::owned::Folder::open_below(root_, rel);
      folder_ = opened ? std::optional<qv_base::owned::Folder>(std::move(*opened)) : std::nullopt;
    }
    return folder_ ? &*folder_ : nullptr;
  }

 private:
  fs::path root_;
  std::string rel_;
  std::optional<qv_base::owned::Folder> folder_;
};

}  // namespace

// Works on the spelling of the paths alone and does not resolve links. With the root /g, /g/a/../b
// gives "b", /g gives "." and /h/x gives "".
std::string relative_to(const fs::path& root, const fs::path& p) {
  const fs::path r = root.lexically_normal(), n = p.lexically_normal();
  if (n == r) return ".";
  const fs::path rel = n.lexically_relative(r);
  if (rel.empty() || *rel.begin() == "..") return "";
  std::string out = rel.generic_string();
  // Reached when the two spellings differ just by a trailing slash, as /g and /g/ do.
  if (out == "." || out.empty()) return ".";
  // A path spelled /g/a/ would give "a/", which matches no entry of the sets; they hold "a".
  if (out.ends_with('/')) out.pop_back();
  return out;
}

// Compares whole path components: with "a/b" recorded, "a/b/c" is covered, while "a" and "a/bc"
// are not. A recorded "." covers everything below the root, and "." itself is covered by nothing
// else. The empty string, which stands for a path outside the root, is not covered, and this keeps
// such paths out of the delete.
bool covered(const std::set<std::string>& fresh, std::string_view rel) {
  if (fresh.empty() || rel.empty()) return false;
  if (fresh.count(".")) return true;
  if (rel == ".") return false;
  for (std::string_view at = rel; !at.empty(); at = parent_of(at))
    if (fresh.find(std::string(at)) != fresh.end()) return true;
  return false;
}

// The first answer is kept for the life of the finder, so its looks belong before the writing
// starts; a folder made later would still be reported as absent.
bool FreeFinder::folder_there(std::string_view rel) {
  auto [it, added] = folders_.try_emplace(std::string(rel), false);
  if (added) it->second = stands(rel == "." ? root_ : root_ / rel);
  return it->second;
}

// Climbs from `rel` while the folder above is missing and records the highest missing one. If a
// exists and a/b does not, "a/b/c/d" records "a/b", and a later "a/b/x" is covered without a look
// at the disk. A path where something stands is not recorded.
void FreeFinder::look(std::string_view rel) {
  if (rel.empty() || covered(fresh_, rel)) return;
  if (rel == "." ? folder_there(".") : stands(root_ / rel)) return;
  std::string_view top = rel;
  while (top != ".") {
    const std::string_view up = parent_of(top);
    if (up.empty()) {
      // At a top-level name the folder above is the root. If the root is missing too, "." is
      // recorded and covers all that the install makes.
      if (!folder_there(".")) top = ".";
      break;
    }
    if (folder_there(up)) break;
    top = up;
  }
  grew_ = fresh_.insert(std::string(top)).second || grew_;
}

bool add_free(const fs::path& root, const std::set<fs::path>& paths, std::set<std::string>& fresh) {
  FreeFinder finder(root, fresh);
  for (const auto& p : paths) finder.look(relative_to(root, p));
  return finder.grew();
}

// The same path may be reported more than once, for example when it is listed both as a file and
// in a chunk, so `fn` has to put up with repeats.
void each_path_to_write(const InstallTarget& target, const ArchiveMap& map, const WantedFiles* written_in_place,
                        const std::function<void(std::string_view)>& fn) {
  fn(relative_to(target.install_dir, placed_record_path(target.install_dir)));  // written before any move
  auto name = [&](std::string rel) {
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // Names that cannot be turned into a normal relative path are dropped, so `fn` does not see
    // them.
    if (auto normal = qv_base::normal_relative_path(rel); normal && !normal->empty()) fn(*normal);
  };
  auto look = [&](const std::string& path, bool in_place) {
    // The first component of a map path is its module; a path without a slash is taken whole.
    const std::string_view module = std::string_view(path).substr(0, path.find('/'));
    // A module that is already installed is not written by this run, so its files must not enter
    // the record.
    if (qv_base::contains(target.installed, module)) return;
    if (target.modules.empty() || qv_base::contains(target.modules, module)) {
      name(path);
      // Both the staged path and the final place are reported, since a stopped run can have left
      // the file at either.
      if (auto placed = placed_relative(target, path)) name(*placed);
    } else if (in_place) {
      name(path);  // a map path that begins inside its module: written where it says
    }
  };
  for (const auto& [path, entry] : map.files) look(path, written_in_place && (*written_in_place)(path, entry));
  for (const auto& [id, meta] : map.chunks)
    for (const auto& f : meta.files) look(f, false);
}

std::optional<std::set<std::string>> recorded_fresh(const fs::path& root, const std::string& game_id,
                                                    const std::string& package) {
  const auto ledger = resume::Ledger::read(root);
  if (!ledger || game_id.empty() || ledger->game_id() != game_id) return std::nullopt;
  // An empty package in the ledger is accepted, as a record made before the engine ran; a
  // different one belongs to another install and its record is not used.
  if (!ledger->package().empty() && ledger->package() != package) return std::nullopt;
  return ledger->fresh();
}

std::set<std::string> waiting_to_be_placed(const InstallTarget& t, const ArchiveMap& map,
                                           const std::set<std::string>& fresh) {
  std::set<std::string> out;
  if (fresh.empty()) return out;
  const std::set<std::string> staged = staging_folders(map, t);
  qv_base::ConfinedJoin join(t.install_dir);
  auto look = [&](const std::string& path) {
    if (!staged.count(path.substr(0, path.find('/')))) return;
    const auto place = placed_path(t, path, join);
    if (!place) return;
    const std::string rel = relative_to(t.install_dir, *place);
    // A place the record does not cover is left alone by the delete anyway, so it needs no
    // sparing.
    if (!covered(fresh, rel)) return;
    std::error_code ec;
    const auto at_place = fs::symlink_status(*place, ec);
    if (!fs::exists(at_place) || fs::is_directory(at_place)) return;
    const auto copy = fs::symlink_status(t.install_dir / path, ec);
    if (fs::exists(copy) && !fs::is_directory(copy)) out.insert(rel);
  };
  for (const auto& [path, entry] : map.files) look(path);
  for (const auto& [id, meta] : map.chunks)
    for (const auto& f : meta.files) look(f);
  return out;
}

std::set<fs::path> operation_outputs(const fs::path& root,
                                     const std::vector<qv_config::module::Operation>& operations) {
  std::set<fs::path> out;
  const ops::Roots roots{root, root, std::nullopt};
  for (const auto& op : operations)
    for (const auto& o : ops::outputs(op, roots)) out.insert(o.at.lexically_normal());
  return out;
}

std::set<std::string> moved_from_users(const fs::path& root,
                                       const std::vector<qv_config::module::Operation>& operations,
                                       const std::set<std::string>& fresh) {
  // The test is on where the content came from, and the result names where it is now. If an
  // uncovered save.cfg is renamed to save.bak, "save.bak" is returned, though nothing stood at
  // that path before.
  std::set<std::string> out;
  const ops::Roots roots{root, root, std::nullopt};
  for (const auto& op : operations)
    for (const auto& o : ops::outputs(op, roots))
      if (o.from && !covered(fresh, relative_to(root, *o.from)))
        if (std::string rel = relative_to(root, o.at); !rel.empty()) out.insert(std::move(rel));
  return out;
}

std::vector<std::string> remove_written(const fs::path& root, const std::set<fs::path>& candidates,
                                        const std::set<std::string>& fresh, const std::set<std::string>& spared,
                                        std::vector<std::string>* failed) {
  std::vector<std::string> removed;
  if (fresh.empty()) return removed;
  const fs::path r = root.lexically_normal();
  OtherInstalls others(r);
  FolderCache folders(r);
  std::vector<std::string> dirs;
  // By folder: the names of the run's files there, beside which a run killed while it wrote left
  // the new file it had begun.
  std::map<std::string, std::set<std::string>, std::less<>> begun_beside;
  for (const auto& [p, folder_of_others] : with_folders(r, candidates)) {
    const std::string rel = relative_to(r, p);
    // The checks on names come first and the one that reads the disk last. The root itself is
    // passed over even when "." is recorded, so this function does not remove the game folder.
    if (rel.empty() || rel == "." || !covered(fresh, rel) || spared.count(rel) || others.on_the_way(rel)) continue;
    const auto* folder = folders.at(parent_of(rel));
    if (!folder) continue;  // a link on the way, or gone
    const std::string name(name_of(rel));
    // Noted before the look at the disk: a run killed in the middle of a write may have left its
    // temporary file while the real name does not exist yet.
    if (!folder_of_others) begun_beside[std::string(parent_of(rel))].insert(name);
    const auto st = folder->status(name);
    if (!st || !*st) continue;
    const mode_t kind = (*st)->st_mode & S_IFMT;
    if (kind == S_IFDIR) {
      // Folders wait until the files are gone, as they can be removed only when empty.
      dirs.push_back(rel);
    } else if (folder_of_others) {
      logger()->info("[cancel] {} stands where the install makes a folder: left as it is", p.string());
    } else if (kind == S_IFREG || kind == S_IFLNK) {
      if (auto gone = folder->remove(name); gone) {
        removed.push_back(rel);
      } else {
        logger()->warn("[cancel] {}", gone.error().display());
        if (failed) failed->push_back(gone.error().display());  // it names the path
      }
    } else {
      logger()->info("[cancel] {} is no file an install makes: left as it is", p.string());
    }
  }
  // Leftover temporary files go before the folders, which they would otherwise keep from being
  // empty.
  for (const auto& [rel, names] : begun_beside)
    if (const auto* folder = folders.at(rel))
      (void)qv_base::owned::remove_stale_temps(*folder,
                                               [&](std::string_view n) { return names.count(std::string(n)) > 0; });
  // More slashes means deeper: "a/b/c" goes before "a/b", and that before "a", so a parent is
  // tried after its children.
  std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  for (const auto& rel : dirs)
    if (const auto* folder = folders.at(parent_of(rel))) (void)folder->remove_empty(name_of(rel));
  return removed;
}

// The same ownership test as in `recorded_fresh`: a ledger of another game or package is not
// touched.
void begin_delete(const fs::path& root, const RunWrites& writes) {
  auto ledger = resume::Ledger::read(root);
  if (!ledger || writes.game_id.empty() || ledger->game_id() != writes.game_id) return;
  if (!ledger->package().empty() && ledger->package() != writes.package) return;
  // The record is the union of what the ledger held and what this run knows, so paths from earlier
  // runs are not lost.
  std::set<std::string> fresh = ledger->fresh().value_or(std::set<std::string>{});
  fresh.insert(writes.fresh.begin(), writes.fresh.end());
  ledger->set_fresh(std::move(fresh));
  ledger->forget_done();
  (void)ledger->save();
}

// Has to run after the files are removed, since it asks the disk which are gone. A covered file
// that still stands, because it was spared or could not be removed, keeps its entry.
void forget_placed(const fs::path& root, const std::set<std::string>& fresh) {
  std::error_code ec;
  if (fresh.empty() || !fs::is_regular_file(fs::symlink_status(placed_record_path(root), ec))) return;
  PlacedFiles rec = read_placed(root);
  if (rec.game_id.empty()) return;  // unreadable: left as it is
  const size_t dropped =
      std::erase_if(rec.files, [&](const std::string& f) { return covered(fresh, f) && !stands(root / f); });
  if (dropped == 0) return;
  if (auto w = write_placed(root, rec); !w) logger()->warn("[cancel] {}", w.error().display());
}

void note_outputs(PhaseContext& ctx, const std::vector<ops::Output>& outputs) {
  if (!ctx.writes) return;
  RunWrites& w = *ctx.writes;
  const fs::path& root = ctx.target.install_dir;
  std::set<fs::path> ours;
  for (const auto& o : outputs) {
    const fs::path at = o.at.lexically_normal();
    // Every output is remembered for the sweep, but only those in `ours` may enlarge the record.
    w.outputs.insert(at);
    // What a rename moves or a backup keeps is the install's only when it was.
    if (o.from) {
      const std::string from = relative_to(root, *o.from);
      // A source outside the game folder has the relative path "", which is not covered, so its
      // output is not claimed either.
      if (!covered(w.fresh, from) || w.spared.count(from)) continue;
    }
    ours.insert(at);
  }
  if (!add_free(root, ours, w.fresh)) return;
  // On the disk before the operation writes: a run killed in it leaves the record to the next.
  if (w.checkpoints) w.checkpoints->wait();
  // Read again after the wait, so that saving does not put an older state over the checkpoints
  // just written.
  auto ledger = resume::Ledger::read(root);
  if (!ledger || ledger->game_id() != ctx.game.id) return;
  ledger->set_fresh(w.fresh);
  (void)ledger->save();
}

}  // namespace qv_core::install
