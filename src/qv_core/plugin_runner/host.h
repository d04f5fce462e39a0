#pragma once
// The package's plugins for one install: which exist, in which order they run, and the run of
// one plugin phase with consent, variables and reports.
#include <toml++/toml.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv_config/game.h"
#include "qv_config/plugin.h"
#include "qv_core/error.h"
#include "qv_core/plugin_runner/discovery.h"
#include "qv_core/plugin_runner/env.h"

namespace qv_core::plugin_runner::host {

using discovery::DiscoveredPlugin;
using discovery::PluginRegistry;
using env::EnvMap;
using env::InstallContext;

// <root>/.plugins
std::filesystem::path plugins_dir(const std::filesystem::path& root);
// "QV_CONFIG_" + the key upper-cased, '-' turned into '_'.
std::string config_var(std::string_view key);
// A configuration value's text: strings bare, booleans "1"/"0", the rest in TOML notation.
std::string scalar(const toml::node& value);

// (plugin id, message, status "info" | "warn" | "error" | "ok")
using ReportSink = std::function<void(const std::string&, const std::string&, const std::string&)>;
using AskedSettings = std::unordered_map<std::string, std::string>;

class PluginHost {
 public:
  // A host, or nullptr when the install has no plugins. A discovery failure is returned as it
  // is, unless a readable, declared plugin is required: then the host is made and every phase
  // fails, so the install cannot report success without it.
  static std::expected<std::shared_ptr<PluginHost>, CoreError> discover(const std::filesystem::path& dir,
                                                                        std::vector<qv_config::game::PluginRef> refs,
                                                                        InstallContext context);

  // The registry to use now; discovered late (once) when the folder appears after the host was made.
  const PluginRegistry& registry() const;

  // Runs the plugins of one phase in dependency order. An optional plugin that failed or was
  // skipped for want of sudo adds a line to `warnings` (when given), in the context's language.
  std::expected<void, CoreError> run_phase(qv_config::plugin::PluginPhase phase, const AskedSettings& settings,
                                           const ReportSink& sink, std::vector<std::string>* warnings = nullptr) const;
  std::expected<void, CoreError> run_phase(qv_config::plugin::PluginPhase phase,
                                           const std::map<std::string, std::string>& settings, const ReportSink& sink,
                                           std::vector<std::string>* warnings = nullptr) const {
    return run_phase(phase, AskedSettings(settings.begin(), settings.end()), sink, warnings);
  }

  const std::filesystem::path& dir() const { return plugins_dir_; }
  const std::vector<qv_config::game::PluginRef>& refs() const { return refs_; }
  const InstallContext& context() const { return context_; }

  PluginHost(std::filesystem::path dir, std::vector<qv_config::game::PluginRef> refs, InstallContext context)
      : plugins_dir_(std::move(dir)), refs_(std::move(refs)), context_(std::move(context)) {}

 private:
  // When a failed discovery hides a declared required plugin: that plugin's failure.
  struct Blocked {
    std::string plugin_id;
    std::string message;
  };
  static std::optional<Blocked> blocked_by(const std::filesystem::path& dir,
                                           const std::vector<qv_config::game::PluginRef>& refs,
                                           const CoreError& failure);

  std::filesystem::path plugins_dir_;
  std::vector<qv_config::game::PluginRef> refs_;
  InstallContext context_;
  mutable std::mutex mu_;
  mutable std::optional<PluginRegistry> cached_registry_;
  mutable std::optional<Blocked> blocked_;
};

}  // namespace qv_core::plugin_runner::host
