#include "qv_installer/install_front.h"

#include "qv_base/log.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/fix.h"
#include "qv_core/preflight.h"
#include "qv_installer/classify.h"
#include "qv_installer/console.h"
#include "qv_installer/document_place.h"
#include "qv_installer/events.h"
#include "qv_installer/fetch_bootstrap.h"
#include "qv_installer/install_driver.h"
#include "qv_installer/package_helpers.h"
#include "qv_installer/recipe.h"
#include "qv_library/sidecar.h"
#include "qv_source/delivery.h"
#include "qv_source/fetched.h"
#include "qv_source/modular_run.h"
#include "qv_source/resolver.h"

namespace qv_installer {
namespace fs = std::filesystem;
using qv_core::output::ErrorCode;
using qv_source::DiscoveredModule;
using qv_source::modular_run::ModularRun;
using qv_source::modular_run::ModuleFilter;
using qv_source::modular_run::ResolverError;

namespace {

AppError resolver_failure(const ResolverError& e) {
  using K = ResolverError::Kind;
  AppError err = AppError::of(e.display(), ErrorCode::ResolverFailure);
  switch (e.kind) {
    case K::Conflict:
      err.code = ErrorCode::ModuleConflict;
      err.conflicts.push_back({e.module, e.other});
      break;
    case K::CannotSkip:
      err.code = ErrorCode::ModuleConflict;
      break;
    case K::NotFound:
    case K::EmptyList:
      err.code = ErrorCode::ModuleNotFound;
      break;
    default:
      break;
  }
  return err;
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !qv_base::is_valid_utf8(v)) return {};
  return v;
}

std::vector<fs::path> module_dirs(const std::vector<DiscoveredModule>& modules) {
  std::vector<fs::path> dirs;
  for (const auto& m : modules) dirs.push_back(m.dir);
  return dirs;
}

std::expected<void, AppError> emit_plan(const ModularRun& package, const fs::path& pack,
                                        const std::vector<DiscoveredModule>& active, const fs::path& installdir,
                                        const std::string& launch_options, const cli_output::OutputMode& output) {
  auto [chunk_count, compressed] = measure(module_dirs(package.modules));
  qv_core::output::PlanOutput doc;
  doc.plan.installdir = installdir.string();
  auto read = read_game_config(package, installdir, false, &active);
  if (!read) return std::unexpected(AppError::of(read.error().display(), classify_io(read.error())));
  const auto& recipe = *read;
  std::string subpath = recipe ? recipe->game.subpath : std::string();
  std::set<std::string> active_ids;
  for (const auto& m : active) active_ids.insert(m.id());
  for (const auto& m : package.modules) {
    qv_core::output::PlanModule pm;
    pm.id = m.id();
    pm.type = std::string(qv_config::module::spelling(m.config.module.type));
    pm.selected = active_ids.count(m.id()) > 0;
    pm.required = m.config.module.type == qv_config::module::ModuleType::basegame;
    std::tie(pm.size_compressed, pm.size_installed) = module_sizes(m.dir);
    if (m.config.shortcut) pm.shortcut_appid_predicted = predicted_appid(installdir, subpath, m.config);
    if (pm.selected) {
      doc.plan.total_size_compressed += pm.size_compressed;
      doc.plan.total_size_installed += pm.size_installed;
    }
    doc.plan.modules.push_back(std::move(pm));
  }

  bool merge = false;
  for (const auto& m : active)
    if (m.config.shortcut && m.config.shortcut->merge) merge = true;
  if (recipe) {
    for (const auto& [key, sc] : recipe->shortcuts) {
      if (merge && key == "main" && sc.exe == recipe->game.exe) continue;
      plan_shortcuts(doc.plan.shortcuts, sc.name, sc.exe);
    }
  }
  for (const auto& m : active)
    if (m.config.shortcut) plan_shortcuts(doc.plan.shortcuts, m.config.shortcut->name, m.config.shortcut->exe);

  if (!output.writes_documents()) {
    out_line("=== QuorVex Installer (dry run) ===");
    out_line("Package:    (modular .run)");
    // The name the install folder is named after, not a guess from the archive's paths.
    const auto recipe_name = recipe ? std::optional<std::string>(recipe->game.name) : std::nullopt;
    out_line("Game:       " + package_game_name(package.file.meta.run.game_name_given(), recipe_name, pack));
    out_line("Chunks:     " + std::to_string(chunk_count));
    out_line("Size:       " + std::to_string(compressed) + " bytes compressed");
    out_line("Installdir: " + installdir.string());
    out_line("LaunchOpts: " + launch_options);
    out_line("Status:     would install " + std::to_string(active.size()) + " module(s)");
    return {};
  }
  if (auto r = output.emit_plan(doc); !r) {
    return std::unexpected(AppError::of("emit plan TOML failed: " + r.error().display(), ErrorCode::IoError));
  }
  return {};
}

}  // namespace

