#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qv_base/log.h"
#include "qv_installer/gui/wizard_entry.h"
#include "qv_installer/main.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  qv_installer::window_runner() = qv_installer::gui::run_wizard;
  int code = qv_installer::main(args);
  // A chunk prefetch still downloading after a failed or stopped install must not meet the
  // process-wide objects being destroyed: write everything out and end without destructors.
  qv_base::log::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
