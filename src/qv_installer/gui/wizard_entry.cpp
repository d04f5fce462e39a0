/*
 * Sends a parsed command line down one of two roads: GuiMode::Keys runs the key probe under its
 * own application object, with failures printed and returned as 1, and anything else goes to
 * run_wizard_road.
 */
#include "qv_installer/gui/wizard_entry.h"

#include <cstdio>

#include "qv_installer/gui/controller.h"
#include "qv_installer/gui/key_probe_window.h"
#include "qv_installer/gui/window_view.h"

namespace qv_installer::gui {
namespace {

int run_probe_road() {
  auto app = program_application();
  if (!app) return 1;
  if (auto r = run_probe(); !r) {
    std::fprintf(stderr, "Error: %s\n", r.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int run_wizard(const Cli& cli, const std::optional<std::filesystem::path>& pack) {
  if (cli.gui == GuiMode::Keys) return run_probe_road();
  return run_wizard_road(cli, pack);
}

}  // namespace qv_installer::gui
