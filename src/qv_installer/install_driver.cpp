#include "qv_installer/install_driver.h"

#include <chrono>
#include <set>
#include <system_error>
#include <thread>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_config/record.h"
#include "qv_core/fix.h"
#include "qv_core/install/phase_records.h"
#include "qv_core/install/phase_steam.h"
#include "qv_core/install/pipeline.h"
#include "qv_core/install/staging.h"
#include "qv_core/plugin_runner/host.h"
#include "qv_core/preflight.h"
#include "qv_core/resume.h"
#include "qv_core/steam/appid.h"
#include "qv_core/steam/cef.h"
#include "qv_core/steam/steam.h"
#include "qv_installer/classify.h"
#include "qv_installer/console.h"
#include "qv_installer/events.h"
#include "qv_installer/installer_lock.h"
#include "qv_installer/package_helpers.h"
#include "qv_installer/pulse.h"
#include "qv_installer/recipe.h"
#include "qv_library/atomic.h"
#include "qv_library/sidecar.h"

namespace qv_installer {
namespace fs = std::filesystem;
using qv_core::install::GameInfo;
using qv_core::install::InstallTarget;
using qv_core::output::ErrorCode;
using qv_source::DiscoveredModule;

namespace {

bool is_fix(const std::vector<DiscoveredModule>& modules) {
  std::vector<qv_config::module::ModuleConfig> configs;
  for (const auto& m : modules) configs.push_back(m.config);
  return qv_core::fix::is_fix(configs);
}

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && qv_base::is_valid_utf8(v);
}

// The game as the user knows it: the head's name, the recipe's, the archive's, else the folder.
std::string holder_name(const qv_source::ModularRun& package, const std::optional<qv_config::game::GameConfig>& recipe,
                        const fs::path& installdir) {
  if (auto given = package.file.meta.run.game_name_given(); given && !qv_base::is_blank(*given)) return *given;
  if (recipe && !qv_base::is_blank(recipe->game.name)) return recipe->game.name;
  if (auto found = find_game_name(package.archive_map())) return *found;
  return installdir.string();
}

using qv_base::join;

std::string id_from_name(const std::string& name) {
  std::string id;
  for (char c : qv_base::ascii_lower(name)) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    id += alnum ? c : '-';
  }
  size_t b = id.find_first_not_of('-');
  if (b == std::string::npos) return {};
  return id.substr(b, id.find_last_not_of('-') - b + 1);
}

// How long the client is given to end after its shutdown command.
constexpr std::chrono::seconds kSteamCloseBound{30};

// Whether the install may go on with Steam as it is. With --close-steam a client whose debugger
// is silent is ended through its own shutdown command first: the flavour to start again after the
// install, which refuses as without the flag when the client cannot be ended.
std::expected<std::optional<qv_core::steam::process::SteamFlavour>, AppError> steam_check(const Cli& cli) {
  auto log = qv_base::log::get("qv_installer");
  using Closed = std::optional<qv_core::steam::process::SteamFlavour>;
  std::string not_closed;
  const bool running = qv_core::steam::is_running();
  if (running) {
    if (qv_core::steam::cef::available()) {
      log->info("Steam is running, debugger answers — adding shortcut, client stays open");
      return Closed{};
    }
    if (cli.close_steam) {
      auto closed = qv_core::steam::process::SteamControl::system().close(kSteamCloseBound);
      if (closed) {
        if (*closed) log->info("[steam] closed the client for the install; it starts again afterwards");
        return *closed;
      }
      not_closed = closed.error().display();
      log->warn("[steam] {}", not_closed);
    }
  } else if (cli.close_steam) {
    return Closed{};
  }
  if (env_set("QV_SKIP_STEAM_CHECK")) return Closed{};
  // A client that was not running needs no second look; one that was may have ended since.
  if (running && qv_core::steam::is_running()) {
    std::string text =
        "Steam запущен, а его отладчик не отвечает. Передайте --close-steam, чтобы установщик закрыл и снова "
        "открыл клиент, либо закройте Steam сами. Установка заодно включит отладчик, и в следующий раз закрывать "
        "клиент не понадобится.";
    if (!not_closed.empty()) text += " Закрыть клиент не вышло: " + not_closed + ".";
    return std::unexpected(AppError::of(text, ErrorCode::SteamRunning));
  }
  return Closed{};
}

