#include "qv_installer/install_driver.h"

namespace qv_installer {

// The engine's pipeline lands in a moment; until then an install reports that plainly.
std::expected<void, AppError> run_install(qv_source::ModularRun&, const std::vector<qv_source::DiscoveredModule>&,
                                          const std::filesystem::path&, const std::string&, const Cli&,
                                          const cli_output::OutputMode&, const InstallHooks&) {
  return std::unexpected(AppError::of("the install engine is not part of this build yet",
                                      qv_core::output::ErrorCode::InternalError));
}

std::vector<std::string> unchanged_modules(const qv_source::ModularRun&, const std::vector<qv_source::DiscoveredModule>&,
                                           const std::filesystem::path&) {
  return {};
}

}  // namespace qv_installer
