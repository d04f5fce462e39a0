#include "qv_core/prefix.h"

#include <system_error>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/try.h"

namespace fs = std::filesystem;

namespace qv_core::prefix {
namespace {

auto logger() { return qv_base::log::get("qv_core::prefix"); }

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

namespace {

struct TreeCopy {
  fs::path from_root;
  fs::path to_root;
  const CopyTreeOptions& opts;
};

std::string shown(const fs::path& p) { return qv_base::utf8_lossy(p.string()); }

void leave_out(const TreeCopy& c, const fs::path& entry, std::string_view why) {
  std::string text = shown(entry) + ": " + std::string(why);
  logger()->warn("{}, left out", text);
  if (c.opts.left_out) c.opts.left_out->push_back(std::move(text));
}

// A link means the same in the copy only when it names a place inside the copied tree both as
// written (relative, never climbing above the tree) and as the system resolves it in the source
// (no link on its way leads out and back).
bool stays_inside(const fs::path& root, const fs::path& link, const fs::path& target) {
  if (target.empty() || target.is_absolute()) return false;
  const fs::path rel = (link.parent_path().lexically_relative(root) / target).lexically_normal();
  if (rel.empty() || *rel.begin() == "..") return false;
  return qv_base::is_confined(root, link.parent_path() / target);
}

std::expected<void, CoreError> copy_level(const TreeCopy& c, const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::directory_iterator it(from, ec), end;
  if (ec) return std::unexpected(CoreError::io(qv_base::IoError::from_errno(ec.value(), shown(from))));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(CoreError::io(qv_base::IoError::from_errno(ec.value(), shown(from))));
    if (c.opts.stop && c.opts.stop()) return std::unexpected(CoreError::cancelled());
    const fs::path& source = it->path();
    const fs::path dest = to / source.filename();
    const auto own = it->symlink_status(ec);
    if (ec) return std::unexpected(CoreError::io(qv_base::IoError::from_errno(ec.value(), shown(source))));
    std::error_code dec;
    if (fs::is_symlink(own)) {
      const fs::path target = fs::read_symlink(source, ec);
      if (ec) return std::unexpected(CoreError::io(qv_base::IoError::from_errno(ec.value(), shown(source))));
      if (!stays_inside(c.from_root, source, target)) {
        leave_out(c, source, "a link that leads out of " + shown(c.from_root));
        continue;
      }
      if (fs::exists(fs::symlink_status(dest, dec))) {
        if (!c.opts.overwrite) continue;
        QV_TRY(qv_base::owned::remove_file(dest, c.to_root));
      }
      fs::create_symlink(target, dest, ec);
      if (ec) return std::unexpected(CoreError::io(qv_base::IoError::from_errno(ec.value(), shown(dest))));
      continue;
    }
    if (fs::is_directory(own)) {
      QV_TRY(qv_base::owned::make_folders(dest, c.to_root));
      QV_TRY(copy_level(c, source, dest));
      continue;
    }
    if (!fs::is_regular_file(own)) {
      leave_out(c, source, "neither file, folder nor link");
      continue;
    }
    if (!c.opts.overwrite && fs::exists(dest, dec)) continue;
    // Opened without following links and inside the tree; a link at the destination is replaced,
    // not written through. The special bits are not carried over.
    const auto mode = static_cast<mode_t>(own.permissions() & fs::perms::all);
    QV_TRY(qv_base::owned::copy_file(source, dest, {.owner = c.to_root, .mode = mode, .sync = c.opts.sync},
                                     {.inside = c.from_root}));
  }
  return {};
}

}  // namespace

std::expected<void, CoreError> copy_tree(const fs::path& from, const fs::path& to, const CopyTreeOptions& opts) {
  QV_TRY(qv_base::owned::make_folders(to));
  // The tree itself is never taken through a link: what is inside it is judged from where it is.
  std::error_code ec;
  const auto top = fs::symlink_status(from, ec);
  if (ec || !fs::exists(top))
    return std::unexpected(CoreError::io(qv_base::IoError::from_errno(ec ? ec.value() : ENOENT, shown(from))));
  if (!fs::is_directory(top))
    return std::unexpected(CoreError::io(
        {qv_base::IoKind::not_directory, shown(from) + ": not a folder (a link or a file)", std::nullopt}));
  const TreeCopy c{qv_base::absolute_normal(from), qv_base::absolute_normal(to), opts};
  return copy_level(c, c.from_root, c.to_root);
}

std::expected<void, CoreError> copy_dir_recursive(const fs::path& from, const fs::path& to, bool overwrite) {
  return copy_tree(from, to, {.overwrite = overwrite});
}

std::expected<void, CoreError> copy_dir_all(const fs::path& from, const fs::path& to) {
  return copy_dir_recursive(from, to, true);
}

}  // namespace qv_core::prefix
