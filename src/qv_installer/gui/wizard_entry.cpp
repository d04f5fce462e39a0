#include "qv_installer/gui/wizard_entry.h"

#include <cstdio>

#include "qv_installer/gui/window_view.h"

namespace qv_installer::gui {

int run_wizard(const Cli& cli, const std::optional<std::filesystem::path>&) {
  static int argc = 1;
  static char name[] = "qv-installer";
  static char* argv[] = {name, nullptr};
  auto app = make_application(argc, argv);
  if (!app) {
    std::fprintf(stderr, "Error: %s\n", app.error().c_str());
    return 1;
  }
  auto window = MainWindow::create();
  window->set_mode(cli.gui == GuiMode::Mouse);
  auto view = WindowView::open(window);
  if (!view) {
    std::fprintf(stderr, "Error: %s\n", view.error().c_str());
    return 1;
  }
  return (*view)->run();
}

}  // namespace qv_installer::gui