std::expected<void, AppError> disk_check(const std::vector<DiscoveredModule>& modules, const fs::path& installdir,
                                         bool human) {
  if (env_set("QV_SKIP_DISK_PREFLIGHT")) return {};
  uint64_t needed = 0;
  for (const auto& m : modules) needed += module_sizes(m.dir).second;
  uint64_t present = qv_core::preflight::bytes_in(installdir);
  if (present > 0 && human)
    out_line("[preflight] в папке игры уже " + qv_core::preflight::format_bytes(present) + " — их место не считаю");
  if (present >= needed) return {};
  auto result = qv_core::preflight::check_disk_space(installdir, needed - present);
  if (!result) {
    return std::unexpected(
        AppError::of("disk-space preflight failed: " + result.error().display(), ErrorCode::DiskSpaceInsufficient));
  }
  if (!result->sufficient)
    return std::unexpected(AppError::of(result->shortfall_message(), ErrorCode::DiskSpaceInsufficient));
  if (human) {
    out_line("[preflight] disk space OK (" + qv_core::preflight::format_bytes(result->required) + " required, " +
             qv_core::preflight::format_bytes(result->available) + " free at " + result->path.string() + ")");
  }
  return {};
}

// The module-derived shortcuts: owners first (own prefix key), then modules that share a prefix.
std::vector<std::pair<std::string, qv_config::game::ShortcutConfig>> module_shortcuts(
    const std::vector<DiscoveredModule>& modules) {
  std::vector<std::pair<std::string, qv_config::game::ShortcutConfig>> out;
  for (const auto& m : modules)
    if (m.config.shortcut && !m.config.shortcut->shared_prefix_owner)
      out.emplace_back(m.id(), module_shortcut(m.config, prefix_key(m.config)));
  for (const auto& m : modules) {
    if (!m.config.shortcut || !m.config.shortcut->shared_prefix_owner) continue;
    std::string key = "default";
    for (const auto& o : modules)
      if (o.id() == *m.config.shortcut->shared_prefix_owner) {
        key = prefix_key(o.config);
        break;
      }
    out.emplace_back(m.id(), module_shortcut(m.config, key));
  }
  return out;
}

// Module shortcuts whose prefix owner was installed earlier reuse that owner's prefix.
void catch_up_owner(std::vector<std::pair<std::string, qv_config::game::ShortcutConfig>>& shortcuts,
                    const qv_source::ModularRun& package, const std::vector<DiscoveredModule>& active,
                    const fs::path& installdir, const std::string& subpath, const fs::path& steam_root,
                    const Sidecar& earlier) {
  auto log = qv_base::log::get("qv_installer");
  std::set<std::string> installed;
  if (earlier)
    for (const auto& c : earlier->components) installed.insert(c.id);
  for (const auto& m : active) {
    if (!m.config.shortcut || !m.config.shortcut->shared_prefix_owner) continue;
    const std::string& owner = *m.config.shortcut->shared_prefix_owner;
    bool owner_active = false;
    for (const auto& a : active) owner_active = owner_active || a.id() == owner;
    if (owner_active || !installed.count(owner)) continue;
    const DiscoveredModule* o = nullptr;
    for (const auto& d : package.modules)
      if (d.id() == owner) o = &d;
    if (!o || !o->config.shortcut) continue;
    // The engine's own rule (sub-path, merge), so the id is the one the owner was registered with.
    uint32_t appid = predicted_appid(installdir, subpath, o->config);
    fs::path prefix = steam_root / "steamapps" / "compatdata" / std::to_string(appid);
    std::error_code ec;
    if (fs::exists(prefix, ec)) {
      std::string opts = "STEAM_COMPAT_DATA_PATH=\"" + prefix.string() + "\" %command%";
      if (m.config.shortcut->launch_options && !qv_base::is_blank(*m.config.shortcut->launch_options))
        opts += " " + *m.config.shortcut->launch_options;
      for (auto& [key, sc] : shortcuts)
        if (key == m.id()) {
          sc.launch_options = opts;
          log->info("[prefix] {} uses the prefix of {} ({})", m.id(), owner, appid);
        }
    } else {
      log->info("[prefix] owner {} is installed, but prefix {} is missing — using own", owner, prefix.string());
    }
  }
}

// A folder that holds another game's install is refused before anything is written into it.
std::expected<void, AppError> refuse_another_game(const qv_source::ModularRun& package, bool fix,
                                                  const std::optional<qv_config::game::GameConfig>& recipe,
                                                  const fs::path& installdir, const InstallHooks& hooks) {
  const std::string own = own_game_id(recipe, package.archive_map());
  if (auto other = another_game(installdir, fix, own)) {
    return std::unexpected(AppError::of("the folder " + installdir.string() + " already holds another game, " + *other +
                                            "; " + std::string(choose_another(hooks)),
                                        ErrorCode::IoError));
  }
  return {};
}

}  // namespace

std::string own_game_id(const std::optional<qv_config::game::GameConfig>& recipe,
                        const qv_selfextract::header::ArchiveMap& map) {
  if (recipe) return recipe->game.id;
  std::string name = find_game_name(map).value_or("");
  return id_from_name(name.empty() ? "Unknown Game" : name);
}

