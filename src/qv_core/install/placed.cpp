#include "qv_core/install/placed.h"

#include <sys/stat.h>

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

// Where the file of a map path ends up once placed; none for one that is not placed.
std::optional<fs::path> final_place(const InstallTarget& t, const std::string& path, bool wanted,
                                    qv_base::ConfinedJoin& join) {
  const std::string module = path.substr(0, path.find('/'));
  if (qv_base::contains(t.modules, module)) return placed_path(t, path, join);
  if (!wanted) return std::nullopt;
  // Paths that begin inside the module, or no modules chosen: the unpack's place is final.
  if (auto joined = join(path)) return *joined;
  return std::nullopt;
}

// What stands at a file's final place, as the walk that found the place saw it: none when
// nothing is there.
using Seen = std::optional<struct ::stat>;

// Every file the map gives `modules` (empty: every module), with its final place, what stands
// there and its entry (none for a map that lists files by chunk only). One walk that changes
// nothing: each folder on the way is looked at once, each place once.
void for_each_placed(
    const PhaseContext& ctx, const std::vector<std::string>& modules,
    const std::function<void(const std::string&, const fs::path&, const Seen&, const FileMappingEntry*)>& fn) {
  const InstallTarget& t = ctx.target;
  const auto& map = ctx.map();
  const WantedFiles is_wanted(ctx.source, modules);
  qv_base::ConfinedJoin join(t.install_dir);
  for (const auto& [path, entry] : map.files) {
    const bool want = is_wanted(path, entry);
    if (modules != t.modules && !want) continue;
    if (auto at = final_place(t, path, want, join)) fn(path, *at, join.last_stat(), &entry);
  }
  if (map.files.empty())
    for (const auto& [id, meta] : map.chunks)
      for (const auto& f : meta.files) {
        const bool want = wanted(f, modules);
        if (modules != t.modules && !want) continue;
        if (auto at = final_place(t, f, want, join)) fn(f, *at, join.last_stat(), nullptr);
      }
}

std::string relative(const InstallTarget& t, const fs::path& place) {
  return place.lexically_relative(t.install_dir).generic_string();
}

}  // namespace

std::set<std::string> files_of_target(const PhaseContext& ctx) {
  std::set<std::string> out;
  for_each_placed(ctx, ctx.target.modules,
                  [&](const std::string&, const fs::path& at, const Seen&, const FileMappingEntry*) {
                    out.insert(relative(ctx.target, at));
                  });
  return out;
}

CoreResult check_placed(const PhaseContext& ctx) {
  const InstallTarget& t = ctx.target;
  std::vector<std::string> unpacked;
  for (const auto& m : t.modules)
    if (!qv_base::contains(t.installed, m)) unpacked.push_back(m);
  if (!t.modules.empty() && unpacked.empty()) return {};
  const auto& map = ctx.map();
  struct Want {
    const std::string* path;
    fs::path place;
    std::optional<uint64_t> size;
    Seen seen;
  };
  std::vector<Want> wants;
  std::unordered_map<std::string, size_t> claims;  // place -> how many files of the map go there
  for_each_placed(ctx, unpacked,
                  [&](const std::string& path, const fs::path& at, const Seen& seen, const FileMappingEntry* entry) {
                    std::optional<uint64_t> size = entry ? recorded_size(map, *entry) : std::nullopt;
                    // A shared folder lifted out of a module's sub-folder keeps what already stands there.
                    const std::string module = path.substr(0, path.find('/'));
                    if (auto sub = t.module_dirs.find(module); sub != t.module_dirs.end() && !sub->second.empty()) {
                      const std::string rel = relative(t, at);
                      if (is_shared_folder(rel.substr(0, rel.find('/')))) size.reset();
                    }
                    ++claims[at.native()];
                    wants.push_back({&path, at, size, seen});
                  });
  for (const auto& w : wants) {
    std::string why;
    if (!w.seen) {
      why = "is missing";
    } else if (const struct stat& st = *w.seen; !S_ISREG(st.st_mode)) {
      why = S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file";
    } else if (w.size && claims[w.place.native()] == 1 && static_cast<uint64_t>(st.st_size) != *w.size) {
      why = "holds " + std::to_string(st.st_size) + " bytes, the package records " + std::to_string(*w.size);
    } else {
      continue;
    }
    const std::string text = "damaged package: the file " + qv_base::quoted(*w.path) + " of its file table " + why +
                             " at " + w.place.string();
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

CoreResult record_placed(const PhaseContext& ctx) {
  const fs::path& dir = ctx.target.install_dir;
  PlacedFiles earlier = earlier_placed(ctx);
  PlacedFiles now{earlier.game_id.empty() ? ctx.game.id : earlier.game_id, {}};
  // What is there: this install's files and an earlier version's that are still in place. One
  // that is gone or now a folder is forgotten. This install's files were looked at by the walk
  // that found their places.
  auto standing = [](const Seen& seen) { return seen && !S_ISDIR(seen->st_mode); };
  for_each_placed(ctx, ctx.target.modules,
                  [&](const std::string&, const fs::path& at, const Seen& seen, const FileMappingEntry*) {
                    if (standing(seen)) now.files.insert(relative(ctx.target, at));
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
