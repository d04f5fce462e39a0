#pragma once
// Library artwork of a shortcut: collected from the package's media folder and copied into a
// profile's grid folder under names made of the shortcut id.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/io_error.h"

namespace qv_core::steam::grid {

struct ArtworkEntry {
  std::string kind;  // capsule, portrait, hero, logo, icon
  std::filesystem::path path;
  bool operator==(const ArtworkEntry&) const = default;
};

struct Artwork {
  std::vector<ArtworkEntry> entries;

  // Regular files (links left out) whose lower-cased stem is one of the five kinds, in listing order.
  static Artwork from_media_dir(const std::filesystem::path& dir);
  // This set's entries first; `base` fills each kind this set lacks with its first entry of it.
  Artwork over(const Artwork& base) const;
  bool empty() const { return entries.empty(); }
  size_t size() const { return entries.size(); }
};

// The file-name suffix of a kind ("" for capsule), none for an unknown kind.
std::optional<std::string> suffix_of(std::string_view kind);

// A name install_for_profile writes: `<digits><suffix>.<ext>`.
bool is_artwork_name(std::string_view name);

// Copies the set into `<profile>/config/grid/<appid><suffix>.<ext>`; returns the icon copy's path.
// Each source must be a regular file inside `inside` (the game folder); each copy is written beside
// its name and renamed, so a link there is replaced (never written through) and a stop leaves no
// part of a picture.
qv_base::IoResult<std::optional<std::filesystem::path>> install_for_profile(const std::filesystem::path& profile,
                                                                            std::uint32_t appid, const Artwork& art,
                                                                            const std::filesystem::path& inside = {});

// Removes the pictures of one shortcut id (the names install_for_profile gives); returns how many.
qv_base::IoResult<std::size_t> remove_for_profile(const std::filesystem::path& profile, std::uint32_t appid);

}  // namespace qv_core::steam::grid
