#include "qv_core/install/phase_prefix.h"

#include <algorithm>
#include <system_error>

#include "qv_base/log.h"
#include "qv_base/paths.h"

namespace qv_core::install {

namespace fs = std::filesystem;

namespace {

auto logger() { return qv_base::log::get("qv_core::install"); }

CoreError io_error(const std::error_code& ec, const fs::path& p) {
  return CoreError(qv_base::IoError::from_errno(ec.value(), p.string()));
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

constexpr std::string_view kShared[] = {".meta", ".media", ".plugins", ".prefix", ".proton"};

}  // namespace

CoreResult merge_into(const fs::path& source, const fs::path& dest, bool overwrite, const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(io_error(ec, source));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io_error(ec, source));
    const fs::path entry = it->path();
    const fs::path target = dest / entry.filename();
    // A destination that resolves outside the install folder is never written through.
    if (!qv_base::is_confined(root, target)) continue;
    std::error_code sec;
    const fs::file_status dst_status = fs::status(target, sec);
    if (!fs::exists(dst_status) && !fs::is_symlink(fs::symlink_status(target, sec))) {
      fs::rename(entry, target, ec);
      if (ec) return std::unexpected(io_error(ec, entry));
      continue;
    }
    const fs::file_status src_status = fs::symlink_status(entry, sec);
    if (fs::is_symlink(src_status)) continue;
    if (fs::is_symlink(fs::symlink_status(target, sec))) continue;
    if (fs::is_directory(src_status)) {
      if (!fs::is_directory(dst_status)) continue;
      if (auto r = merge_into(entry, target, overwrite, root); !r) return r;
      fs::remove(entry, sec);  // only when empty
      continue;
    }
    if (fs::is_directory(dst_status)) continue;
    if (overwrite) {
      fs::rename(entry, target, ec);
      if (ec) return std::unexpected(io_error(ec, entry));
    } else {
      fs::remove(entry, sec);
    }
  }
  return {};
}

CoreResult run_post_unpack(PhaseContext& ctx) {
  const InstallTarget& t = ctx.target;
  const fs::path& root = t.install_dir;
  for (const std::string& id : t.modules) {
    if (contains(t.installed, id)) continue;
    auto module_dir = qv_base::confined_join(root, id);
    if (!module_dir || !qv_base::is_plain_file_name(id)) continue;
    std::error_code ec;
    if (contains(t.carried_runtimes, id)) {
      // Installing a carried runtime lands with the runtime work; the folder stays.
      if (fs::is_directory(*module_dir, ec) && t.steam_root) {
        logger()->info("[runtime] carried runtime {} not installed in this build", id);
      }
      continue;
    }
    if (!fs::is_directory(*module_dir, ec)) continue;
    fs::path dest = root;
    if (auto sub = t.module_dirs.find(id); sub != t.module_dirs.end() && !sub->second.empty()) {
      auto joined = qv_base::confined_join(root, sub->second);
      if (!joined) return std::unexpected(CoreError(joined.error()));
      dest = *joined;
    }
    if (dest.lexically_normal() != root.lexically_normal()) {
      for (std::string_view name : kShared) {
        const fs::path shared = *module_dir / std::string(name);
        if (!fs::is_directory(fs::symlink_status(shared, ec))) continue;
        const fs::path into = root / std::string(name);
        fs::create_directories(into, ec);
        if (ec) return std::unexpected(io_error(ec, into));
        if (auto r = merge_into(shared, into, false, root); !r) return r;
        fs::remove(shared, ec);
        logger()->info("[unpack] {} — to the install root, not the module's subdir", name);
      }
    }
    fs::create_directories(dest, ec);
    if (ec) return std::unexpected(io_error(ec, dest));
    if (auto r = merge_into(*module_dir, dest, true, root); !r) return r;
    fs::remove(*module_dir, ec);
  }
  bool any_install_op = std::any_of(t.operations.begin(), t.operations.end(), [](const auto& op) {
    return op.where == qv_config::module::OperationRoot::install;
  });
  if (any_install_op) logger()->warn("[ops] package operations not available yet; skipped");
  return {};
}

CoreResult run_prefix_setup(PhaseContext& ctx) {
  bool any = std::any_of(ctx.target.operations.begin(), ctx.target.operations.end(), [](const auto& op) {
    return op.where == qv_config::module::OperationRoot::prefix;
  });
  if (any) logger()->warn("[ops] prefix operations not available yet; skipped");
  return {};
}

CoreResult run_registry_import(PhaseContext& ctx) {
  if (!ctx.game.reg_files.empty()) logger()->warn("[reg] registry import not available yet; skipped");
  return {};
}

}  // namespace qv_core::install