std::string_view choose_another(const InstallHooks& hooks) {
  return hooks.in_window ? "choose another folder" : "choose another --installdir";
}

std::expected<void, AppError> run(const Cli& cli, const std::optional<fs::path>& pack,
                                  const cli_output::OutputMode& output, const InstallHooks& hooks) {
  bool human = !output.writes_documents();
  if (!pack) {
    // Nothing to install is a failure, not a success: scripts must not take it for one.
    if (human) {
      return std::unexpected(
          AppError::of("No --pack specified. Pass --pack=<file.run> to install a package.", ErrorCode::InternalError));
    }
    return std::unexpected(AppError::of("--pack is required", ErrorCode::InternalError));
  }

  auto opened = ModularRun::open(*pack);
  if (!opened) {
    return std::unexpected(AppError::of("failed to open " + pack->string() + ": " + opened.error().display(),
                                        classify_io(opened.error())));
  }
  ModularRun package = std::move(*opened);

  std::shared_ptr<qv_source::fetched::CacheLock> cache_lock;  // held until the run ends
  if (cli.fetch_url && cli.fetch_path && cli.fetch_token) {
    cache_lock = QV_TRY(hold_cache(package.base_dir));
    auto access = qv_source::fetched::Access::fresh(*cli.fetch_url, *cli.fetch_path, *cli.fetch_token,
                                                    qv_source::fetched::SourceKind::from_cli(cli.fetch_style));
    std::string pass = env_text("QV_FETCH_PASS");
    if (cli.fetch_user && !cli.fetch_user->empty() && !pass.empty())
      access = access.with_renewal({*cli.fetch_user, pass});
    access = access.with_streams(static_cast<unsigned>(std::min<size_t>(cli.fetch_streams, 8)));
    // A stop ends a download under way at once, as it ends the unpack.
    if (hooks.cancel) access = access.with_stop(hooks.cancel);
    package = std::move(package).with_delivery(qv_source::fetched::make_streaming_delivery(access));
    // The recipes read while the modules are chosen fetch nothing of a module that may not be.
    package.choosing_modules();
  }

  if (human) {
    for (const auto& w : package.warnings) err_line("[discover] WARN " + w.path.string() + ": " + w.message);
  }
  // What the head bootstrap left of the user's in the cache is told with what discovery questioned.
  for (const auto& [path, message] : cli.left_in_cache) {
    if (human) err_line("[stream] WARN " + path.string() + ": " + message);
    package.warnings.push_back({path, message});
  }

  ModuleFilter filter = !cli.modules.empty()        ? ModuleFilter::only(cli.modules)
                        : !cli.skip_modules.empty() ? ModuleFilter::skip(cli.skip_modules)
                                                    : ModuleFilter::defaults();
  // Stored as it is meant here, so a later run from another working folder finds the same place.
  fs::path installdir = qv_base::absolute_normal(expand_tilde(cli.installdir));
  // Without an explicit --installdir every game gets its own folder, as the wizard's destination
  // does: two games in one folder would overwrite each other. The name is the one the wizard
  // shows, so both propose the same folder for the same package.
  if (!cli.installdir_given) {
    std::optional<std::string> recipe_name;
    if (!package.file.meta.run.game_name_given())
      if (auto recipe = extract_game_config(package, installdir, false)) recipe_name = recipe->game.name;
    installdir /= game_folder_name(package_game_name(package.file.meta.run.game_name_given(), recipe_name, *pack));
  }

  // Modules an earlier install left in the folder: a shortcut may share such an owner's prefix.
  std::set<std::string> installed;
  if (auto earlier = qv_library::sidecar::SidecarManifest::read(installdir))
    for (const auto& c : earlier->components) installed.insert(c.id);
  // A package without a base game is a fix for an installed game, whatever is chosen of it.
  std::vector<qv_config::module::ModuleConfig> discovered;
  for (const auto& m : package.modules) discovered.push_back(m.config);
  const bool fix = qv_core::fix::is_fix(discovered);
  auto resolved = qv_source::modular_run::resolve_active_filtered(package.modules, filter, installed);
  if (resolved && resolved->empty() && fix && filter.kind == ModuleFilter::Kind::Defaults) {
    // A fix whose modules are not ticked by default brings them all: nothing else is in it.
    std::vector<std::string> all;
    for (const auto& m : package.modules) all.push_back(m.id());
    resolved = qv_source::modular_run::resolve_active_filtered(package.modules, ModuleFilter::only(all), installed);
  }
  if (!resolved) return std::unexpected(resolver_failure(resolved.error()));
  std::vector<DiscoveredModule> active = std::move(*resolved);
  if (!fix) {
    // A module whose recipe names another game is that game's, wherever it lies: never taken.
    const std::string& game = package.file.meta.run.game_id;
    auto foreign = recipes_of_another_game(package, active, game);
    for (const auto& f : foreign) {
      auto at = std::find_if(package.modules.begin(), package.modules.end(),
                             [&](const auto& m) { return m.id() == f.module; });
      if (at == package.modules.end()) continue;
      qv_source::DiscoveryWarning w{at->dir, "module " + qv_base::quoted(f.module) +
                                                 " not taken: its recipe names game " + qv_base::quoted(f.game) +
                                                 ", not " + qv_base::quoted(game)};
      if (human) err_line("[discover] WARN " + w.path.string() + ": " + w.message);
      package.warnings.push_back(std::move(w));
      if (qv_base::contains(package.file.meta.modules.expected, f.module)) {
        return std::unexpected(AppError::of("the package is damaged: its module " + qv_base::quoted(f.module) +
                                                " carries the recipe of game " + qv_base::quoted(f.game) + ", not " +
                                                qv_base::quoted(game),
                                            ErrorCode::PackCorrupt));
      }
      package.modules.erase(at);
    }
    if (!foreign.empty()) {
      resolved = qv_source::modular_run::resolve_active_filtered(package.modules, filter, installed);
      if (!resolved) return std::unexpected(resolver_failure(resolved.error()));
      active = std::move(*resolved);
    }
  }

  package.modules_to_install(active);
  std::string launch_options = qv_source::modular_run::compose_launch_options(active);

  std::vector<qv_config::module::ModuleConfig> configs;
  for (const auto& m : active) configs.push_back(m.config);
  if (fix) {
    auto target = qv_core::fix::target_of(configs);
    if (!target) {
      return std::unexpected(
          AppError::of("модули этой заплатки называют разные игры — чинить нечего", ErrorCode::ResolverFailure));
    }
    // The folder given must hold the game; without one, the library says where it is.
    auto found =
        cli.installdir_given ? qv_core::fix::holding(installdir, *target) : qv_core::fix::find_install(*target);
    if (!found) return std::unexpected(AppError::of(found.error().display(), ErrorCode::ResolverFailure));
    if (human) out_line("[fix] чиним " + *target + " в " + found->string());
    installdir = qv_base::absolute_normal(*found);
  }

  if (human) {
    out_line("[discover] " + std::to_string(package.file.meta.modules.expected.size()) + " modules expected, " +
             std::to_string(package.modules.size()) + " discovered, " + std::to_string(active.size()) +
             " active after resolve");
    for (const auto& m : active) {
      out_line("[discover] active module: " + m.id() + " (" +
               std::string(qv_config::module::spelling(m.config.module.type)) + ")");
    }
  }

  // A document asked for where this install writes would replace what it wrote, or be replaced
  // by it (a pipe there too). Standard output by another name is written into as `-` is.
  const bool standard = output.seen() && output.seen()->standard;
  if (output.kind() == cli_output::OutputMode::Kind::File && !output.path().empty() && !standard) {
    const qv_core::install::InstallTarget placing = placing_target(active, installdir);
    if (auto refused = document_place::refused_by_install(output.path(), package, placing)) {
      qv_base::log::get("qv_installer")->error("[output] {}", *refused);
      AppError e = AppError::of(*refused, ErrorCode::InvalidFlags);
      e.no_document = true;
      return std::unexpected(std::move(e));
    }
  }
  // Every judgement of the place held: an earlier run's document must not outlive this run's
  // start, so a run that ends without a document of its own (killed) leaves none.
  if (auto dropped = cli_output::drop_stale_document(output); !dropped) {
    // It would stand for this run whatever this run gives: the run does not go on.
    const std::string line = "the document of an earlier run cannot be removed: " + dropped.error().display();
    qv_base::log::get("qv_installer")->error("[output] {}", line);
    AppError e = AppError::of(line, ErrorCode::IoError);
    e.no_document = true;
    return std::unexpected(std::move(e));
  }

  // A folder that cannot be written is named now, not after a staging folder inside it fails.
  if (auto w = qv_core::preflight::check_writable(installdir); w.refusal) {
    return std::unexpected(AppError::of(
        "cannot write into " + w.folder.string() + " (" + *w.refusal + "); " + std::string(choose_another(hooks)),
        ErrorCode::IoError));
  }

  if (!cli.dry_run) return run_install(package, active, installdir, launch_options, cli, output, hooks);
  return emit_plan(package, *pack, active, installdir, launch_options, output);
}

}  // namespace qv_installer
