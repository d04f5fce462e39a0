#pragma once
#include <optional>
#include <string>
#include <vector>

namespace qv_installer {

// The whole program: returns the process exit status.
int main(const std::vector<std::string>& args);

// The --output-toml value seen in the raw arguments, before parsing ("-" for standard output).
std::optional<std::string> scan_output_toml(const std::vector<std::string>& args);

}  // namespace qv_installer
