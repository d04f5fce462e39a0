#pragma once
// Console output shared by the driver and the progress thread: one line per call, never interleaved.
#include <mutex>
#include <string_view>

namespace qv_installer {

std::mutex& console_mutex();
// One line each: control characters in it are shown as escapes (see qv_base::visible_controls).
void out_line(std::string_view line);  // standard output, with a line feed
void err_line(std::string_view line);  // standard error, with a line feed
void out_text(std::string_view text);  // standard output, as given

}  // namespace qv_installer
