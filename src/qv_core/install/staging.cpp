#include "qv_core/install/staging.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/install/phase_prefix.h"
#include "qv_core/install/pipeline.h"
#include "qv_core/install/placed.h"
#include "qv_core/install/unpack.h"
#include "qv_core/install/written.h"
#include "qv_core/resume.h"
#include "qv_source/listed_entries.h"

namespace qv_core::install {

namespace fs = std::filesystem;
using qv_selfextract::header::ArchiveMap;

namespace {

auto logger() { return qv_base::log::get("qv_core::install"); }

std::string first_part(std::string_view path) { return std::string(path.substr(0, path.find('/'))); }

std::vector<std::string> modules_to_unpack(const InstallTarget& t) {
  std::vector<std::string> out;
  for (const auto& m : t.modules)
    if (!qv_base::contains(t.installed, m)) out.push_back(m);
  return out;
}

template <class Fn>
void each_map_path(const ArchiveMap& map, Fn fn) {
  for (const auto& [path, entry] : map.files) fn(path);
  for (const auto& [id, meta] : map.chunks)
    for (const auto& f : meta.files) fn(f);
}

CoreError in_the_way(const fs::path& at, const std::string& why) {
  return CoreError(qv_base::IoError{
      qv_base::IoKind::already_exists,
      at.string() + ": " + why + "; nothing was changed, move it away or choose another folder", EEXIST});
}

// A folder that holds the records of an install (finished or cut short) at any depth.
bool holds_an_install(const fs::path& dir) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return true;  // unreadable: nothing there can be vouched for
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return true;
    if (it->path().filename() == ".quorvex" && it->is_directory(ec) && !it->is_symlink(ec)) return true;
  }
  return false;
}

// The staging folder `<install_dir>/<id>` the ledger's run made: the identity it recorded, or
// empty (a run cut short between naming it and recording it; nothing in it to lose).
bool made_by_run(const fs::path& install_dir, const resume::Ledger& ledger, const std::string& id) {
  const fs::path at = install_dir / id;
  const auto identity = staging_identity(at);
  if (!identity) return false;
  if (auto it = ledger.staging_made().find(id); it != ledger.staging_made().end() && it->second == *identity)
    return true;
  std::error_code ec;
  return fs::is_empty(at, ec) && !ec;
}

// A folder whose every file the game's record of placed files names (a carried runtime an
// earlier install left where it was unpacked): the game's own, not the user's.
bool placed_by_game(const fs::path& install_dir, const fs::path& dir, const PlacedFiles& rec,
                    const std::string& game_id) {
  if (rec.game_id.empty() || rec.game_id != game_id) return false;
  std::error_code ec;
  size_t files = 0;
  for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    if (!rec.files.count(it->path().lexically_relative(install_dir).generic_string())) return false;
    ++files;
  }
  return !ec && files > 0;
}

// The files of the modules written in place (their map paths begin inside the module, or no
// module is chosen): what stands in their way is found before the first write, as placement
// finds it for the staged ones. A folder named like such a module is the user's: it would be
// taken for the module's own, so it stops the install.
template <class Placed>
CoreResult check_in_place(const qv_source::UnpackSource& source, const InstallTarget& t,
                          const std::set<std::string>& staged, const std::vector<std::string>& modules,
                          const std::string& game_id, Placed& placed_record) {
  std::set<std::string> with_chunks;  // modules that bring content of their own
  for (const auto& [chunk, meta] : source.archive_map().chunks) with_chunks.insert(source.chunk_origin(chunk).module);
  for (const auto& id : modules) {
    if (staged.count(id) || !with_chunks.count(id) || qv_base::contains(t.carried_runtimes, id) ||
        !qv_base::is_plain_file_name(id))
      continue;
    const fs::path at = t.install_dir / id;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(at, ec))) continue;
    if (placed_by_game(t.install_dir, at, placed_record(), game_id)) continue;
    return std::unexpected(in_the_way(at, "this has the name of module " + id +
                                              ", which is written into the game folder itself, and is not the game's"));
  }
  const ArchiveMap& map = source.archive_map();
  const WantedFiles is_wanted(source, modules);
  std::set<std::string> folders_seen;
  qv_base::ConfinedJoin join(t.install_dir);
  auto check = [&](const std::string& path, bool want) -> CoreResult {
    if (!want) return {};
    const std::string first = first_part(path);
    if (first.size() < path.size() && staged.count(first)) return {};  // placed from its staging later
    auto place = join(path);
    if (!place) return {};  // refused by the unpack itself
    std::error_code ec;
    if (join.last_type() == S_IFDIR)
      return std::unexpected(in_the_way(*place, "a folder stands where the package puts a file"));
    for (fs::path folder = place->parent_path(); folder != t.install_dir && folder.has_relative_path();
         folder = folder.parent_path()) {
      if (!folders_seen.insert(folder.native()).second) break;
      const auto st = fs::symlink_status(folder, ec);
      if (fs::exists(st) && !fs::is_directory(st))
        return std::unexpected(
            in_the_way(folder, "something other than a folder stands where the package puts a folder"));
    }
    return {};
  };
  if (t.modules.empty() || staged.size() < modules.size()) {
    for (const auto& [path, entry] : map.files) QV_TRY(check(path, is_wanted(path, entry)));
    if (map.files.empty())
      for (const auto& [id, meta] : map.chunks)
        for (const auto& f : meta.files) QV_TRY(check(f, wanted(f, modules)));
  }
  return {};
}

