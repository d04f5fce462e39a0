#include "qv_core/install/phase_plugins.h"

#include <vector>

#include "qv_base/log.h"
#include "qv_core/plugin_runner/host.h"

namespace qv_core::install {
namespace {

using qv_config::plugin::PluginPhase;

std::vector<PluginPhase> plugin_phases(InstallPhase phase) {
  switch (phase) {
    case InstallPhase::PreInstallPlugins:
      return {PluginPhase::pre_install};
    case InstallPhase::PostUnpackPlugins:
      return {PluginPhase::post_unpack};
    case InstallPhase::PostPrefixSetupPlugins:
      return {PluginPhase::post_prefix_setup, PluginPhase::post_reg_import};
    case InstallPhase::PostSteamIntegrationPlugins:
      return {PluginPhase::post_steam_integration};
    case InstallPhase::PostAllPlugins:
      return {PluginPhase::post_all};
    default:
      return {};
  }
}

}  // namespace

CoreResult run_plugins(PhaseContext& ctx, InstallPhase phase) {
  if (ctx.plugin_host) {
    const auto sink = [&ctx](const std::string& id, const std::string& message, const std::string& status) {
      ctx.send(InstallProgress::Plugin{id, message, status});
    };
    for (PluginPhase p : plugin_phases(phase)) {
      std::vector<std::string> warnings;
      auto r = ctx.plugin_host->run_phase(p, ctx.settings, sink, &warnings);
      for (auto& w : warnings) ctx.warn(std::move(w));
      if (!r) {
        qv_base::log::get("qv_core::install")->error("[phase] {}: {}", phase_name(phase), r.error().display());
        ctx.send(InstallProgress::Error{r.error().display(), "PLUGIN_FAILED"});
        return std::unexpected(r.error());
      }
    }
  }
  for (const PipelinePlugin& p : ctx.plugins) {
    if (p.phase != phase) continue;
    if (!p.error) {
      ctx.send(InstallProgress::Plugin{p.id, "completed successfully", "ok"});
      continue;
    }
    ctx.send(InstallProgress::Plugin{p.id, *p.error, "error"});
    if (p.required) {
      ctx.send(InstallProgress::Error{"required plugin " + p.id + " failed: " + *p.error, "PLUGIN_FAILED"});
      return std::unexpected(CoreError::plugin_failed(p.id, *p.error));
    }
    ctx.warn("plugin " + p.id + " failed (non-fatal): " + *p.error);
  }
  return {};
}

}  // namespace qv_core::install