namespace {

// The game other than `own_id` whose install, finished (its sidecar) or cut short (its ledger,
// the only place that names it then), is exactly `at`.
std::optional<OtherGame> other_install_at(const fs::path& at, std::string_view own_id) {
  if (auto side = qv_library::sidecar::SidecarManifest::read(at); side && side->game.id != own_id) {
    if (side->game.name.empty()) return OtherGame{side->game.id, side->game.id, true};
    return OtherGame{side->game.name + " (" + side->game.id + ")", side->game.id, true};
  }
  if (auto ledger = qv_core::resume::Ledger::read(at);
      ledger && !ledger->game_id().empty() && ledger->game_id() != own_id)
    return OtherGame{ledger->game_id(), ledger->game_id(), false};
  return std::nullopt;
}

}  // namespace

std::optional<std::string> another_game(const fs::path& folder, bool fix, std::string_view own_id) {
  auto other = other_game_at(folder, fix, own_id);
  if (!other) return std::nullopt;
  return other->shown;
}

std::optional<OtherGame> other_game_at(const fs::path& folder, bool fix, std::string_view own_id) {
  if (fix || folder.empty()) return std::nullopt;
  const fs::path whole = qv_base::absolute_normal(folder);
  for (fs::path at = whole;; at = at.parent_path()) {
    if (auto other = other_install_at(at, own_id)) return other;
    if (!at.has_relative_path()) break;
  }
  // A folder that holds another game's folder (`~/Games` beside `~/Games/Alpha`): emptying it for
  // a clean install would take that game with it.
  // Both records live in `.quorvex`: one look for it spares a folder without it the two reads.
  std::error_code ec, none;
  for (fs::directory_iterator it(whole, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec) && fs::exists(fs::symlink_status(it->path() / ".quorvex", none)))
      if (auto other = other_install_at(it->path(), own_id)) return other;
  return std::nullopt;
}

std::vector<std::string> unchanged_modules(const qv_source::ModularRun& package,
                                           const std::vector<DiscoveredModule>& modules, const fs::path& installdir,
                                           const Sidecar& sidecar, const ChunkGroups& groups) {
  if (!sidecar) return {};
  const auto& map = package.archive_map();
  auto subpaths = collect_module_install_subpaths(modules);

  std::vector<std::string> candidates;
  for (const auto& m : modules) {
    const qv_library::sidecar::SidecarComponent* comp = nullptr;
    for (const auto& c : sidecar->components)
      if (c.id == m.id()) {
        comp = &c;
        break;
      }
    if (!comp) continue;
    if (!comp->chunks.empty()) {
      std::set<std::string> recorded(comp->chunks.begin(), comp->chunks.end());
      auto it = groups.find(m.id());
      if (recorded != (it == groups.end() ? std::set<std::string>{} : it->second)) continue;
    }
    // Unchanged only while what the records name is still there, each file at its size.
    const std::string prefix = m.id() + "/";
    fs::path base = installdir;
    if (auto it = subpaths.find(m.id()); it != subpaths.end() && !it->second.empty()) base /= it->second;
    std::vector<std::string> files;
    iter_files(map, [&](const std::string& path) {
      if (!path.starts_with(prefix)) return;
      const std::string_view rest = std::string_view(path).substr(prefix.size());
      // A component recorded without chunks is judged by its game files alone.
      if (comp->chunks.empty() && (rest.starts_with(".meta/") || rest.starts_with(".media/"))) return;
      files.push_back(path);
    });
    if (files.empty() && comp->chunks.empty()) continue;
    // The module's own folders of records and artwork lie at the install root whatever its subpath.
    // Each root's folders are resolved once for all the module's files.
    qv_base::ConfinedJoin at_root(installdir), at_base(base);
    auto size_at = [&](std::string_view path) {
      const std::string_view rest = path.substr(prefix.size());
      const bool shared = rest.starts_with(".meta/") || rest.starts_with(".media/") || rest.starts_with(".plugins/") ||
                          rest.starts_with(".prefix/") || rest.starts_with(".proton/");
      return qv_core::install::regular_size_at(shared ? at_root : at_base, rest);
    };
    const bool in_place = qv_core::install::recorded_sizes_in_place(map, files, size_at);
    if (in_place) candidates.push_back(m.id());
  }

  // A reinstalled module that writes a path of an unchanged one puts that one back.
  for (bool removed = true; removed;) {
    removed = false;
    for (size_t ci = 0; ci < candidates.size(); ++ci) {
      size_t cand_pos = 0;
      for (size_t i = 0; i < modules.size(); ++i)
        if (modules[i].id() == candidates[ci]) cand_pos = i;
      auto cand_set = without_overridden(subpaths, map, candidates[ci]);
      bool clash = false;
      for (size_t i = 0; i <= cand_pos && !clash; ++i) {
        const std::string& id = modules[i].id();
        if (std::find(candidates.begin(), candidates.end(), id) != candidates.end()) continue;
        for (const auto& p : without_overridden(subpaths, map, id))
          if (cand_set.count(p)) {
            clash = true;
            break;
          }
      }
      if (clash) {
        candidates.erase(candidates.begin() + static_cast<long>(ci));
        removed = true;
        break;
      }
    }
  }
  return candidates;
}

