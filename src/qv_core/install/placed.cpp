#include "qv_core/install/placed.h"

#include <system_error>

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

std::set<std::string> files_of_target(const PhaseContext& ctx) {
  const InstallTarget& t = ctx.target;
  const auto& map = ctx.map();
  const WantedFiles is_wanted(ctx.source, t.modules);
  std::set<std::string> out;
  auto add = [&](const std::string& path, bool wanted) {
    const std::string module = path.substr(0, path.find('/'));
    std::optional<fs::path> at;
    if (qv_base::contains(t.modules, module)) {
      at = placed_path(t, path);
    } else if (wanted) {
      // Paths that begin inside the module, or no modules chosen: the unpack's place is final.
      if (auto joined = qv_base::confined_join(t.install_dir, path)) at = *joined;
    }
    if (at) out.insert(at->lexically_relative(t.install_dir).generic_string());
  };
  for (const auto& [path, entry] : map.files) add(path, is_wanted(path, entry));
  if (map.files.empty())
    for (const auto& [id, meta] : map.chunks)
      for (const auto& f : meta.files) add(f, wanted(f, t.modules));
  return out;
}

namespace {

// The record this install may build on: the game's own, or for a fix the game's it fixes.
PlacedFiles earlier_record(const PhaseContext& ctx) {
  PlacedFiles rec = read_placed(ctx.target.install_dir);
  if (rec.game_id == ctx.game.id || (ctx.target.is_fix && !rec.game_id.empty())) return rec;
  return {};
}

}  // namespace

std::set<std::string> replaceable_files(const PhaseContext& ctx) { return earlier_record(ctx).files; }

void record_placed(const PhaseContext& ctx) {
  const fs::path& dir = ctx.target.install_dir;
  PlacedFiles earlier = earlier_record(ctx);
  PlacedFiles now{earlier.game_id.empty() ? ctx.game.id : earlier.game_id, files_of_target(ctx)};
  // An earlier version's file that is still there stays replaceable; one that is gone or now a
  // folder is forgotten.
  for (const auto& f : earlier.files) {
    if (now.files.count(f)) continue;
    std::error_code ec;
    const auto st = fs::symlink_status(dir / f, ec);
    if (fs::exists(st) && !fs::is_directory(st)) now.files.insert(f);
  }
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
  if (auto r = write_placed(dir, now); !r)
    logger()->warn("[unpack] the list of placed files is not kept: {}", r.error().message);
}

}  // namespace qv_core::install
