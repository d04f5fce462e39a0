#pragma once
// The window road of the program: opens the wizard window for the parsed command line.

#include <filesystem>
#include <optional>

#include "qv_installer/cli.h"

namespace qv_installer::gui {

int run_wizard(const Cli& cli, const std::optional<std::filesystem::path>& pack);

}  // namespace qv_installer::gui
