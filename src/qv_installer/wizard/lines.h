#pragma once
// The values of the small UTF-8 line files the package carries for the wizard, one a line.
#include <string_view>
#include <vector>

namespace qv_installer::lines {

// Lines split at LF (a CR before it dropped), trimmed; empty lines and "#" lines left out.
std::vector<std::string_view> value_lines(std::string_view text);

}  // namespace qv_installer::lines
