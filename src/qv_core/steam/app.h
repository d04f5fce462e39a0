#pragma once
// Steam's library folders and the install state of a Steam app, read with a line-based reader.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_base/io_error.h"

namespace qv_core::steam::app {

struct NotFound {
  bool operator==(const NotFound&) const = default;
};
struct Downloading {
  std::uint64_t downloaded = 0;
  std::uint64_t to_download = 0;
  bool operator==(const Downloading&) const = default;
};
struct Installed {
  std::filesystem::path folder;
  bool operator==(const Installed&) const = default;
};
using AppState = std::variant<NotFound, Downloading, Installed>;

// The text between the first two double quotes.
std::optional<std::string> first_quoted(std::string_view text);
// The value of the first line that begins with the quoted key.
std::optional<std::string> value_of(std::string_view text, std::string_view key);
// The Steam root first, then every listed library that has a `steamapps` folder.
std::vector<std::filesystem::path> libraries(const std::filesystem::path& root);
AppState state(const std::filesystem::path& root, std::uint32_t appid);
// Asks the client to install an app ("steam://install/<id>"), falling back to xdg-open.
qv_base::IoResult<void> request_install(std::uint32_t appid);

}  // namespace qv_core::steam::app
