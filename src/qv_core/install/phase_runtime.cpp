#include "qv_core/install/phase_runtime.h"

#include "qv_base/log.h"

namespace qv_core::install {

CoreResult run_runtime_check(PhaseContext& ctx) {
  if (!ctx.target.steam_root) return {};
  // The check of installed, carried and Steam-provided tools lands with the runtime work.
  qv_base::log::get("qv_core::install")->info("[runtime] runtime check not available yet; going on");
  return {};
}

CoreResult run_proton_acquire(PhaseContext& ctx) {
  if (ctx.target.over_steam_app) {
    qv_base::log::get("qv_core::install")
        ->info("[phase] proton_acquire, prefix_setup — skipped: Steam game {} has its own runtime and prefix (ADR 0031)",
               *ctx.target.over_steam_app);
  }
  return {};
}

}  // namespace qv_core::install
