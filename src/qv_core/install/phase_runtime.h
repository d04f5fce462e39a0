#pragma once
// The runtime check before the unpack and the ProtonAcquire phase.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "qv_core/install/phase_context.h"

namespace qv_core::install {

// Before the unpack: where the wanted compatibility tool stands, questions, and the unattended
// acquisition through Steam. No Steam root or a native runtime: nothing to check.
CoreResult run_runtime_check(PhaseContext& ctx);

// The ProtonAcquire phase after its stage event (the check itself ran before the unpack).
CoreResult run_proton_acquire(PhaseContext& ctx);

// Asks the running client to install an app; the failure's text.
using InstallAppFn = std::function<std::expected<void, std::string>(std::uint32_t)>;
InstallAppFn client_install_app();

// Has Steam install the tool and waits for it (2 s polls of the disk, the download state every
// 30 s, 900 s at most), through the injectable clock.
CoreResult fetch_from_steam(const CancelFlag& cancel, std::string_view wanted, const std::filesystem::path& steam_root,
                            bool russian, const ProgressSender& progress, qv_base::Clock& clock,
                            const InstallAppFn& install_app = client_install_app());

}  // namespace qv_core::install
