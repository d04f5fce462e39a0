#include "qv_core/install/phase_prefix.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/install/phase_steam.h"
#include "qv_core/install/placed.h"
#include "qv_core/install/staging.h"
#include "qv_core/install/written.h"
#include "qv_core/ops/ops.h"
#include "qv_core/proton/install.h"
#include "qv_core/regedit/regedit.h"
#include "qv_core/text.h"

namespace qv_core::install {

namespace fs = std::filesystem;

namespace {

auto logger() { return qv_base::log::get("qv_core::install"); }

CoreError io_error(const std::error_code& ec, const fs::path& p) {
  return CoreError(qv_base::IoError::from_errno(ec.value(), p.string()));
}

using qv_base::contains;

constexpr std::string_view kShared[] = {".meta", ".media", ".plugins", ".prefix", ".proton"};

bool stopped(const CancelFlag& cancel) { return cancel && cancel->load(); }

}  // namespace

namespace {

// A destination that resolves outside the install folder is never written through.
CoreResult inside_install_folder(const fs::path& dest, const fs::path& root) {
  if (!qv_base::is_confined(root, dest)) {
    return std::unexpected(
        CoreError(qv_base::IoError::other(dest.string() + ": leads out of the install folder through a link")));
  }
  return {};
}

// What stands in the way of an entry of the package; named by the path, never left silently.
CoreError in_the_way(const fs::path& target, bool folder_there) {
  const int err = folder_there ? EISDIR : ENOTDIR;
  return CoreError(qv_base::IoError{
      qv_base::io_kind_from_errno(err),
      target.string() + (folder_there ? ": a folder stands where the package puts a file"
                                      : ": something other than a folder stands where the package puts a folder"),
      err});
}

}  // namespace

bool Replaceable::earlier(const fs::path& path, const fs::path& root) const {
  if (earlier_.empty()) return false;
  fs::path rel = path.lexically_relative(root);
  if (!earlier_.count(rel.generic_string())) return false;
  for (; !rel.empty(); rel = rel.parent_path())
    if (placed_.count(rel.generic_string())) return false;
  return true;
}

bool Replaceable::all_earlier(const fs::path& target, const fs::path& root) const {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(target, ec))) return earlier(target, root);
  fs::recursive_directory_iterator it(target, ec);
  if (ec) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const auto st = it->symlink_status(ec);
    if (ec) return false;
    if (!fs::is_directory(st) && !earlier(it->path(), root)) return false;
  }
  return !ec;
}

void Replaceable::placed(const fs::path& path, const fs::path& root) {
  if (!earlier_.empty()) placed_.insert(path.lexically_relative(root).generic_string());
}

CoreResult merge_into(const fs::path& source, const fs::path& dest, bool overwrite, const fs::path& root,
                      Replaceable* replaceable, const CancelFlag& cancel) {
  Replaceable none;
  Replaceable& earlier = replaceable ? *replaceable : none;
  QV_TRY(inside_install_folder(dest, root));
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(io_error(ec, source));
  // Both folders are opened and checked once, so a move costs no walk from the root.
  auto from = qv_base::owned::Folder::open(source, root);
  if (!from) return std::unexpected(CoreError(from.error()));
  auto into = qv_base::owned::Folder::open(dest, root);
  if (!into) return std::unexpected(CoreError(into.error()));
  auto move = [&](const fs::path& entry, const fs::path& target) -> CoreResult {
    const std::string name = entry.filename().string();
    if (auto moved = from->move_to(name, *into, name); !moved) return std::unexpected(CoreError(moved.error()));
    earlier.placed(target, root);
    return {};
  };
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io_error(ec, source));
    if (stopped(cancel)) return std::unexpected(CoreError::cancelled());
    const fs::path entry = it->path();
    const fs::path target = dest / entry.filename();
    std::error_code sec;
    const fs::file_status dst = fs::symlink_status(target, sec);
    if (!fs::exists(dst)) {
      QV_TRY(move(entry, target));
      continue;
    }
    const bool entry_folder = fs::is_directory(fs::symlink_status(entry, sec));
    const bool target_folder = fs::is_directory(dst);
    if (entry_folder && target_folder) {
      QV_TRY(merge_into(entry, target, overwrite, root, &earlier, cancel));
      (void)qv_base::owned::remove_empty_folder(entry);
      continue;
    }
    if (entry_folder == target_folder) {
      // A file over a file or a link: a link is replaced, never written through; without
      // `overwrite` a file stays unless an earlier install of the game left it.
      if (overwrite || !fs::is_regular_file(dst) || earlier.earlier(target, root)) {
        QV_TRY(move(entry, target));
      } else {
        (void)from->remove(entry.filename().string());  // the staged copy of a file kept as it is
      }
      continue;
    }
    // The package turns a file into a folder or a folder into a file.
    if (!earlier.all_earlier(target, root)) return std::unexpected(in_the_way(target, target_folder));
    // All of it is what the game's earlier install placed (its record says so).
    if (target_folder)
      QV_TRY(qv_base::owned::remove_tree(target, root));
    else
      QV_TRY(qv_base::owned::remove_file(target, root));
    QV_TRY(move(entry, target));
  }
  return {};
}

