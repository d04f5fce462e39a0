#pragma once
// Tells the desktop who the wizard window is (name, icon) and what a package head is.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv_base/process.h"

namespace qv_installer::gui {

inline constexpr std::string_view kAppId = "com.quorvex.installer";
inline constexpr std::string_view kMimeType = "application/x-quorvex-run";

// The program's 256 x 256 RGBA icon, also the window's own.
std::span<const uint8_t> app_icon_png();

struct DesktopPlaces {
  std::optional<std::filesystem::path> base;   // where the entry, icons and MIME package go
  std::optional<std::filesystem::path> cache;  // where the KDE icon cache lives
  qv_base::CommandRunner* runner = nullptr;
};

// Linux desktops read these layouts from $XDG_DATA_HOME (default ~/.local/share).
DesktopPlaces desktop_places();

std::string desktop_entry_text();
std::string mime_package_text();

// Each rewrites a file only when it differs, so a second start writes nothing and runs nothing.
void desk_entry(const DesktopPlaces& places);
void mime_entry(const DesktopPlaces& places);
void refresh_icon_caches(const DesktopPlaces& places);
inline void desk_entry() { desk_entry(desktop_places()); }
inline void mime_entry() { mime_entry(desktop_places()); }

}  // namespace qv_installer::gui
