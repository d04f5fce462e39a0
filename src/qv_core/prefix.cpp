#include "qv_core/prefix.h"

#include <system_error>

#include "qv_base/owned_fs.h"
#include "qv_base/try.h"

namespace fs = std::filesystem;

namespace qv_core::prefix {
namespace {

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::string_view PrefixSource::display() const {
  switch (kind) {
    case Kind::BundledTarball:
      return "BundledTarball";
    case Kind::Wineboot:
      return "Wineboot";
    case Kind::None:
      return "None";
  }
  return "None";
}

PrefixSource detect_prefix_source(const fs::path& dir, const std::vector<std::string>& module_dirs,
                                  const std::vector<fs::path>& reg_files) {
  std::vector<fs::path> candidates{dir / ".prefix" / "prefix.tar.gz", dir / "prefix.tar.gz"};
  for (const auto& m : module_dirs) {
    candidates.push_back(dir / m / ".prefix" / "prefix.tar.gz");
    candidates.push_back(dir / m / "prefix.tar.gz");
  }
  for (const auto& c : candidates)
    if (regular_file(c)) return PrefixSource::bundled(c);
  if (reg_files.empty()) return PrefixSource::none();
  return PrefixSource::wineboot(reg_files);
}

std::expected<void, CoreError> copy_dir_recursive(const fs::path& from, const fs::path& to, bool overwrite) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(CoreError::io(ec));
  fs::directory_iterator it(from, ec), end;
  if (ec) return std::unexpected(CoreError::io(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(CoreError::io(ec));
    const fs::path dest = to / it->path().filename();
    const auto own = it->symlink_status(ec);
    if (ec) return std::unexpected(CoreError::io(ec));
    std::error_code dec;
    const bool is_dir = fs::is_directory(it->path(), dec);
    if (fs::is_symlink(own) && is_dir) {
      const auto target = fs::read_symlink(it->path(), ec);
      if (ec) return std::unexpected(CoreError::io(ec));
      if (fs::exists(fs::symlink_status(dest, dec))) {
        if (!overwrite) continue;
        QV_TRY(qv_base::owned::remove_file(dest, to));
      }
      fs::create_directory_symlink(target, dest, ec);
      if (ec) return std::unexpected(CoreError::io(ec));
      continue;
    }
    if (is_dir) {
      QV_TRY(copy_dir_recursive(it->path(), dest, overwrite));
      continue;
    }
    if (!overwrite && fs::exists(dest, dec)) continue;
    // A link at the destination is replaced, not written through.
    QV_TRY(qv_base::owned::copy_file(it->path(), dest, {.owner = to}, {.inside = from}));
  }
  return {};
}

std::expected<void, CoreError> copy_dir_all(const fs::path& from, const fs::path& to) {
  return copy_dir_recursive(from, to, true);
}

}  // namespace qv_core::prefix