namespace {

// What merge_into would refuse, found without moving anything: so that a placement that cannot
// finish fails before its first move and leaves the earlier install whole. `skip` names entries
// of `source` that are placed elsewhere.
CoreResult find_in_the_way(const fs::path& source, const fs::path& dest, const fs::path& root,
                           const Replaceable& earlier, const std::set<std::string>& skip = {}) {
  QV_TRY(inside_install_folder(dest, root));
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(io_error(ec, source));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io_error(ec, source));
    const fs::path entry = it->path();
    if (skip.count(entry.filename().string())) continue;
    const fs::path target = dest / entry.filename();
    std::error_code sec;
    const fs::file_status dst = fs::symlink_status(target, sec);
    if (!fs::exists(dst)) continue;
    const bool entry_folder = fs::is_directory(fs::symlink_status(entry, sec));
    const bool target_folder = fs::is_directory(dst);
    if (entry_folder && target_folder) {
      QV_TRY(find_in_the_way(entry, target, root, earlier));
    } else if (entry_folder != target_folder && !earlier.all_earlier(target, root)) {
      return std::unexpected(in_the_way(target, target_folder));
    }
  }
  return {};
}

}  // namespace

bool is_shared_folder(std::string_view name) {
  return std::find(std::begin(kShared), std::end(kShared), name) != std::end(kShared);
}

std::optional<fs::path> placed_path(const InstallTarget& t, std::string_view map_path) {
  qv_base::ConfinedJoin join(t.install_dir);
  return placed_path(t, map_path, join);
}

