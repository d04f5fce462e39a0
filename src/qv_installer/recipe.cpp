#include "qv_installer/recipe.h"

#include <stdlib.h>
#include <unistd.h>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/install/phase_steam.h"
#include "qv_core/plugin_runner/host.h"
#include "qv_core/resume.h"
#include "qv_core/steam/appid.h"
#include "qv_installer/events.h"
#include "qv_installer/package_helpers.h"
#include "qv_library/sidecar.h"

namespace qv_installer {
namespace fs = std::filesystem;

namespace {

// The chunks of the recipe, and the path it has in them. A module's own recipe counts only for
// the modules given (the active ones, when known): another module's is never this game's recipe.
struct RecipeAt {
  std::vector<std::string> chunks;
  std::string path;
};

RecipeAt recipe_chunks(const qv_selfextract::header::ArchiveMap& map, const std::vector<std::string>* modules) {
  constexpr std::string_view kRecipe = ".meta/game.toml";
  if (auto it = map.files.find(std::string(kRecipe)); it != map.files.end()) return {it->second.chunks, it->first};
  for (const auto& [id, chunk] : map.chunks)
    for (const auto& f : chunk.files)
      if (f == kRecipe) return {{id}, f};
  if (modules) {
    for (const auto& m : *modules)
      if (auto it = map.files.find(m + "/" + std::string(kRecipe)); it != map.files.end())
        return {it->second.chunks, it->first};
    return {};
  }
  for (const auto& [path, entry] : map.files)
    if (path.size() > kRecipe.size() + 1 && path.ends_with("/" + std::string(kRecipe))) return {entry.chunks, path};
  return {};
}

std::optional<std::vector<std::string>> ids_of(const std::vector<qv_source::DiscoveredModule>* active) {
  if (!active) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& m : *active) ids.push_back(m.id());
  return ids;
}

// The recipe file an extracted chunk holds: at its own path, else the first one found.
std::optional<fs::path> recipe_in(const fs::path& work, const std::string& path) {
  std::error_code ec;
  if (!path.empty() && qv_base::is_safe_relative_path(path) && fs::is_regular_file(fs::symlink_status(work / path, ec)))
    return work / path;
  return find_first_file(work);
}

// A private work folder: another user of the machine cannot plant a recipe or plugin in it.
qv_base::IoResult<fs::path> make_work_dir() {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  std::string tmpl = (tmp / "qv-meta-XXXXXX").string();
  if (!mkdtemp(tmpl.data()))
    return std::unexpected(qv_base::IoError::from_errno(errno, "no work folder in " + tmp.string()));
  return fs::path(tmpl);
}

// What kept the recipe the package holds from being read or placed, naming both.
qv_base::IoError recipe_failure(const std::string& path, const qv_base::IoError& why) {
  qv_base::IoError e = why;
  e.message = "the game's recipe " + qv_base::quoted(path) + " cannot be read: " + why.message;
  return e;
}

}  // namespace

qv_base::IoResult<void> check_recipe_folders(const fs::path& installdir) {
  for (const fs::path& at : {installdir / ".meta", qv_core::plugin_runner::host::plugins_dir(installdir)}) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec)) && !qv_base::is_confined(installdir, at)) {
      return std::unexpected(qv_base::IoError{qv_base::io_kind_from_errno(ELOOP),
                                              at.string() + ": a link out of the game folder stands where the "
                                                            "install puts the game's recipe and plugins",
                                              ELOOP});
    }
  }
  return {};
}

std::optional<qv_config::game::GameConfig> extract_game_config(const qv_source::UnpackSource& package,
                                                               const fs::path& installdir, bool persist,
                                                               const std::vector<qv_source::DiscoveredModule>* active) {
  auto recipe = read_game_config(package, installdir, persist, active);
  return recipe ? std::move(*recipe) : std::nullopt;
}

