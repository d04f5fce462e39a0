#pragma once
// The five plugin phases: the plugin host's plugins of the phase, then the outcomes decided
// before the install (PipelinePlugin) that belong to it.
#include "qv_core/install/phase_context.h"

namespace qv_core::install {

// PreInstallPlugins -> "pre_install"; PostUnpackPlugins -> "post_unpack";
// PostPrefixSetupPlugins -> "post_prefix_setup", "post_reg_import";
// PostSteamIntegrationPlugins -> "post_steam_integration"; PostAllPlugins -> "post_all".
// Any other phase runs no host plugins.
CoreResult run_plugins(PhaseContext& ctx, InstallPhase phase);

}  // namespace qv_core::install
