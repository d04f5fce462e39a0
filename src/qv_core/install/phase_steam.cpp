#include "qv_core/install/phase_steam.h"

#include "qv_base/log.h"

namespace qv_core::install {

CoreResult run_steam_integration(PhaseContext& /*ctx*/) {
  // Shortcut registration lands with the Steam work; until then nothing is registered.
  qv_base::log::get("qv_core::install")->info("[steam] integration not available yet; no shortcut added");
  return {};
}

void run_start_steam(PhaseContext& ctx, bool start_steam) {
  if (!start_steam || ctx.appids.empty()) return;
  qv_base::log::get("qv_core::install")->info("[steam] client start not available yet");
}

}  // namespace qv_core::install
