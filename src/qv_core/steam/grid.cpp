/*
 * Puts artwork into a profile's grid folder and takes it out again, under file names made of the
 * app id, a suffix for the kind of picture, and an extension. Artwork is collected from a media
 * folder by file name, may be completed from a second set with over, and is then copied by
 * install_for_profile. suffix_of is the one table from kind to suffix, shared by installing,
 * removing and recognizing names.
 */
#include "qv_core/steam/grid.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "qv_base/owned_fs.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/steam/fsutil.h"

namespace qv_core::steam::grid {
namespace fs = std::filesystem;
using qv_base::IoError;

namespace {
// Each kind here must have a suffix in suffix_of, because remove_for_profile dereferences that
// result unchecked.
constexpr std::array<std::string_view, 5> kKinds = {"capsule", "portrait", "hero", "logo", "icon"};
}

// The capsule's suffix is the empty string, which is a valid answer; only nullopt means an unknown
// kind.
std::optional<std::string> suffix_of(std::string_view kind) {
  if (kind == "capsule") return std::string();
  if (kind == "portrait") return std::string("p");
  if (kind == "hero") return std::string("_hero");
  if (kind == "logo") return std::string("_logo");
  if (kind == "icon") return std::string("_icon");
  return std::nullopt;
}

// Accepts digits, a known suffix, then a dot and anything: "123.png" and "123_hero.jpg" pass,
// "123", "hero.png" and "123_big.png" do not.
bool is_artwork_name(std::string_view name) {
  size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  if (digits == 0) return false;
  std::string_view rest = name.substr(digits);
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view suffix = rest.substr(0, dot);
  return std::any_of(kKinds.begin(), kKinds.end(), [&](std::string_view kind) { return suffix_of(kind) == suffix; });
}

// A folder that cannot be opened gives empty artwork, and a read error midway keeps what was found
// so far.
Artwork Artwork::from_media_dir(const fs::path& dir) {
  Artwork art;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return art;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Only the package's own files: a link (to a file of the user's, outside the game) is not artwork.
    std::error_code fec;
    if (!fs::is_regular_file(fs::symlink_status(it->path(), fec))) continue;
    const std::string stem = it->path().stem().string();  // ".hero" is its own stem
    if (!qv_base::is_valid_utf8(stem)) continue;
    const std::string kind = qv_base::to_lower(stem);
    // Two files of one kind, such as hero.png and hero.jpg, both become entries.
    if (std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end()) art.entries.push_back({kind, it->path()});
  }
  return art;
}

// This set wins, and `base` only fills in kinds it lacks. The check runs on the growing result, so
// of two entries of one kind in `base` only the first is taken.
Artwork Artwork::over(const Artwork& base) const {
  Artwork out = *this;
  for (const auto& e : base.entries) {
    const bool present =
        std::any_of(out.entries.begin(), out.entries.end(), [&](const ArtworkEntry& x) { return x.kind == e.kind; });
    if (!present) out.entries.push_back(e);
  }
  return out;
}

// Returns the installed icon's path, if there was one. The first failed copy ends the work with
// its error, and pictures copied before it stay.
qv_base::IoResult<std::optional<fs::path>> install_for_profile(const fs::path& profile, std::uint32_t appid,
                                                               const Artwork& art, const fs::path& inside) {
  // Leaves before make_folders, so without artwork no grid folder is created.
  if (art.empty()) return std::optional<fs::path>{};
  const fs::path grid = profile / "config" / "grid";
  QV_TRY(detail::make_folders(grid));
  std::optional<fs::path> icon;
  for (const auto& e : art.entries) {
    auto suffix = suffix_of(e.kind);
    if (!suffix) continue;
    // A name ending in a dot has an empty extension, so the target ends in the dot too.
    const std::string ext = detail::extension_or_png(e.path);
    // For app 123, the kind "hero" from Hero.JPG becomes 123_hero.jpg.
    const fs::path target = grid / (std::to_string(appid) + *suffix + "." + ext);
    QV_TRY(detail::copy_over(e.path, target, inside));
    if (e.kind == "icon") icon = target;
  }
  return icon;
}

// Returns how many pictures were removed; a grid folder that cannot be opened counts as 0. An
// error partway is returned, with the earlier files already gone.
qv_base::IoResult<std::size_t> remove_for_profile(const fs::path& profile, std::uint32_t appid) {
  const fs::path grid = profile / "config" / "grid";
  const std::string id = std::to_string(appid);
  std::error_code ec;
  fs::directory_iterator it(grid, ec);
  if (ec) return std::size_t{0};
  std::vector<fs::path> ours;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!name.starts_with(id)) continue;
    const std::string_view rest = std::string_view(name).substr(id.size());
    for (std::string_view kind : kKinds) {
      // The dot after the suffix keeps longer ids out: for app 123, "1234.png" leaves "4.png",
      // which fits no kind, while "123p.png" fits the portrait. The extension may be anything.
      if (rest.starts_with(*suffix_of(kind) + ".")) {
        ours.push_back(it->path());
        break;
      }
    }
  }
  std::size_t removed = 0;
  for (const auto& p : ours) {
    // A folder of that name is no picture of ours; a link goes as a link.
    if (fs::is_directory(fs::symlink_status(p, ec))) continue;
    QV_TRY(qv_base::owned::remove_file(p, detail::owner_of(p)));
    ++removed;
  }
  return removed;
}

}  // namespace qv_core::steam::grid