namespace {

using ShortcutList = std::vector<std::pair<std::string, qv_config::game::ShortcutConfig>>;
using qv_config::game::GameConfig;

// A run into the folder that did not reach its end leaves its ledger there (a finished install
// clears it): whatever that run touched may hold its bytes, whatever the sizes say.
bool cut_short_run_left(const fs::path& installdir) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(qv_core::resume::ledger_path(installdir), ec));
}

// The modules not fetched again: those asked for, and with --update the ones unchanged since the
// last install; none after a run that was cut short.
std::vector<std::string> modules_to_skip(qv_source::ModularRun& package, const std::vector<DiscoveredModule>& modules,
                                         const fs::path& installdir, const Cli& cli, const Sidecar& earlier,
                                         const ChunkGroups& groups, bool cut_short, bool human) {
  if (cut_short && (cli.update || !cli.skip_installed.empty())) {
    qv_base::log::get("qv_installer")
        ->warn("[update] an earlier run into {} was cut short: every module is written again", installdir.string());
    if (human) out_line("[update] прошлая установка сюда не закончилась — пишу все модули заново");
    return {};
  }
  std::vector<std::string> skip = cli.skip_installed;
  if (!cli.update) return skip;
  for (const auto& id : unchanged_modules(package, modules, installdir, earlier, groups))
    if (std::find(skip.begin(), skip.end(), id) == skip.end()) skip.push_back(id);
  if (human) out_line("[update] не менялись — не качаю: " + (skip.empty() ? std::string("ничего") : join(skip, ", ")));
  return skip;
}

std::optional<fs::path> find_steam(bool human) {
  auto steam_root = qv_core::steam::find_steam_root();
  if (!steam_root && human) {
    err_line("WARNING: Steam not found. Skipping Steam integration.");
    err_line("         Game files will be extracted but no shortcut will be created.");
  }
  return steam_root;
}

// The shortcuts the modules bring, with a shared prefix's owner caught up from an earlier install.
ShortcutList derived_shortcuts(qv_source::ModularRun& package, const std::vector<DiscoveredModule>& modules,
                               const fs::path& installdir, const std::optional<GameConfig>& recipe,
                               const std::optional<fs::path>& steam_root, const Sidecar& earlier, bool human) {
  auto derived = module_shortcuts(modules);
  if (steam_root)
    catch_up_owner(derived, package, modules, installdir, recipe ? recipe->game.subpath : std::string(), *steam_root,
                   earlier);
  if (!derived.empty() && human) {
    std::vector<std::string> ids;
    for (const auto& [k, v] : derived) ids.push_back(k);
    out_line("[shortcut] " + std::to_string(derived.size()) + " module-derived shortcut(s): " + join(ids, ", "));
  }
  return derived;
}

// The recipe's shortcuts with the modules' own laid over them: a merging module replaces the main
// shortcut, and a lone shortcut takes the launch options given on the command line.
ShortcutList recipe_shortcuts(const GameConfig& recipe, const GameInfo& game, const ShortcutList& derived,
                              const std::vector<DiscoveredModule>& modules, const std::string& launch_options) {
  bool any_merge = false;
  for (const auto& m : modules)
    if (m.config.shortcut && m.config.shortcut->merge) any_merge = true;
  auto map = recipe.shortcuts;
  if (any_merge) {
    std::erase_if(map, [&](const auto& kv) { return kv.first == "main" && kv.second.exe == recipe.game.exe; });
  }
  if (!derived.empty() && map.empty() && !any_merge && !qv_base::is_blank(recipe.game.exe)) {
    qv_config::game::ShortcutConfig sc;
    sc.name = game.name;
    sc.exe = recipe.game.exe;
    sc.prefix = "default";
    if (!launch_options.empty())
      sc.launch_options = launch_options;
    else if (!recipe.launch.default_.empty())
      sc.launch_options = recipe.launch.default_;
    map.emplace_back(recipe.game.id, std::move(sc));
  }
  for (auto& [key, sc] : derived) {
    auto it = std::find_if(map.begin(), map.end(), [&](const auto& kv) { return kv.first == key; });
    if (it != map.end())
      it->second = sc;
    else
      map.emplace_back(key, sc);
  }
  if (!launch_options.empty() && map.size() == 1 &&
      (!map.front().second.launch_options || map.front().second.launch_options->empty()))
    map.front().second.launch_options = launch_options;
  return map;
}

