#include "qv_core/install/phase_plugins.h"

#include "qv_base/log.h"

namespace qv_core::install {

CoreResult run_plugins(PhaseContext& ctx, InstallPhase phase) {
  if (ctx.plugin_host) {
    // Running the host's plugins lands with the plugin runner.
    qv_base::log::get("qv_core::install")->warn("[phase] plugin host not wired yet; {} plugins not run", phase_name(phase));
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
