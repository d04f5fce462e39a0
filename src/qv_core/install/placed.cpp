#include "qv_core/install/placed.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <system_error>
#include <unordered_map>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/toml_read.h"
#include "qv_base/toml_writer.h"
#include "qv_base/try.h"
#include "qv_core/install/phase_prefix.h"
#include "qv_core/install/unpack.h"
#include "qv_library/atomic.h"

namespace qv_core::install {

namespace fs = std::filesystem;
using qv_selfextract::header::FileMappingEntry;

namespace {

auto logger() { return qv_base::log::get("qv_core::install"); }

}  // namespace

fs::path placed_record_path(const fs::path& install_dir) { return install_dir / ".quorvex" / "placed.toml"; }

PlacedFiles read_placed(const fs::path& install_dir) {
  const fs::path p = placed_record_path(install_dir);
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(p, ec)) || !qv_base::is_confined(install_dir, p)) return {};
  auto text = qv_base::read_text_file(p, qv_base::kRecordFileLimit);
  if (!text) return {};
  PlacedFiles out;
  try {
    const toml::table t = qv_base::parse_toml(*text, p.string());
    const auto* id = t.get_as<std::string>("game_id");
    const auto* files = t.get_as<toml::array>("files");
    if (!id || !files) return {};
    out.game_id = id->get();
    for (const auto& item : *files)
      if (const auto* s = item.as_string())
        if (auto rel = qv_base::normal_relative_path(s->get()); rel && !rel->empty()) out.files.insert(*rel);
  } catch (const toml::parse_error& e) {
    logger()->warn("[unpack] {} is unreadable: {}", p.string(), std::string(e.description()));
    return {};
  }
  return out;
}

qv_base::IoResult<void> write_placed(const fs::path& install_dir, const PlacedFiles& placed) {
  const fs::path p = placed_record_path(install_dir);
  if (!qv_base::is_confined(install_dir, p))
    return std::unexpected(qv_base::IoError::other(p.string() + ": leads out of the game folder"));
  QV_TRY(qv_base::owned::make_folders(p.parent_path(), install_dir));
  qv_base::TomlWriter w;
  w.key_uint("schema_version", 1);
  w.key_string("game_id", placed.game_id);
  w.key_raw("files", qv_base::toml_string_lines(placed.files));
  return qv_library::atomic::write_atomic(p, w.text());
}

namespace {

// Where the file of a map path ends up once placed, relative to the install folder; none for
// one that is not placed.
std::optional<std::string> final_place(const InstallTarget& t, const std::string& path, bool wanted,
                                       qv_base::ConfinedJoin& join) {
  const std::string_view module = std::string_view(path).substr(0, path.find('/'));
  std::optional<std::string> rel;
  if (std::find(t.modules.begin(), t.modules.end(), module) != t.modules.end()) {
    rel = placed_relative(t, path);
  } else if (wanted && qv_base::is_safe_relative_path(path)) {
    // Paths that begin inside the module, or no modules chosen: the unpack's place is final.
    rel = path;
    std::replace(rel->begin(), rel->end(), '\\', '/');
  }
  if (!rel || !join.stays_inside(*rel)) return std::nullopt;
  // A name with a trailing separator stands for the folder itself.
  if (rel->ends_with('/')) return (t.install_dir / *rel).lexically_relative(t.install_dir).generic_string();
  return rel;
}

// What stands at a file's final place, as the walk that found the place saw it: its kind (none
// when nothing is there) and, asked for, its lstat.
using Seen = qv_base::ConfinedJoin;

// Every file the map gives `modules` (empty: every module), with its final place relative to
// the install folder, what stands there and its entry (none for a map that lists files by
// chunk only). One walk that changes nothing: each folder on the way is looked at once, each
// place once, from its open folder.
void for_each_placed(
    const qv_source::UnpackSource& source, const InstallTarget& t, const std::vector<std::string>& modules,
    const std::function<void(const std::string&, const std::string&, Seen&, const FileMappingEntry*)>& fn) {
  const auto& map = source.archive_map();
  const WantedFiles is_wanted(source, modules);
  qv_base::ConfinedJoin join(t.install_dir);
  for (const auto& [path, entry] : map.files) {
    const bool want = is_wanted(path, entry);
    if (modules != t.modules && !want) continue;
    if (auto at = final_place(t, path, want, join)) fn(path, *at, join, &entry);
  }
  if (map.files.empty())
    for (const auto& [id, meta] : map.chunks)
      for (const auto& f : meta.files) {
        const bool want = wanted(f, modules);
        if (modules != t.modules && !want) continue;
        if (auto at = final_place(t, f, want, join)) fn(f, *at, join, nullptr);
      }
}

}  // namespace

std::set<std::string> files_of_target(const qv_source::UnpackSource& source, const InstallTarget& target) {
  std::set<std::string> out;
  for_each_placed(
      source, target, target.modules,
      [&](const std::string&, const std::string& at, Seen&, const FileMappingEntry*) { out.insert(out.end(), at); });
  return out;
}

std::set<std::string> files_of_target(const PhaseContext& ctx) { return files_of_target(ctx.source, ctx.target); }