GameInfo game_from_recipe(const GameConfig& recipe, const ShortcutList& derived,
                          const std::vector<DiscoveredModule>& modules, const std::string& launch_options) {
  GameInfo game;
  game.id = recipe.game.id;
  game.name = recipe.game.name;
  game.version = recipe.game.version;
  game.exe = recipe.game.exe;
  game.subpath = recipe.game.subpath;
  game.runtime = std::string(recipe.effective_proton_version());
  game.launch_options = !launch_options.empty() ? launch_options : recipe.launch.default_;
  game.collection = recipe.steam.collection;
  game.shortcuts = recipe_shortcuts(recipe, game, derived, modules, launch_options);
  return game;
}

// Without a recipe: the name from the package, the first .exe in it, the defaults.
GameInfo game_from_archive(qv_source::ModularRun& package, const ShortcutList& derived,
                           const std::string& launch_options) {
  GameInfo game;
  game.name = find_game_name(package.archive_map()).value_or("");
  if (game.name.empty()) game.name = "Unknown Game";
  game.id = id_from_name(game.name);
  game.version = "1.0";
  iter_files(package.archive_map(), [&](const std::string& path) {
    if (game.exe.empty() && (path.ends_with(".exe") || path.ends_with(".EXE")))
      game.exe = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  });
  game.runtime = "10";
  game.launch_options = launch_options;
  game.collection = qv_config::game::default_collection();
  game.shortcuts = derived;
  return game;
}

GameInfo game_info(qv_source::ModularRun& package, const std::vector<DiscoveredModule>& modules,
                   const std::optional<GameConfig>& recipe, const ShortcutList& derived,
                   const std::string& launch_options, bool human) {
  GameInfo game = recipe ? game_from_recipe(*recipe, derived, modules, launch_options)
                         : game_from_archive(package, derived, launch_options);
  for (const auto& m : modules) {
    if (!m.config.content.reg_files.empty()) game.reg_files.emplace_back(m.id(), m.config.content.reg_files);
    if (!qv_base::is_blank(m.config.launch.steam_input))
      game.steam_input = std::string(qv_base::trim(m.config.launch.steam_input));
  }
  if (human) out_line("[meta]   game.name = " + game.name + ", game.id = " + game.id);
  return game;
}

InstallTarget install_target(const std::vector<DiscoveredModule>& modules, const fs::path& installdir, const Cli& cli,
                             const std::optional<GameConfig>& recipe, const std::optional<fs::path>& steam_root,
                             const std::vector<std::string>& skip, const Sidecar& earlier, const ChunkGroups& groups) {
  InstallTarget target = placing_target(modules, installdir);
  target.language = cli.lang;
  target.depots = cli.depots;
  target.installed = skip;
  target.steam_root = steam_root;
  target.steam_integration = steam_root.has_value();
  for (const auto& m : modules) {
    if (!m.config.shortcut) continue;
    if (const auto& rt = m.config.shortcut->runtime; rt && !qv_base::is_blank(*rt)) {
      target.runtime_override = *rt;
      break;
    }
  }
  // Without a module's own choice the engine falls back on the game's runtime itself, and the
  // library records no runtime.
  target.library_db = qv_base::user_data_dir() / "library.db";
  if (recipe && recipe->steam.install_into_app && recipe->game.steam_appid)
    target.over_steam_app = recipe->game.steam_appid;
  for (const auto& [group, ids] : groups)
    target.module_chunks[group] = std::vector<std::string>(ids.begin(), ids.end());
  if (cli.update) {
    if (earlier)
      for (const auto& c : earlier->components)
        if (groups.count(c.id)) target.installed_chunks.insert(c.chunks.begin(), c.chunks.end());
  }
  target.close_steam = cli.close_steam;
  if (!target.over_steam_app && !modules.empty()) {
    for (const auto& m : modules)
      if (std::find(skip.begin(), skip.end(), m.id()) == skip.end() && m.config.module.needs_steam_closed)
        target.needs_steam_closed = true;
  }
  return target;
}

void print_banner(const GameInfo& game, const fs::path& installdir, uint64_t chunk_count) {
  out_line("=== QuorVex Installer ===");
  out_line("Game:       " + game.name);
  out_line("Install to: " + installdir.string());
  out_line("Chunks:     " + std::to_string(chunk_count));
  out_line("");
}

// The recipe's plugins, found in the install folder; none when it names none or they cannot be found.
std::shared_ptr<qv_core::plugin_runner::host::PluginHost> plugin_host(const std::optional<GameConfig>& recipe,
                                                                      const GameInfo& game, const InstallTarget& target,
                                                                      const fs::path& installdir, const Cli& cli) {
  if (!recipe || recipe->plugins.empty()) return nullptr;
  qv_core::plugin_runner::env::InstallContext ctx;
  ctx.installer_version = std::string(kVersion);
  ctx.lang = cli.lang;
  std::error_code ec;
  ctx.log_dir = fs::temp_directory_path(ec);
  ctx.game_id = game.id;
  ctx.game_name = game.name;
  ctx.game_version = game.version;
  ctx.exe = game.exe;
  ctx.subpath = game.subpath;
  ctx.install_dir = installdir;
  ctx.launch_options = game.launch_options;
  ctx.components_selected = join(target.modules, " ");
  ctx.steam_root = target.steam_root;
  ctx.proton_version = target.runtime_override.value_or(game.runtime);
  auto found = qv_core::plugin_runner::host::PluginHost::discover(qv_core::plugin_runner::host::plugins_dir(installdir),
                                                                  recipe->plugins, ctx);
  if (!found) {
    err_line("[plugins] WARN " + found.error().display());
    return nullptr;
  }
  return *found;
}

