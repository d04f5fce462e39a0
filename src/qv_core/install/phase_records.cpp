#include "qv_core/install/phase_records.h"

#include "qv_base/log.h"
#include "qv_core/install/progress.h"

namespace qv_core::install {

CoreResult run_sidecar_write(PhaseContext& ctx) {
  flush_to_disk(ctx.russian(), ctx.progress);
  // Writing the sidecar manifest and the library rows lands with the library work.
  qv_base::log::get("qv_core::install")->info("[sidecar] not written yet in this build");
  return {};
}

}  // namespace qv_core::install
