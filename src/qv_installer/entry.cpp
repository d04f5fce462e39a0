#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qv_base/log.h"
#include "qv_installer/main.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = qv_installer::main(args);
  // A chunk prefetch still downloading after a failed or stopped install must not meet the
  // process-wide objects being destroyed: write everything out and end without destructors.
  qv_base::log::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