struct Staging {
  std::vector<fs::path> stale;  // of another package of the game: emptied before the unpack
};

std::expected<Staging, CoreError> look_at_staging(const qv_source::UnpackSource& source, const std::string& game_id,
                                                  const InstallTarget& t) {
  const std::set<std::string> folders = staging_folders(source.archive_map(), t);
  const std::set<std::string> chosen = staging_folders(source.archive_map(), t, true);
  // The game's own folder of a module's name would be one path with the module's staging.
  const std::vector<std::string> modules = modules_to_unpack(t);
  std::optional<std::string> clash;
  // By name: what the folder holds does not change where a path of the package lands. The
  // place's first part is its module's sub-folder's, or its own past the module name: only a
  // path whose first part may clash is placed in full.
  std::set<std::string_view> firsts;
  for (const auto& f : folders) firsts.insert(f);
  for (const auto& [module, sub] : t.module_dirs)
    if (!sub.empty() && firsts.contains(std::string_view(sub).substr(0, sub.find_first_of("/\\")))) firsts.clear();
  if (!folders.empty()) {
    each_map_path(source.archive_map(), [&](const std::string& path) {
      if (clash || !wanted(path, modules)) return;
      const size_t slash = path.find('/');
      if (!firsts.empty() && slash != std::string::npos) {
        const std::string_view rest = std::string_view(path).substr(slash + 1);
        if (!firsts.contains(rest.substr(0, rest.find_first_of("/\\")))) return;
      }
      const auto at = placed_relative(t, path);
      if (!at) return;
      if (std::string first = first_part(*at); folders.count(first)) clash = std::move(first);
    });
  }
  if (clash) {
    return std::unexpected(
        in_the_way(t.install_dir / *clash, "the game has a folder of this name, which is also where its module " +
                                               *clash + " is unpacked; the package must be built without it"));
  }
  const auto ledger = resume::Ledger::read(t.install_dir);
  const bool named_by_game = ledger && !ledger->game_id().empty() && ledger->game_id() == game_id;
  const bool ours = named_by_game && ledger->package() == resume::package_digest(source.chunk_ids());
  // The record of placed files, read once for every folder that needs it.
  std::optional<PlacedFiles> placed;
  auto placed_record = [&]() -> const PlacedFiles& {
    if (!placed) placed = read_placed(t.install_dir);
    return *placed;
  };
  QV_TRY(check_in_place(source, t, folders, modules, game_id, placed_record));
  Staging out;
  for (const auto& id : chosen) {
    const fs::path at = t.install_dir / id;
    std::error_code ec;
    const auto st = fs::symlink_status(at, ec);
    if (!fs::exists(st)) continue;
    // A module counted as installed is not unpacked: what stands in its place is only taken
    // when a ledger names it, and otherwise left alone.
    if (!folders.count(id)) {
      if (named_by_game && !ours && ledger->staging().count(id) && fs::is_directory(st) && !holds_an_install(at)) {
        if (made_by_run(t.install_dir, *ledger, id))
          out.stale.push_back(at);
        else
          logger()->warn("[unpack] {} is named by the ledger but was not made by its run: left as it is", at.string());
      }
      continue;
    }
    if (fs::is_symlink(st)) return std::unexpected(in_the_way(at, "a link stands where module " + id + " is unpacked"));
    if (!fs::is_directory(st))
      return std::unexpected(in_the_way(at, "a file stands where module " + id + " is unpacked"));
    if ((!named_by_game || !ledger->staging().count(id) || !made_by_run(t.install_dir, *ledger, id)) &&
        !placed_by_game(t.install_dir, at, placed_record(), game_id)) {
      return std::unexpected(
          in_the_way(at, "this folder, where module " + id + " is unpacked, is not one an unfinished install left"));
    }
    if (holds_an_install(at)) {
      return std::unexpected(in_the_way(at, "this folder, where module " + id + " is unpacked, holds an install"));
    }
    if (!ours || !ledger->staging().count(id)) out.stale.push_back(at);
  }
  return out;
}

}  // namespace

