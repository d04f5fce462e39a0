#include <cstdio>
#include <string_view>

// Placeholder entry until the command line lands.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::puts("qv-installer: game installer\n\nUsage: qv-installer [OPTIONS]");
      return 0;
    }
  }
  std::fputs("qv-installer: no front end is part of this build yet\n", stderr);
  return 1;
}
