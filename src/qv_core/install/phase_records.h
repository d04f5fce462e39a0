#pragma once
// The SidecarWrite phase: the sidecar manifest in the game folder and the library database.
#include "qv_core/install/phase_context.h"

namespace qv_core::install {

// After its stage event. A sidecar that cannot be written ends the install
// (CoreError::Other "sidecar write failed: {error}"); library failures are warnings.
CoreResult run_sidecar_write(PhaseContext& ctx);

}  // namespace qv_core::install