std::set<std::string> staging_folders(const ArchiveMap& map, const InstallTarget& t, bool installed) {
  std::set<std::string> out;
  if (t.modules.empty()) return out;  // without chosen modules nothing is placed: the unpack's places are final
  const std::vector<std::string> modules = installed ? t.modules : modules_to_unpack(t);
  std::string_view last;  // the map lists a module's paths one after another
  each_map_path(map, [&](const std::string& path) {
    const std::string_view first = std::string_view(path).substr(0, path.find('/'));
    if (first.size() == path.size() || first == last) return;
    last = first;
    if (std::find(modules.begin(), modules.end(), first) != modules.end() && qv_base::is_plain_file_name(first))
      out.emplace(first);
  });
  return out;
}

CoreResult check_map_paths(const ArchiveMap& map, const std::vector<qv_config::module::Operation>& operations) {
  std::optional<std::string> found;
  each_map_path(map, [&](const std::string& path) {
    if (!found && qv_base::reaches_records_folder(path)) found = path;
  });
  for (const auto& op : operations) {
    if (found || op.where != qv_config::module::OperationRoot::install) continue;
    // Its paths lie in the install folder itself: only a first component `.quorvex` reaches it.
    const auto at_records = [](const std::string& p) { return qv_base::reaches_records_folder("./x/" + p); };
    if (at_records(op.target))
      found = op.target;
    else if (op.type == qv_config::module::OperationKind::rename && at_records(op.source))
      found = op.source;
  }
  if (!found) return {};
  const std::string text =
      "damaged package: its path " + qv_base::quoted(*found) + " lies in .quorvex/, the installer's own records";
  logger()->error("[unpack] {}", text);
  return std::unexpected(CoreError::pack_corrupt(CorruptPackage{text, {}, {}, {}, std::nullopt}));
}

CoreResult check_staged_links(const ArchiveMap& map, const InstallTarget& t, const std::set<std::string>& staged) {
  const fs::path& root = t.install_dir;
  // Every link a chunk makes is a name the map lists, or the shortened name of one a tar header
  // could not hold whole: one look at each, from its folder's listing. A staged one is judged
  // where placement puts it, a module's written in place where it stands; each with the others
  // where they will stand, since one link may lead another out.
  qv_base::ConfinedJoin join(root);
  struct Link {
    std::string path;
    fs::path to;
    std::optional<std::string> place;
  };
  std::vector<Link> links;
  qv_base::LinksToBe to_be(root);
  auto look = [&](const std::string& path) {
    const bool inside = join.stays_inside(path);
    std::error_code ec;
    if (inside ? join.last_type() != S_IFLNK : !fs::is_symlink(fs::symlink_status(root / path, ec))) return;
    fs::path to = fs::read_symlink(root / path, ec);
    std::optional<std::string> place = staged.count(first_part(path)) ? placed_relative(t, path) : path;
    if (ec) place.reset();
    if (place) to_be.add(*place, to);
    links.push_back({path, std::move(to), std::move(place)});
  };
  each_map_path(map, [&](const std::string& path) {
    if (!qv_base::is_safe_relative_path(path)) return;
    look(path);
    if (const std::string cut = qv_source::shortened_tar_name(path);
        !cut.empty() && qv_base::is_safe_relative_path(cut))
      look(cut);
  });
  for (const Link& l : links) {
    const auto leads =
        l.place ? qv_base::link_leads(root, root / *l.place, l.to.native(), &to_be) : qv_base::LinkLeads::out;
    if (leads == qv_base::LinkLeads::inside) continue;
    const std::string text =
        "damaged package: its link " + qv_base::quoted(l.path) + " to " + qv_base::quoted(l.to.string()) +
        (leads == qv_base::LinkLeads::out ? " leads out of the game folder"
                                          : " leads into .quorvex/, the installer's own records,") +
        " once placed at " + qv_base::quoted(l.place.value_or(l.path));
    logger()->error("[unpack] {}", text);
    return std::unexpected(CoreError::pack_corrupt(CorruptPackage{text, {}, {}, {}, std::nullopt}));
  }
  return {};
}

CoreResult check_staging(const qv_source::UnpackSource& source, const std::string& game_id,
                         const InstallTarget& target) {
  QV_TRY(look_at_staging(source, game_id, target));
  return {};
}

