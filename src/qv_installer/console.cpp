#include "qv_installer/console.h"

#include <cstdio>
#include <string>

#include "qv_base/text.h"

namespace qv_installer {

std::mutex& console_mutex() {
  static std::mutex m;
  return m;
}

namespace {
void write(std::FILE* f, std::string_view text) {
  std::lock_guard lock(console_mutex());
  // A failed console write must not end the install.
  (void)std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}
}  // namespace

// A line carries texts from the package: its control characters are shown, never acted on.
void out_line(std::string_view line) { write(stdout, qv_base::visible_controls(line) + "\n"); }
void err_line(std::string_view line) { write(stderr, qv_base::visible_controls(line) + "\n"); }
void out_text(std::string_view text) { write(stdout, text); }

}  // namespace qv_installer