qv_base::IoResult<std::optional<qv_config::game::GameConfig>> read_game_config(
    const qv_source::UnpackSource& package, const fs::path& installdir, bool persist,
    const std::vector<qv_source::DiscoveredModule>* active) {
  auto log = qv_base::log::get("qv_installer");
  const auto ids = ids_of(active);
  const RecipeAt at = recipe_chunks(package.archive_map(), ids ? &*ids : nullptr);
  const std::vector<std::string>& chunks = at.chunks;
  if (chunks.empty()) return std::nullopt;

  std::error_code ec;
  fs::path planted = installdir / ".meta" / "game.toml";
  bool has_sidecar = fs::exists(qv_library::sidecar::SidecarManifest::file_path(installdir), ec);
  if (persist && fs::is_regular_file(planted, ec) && !has_sidecar) {
    if (auto ledger = qv_core::resume::Ledger::read(installdir);
        ledger && ledger->package() == qv_core::resume::package_digest(package.chunk_ids())) {
      if (auto cfg = qv_config::game::GameConfig::from_file(planted)) {
        log->info("[meta] continuing: the recipe is already in the game folder");
        return std::move(*cfg);
      }
    }
  }

  auto work = make_work_dir();
  if (!work) return std::unexpected(recipe_failure(at.path, work.error()));
  const std::string& chunk = chunks.front();
  if (uint64_t weight = package.fetch_weight(chunk); weight > 0 && EVENTS.load())
    print_progress_line("chunk", "info", chunk + " · описание игры", 0, weight);

  std::optional<qv_config::game::GameConfig> result;
  std::optional<fs::path> file;
  auto done_with_work = [&] {
    std::error_code ignored;
    fs::remove_all(*work, ignored);  // own temp: the private work folder made above
  };
  // A recipe the package holds and that cannot be read (a damaged chunk, a full or unwritable
  // temporary folder) fails the install: it is never taken for a package without one.
  auto extracted = package.extract_chunk_keep(chunk, *work);
  if (!extracted) {
    done_with_work();
    if (extracted.error().kind == qv_base::IoKind::invalid_data) return std::unexpected(std::move(extracted.error()));
    return std::unexpected(recipe_failure(at.path, extracted.error()));
  }
  file = recipe_in(*work, at.path);
  if (file && persist) {
    auto planting = [&]() -> qv_base::IoResult<void> {
      if (!has_sidecar && !qv_core::resume::Ledger::read(installdir)) {
        auto parsed = qv_config::game::GameConfig::from_file(*file);
        auto ledger = qv_core::resume::Ledger::new_ledger(installdir, parsed ? parsed->game.id : std::string(), "", 0);
        QV_TRY(ledger.save());
      }
      // Written beside and renamed into place: a link at the recipe is replaced, never written
      // through. The recipe is a file of the package too: its placement then fails the install
      // on this path.
      QV_TRY(qv_base::owned::make_folders(planted.parent_path(), installdir));
      // A run killed at the rename left its new recipe beside the place.
      (void)qv_base::owned::remove_stale_temps(planted.parent_path(), {"game.toml"});
      QV_TRY(qv_base::owned::copy_file(*file, planted, {.owner = installdir}, {.inside = *work}));
      if (auto plugins = find_first_dir(*work)) {
        const fs::path dest = qv_core::plugin_runner::host::plugins_dir(installdir);
        QV_TRY(copy_tree(*plugins, dest, installdir));
      }
      return {};
    };
    if (auto planted_now = planting(); !planted_now) {
      log->error("[meta] cannot place the recipe and plugins: {}", planted_now.error().display());
      done_with_work();
      return std::unexpected(planted_now.error());
    }
  }
  if (file)
    if (auto cfg = qv_config::game::GameConfig::from_file(*file)) result = std::move(*cfg);
  done_with_work();
  return result;
}

std::vector<ForeignRecipe> recipes_of_another_game(const qv_source::UnpackSource& package,
                                                   const std::vector<qv_source::DiscoveredModule>& active,
                                                   const std::string& game) {
  std::vector<ForeignRecipe> out;
  if (game.empty()) return out;
  const auto& files = package.archive_map().files;
  for (const auto& m : active) {
    const std::string path = m.id() + "/.meta/game.toml";
    auto entry = files.find(path);
    if (entry == files.end() || entry->second.chunks.empty()) continue;
    auto work = make_work_dir();
    if (!work) continue;  // no other game's recipe found: the install's own read of it fails the same way
    std::optional<std::string> named;
    if (package.extract_chunk_keep(entry->second.chunks.front(), *work))
      if (auto file = recipe_in(*work, path))
        if (auto cfg = qv_config::game::GameConfig::from_file(*file); cfg && !cfg->game.id.empty())
          named = cfg->game.id;
    std::error_code ec;
    fs::remove_all(*work, ec);  // own temp: our own private work folder
    if (named && *named != game) out.push_back({m.id(), *named});
  }
  return out;
}

std::map<std::string, std::string> collect_module_install_subpaths(
    const std::vector<qv_source::DiscoveredModule>& mods) {
  std::map<std::string, std::string> out;
  for (const auto& m : mods)
    if (m.config.shortcut && !m.config.shortcut->merge) out[m.id()] = std::string(m.config.local_id());
  return out;
}

qv_core::install::InstallTarget placing_target(const std::vector<qv_source::DiscoveredModule>& modules,
                                               const fs::path& installdir) {
  qv_core::install::InstallTarget target;
  target.install_dir = installdir;
  for (const auto& m : modules) {
    target.modules.push_back(m.id());
    target.operations.insert(target.operations.end(), m.config.operations.begin(), m.config.operations.end());
    if (m.config.module.type == qv_config::module::ModuleType::proton) target.carried_runtimes.push_back(m.id());
  }
  target.module_dirs = collect_module_install_subpaths(modules);
  return target;
}

std::string prefix_key(const qv_config::module::ModuleConfig& m) {
  if (m.shortcut && m.shortcut->prefix && !qv_base::is_blank(*m.shortcut->prefix)) return *m.shortcut->prefix;
  return "default";
}

qv_config::game::ShortcutConfig module_shortcut(const qv_config::module::ModuleConfig& m, const std::string& prefix) {
  const auto& s = *m.shortcut;
  std::string local(m.local_id());
  qv_config::game::ShortcutConfig out;
  out.name = s.name;
  out.exe = s.merge ? s.exe : local + "/" + s.exe;
  out.prefix = prefix;
  out.launch_options = s.launch_options;
  out.proton = s.runtime;
  if (s.icon) out.icon = s.merge ? *s.icon : local + "/" + *s.icon;
  if (s.start_dir) {
    std::string_view d = *s.start_dir;
    while (!d.empty() && d.front() == '/') d.remove_prefix(1);
    while (!d.empty() && d.back() == '/') d.remove_suffix(1);
    if (s.merge)
      out.start_dir = std::string(d);
    else if (d.empty() || d == ".")
      out.start_dir = local;
    else
      out.start_dir = local + "/" + std::string(d);
  }
  return out;
}

uint32_t predicted_appid(const fs::path& installdir, const std::string& subpath,
                         const qv_config::module::ModuleConfig& m) {
  auto sc = module_shortcut(m, prefix_key(m));
  // The engine's own path rule, so the prediction is the id the install registers.
  fs::path exe = qv_core::install::game_path(installdir, subpath, sc.exe);
  return qv_core::steam::appid::calculate_appid(qv_base::utf8_lossy(exe.string()), sc.name);
}

}  // namespace qv_installer
