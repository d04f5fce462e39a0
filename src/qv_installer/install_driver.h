#pragma once
// The one place an install is prepared and run: lock, update detection, Steam and disk checks,
// recipe, shortcuts, plugins, the engine with its progress thread, and the result.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "qv_installer/app_error.h"
#include "qv_installer/cli.h"
#include "qv_installer/cli_output.h"
#include "qv_installer/install_front.h"
#include "qv_installer/package_helpers.h"
#include "qv_library/sidecar.h"
#include "qv_source/modular_run.h"

namespace qv_installer {

std::expected<void, AppError> run_install(qv_source::ModularRun& package,
                                          const std::vector<qv_source::DiscoveredModule>& modules,
                                          const std::filesystem::path& installdir, const std::string& launch_options,
                                          const Cli& cli, const cli_output::OutputMode& output,
                                          const InstallHooks& hooks);

using Sidecar = qv_library::LibraryResult<qv_library::sidecar::SidecarManifest>;

// Modules whose recorded chunks (or, without a record, files) show they are unchanged.
std::vector<std::string> unchanged_modules(const qv_source::ModularRun& package,
                                           const std::vector<qv_source::DiscoveredModule>& modules,
                                           const std::filesystem::path& installdir, const Sidecar& sidecar,
                                           const ChunkGroups& groups);

}  // namespace qv_installer
