#pragma once
// The Windows branch of the SteamIntegration phase: redistributables and desktop shortcuts,
// run only when Steam does not register the game.
#include "qv_core/install/phase_context.h"

namespace qv_core::install {

// Never fails the install: every problem is a warning.
CoreResult run_windows_branch(PhaseContext& ctx);

}  // namespace qv_core::install