std::optional<std::string> placed_relative(const InstallTarget& t, std::string_view map_path) {
  const size_t slash = map_path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view module = map_path.substr(0, slash);
  const std::string_view rest = map_path.substr(slash + 1);
  if (std::find(t.carried_runtimes.begin(), t.carried_runtimes.end(), module) != t.carried_runtimes.end())
    return std::nullopt;
  std::string out;
  if (auto it = t.module_dirs.find(std::string(module)); it != t.module_dirs.end() && !it->second.empty()) {
    const std::string_view first = rest.substr(0, rest.find('/'));
    if (std::find(std::begin(kShared), std::end(kShared), first) == std::end(kShared)) {
      out.reserve(it->second.size() + 1 + rest.size());
      out += it->second;
      out += '/';
    }
  }
  out += rest;
  if (!qv_base::is_safe_relative_path(out)) return std::nullopt;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::optional<fs::path> placed_path(const InstallTarget& t, std::string_view map_path, qv_base::ConfinedJoin& join) {
  auto rel = placed_relative(t, map_path);
  if (!rel || !join.stays_inside(*rel)) return std::nullopt;
  return t.install_dir / *rel;
}

CoreResult run_post_unpack(PhaseContext& ctx, PlacedFiles* placed_before) {
  const InstallTarget& t = ctx.target;
  const fs::path& root = t.install_dir;
  // Read once: what placement may replace, and what the record made before placement builds on.
  PlacedFiles earlier = earlier_placed(ctx);
  if (placed_before) *placed_before = earlier;
  Replaceable replaceable(earlier.files);
  // Where each staged module goes; none for a module without a staged folder. A module written
  // in place has none: a folder of its name is not its own.
  std::set<std::string> in_place;
  {
    const std::set<std::string> staged_ids = staging_folders(ctx.map(), t);
    for (const auto& [chunk, meta] : ctx.map().chunks)
      if (std::string m = ctx.source.chunk_origin(chunk).module; !staged_ids.count(m)) in_place.insert(std::move(m));
  }
  auto destination = [&](const std::string& id) -> std::expected<std::optional<fs::path>, CoreError> {
    if (contains(t.installed, id) || contains(t.carried_runtimes, id) || !qv_base::is_plain_file_name(id) ||
        in_place.count(id)) {
      return std::nullopt;
    }
    auto module_dir = qv_base::confined_join(root, id);
    std::error_code ec;
    if (!module_dir || !fs::is_directory(*module_dir, ec)) return std::nullopt;
    if (auto sub = t.module_dirs.find(id); sub != t.module_dirs.end() && !sub->second.empty()) {
      auto joined = qv_base::confined_join(root, sub->second);
      if (!joined) return std::unexpected(CoreError(joined.error()));
      return *joined;
    }
    return root;
  };
  // Every conflict of the placement is found before its first move.
  std::set<std::string> staged_ids;
  for (const std::string& id : t.modules) {
    const auto dest = QV_TRY(destination(id));
    if (!dest) continue;
    const fs::path module_dir = root / id;
    // The installer's records are its own: a package that brings a folder of that name would
    // replace them (a list of placed files that names the user's files as the game's).
    if (std::error_code rec; dest->lexically_normal() == root.lexically_normal() &&
                             fs::exists(fs::symlink_status(module_dir / ".quorvex", rec))) {
      const std::string text = "damaged package: module " + id + " holds " + qv_base::quoted(id + "/.quorvex") +
                               ", the installer's own records";
      logger()->error("[unpack] {}", text);
      return std::unexpected(CoreError::pack_corrupt(CorruptPackage{text, {}, {}, {}, std::nullopt}));
    }
    staged_ids.insert(id);
    std::set<std::string> lifted;
    if (dest->lexically_normal() != root.lexically_normal()) {
      for (std::string_view name : kShared) {
        const fs::path shared = module_dir / std::string(name);
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(shared, ec))) continue;
        lifted.emplace(name);
        const fs::path into = root / std::string(name);
        if (fs::is_directory(fs::symlink_status(into, ec))) QV_TRY(find_in_the_way(shared, into, root, replaceable));
      }
    }
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(*dest, ec)))
      QV_TRY(find_in_the_way(module_dir, *dest, root, replaceable, lifted));
  }
  QV_TRY(check_staged_links(ctx.map(), t, staged_ids));
  // What this run places is on record before it is placed, so that a run stopped part way leaves
  // nothing a later run of either version may not replace.
  if (!staged_ids.empty()) QV_TRY(record_placing(ctx, std::move(earlier)));
  for (const std::string& id : t.modules) {
    if (contains(t.installed, id)) continue;
    if (stopped(ctx.cancel)) return std::unexpected(CoreError::cancelled());
    auto module_dir = qv_base::confined_join(root, id);
    if (!module_dir || !qv_base::is_plain_file_name(id)) continue;
    std::error_code ec;
    if (contains(t.carried_runtimes, id)) {
      if (fs::is_directory(*module_dir, ec) && t.steam_root) QV_TRY(install_carried_runtime(ctx, *module_dir));
      continue;
    }
    const auto staged_dest = QV_TRY(destination(id));
    if (!staged_dest) continue;
    const fs::path& dest = *staged_dest;
    if (dest.lexically_normal() != root.lexically_normal()) {
      for (std::string_view name : kShared) {
        const fs::path shared = *module_dir / std::string(name);
        if (!fs::is_directory(fs::symlink_status(shared, ec))) continue;
        const fs::path into = root / std::string(name);
        fs::create_directories(into, ec);
        if (ec) return std::unexpected(io_error(ec, into));
        if (auto r = merge_into(shared, into, false, root, &replaceable, ctx.cancel); !r) return r;
        (void)qv_base::owned::remove_empty_folder(shared);
        logger()->info("[unpack] {} — to the install root, not the module's subdir", name);
      }
    }
    fs::create_directories(dest, ec);
    if (ec) return std::unexpected(io_error(ec, dest));
    if (auto r = merge_into(*module_dir, dest, true, root, &replaceable, ctx.cancel); !r) return r;
    (void)qv_base::owned::remove_empty_folder(*module_dir);
  }
  QV_TRY(check_placed(ctx));
  return run_operations(ctx, qv_config::module::OperationRoot::install, std::nullopt);
}