// What this front end plants in the folder before the engine runs (the recipe, the plugins and a
// fresh ledger), as the folder held it before. A run that stops or fails puts the earlier recipe
// back, so the recipe names the build the records describe; a stop that deletes what was written
// also takes away what was planted, and the folder when the run made it. What was planted where
// nothing stood is recorded in the folder's ledger before anything is planted, so that a later
// run of the same unfinished install, stopped with the delete, takes it away too.
class Planted {
 public:
  Planted(const fs::path& installdir, const std::string& game_id, const std::string& package) : dir_(installdir) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir_, ec))) free_.insert(".");
    for (const auto* name : kFolders)
      if (!free_.count(".") && !fs::exists(fs::symlink_status(dir_ / name, ec))) free_.insert(name);
    if (fs::is_regular_file(fs::symlink_status(recipe(), ec))) {
      if (auto bytes = qv_base::read_file(recipe(), qv_config::record::kFileLimit)) recipe_ = std::move(*bytes);
    } else if (!qv_core::install::covered(free_, kRecipe) && !fs::exists(fs::symlink_status(recipe(), ec))) {
      free_.insert(kRecipe);
    }
    recorded_ = qv_core::install::recorded_fresh(dir_, game_id, package).value_or(std::set<std::string>{});
  }

  // Before the first thing is planted: where nothing stands, in the ledger of this unfinished
  // install, or in a new one of the game's when there is none.
  qv_base::IoResult<void> record(const std::string& game_id, const std::string& package) const {
    std::set<std::string> fresh = recorded_;
    fresh.insert(free_.begin(), free_.end());
    if (free_.empty() || fresh == recorded_ || game_id.empty()) return {};
    auto ledger = qv_core::resume::Ledger::read(dir_);
    if (ledger && (ledger->game_id() != game_id || (!ledger->package().empty() && ledger->package() != package)))
      return {};  // another install's: the engine starts its own
    if (!ledger) ledger = qv_core::resume::Ledger::new_ledger(dir_, game_id, "", 0);
    ledger->set_fresh(std::move(fresh));
    return ledger->save();
  }

  const std::set<std::string>& free_before() const { return free_; }

  void put_back(bool swept) const {
    auto log = qv_base::log::get("qv_installer");
    std::error_code ec;
    if (recipe_ && !(swept && ours(kRecipe))) {
      if (auto r = qv_library::atomic::write_atomic(recipe(), *recipe_); !r)
        log->warn("[meta] cannot put the earlier recipe back: {}", r.error().display());
    } else if (fs::is_regular_file(fs::symlink_status(recipe(), ec)) && (!recipe_ || ours(kRecipe))) {
      (void)qv_base::owned::remove_file(recipe(), dir_);  // planted by a run of this install
    }
    if (!swept) return;
    // The folders this run made go with what is in them; those an earlier run of this install
    // made (its ledger says so) only once the engine has taken what it wrote there: anything
    // else in them was not written by a run the record vouches for.
    for (const auto* name : kFolders) {
      if (!ours(name) || !fs::is_directory(fs::symlink_status(dir_ / name, ec))) continue;
      if (qv_core::install::covered(free_, name))
        (void)qv_base::owned::remove_tree(dir_ / name, dir_);
      else
        (void)qv_base::owned::remove_empty_folder(dir_ / name);
    }
    if (ours(".") && fs::exists(fs::symlink_status(dir_, ec)))
      if (auto gone = qv_base::owned::remove_empty_folder(dir_); gone && *gone)
        log->info("[cancel] removed {}", dir_.string());
  }

 private:
  static constexpr const char* kFolders[] = {".meta", ".plugins", ".quorvex"};
  static constexpr const char* kRecipe = ".meta/game.toml";
  fs::path recipe() const { return dir_ / kRecipe; }
  bool ours(std::string_view rel) const {
    return qv_core::install::covered(free_, rel) || qv_core::install::covered(recorded_, rel);
  }

  fs::path dir_;
  std::set<std::string> free_;      // where nothing stood when this run began
  std::set<std::string> recorded_;  // where nothing stood when an earlier run of this install began
  std::optional<std::string> recipe_;
};

struct EngineRun {
  std::expected<qv_core::install::InstallOutcome, qv_core::CoreError> outcome;
  uint64_t duration_seconds = 0;
};

