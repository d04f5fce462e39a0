#pragma once
// The small UTF-8 line files the package carries for the wizard, and the folders they are read from.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv_installer::lines {

// The whole file as bytes; the error text when it cannot be opened or read (a folder opens, and
// then every read fails).
std::expected<std::string, std::string> read_bytes(const std::filesystem::path& path);
// The whole file as text; the error text when it cannot be read or is not valid UTF-8.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path);

// Lines split at LF (a CR before it dropped), trimmed; empty lines and "#" lines left out.
std::vector<std::string_view> value_lines(std::string_view text);

}  // namespace qv_installer::lines