CoreResult install_carried_runtime(PhaseContext& ctx, const fs::path& module_dir) {
  const std::string text = qv_base::utf8_lossy(module_dir.string());
  const auto slash = text.rfind('/');
  const std::string folder = slash == std::string::npos ? text : text.substr(slash + 1);
  step_note(ctx.progress, ctx.word(Word::runtime_unpacking_carried, {{"folder", folder}}));
  std::vector<std::string> left_out;
  auto name =
      proton::install_bundled(module_dir, *ctx.target.steam_root, &left_out, [&ctx] { return ctx.cancel_requested(); });
  for (const auto& what : left_out) ctx.warn(ctx.word(Word::runtime_left_out, {{"what", what}}));
  if (name) {
    logger()->info("[runtime] installed {} from the package", *name);
    step_note(ctx.progress, ctx.word(Word::runtime_carried_installed, {{"runtime", *name}}));
    (void)qv_base::owned::remove_tree(module_dir, ctx.target.install_dir);  // its staging, now installed
    return {};
  }
  // A stop: the runtime's module folder stays for a later run to install from.
  if (name.error().kind() == CoreError::Kind::Cancelled) return std::unexpected(name.error());
  const std::string message = "рантайм из сборки не установился: " + name.error().display();
  // A disk that failed a write of the runtime is the install's failure, not a runtime left out.
  if (const auto* io = name.error().io_cause(); io && io->os_error && qv_base::is_disk_failure(*io->os_error)) {
    logger()->error("[runtime] {}", message);
    return std::unexpected(name.error());
  }
  logger()->warn("[runtime] {}", message);
  ctx.warn(message);
  return {};
}

std::optional<fs::path> owner_prefix_folder(const GameInfo& game, const InstallTarget& target) {
  if (!target.steam_root) return std::nullopt;
  const std::vector<ShortcutInfo> infos =
      !target.shortcuts.empty()
          ? target.shortcuts
          : resolve_shortcut_infos(game.shortcuts, group_shortcuts_by_prefix(game.shortcuts, game.runtime),
                                   target.install_dir, *target.steam_root, game.subpath);
  for (const auto& s : infos)
    if (s.is_owner && s.appid != 0) return *target.steam_root / "steamapps" / "compatdata" / std::to_string(s.appid);
  return std::nullopt;
}

CoreResult run_operations(PhaseContext& ctx, qv_config::module::OperationRoot root,
                          const std::optional<fs::path>& prefix_folder, std::size_t* changed) {
  const InstallTarget& t = ctx.target;
  if (std::none_of(t.operations.begin(), t.operations.end(), [&](const auto& op) { return op.where == root; }))
    return {};
  const host::Host host = ops::native_host();
  ops::Roots roots{t.install_dir, t.install_dir, host.prefix_root(prefix_folder)};
  // Without the game's own prefix (never a folder of the host) every prefix operation fails
  // with "there is no prefix to work in": a required one ends the install, an optional one is a
  // warning.
  for (const auto& op : t.operations) {
    if (op.where != root) continue;
    // The stop is looked at between two operations; a later run applies them all again.
    if (ctx.cancel_requested()) return std::unexpected(CoreError::cancelled());
    auto one = ops::run(
        {op}, roots, root, host, [&](const std::vector<ops::Output>& outputs) { note_outputs(ctx, outputs); },
        [&ctx] { return ctx.cancel_requested(); });
    if (!one) {
      const auto& e = one.error();
      if (e.stopped) return std::unexpected(CoreError::cancelled());
      if (e.corrupt) {
        const std::string text = "damaged package: " + e.display();
        logger()->error("[ops] {}", text);
        return std::unexpected(CoreError::pack_corrupt(CorruptPackage{text, {}, {}, {}, std::nullopt}));
      }
      // A write the disk failed stops the install whether or not the operation was required.
      std::string text = ctx.word(e.disk ? Word::operation_failed : Word::operation_required_failed,
                                  {{"op", e.op}, {"why", e.message}});
      if (e.disk) return std::unexpected(CoreError::other(std::move(text), *e.disk));
      return std::unexpected(CoreError::other(std::move(text)));
    }
    for (const auto& a : *one) {
      if (a.outcome.kind == ops::Outcome::Kind::Changed) {
        ctx.note(a.name + ": " + a.outcome.message);
        if (changed) ++*changed;
      } else if (a.outcome.kind == ops::Outcome::Kind::Failed)
        ctx.add_warning(ctx.word(Word::operation_failed, {{"op", a.name}, {"why", a.outcome.message}}));
    }
  }
  return {};
}

