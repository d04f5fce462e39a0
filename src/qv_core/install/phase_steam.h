#pragma once
// The Steam work of an install: registering the shortcuts, and starting the client at the end.
#include "qv_core/install/phase_context.h"

namespace qv_core::install {

// The SteamIntegration phase after its stage event. The engine calls it only when the target
// has a Steam root and asks for Steam integration (otherwise it runs the Windows branch).
// Fills ctx.sidecar_shortcuts and ctx.appids; every failure is a warning.
CoreResult run_steam_integration(PhaseContext& ctx);

// Step after the last plugin phase: when `start_steam` is set and the Steam phase produced at
// least one app id, start the client; a failure is a warning (no event).
void run_start_steam(PhaseContext& ctx, bool start_steam);

}  // namespace qv_core::install