// The engine on this thread, its events printed and relayed by one progress thread.
EngineRun run_engine(qv_source::ModularRun& package, const GameInfo& game, const InstallTarget& target,
                     const std::shared_ptr<qv_core::plugin_runner::host::PluginHost>& host, const Cli& cli,
                     const cli_output::OutputMode& output, const InstallHooks& hooks,
                     const std::set<std::string>& free_before) {
  auto start = std::chrono::steady_clock::now();
  auto [tx, rx] = qv_core::install::make_progress_channel();
  ProgressThreadOptions popts;
  popts.forward = hooks.progress;
  popts.russian = target.language != "en";
  popts.quiet = output.writes_documents();
  popts.events = EVENTS.load();
  std::thread progress;
  qv_core::install::ProgressSender sender;
  try {
    progress = std::thread([rx = std::move(rx), popts]() mutable { run_progress_thread(std::move(rx), popts); });
    sender = qv_core::install::ProgressSender(tx);
  } catch (const std::system_error& e) {
    // Without a thread of their own the events are printed as they come, with no heartbeat.
    qv_base::log::get("qv_installer")
        ->warn("[progress] no thread for the progress ({}): printed as it comes", e.what());
    sender = qv_core::install::ProgressSender([popts, open = std::make_shared<bool>(true)](InstallProgress ev) {
      if (*open) *open = deliver_progress(ev, popts);
    });
  }

  using qv_core::install::ChunkVerification;
  auto pipeline = qv_core::install::InstallPipeline::empty().with_chunk_verification(
      cli.skip_verify  ? ChunkVerification::skip_verify()
      : cli.verify_all ? ChunkVerification::verify_all()
                       : ChunkVerification::while_reading());
  pipeline.start_steam = hooks.start_steam;
  if (hooks.cancel) pipeline = std::move(pipeline).with_cancel(hooks.cancel);
  if (hooks.delete_on_cancel) pipeline = std::move(pipeline).with_delete_on_cancel(hooks.delete_on_cancel);
  if (hooks.asker) pipeline = std::move(pipeline).with_asker(hooks.asker);
  if (host) pipeline = std::move(pipeline).with_plugin_host(host, hooks.settings);
  pipeline = std::move(pipeline).with_free_before(free_before);
  auto outcome = pipeline.run(package, game, target, std::move(sender));
  sender.reset();
  tx.reset();
  if (progress.joinable()) progress.join();
  uint64_t duration = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
  return {std::move(outcome), duration};
}

void print_outcome(const GameInfo& game, const qv_core::install::InstallOutcome& outcome) {
  out_line("");
  out_line("=== Installation complete ===");
  out_line("Game:    " + game.name);
  out_line("Path:    " + outcome.install_dir.string());
  if (!outcome.appids.empty()) {
    std::vector<std::string> ids;
    for (uint32_t id : outcome.appids) ids.push_back(std::to_string(id));
    out_line("AppIDs:  " + join(ids, ", "));
  }
  if (!outcome.warnings.empty()) {
    out_line("Warnings:");
    for (const auto& w : outcome.warnings) out_line("  - " + w);
  }
}

std::expected<void, AppError> emit_outcome(const std::vector<DiscoveredModule>& modules, const fs::path& installdir,
                                           const qv_core::install::InstallOutcome& outcome, uint64_t duration,
                                           const cli_output::OutputMode& output) {
  qv_core::output::InstallOutput doc;
  doc.install.duration_seconds = duration;
  doc.install.warnings = outcome.warnings;
  // A module's id is the one its own shortcut got; the outcome's list also holds the recipe's
  // shortcuts, so its order alone would hand a module another shortcut's id.
  std::map<std::string, uint32_t> by_key;
  if (auto sidecar = qv_library::sidecar::SidecarManifest::read(installdir))
    for (const auto& sc : sidecar->shortcuts) by_key[sc.key] = sc.appid;
  size_t cursor = 0;
  for (const auto& m : modules) {
    qv_core::output::InstallModule im;
    im.id = m.id();
    if (m.config.shortcut) {
      if (auto it = by_key.find(m.id()); it != by_key.end() && it->second != 0)
        im.appid = it->second;
      else if (cursor < outcome.appids.size())
        im.appid = outcome.appids[cursor++];
      im.shared_prefix_owner = m.config.shortcut->shared_prefix_owner;
    }
    doc.install.modules.push_back(std::move(im));
  }
  if (auto r = output.emit_install(doc); !r)
    return std::unexpected(AppError::of("emit install TOML failed: " + r.error().display(), ErrorCode::IoError));
  return {};
}

}  // namespace

