#include "qv_installer/install_front.h"

#include "qv_installer/console.h"

namespace qv_installer {

std::expected<void, AppError> run(const Cli&, const std::optional<std::filesystem::path>& pack,
                                  const cli_output::OutputMode& output, const InstallHooks&) {
  if (!pack) {
    if (!output.writes_documents()) {
      out_line("No --pack specified. Pass --pack=<file.run> to install a package.");
      return {};
    }
    return std::unexpected(AppError::of("--pack is required", qv_core::output::ErrorCode::InternalError));
  }
  return std::unexpected(AppError::of("installing is not available in this build yet", qv_core::output::ErrorCode::InternalError));
}

}  // namespace qv_installer
