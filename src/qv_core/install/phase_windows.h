#pragma once
// The Windows branch of the SteamIntegration phase: redistributables and desktop shortcuts,
// run only when Steam does not register the game.
#include <filesystem>
#include <string>
#include <vector>

#include "qv_core/host.h"
#include "qv_core/install/phase_context.h"

namespace qv_core::install {

// Whether an install on this host runs the Windows branch: redistributables and desktop links.
// The wizard asks the same, so that it promises no link the install will not write.
constexpr bool writes_desktop_links(host::Host host) { return host.kind() == host::Host::Windows; }

// Never fails the install: every problem is a warning.
CoreResult run_windows_branch(PhaseContext& ctx);

// The requested redistributables found below `_CommonRedist` of the install folder.
void windows_dependencies(qv_base::CommandRunner& runner, const InstallTarget& target,
                          std::vector<std::string>& warnings, const ProgressSender& progress);

// One desktop link per shortcut of the game, on the user's desktop.
void desktop_shortcuts(const GameInfo& game, const std::filesystem::path& install_dir,
                       std::vector<std::string>& warnings);

}  // namespace qv_core::install