CoreResult check_placed(const PhaseContext& ctx) {
  const InstallTarget& t = ctx.target;
  std::vector<std::string> unpacked;
  for (const auto& m : t.modules)
    if (!qv_base::contains(t.installed, m)) unpacked.push_back(m);
  if (!t.modules.empty() && unpacked.empty()) return {};
  const auto& map = ctx.map();
  // The files that may fail the check, in the map's order: each one missing or not a regular
  // file, and each whose size the map records.
  struct Want {
    const std::string* path;
    std::string place;
    std::optional<mode_t> type;
    std::optional<uint64_t> size;  // recorded
    uint64_t found = 0;            // on disk
  };
  std::vector<Want> wants;
  std::vector<std::string> places;  // of every file, for places claimed twice
  bool sized = false;
  for_each_placed(ctx.source, ctx.target, unpacked,
                  [&](const std::string& path, const std::string& at, Seen& seen, const FileMappingEntry* entry) {
                    std::optional<uint64_t> size = entry ? recorded_size(map, *entry) : std::nullopt;
                    // A shared folder lifted out of a module's sub-folder keeps what already stands there.
                    if (size) {
                      const std::string_view module = std::string_view(path).substr(0, path.find('/'));
                      if (auto sub = t.module_dirs.find(std::string(module));
                          sub != t.module_dirs.end() && !sub->second.empty() &&
                          is_shared_folder(std::string_view(at).substr(0, at.find('/'))))
                        size.reset();
                    }
                    const std::optional<mode_t> type = seen.last_type();
                    sized = sized || size;
                    places.push_back(at);
                    if (type == S_IFREG && !size) return;
                    Want w{&path, at, type, size};
                    if (type == S_IFREG) {
                      if (const auto& st = seen.last_stat(); st)
                        w.found = static_cast<uint64_t>(st->st_size);
                      else
                        w.type.reset();  // gone since the folder was read
                    }
                    wants.push_back(std::move(w));
                  });
  // Where two files of the map go to one place, the size of either may stand there.
  std::unordered_map<std::string_view, size_t> claims;
  if (sized) {
    for (const auto& w : wants)
      if (w.size) claims.emplace(w.place, 0);
    for (const auto& p : places)
      if (auto it = claims.find(p); it != claims.end()) ++it->second;
  }
  for (const auto& w : wants) {
    std::string why;
    if (!w.type) {
      why = "is missing";
    } else if (*w.type != S_IFREG) {
      why = *w.type == S_IFDIR ? "is a folder" : "is not a regular file";
    } else if (w.size && claims[w.place] == 1 && w.found != *w.size) {
      why = "holds " + std::to_string(w.found) + " bytes, the package records " + std::to_string(*w.size);
    } else {
      continue;
    }
    const std::string text = "damaged package: the file " + qv_base::quoted(*w.path) + " of its file table " + why +
                             " at " + (t.install_dir / w.place).string();
    logger()->error("[unpack] {}", text);
    return std::unexpected(CoreError::pack_corrupt(CorruptPackage{text, {}, {}, {}, std::nullopt}));
  }
  return {};
}

// The game's own record, or for a fix the record of the game it fixes.
PlacedFiles earlier_placed(const PhaseContext& ctx) {
  PlacedFiles rec = read_placed(ctx.target.install_dir);
  if (rec.game_id == ctx.game.id || (ctx.target.is_fix && !rec.game_id.empty())) return rec;
  return {};
}

namespace {

CoreResult placed_written(const qv_base::IoResult<void>& r) {
  if (r) return {};
  logger()->error("[unpack] the list of placed files is not kept: {}", r.error().message);
  return std::unexpected(CoreError(r.error()));
}

}  // namespace

CoreResult record_placing(const PhaseContext& ctx, PlacedFiles earlier) {
  PlacedFiles now{earlier.game_id.empty() ? ctx.game.id : earlier.game_id, std::move(earlier.files)};
  now.files.merge(files_of_target(ctx));
  return placed_written(write_placed(ctx.target.install_dir, now));
}

CoreResult record_placed(const PhaseContext& ctx, const PlacedFiles* placed_before) {
  const fs::path& dir = ctx.target.install_dir;
  // What placement found is what record_placing built on: the same as the record reads now.
  PlacedFiles earlier = placed_before ? *placed_before : earlier_placed(ctx);
  PlacedFiles now{earlier.game_id.empty() ? ctx.game.id : earlier.game_id, {}};
  // What is there: this install's files and an earlier version's that are still in place. One
  // that is gone or now a folder is forgotten. This install's files were looked at by the walk
  // that found their places.
  auto standing = [](std::optional<mode_t> type) { return type && *type != S_IFDIR; };
  for_each_placed(ctx.source, ctx.target, ctx.target.modules,
                  [&](const std::string&, const std::string& at, Seen& seen, const FileMappingEntry*) {
                    if (standing(seen.last_type())) now.files.insert(now.files.end(), at);
                  });
  std::erase_if(earlier.files, [&](const std::string& f) {
    if (now.files.count(f)) return true;
    struct stat st {};
    return ::lstat((dir / f).c_str(), &st) != 0 || S_ISDIR(st.st_mode);
  });
  now.files.merge(earlier.files);
  // A carried runtime that was not installed stays in its module's folder: this install's too.
  const InstallTarget& t = ctx.target;
  for (const auto& id : t.carried_runtimes) {
    if (!qv_base::contains(t.modules, id) || qv_base::contains(t.installed, id) || !qv_base::is_plain_file_name(id))
      continue;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir / id, ec))) continue;
    for (fs::recursive_directory_iterator it(dir / id, ec), end; !ec && it != end; it.increment(ec))
      if (!it->is_directory(ec) || it->is_symlink(ec))
        now.files.insert(it->path().lexically_relative(dir).generic_string());
  }
  return placed_written(write_placed(dir, now));
}

}  // namespace qv_core::install
