/*
 * Sets the rules under which the Steam modules write files, and leaves the writing to
 * qv_base::owned. Each write first asks owner_of which folder owns the target, then passes that
 * folder on with a choice of how to treat a link at the target. The one helper that touches no
 * files picks a picture's extension.
 */
#include "qv_core/steam/fsutil.h"

#include <system_error>

#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"

namespace qv_core::steam::detail {
namespace fs = std::filesystem;
namespace owned = qv_base::owned;

fs::path owner_of(const fs::path& target) {
  std::error_code ec;
  const fs::path given = qv_base::absolute_normal(target).parent_path();
  fs::path folder = fs::weakly_canonical(given, ec);
  if (auto home = qv_base::home_dir(qv_base::UserEnv::from_process())) {
    const fs::path h = fs::weakly_canonical(*home, ec);
    // A home of "/" is not accepted, since every path would lie inside it.
    if (!ec && !h.empty() && h != h.root_path() && qv_base::is_confined(h, folder)) return h;
  }
  // Outside the home, the Steam folder the file lies in (the one holding userdata/) owns it,
  // wherever that folder itself is: a link inside it (a grid folder pointing elsewhere) is not
  // followed out of it.
  for (fs::path up = given; !up.empty() && up != up.root_path(); up = up.parent_path()) {
    std::error_code dec;
    if (fs::is_directory(up / "userdata", dec)) return fs::weakly_canonical(up, dec);
  }
  return folder;
}

qv_base::IoResult<void> replace_file(const fs::path& target, std::string_view bytes, mode_t new_mode,
                                     bool link_replaced) {
  owned::WriteOptions opts;
  opts.mode = new_mode;
  opts.owner = owner_of(target);
  opts.at_link = link_replaced ? owned::AtLink::replace : owned::AtLink::follow_inside;
  return owned::write_file(target, bytes, opts);
}

qv_base::IoResult<void> copy_over(const fs::path& from, const fs::path& to, const fs::path& inside) {
  owned::WriteOptions opts;
  opts.owner = owner_of(to);
  opts.at_link = owned::AtLink::replace;
  owned::CopyFrom src;
  src.inside = inside;
  return owned::copy_file(from, to, opts, src);
}

qv_base::IoResult<void> make_folders(const fs::path& folder) {
  // owner_of starts from the parent of its argument, so the made-up name "x" makes it start at
  // `folder` itself. Nothing called "x" is created.
  return owned::make_folders(folder, owner_of(folder / "x"));
}

// "Cover.PNG" gives "png", ".hero" gives "png" as its only dot comes first, and "cover." gives an
// empty string.
std::string extension_or_png(const fs::path& p) {
  const std::string name = p.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "png";
  const std::string ext = name.substr(dot + 1);
  if (!qv_base::is_valid_utf8(ext)) return "png";
  return qv_base::to_lower(ext);
}

}  // namespace qv_core::steam::detail
