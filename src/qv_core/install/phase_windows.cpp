#include "qv_core/install/phase_windows.h"

#include "qv_base/log.h"

namespace qv_core::install {

CoreResult run_windows_branch(PhaseContext& ctx) {
  if (!ctx.target.depots.empty()) {
    qv_base::log::get("qv_core::install")->info("[depot] redistributables not available yet; none installed");
  }
  return {};
}

}  // namespace qv_core::install