CoreResult run_prefix_setup(PhaseContext& ctx) {
#ifdef _WIN32
  const std::optional<fs::path> prefix_folder;  // drive_c is the drive above the home folder
#else
  carry_prefix_over(ctx);  // an update's renamed owner keeps the earlier prefix, before anything lands in it
  const std::optional<fs::path> prefix_folder = owner_prefix_folder(ctx.game, ctx.target);
#endif
  std::size_t changed = 0;
  auto r = run_operations(ctx, qv_config::module::OperationRoot::prefix, prefix_folder, &changed);
#ifndef _WIN32
  // Files laid into the prefix come from the package: marked so, a later move of the prefix to
  // the id the client assigns lays them over an existing prefix instead of dropping them.
  std::error_code ec;
  if (r && changed > 0 && prefix_folder && fs::is_directory(*prefix_folder / "pfx", ec)) {
    const fs::path marker = *prefix_folder / "quorvex-prefix-from-package";
    if (!fs::exists(fs::symlink_status(marker, ec)))
      if (auto w = qv_base::owned::write_file(marker, "operations", {.owner = *prefix_folder}); !w)
        logger()->warn("[prefix] {}", w.error().display());
  }
#endif
  return r;
}

void windows_registry(PhaseContext& ctx) {
  const InstallTarget& t = ctx.target;
  for (const std::string& module : t.modules) {
    auto entry = std::find_if(ctx.game.reg_files.begin(), ctx.game.reg_files.end(),
                              [&](const auto& e) { return e.first == module; });
    if (entry == ctx.game.reg_files.end()) continue;
    for (const std::string& file : entry->second) {
      auto path = qv_base::confined_join(t.install_dir, file);
      std::error_code ec;
      if (!path || !fs::is_regular_file(*path, ec)) {
        ctx.add_warning(file + ": файла нет, в реестр вносить нечего");
        continue;
      }
      // The executable lives in the game's sub-folder; paths to it must name that folder too.
      std::string_view sub = ctx.game.subpath;
      while (!sub.empty() && (sub.front() == '/' || sub.front() == '\\')) sub.remove_prefix(1);
      while (!sub.empty() && (sub.back() == '/' || sub.back() == '\\')) sub.remove_suffix(1);
      const fs::path exe = sub.empty() ? fs::path(ctx.game.exe) : fs::path(std::string(sub)) / ctx.game.exe;
      auto report = regedit::import_reg_file_windows(*path, t.install_dir, exe, ctx.game.name, ctx.runner);
      if (!report) {
        ctx.add_warning(file + ": " + report.error().display());
        continue;
      }
      if (report->code == 0) {
        logger()->info("[reg] {}: imported ({}), paths rewritten: {}", file, text::display_name(report->encoding),
                       report->rewritten);
        if (auto r = qv_base::owned::remove_file(*path, t.install_dir); !r)
          logger()->warn("[reg] {}", r.error().display());
        continue;
      }
      const std::string lower = qv_base::to_lower(report->output);
      const bool denied = report->code == 1223 || lower.find("denied") != std::string::npos ||
                          lower.find("отказано") != std::string::npos || lower.find("доступ") != std::string::npos;
      if (denied)
        ctx.add_warning(file +
                        ": записи в реестр не сделаны — в правах администратора отказано. Файл остался в папке игры: "
                        "откройте его двойным щелчком, когда будете готовы.");
      else if (!report->output.empty())
        ctx.add_warning(file + ": " + report->output);
      else
        ctx.add_warning(file + ": reg.exe вернул " + std::to_string(report->code));
    }
  }
}

namespace {

// Off Windows the registry files of the installed modules are listed as not imported (a missing
// one as missing, as on Windows), so that the success says what it left undone.
void registry_skipped(PhaseContext& ctx) {
  if (ctx.game.reg_files.empty()) return;
  logger()->info("[reg] not a Windows host: registry files are not imported");
  for (const std::string& module : ctx.target.modules) {
    auto entry = std::find_if(ctx.game.reg_files.begin(), ctx.game.reg_files.end(),
                              [&](const auto& e) { return e.first == module; });
    if (entry == ctx.game.reg_files.end()) continue;
    for (const std::string& file : entry->second) {
      auto path = qv_base::confined_join(ctx.target.install_dir, file);
      std::error_code ec;
      if (!path || !fs::is_regular_file(*path, ec))
        ctx.warn(file + ": файла нет, в реестр вносить нечего");
      else
        ctx.warn(file + (ctx.russian() ? ": не внесён в реестр — это не Windows"
                                       : ": not imported into the registry: this is not a Windows host"));
    }
  }
}

}  // namespace

CoreResult run_registry_import(PhaseContext& ctx) {
  if (ctx.host.kind() != host::Host::Windows) {
    registry_skipped(ctx);
    return {};
  }
  windows_registry(ctx);
  return {};
}

}  // namespace qv_core::install