CoreResult clear_stale_staging(const qv_source::UnpackSource& source, const std::string& game_id,
                               const InstallTarget& target) {
  const Staging staging = QV_TRY(look_at_staging(source, game_id, target));
  for (const auto& at : staging.stale) {
    logger()->info("[unpack] {} was left by a cut-short install of another version: emptied", at.string());
    QV_TRY(qv_base::owned::remove_tree(at, target.install_dir));
  }
  return {};
}

std::optional<std::string> staging_identity(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::to_string(st.st_ino);
}

std::vector<fs::path> own_staging(const fs::path& install_dir, const resume::Ledger& ledger,
                                  const std::vector<std::string>& modules) {
  std::vector<fs::path> out;
  for (const auto& id : ledger.staging()) {
    const fs::path at = install_dir / id;
    std::error_code ec;
    if (!qv_base::is_plain_file_name(id) || !fs::exists(fs::symlink_status(at, ec))) continue;
    if (!qv_base::contains(modules, id) || !fs::is_directory(fs::symlink_status(at, ec)) || holds_an_install(at) ||
        !made_by_run(install_dir, ledger, id)) {
      logger()->warn("[resume] {} is named by the ledger but is not staging of its run: left as it is", at.string());
      continue;
    }
    out.push_back(at);
  }
  return out;
}

std::vector<std::string> remove_left_out_staging(const InstallTarget& target, const std::string& game_id,
                                                 const std::string& package,
                                                 const std::vector<std::string>& package_modules) {
  std::vector<std::string> left;
  // Without chosen modules every path was written where it stays: none was left out.
  if (target.modules.empty()) return left;
  const auto ledger = resume::Ledger::read(target.install_dir);
  if (!ledger || game_id.empty() || ledger->game_id() != game_id || ledger->package() != package) return left;
  std::vector<std::string> left_out;
  for (const auto& m : package_modules)
    if (!qv_base::contains(target.modules, m)) left_out.push_back(m);
  if (left_out.empty()) return left;
  for (const auto& at : own_staging(target.install_dir, *ledger, left_out)) {
    if (auto r = qv_base::owned::remove_tree(at, target.install_dir); !r) {
      logger()->warn("[unpack] {}", r.error().display());
      left.push_back(at.string() + ": " + r.error().display());
    } else {
      logger()->info("[unpack] {}, staged by an earlier run for a module left out, removed", at.string());
    }
  }
  return left;
}

qv_base::IoResult<bool> make_staging(resume::Ledger& ledger, const fs::path& install_dir,
                                     const std::set<std::string>& folders) {
  std::map<std::string, std::string> made = ledger.staging_made();
  for (const auto& id : folders) {
    const fs::path at = install_dir / id;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(at, ec))) QV_TRY(qv_base::owned::make_folders(at, install_dir));
    // What stands there was looked at before the install began: free, or its own to carry on.
    if (auto identity = staging_identity(at)) made[id] = *identity;
  }
  if (made == ledger.staging_made()) return false;
  ledger.set_staging_made(std::move(made));
  return true;
}

void discard_unfinished_install(const InstallTarget& target, const ArchiveMap& map) {
  const fs::path& install_dir = target.install_dir;
  const auto ledger = resume::Ledger::read(install_dir);
  const std::set<std::string> fresh =
      ledger ? ledger->fresh().value_or(std::set<std::string>{}) : std::set<std::string>{};
  // What the runs may have written, looked at while the operations' sources and the staged
  // copies still stand.
  std::set<fs::path> written = InstallPipeline::paths_to_write(target, map);
  written.merge(operation_outputs(install_dir, target.operations));
  std::set<std::string> spared = waiting_to_be_placed(target, map, fresh);
  spared.merge(moved_from_users(install_dir, target.operations, fresh));
  // A start over cut short is not carried on from what it took away.
  if (auto marked = resume::Ledger::read(install_dir); marked && marked->fresh()) {
    marked->forget_done();
    (void)marked->save();
  }
  if (ledger) {
    for (const auto& at : own_staging(install_dir, *ledger, target.modules)) {
      if (auto r = qv_base::owned::remove_tree(at, install_dir); !r)
        logger()->warn("[resume] {}", r.error().display());
      else
        logger()->info("[resume] {} of the unfinished install removed", at.string());
    }
  }
  // The folder the user chose stays, whatever the ledger says of it.
  if (const auto gone = remove_written(install_dir, written, fresh, spared); !gone.empty())
    logger()->info("[resume] {} file(s) the unfinished install placed removed", gone.size());
  forget_placed(install_dir, fresh);
  // Last: cut short, the ledger is still there to start over again from.
  resume::Ledger::clear(install_dir);
  if (covered(fresh, std::string(qv_base::kRecordsFolder)))
    (void)qv_base::owned::remove_empty_folder(install_dir / qv_base::kRecordsFolder);
}

}  // namespace qv_core::install
