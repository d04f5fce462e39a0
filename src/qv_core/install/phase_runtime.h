#pragma once
// The runtime check before the unpack and the ProtonAcquire phase.
#include "qv_core/install/phase_context.h"

namespace qv_core::install {

// Before the unpack: where the wanted compatibility tool stands, questions, and the unattended
// acquisition through Steam. No Steam root or a native runtime: nothing to check.
CoreResult run_runtime_check(PhaseContext& ctx);

// The ProtonAcquire phase after its stage event (the check itself ran before the unpack).
CoreResult run_proton_acquire(PhaseContext& ctx);

}  // namespace qv_core::install