std::expected<void, AppError> run_install(qv_source::ModularRun& package, const std::vector<DiscoveredModule>& modules,
                                          const fs::path& installdir, const std::string& launch_options, const Cli& cli,
                                          const cli_output::OutputMode& output, const InstallHooks& hooks) {
  const bool human = !output.writes_documents();
  const bool fix = is_fix(modules);
  // The recipe as the package carries it: whose install this is, before anything is written.
  // A recipe the package holds and that cannot be read fails the install, never passes for none.
  auto recipe_read = [&](bool persist) -> std::expected<std::optional<GameConfig>, AppError> {
    auto r = read_game_config(package, installdir, persist, &modules);
    if (!r) return std::unexpected(AppError::of(r.error().display(), classify_io(r.error())));
    return std::move(*r);
  };
  const auto planned = QV_TRY(recipe_read(false));
  auto lock = QV_TRY(InstallerLock::take(lock_folder(), holder_name(package, planned, installdir)));

  auto groups = chunk_groups(package.archive_map());
  // What an earlier install in this folder recorded; absent or unreadable counts as none.
  const Sidecar earlier = qv_library::sidecar::SidecarManifest::read(installdir);
  QV_TRY(refuse_another_game(package, fix, planned, installdir, hooks));
  const bool cut_short = cut_short_run_left(installdir);
  const auto skip = modules_to_skip(package, modules, installdir, cli, earlier, groups, cut_short, human);

  // A client closed for the install is started again when the install ends, however it ends.
  const qv_core::steam::process::SteamComesBack comes_back(qv_core::steam::process::SteamControl::system(),
                                                           QV_TRY(steam_check(cli)));
  QV_TRY(disk_check(modules, installdir, human));
  const auto steam_root = find_steam(human);
  // What stands where the modules are unpacked, before the recipe is planted: the engine looks
  // again, but by then this front end has written into the folder.
  const std::string game_id = fix && earlier ? earlier->game.id : own_game_id(planned, package.archive_map());
  {
    auto staged = install_target(modules, installdir, cli, planned, steam_root, skip, earlier, groups);
    if (cut_short) staged.installed_chunks.clear();
    auto r = qv_core::install::check_records_folder(installdir);
    if (r) {
      if (auto folders = check_recipe_folders(installdir); !folders) r = std::unexpected(folders.error());
    }
    if (r) r = qv_core::install::check_staging(package, game_id, staged);
    if (!r) return std::unexpected(AppError::of(r.error().display(), classify_core(r.error())));
  }

  const std::string digest = qv_core::resume::package_digest(package.chunk_ids());
  const Planted planted(installdir, game_id, digest);
  // A fix plants nothing; without a recipe nothing is planted either. A record that cannot be
  // written leaves a later delete what its own run wrote; the planting says why it failed.
  if (!fix && planned) (void)planted.record(game_id, digest);
  // A fix's recipe, if it carries one, is not the recipe of the game it fixes.
  const auto recipe = fix ? planned : QV_TRY(recipe_read(true));
  const auto derived = derived_shortcuts(package, modules, installdir, recipe, steam_root, earlier, human);
  std::vector<fs::path> dirs;
  for (const auto& m : modules) dirs.push_back(m.dir);
  const uint64_t chunk_count = measure(dirs).first;

  GameInfo game = game_info(package, modules, recipe, derived, launch_options, human);
  if (fix && earlier) {
    // A fix adds to the game it fixes: its records stay that game's, under its name and runtime.
    game.id = earlier->game.id;
    game.name = earlier->game.name;
    game.version = earlier->game.version;
    game.runtime = earlier->game.proton;
  }
  InstallTarget target = install_target(modules, installdir, cli, recipe, steam_root, skip, earlier, groups);
  if (cut_short) target.installed_chunks.clear();  // nothing the cut-short run touched is skipped
  // Streamed chunks of what the engine skips are not fetched ahead.
  package.reads_known(target.installed, target.installed_chunks);
  target.is_fix = fix;
  // Without shortcuts of its own a fix has nothing to register: the game's shortcut is the game's.
  if (fix && game.shortcuts.empty()) target.steam_integration = false;
  if (human) print_banner(game, installdir, chunk_count);
  const auto host = plugin_host(recipe, game, target, installdir, cli);

  auto run = run_engine(package, game, target, host, cli, output, hooks, planted.free_before());
  if (!run.outcome) {
    const bool swept = run.outcome.error().kind() == qv_core::CoreError::Kind::Cancelled && hooks.delete_on_cancel &&
                       hooks.delete_on_cancel->load();
    planted.put_back(swept);
    return std::unexpected(AppError::of(run.outcome.error().display(), classify_core(run.outcome.error())));
  }
  package.release_chunks();
  if (!human) {
    // The front printed what discovery questioned only for people; a document carries it too.
    std::vector<std::string> found;
    for (const auto& w : package.warnings) found.push_back(w.path.string() + ": " + w.message);
    run.outcome->warnings.insert(run.outcome->warnings.begin(), found.begin(), found.end());
  }
  if (human) {
    print_outcome(game, *run.outcome);
    return {};
  }
  return emit_outcome(modules, installdir, *run.outcome, run.duration_seconds, output);
}

}  // namespace qv_installer
