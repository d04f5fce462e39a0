#pragma once
// What the wizard learns of the machine at start-up: a Steam Deck by its firmware names, Steam's
// game-mode session by XDG_CURRENT_DESKTOP, and a gamepad by the south face button in an input
// device's key bitmap. The sysfs root and the environment are parameters for the tests.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv_installer::platform {

using Getenv = std::function<std::optional<std::string>(std::string_view)>;

struct Platform {
  bool deck = false;
  bool game_mode = false;
  bool gamepad = false;

  static Platform detect();
  static Platform detect(const std::filesystem::path& sys, const Getenv& getenv);
  bool operator==(const Platform&) const = default;
};

// The firmware identification entry "devices/virtual/dmi/id/<name>" trimmed; empty when unreadable.
std::string read_dmi(std::string_view name);
std::string read_dmi(const std::filesystem::path& sys, std::string_view name);

// Whether a "capabilities/key" text of an input device has BTN_SOUTH (key code 304).
bool has_south_button(std::string_view capabilities);

}  // namespace qv_installer::platform
