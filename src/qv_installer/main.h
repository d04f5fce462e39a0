#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv_installer {

struct Cli;

// The window front end; the program sets it when it is linked with the windows (the library and
// its tests stay free of them).
using WindowRunner = std::function<int(const Cli&, const std::optional<std::filesystem::path>&)>;
WindowRunner& window_runner();

// The file the program's log lines go to; empty when they go to standard error instead.
std::filesystem::path log_file();

// The whole program: returns the process exit status.
int main(const std::vector<std::string>& args);

// The --output-toml value seen in the raw arguments, before parsing ("-" for standard output).
std::optional<std::string> scan_output_toml(const std::vector<std::string>& args);

}  // namespace qv_installer
