#include <string>
#include <vector>

#include "qv_installer/main.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return qv_installer::main(args);
}
