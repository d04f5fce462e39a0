#include "qv_installer/gui/wizard_entry.h"

#include "qv_installer/gui/controller.h"

namespace qv_installer::gui {

int run_wizard(const Cli& cli, const std::optional<std::filesystem::path>& pack) { return run_wizard_road(cli, pack); }

}  // namespace qv_installer::gui
