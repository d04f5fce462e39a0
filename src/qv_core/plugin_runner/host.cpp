/*
 * Decides which plugins run in an install phase, in what order and with which settings, and turns
 * their outcomes into errors or warnings. PluginHost::discover makes a host, or a null pointer
 * when there is nothing to run; the registry is loaded then or at the first use and cached.
 * run_phase orders the declared plugins, keeps those of the phase, layers their variables, checks
 * consent and runs them one by one. The cached registry and the blocked state are shared between
 * calls and guarded by mu_.
 */
#include "qv_core/plugin_runner/host.h"

#include <string.h>

#include <sstream>
#include <system_error>

#include "qv_base/log.h"
#include "qv_base/text.h"
#include "qv_core/plugin_runner/pipeline.h"
#include "qv_core/plugin_runner/runner.h"

namespace fs = std::filesystem;

namespace qv_core::plugin_runner::host {

using env::display_path;
using env::upper;
using pipeline::PluginNode;
using pipeline::PluginPipeline;
using runner::Interpreter;
using runner::level_word;
using runner::PluginRunner;
namespace {

auto logger() { return qv_base::log::get("qv_core::plugin_runner::host"); }

// Lets registry() return a reference without filling the cache while the plugin folder does not
// exist.
const PluginRegistry& none_yet() {
  static const PluginRegistry empty;
  return empty;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// auto_ leaves the switch and ends at Auto, as would a value outside the enum.
Interpreter interpreter_of(qv_config::plugin::Interpreter i) {
  using I = qv_config::plugin::Interpreter;
  switch (i) {
    case I::bash:
      return Interpreter::Bash;
    case I::python3:
      return Interpreter::Python3;
    case I::sh:
      return Interpreter::Sh;
    case I::direct:
      return Interpreter::Direct;
    case I::auto_:
      break;
  }
  return Interpreter::Auto;
}

// A phase given in the package's reference wins over the one in the plugin's own description.
std::string phase_of(const qv_config::game::PluginRef& ref, const DiscoveredPlugin& p) {
  if (ref.phase) return std::string(qv_config::game::spelling(*ref.phase));
  return std::string(qv_config::plugin::spelling(p.config.plugin.phase));
}

// Prefix of the settings keys that carry consent: the answer for plugin "dx" is under
// "__confirm__dx".
constexpr std::string_view kConfirm = "__confirm__";

// "SIGKILL"; the number for a signal without a name.
std::string signal_name(int sig) {
  // Gives the name without its prefix, "KILL" for 9, and null for a number it does not know.
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : std::to_string(sig);
}

// Why a plugin's run counts as failed; nothing when it did not fail. A plugin that stopped or
// ended its guard left the run it was given: whatever it did, its end is unknown, and that is a
// failure.
std::optional<std::string> run_failure(const runner::PluginRunOutcome& outcome, bool russian) {
  // The order of the tests matters. A lost guard comes first because the exit code then says
  // nothing certain, and a signal comes before the exit code, so a plugin ended by a signal fails
  // even if exit_code is 0.
  if (const auto& lost = outcome.guard_lost) {
    std::string how = lost->stopped ? (russian ? "был остановлен" : "was stopped")
                      : lost->signal > 0
                          ? (russian ? "завершён сигналом " : "was ended by ") + signal_name(lost->signal)
                          : (russian ? "завершился раньше него" : "ended before it");
    return russian ? "его процесс-страж " + how + "; чем закончился плагин, неизвестно"
                   : "its guard process " + how + "; how the plugin ended is unknown";
  }
  if (outcome.signal) return (russian ? "завершён сигналом " : "was ended by signal ") + signal_name(*outcome.signal);
  if (outcome.exit_code == 0) return std::nullopt;
  return (russian ? "завершился с кодом " : "exited with code ") + std::to_string(outcome.exit_code);
}

}  // namespace

fs::path plugins_dir(const fs::path& root) { return root / ".plugins"; }

// "install-mode" becomes "QV_CONFIG_INSTALL_MODE". "install_mode" gives the same name, so
// whichever of the two is set later stays.
std::string config_var(std::string_view key) {
  std::string name = upper(key);
  for (char& c : name)
    if (c == '-') c = '_';
  return "QV_CONFIG_" + name;
}

// Strings come back untouched and booleans as "1" or "0". Other values are printed as TOML, 42 as
// "42", and quotes at either end of that text are cut off.
std::string scalar(const toml::node& value) {
  if (auto s = value.as_string()) return s->get();
  if (auto b = value.as_boolean()) return b->get() ? "1" : "0";
  std::ostringstream out;
  value.visit([&](const auto& v) { out << v; });
  std::string text = out.str();
  size_t start = 0, end = text.size();
  while (start < end && text[start] == '"') ++start;
  while (end > start && text[end - 1] == '"') --end;
  return text.substr(start, end - start);
}

// Reads the folder again, passing over bad descriptions, and names the first declared plugin that
// still reads and is required. The message is that of the original failure, not of this plugin.
std::optional<PluginHost::Blocked> PluginHost::blocked_by(const fs::path& dir,
                                                          const std::vector<qv_config::game::PluginRef>& refs,
                                                          const CoreError& failure) {
  const auto readable = PluginRegistry::discover_readable(dir);
  for (const auto& ref : refs)
    if (const auto* p = readable.get(ref.id); p && p->config.plugin.required) return Blocked{ref.id, failure.display()};
  return std::nullopt;
}

// A null pointer means no host is needed: the folder holds no plugins, or there is neither a
// folder nor a reference. References without a folder still give a host, whose registry is looked
// up later.
std::expected<std::shared_ptr<PluginHost>, CoreError> PluginHost::discover(const fs::path& dir,
                                                                           std::vector<qv_config::game::PluginRef> refs,
                                                                           InstallContext context) {
  if (is_dir(dir)) {
    auto reg = PluginRegistry::discover(dir);
    if (!reg) {
      // Needs refs, so it must run before they are moved into the host.
      auto blocked = blocked_by(dir, refs, reg.error());
      if (!blocked) return std::unexpected(reg.error());
      auto host = std::make_shared<PluginHost>(dir, std::move(refs), std::move(context));
      // With an empty registry cached, registry() does not try the broken folder again, and
      // run_phase reports blocked_ instead.
      host->cached_registry_ = PluginRegistry{};
      host->blocked_ = std::move(blocked);
      logger()->error("[plugins] required plugin {} cannot run: {}", host->blocked_->plugin_id,
                      host->blocked_->message);
      return host;
    }
    if (reg->empty()) return std::shared_ptr<PluginHost>{};
    logger()->info("[plugins] {} discovered in {}", reg->size(), display_path(dir));
    auto host = std::make_shared<PluginHost>(dir, std::move(refs), std::move(context));
    host->cached_registry_ = std::move(*reg);
    return host;
  }
  if (refs.empty()) return std::shared_ptr<PluginHost>{};
  return std::make_shared<PluginHost>(dir, std::move(refs), std::move(context));
}

const PluginRegistry& PluginHost::registry() const {
  std::lock_guard lock(mu_);
  if (cached_registry_) return *cached_registry_;
  // Not cached, so a folder that appears after this call is still found by the next one.
  if (!is_dir(plugins_dir_)) return none_yet();
  auto reg = PluginRegistry::discover(plugins_dir_);
  if (!reg) {
    logger()->warn("[plugins] {} unreadable: {}", display_path(plugins_dir_), reg.error().display());
    // Set under the lock although the method is const; run_phase reads it right after calling
    // registry().
    blocked_ = blocked_by(plugins_dir_, refs_, reg.error());
    reg = PluginRegistry{};
  }
  for (const auto& ref : refs_)
    if (!reg->get(ref.id)) logger()->warn("[plugins] declared plugin {} is not in the package", ref.id);
  // Once filled, the cache is not replaced by this method, which keeps the returned reference
  // usable after the lock is released.
  cached_registry_ = std::move(*reg);
  return *cached_registry_;
}

std::expected<void, CoreError> PluginHost::run_phase(qv_config::plugin::PluginPhase phase,
                                                     const AskedSettings& settings, const ReportSink& sink,
                                                     std::vector<std::string>* warnings) const {
  const std::string phase_name(qv_config::plugin::spelling(phase));
  // Any language other than exactly "en" gets the Russian texts.
  const bool russian = context_.lang != "en";
  const auto warn = [&](std::string text) {
    if (warnings) warnings->push_back(std::move(text));
  };
  // Must come before the test of blocked_, since a first load may set it. It takes mu_ itself, so
  // the lock below is taken only after it returns.
  const PluginRegistry& reg = registry();
  {
    std::lock_guard lock(mu_);
    if (blocked_) {
      sink(blocked_->plugin_id, blocked_->message, "error");
      return std::unexpected(CoreError::plugin_failed(blocked_->plugin_id, blocked_->message));
    }
  }

  std::vector<PluginNode> nodes;
  bool any_required = false;
  // Only declared plugins take part: one that lies in the folder without a reference is not run,
  // and a reference without a plugin is passed over.
  for (const auto& ref : refs_) {
    const auto* p = reg.get(ref.id);
    if (!p) continue;
    any_required = any_required || p->config.plugin.required;
    nodes.push_back({ref.id, ref.after, ref.before, phase_of(ref, *p)});
  }
  // Plugins of all phases are sorted together, each node carrying its phase, and the filter by
  // phase comes afterwards. An ordering failure therefore concerns every phase, and any_required
  // counts plugins of other phases too.
  auto order = PluginPipeline::sort(nodes);
  if (!order) {
    logger()->error("[plugins] cannot order: {}", order.error().display());
    // Skipping every plugin is only acceptable when none of them is required.
    if (any_required) return std::unexpected(order.error());
    return {};
  }

  std::vector<std::string> kept;
  for (const auto& id : *order) {
    for (const auto& n : nodes)
      if (n.id == id) {
        if (n.phase == phase_name) kept.push_back(id);
        break;
      }
  }

  PluginRunner runner;
  for (const auto& id : kept) {
    const auto* p = reg.get(id);
    if (!p) continue;
    const auto& meta = p->config.plugin;

    // Later layers overwrite earlier ones: install facts, defaults from the plugin's schema, the
    // package's values, then the user's answers. With a default of "low", a package value of "mid"
    // and an answer of "high", the plugin sees "high".
    EnvMap vars = context_.to_env_map(phase_name);
    for (const auto& [key, value] : meta.config_schema)
      if (const auto* t = value.as_table())
        if (const auto* def = t->get("default")) vars[config_var(key.str())] = scalar(*def);
    for (const auto& ref : refs_)
      if (ref.id == id) {
        for (const auto& [key, value] : ref.config) vars[config_var(key.str())] = scalar(value);
        break;
      }
    // The consent answers share this map but are not settings, so they are kept out of the
    // environment.
    for (const auto& [key, value] : settings)
      if (!key.starts_with(kConfirm)) vars[config_var(key)] = value;

    // No entry means the question was never asked: the plugin is reported and left out. An answer
    // of "0" leaves it out with just a log line. In both cases the phase goes on with the next
    // plugin.
    if (meta.confirm_user) {
      auto it = settings.find(std::string(kConfirm) + id);
      if (it == settings.end()) {
        // Consent that was never asked for is not consent.
        const std::string msg = "declares confirm_user, but the package carries no question for it — not running it";
        logger()->warn("[plugins] {} {}", id, msg);
        sink(id, msg, "warn");
        continue;
      }
      if (it->second == "0") {
        logger()->info("[plugins] {} skipped — not confirmed", id);
        continue;
      }
      logger()->info("[plugins] {} confirmed", id);
    }

    logger()->info("[plugins] running {} ({})", id, phase_name);
    // Reported as they come, so that a talkative plugin is never held in memory.
    const auto report = [&](const runner::PluginProgress& line) {
      sink(id, line.message, std::string(level_word(line.level)));
    };
    // The password is passed as a separate argument and not through vars, which would expose it to
    // the plugin's environment.
    auto outcome = runner.execute(p->dir, meta.entrypoint, interpreter_of(meta.interpreter), vars, meta.require_sudo,
                                  context_.sudo_password, report);
    std::optional<std::string> failure;
    if (outcome) {
      // Lines the outcome still carries go through the same report, so they reach the sink in the
      // same form as the live ones.
      for (const auto& line : outcome->progress) report(line);
      if (!outcome->stderr_tail.empty())
        logger()->info("[plugins] {} stderr (last part): {}", id, qv_base::trim_end(outcome->stderr_tail));
      if (outcome->guard_lost)
        logger()->warn("[plugins] {}: its guard process was {}; {} process(es) of it still ran and were ended", id,
                       outcome->guard_lost->stopped ? "stopped" : "ended", outcome->left_running);
      else if (outcome->left_running > 0)
        logger()->warn("[plugins] {} has ended and left {} process(es) running; they were ended with it", id,
                       outcome->left_running);
      if (outcome->helper_running)
        logger()->warn("[plugins] {} has ended, and a process it started still runs with its output open", id);
      // Reported apart from success or failure: even a plugin that exits with 0 leaves a warning
      // here.
      if (outcome->survived > 0) {
        logger()->warn("[plugins] {} left {} process(es) running that could not be ended", id, outcome->survived);
        warn(russian ? "плагин " + id + " оставил запущенными процессы, которые не удалось завершить: " +
                           std::to_string(outcome->survived)
                     : "plugin " + id + " left " + std::to_string(outcome->survived) +
                           " process(es) running that could not be ended");
      }
      // The first progress line is taken as the reason; without any line the skip adds no warning.
      if (outcome->skipped && !outcome->progress.empty())
        warn((russian ? "плагин " + id + " пропущен: " : "plugin " + id + " skipped: ") +
             outcome->progress.front().message);
      failure = run_failure(*outcome, russian);
    } else {
      // A run that could not be carried out is treated below like a plugin that failed.
      failure = outcome.error().display();
    }
    // The sink hears of the failure in either case. A required plugin then ends the phase, so the
    // plugins after it do not run; any other becomes a warning and the loop goes on.
    if (failure) {
      sink(id, *failure, "error");
      if (meta.required) return std::unexpected(CoreError::plugin_failed(id, *failure));
      warn((russian ? "плагин " + id + " не выполнен (установка продолжена): "
                    : "plugin " + id + " failed (non-fatal): ") +
           *failure);
    }
  }
  return {};
}

}  // namespace qv_core::plugin_runner::host
