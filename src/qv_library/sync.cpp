#include "qv_library/sync.h"

#include <algorithm>
#include <ctime>
#include <system_error>

#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_library/sidecar.h"

namespace fs = std::filesystem;

namespace qv_library::sync {

LibraryResult<std::string> reconcile(db::GameLibrary& lib, const fs::path& install_dir) {
  const sidecar::SidecarManifest m = QV_TRY(sidecar::SidecarManifest::read(install_dir));

  db::GameRow row;
  row.id = m.game.id;
  row.name = m.game.name;
  row.version = m.game.version;
  row.installdir = qv_base::utf8_lossy(install_dir.string());
  row.mount_uuid = m.install.mount_uuid;
  row.installed_at = m.install.installed_at;
  row.config_hash = m.install.config_hash;
  if (!m.game.proton.empty()) row.runtime = m.game.proton;
  QV_TRY(lib.upsert_game(row));

  for (const auto& c : m.components) QV_TRY(lib.upsert_component({m.game.id, c.id, c.version}));
  for (const auto& p : m.plugins_applied) QV_TRY(lib.upsert_plugin_applied({m.game.id, p.id, p.phase, p.applied_at}));
  return m.game.id;
}

namespace {

std::string utc_stamp(int64_t now) {
  std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// A free name beside the file; an earlier damaged copy of the same second is never overwritten.
fs::path aside_name(const fs::path& db_path, int64_t now) {
  fs::path base = db_path;
  base += ".damaged-" + utc_stamp(now);
  fs::path name = base;
  std::error_code ec;
  for (int n = 2; fs::symlink_status(name, ec).type() != fs::file_type::not_found; ++n) {
    name = base;
    name += "-" + std::to_string(n);
  }
  return name;
}

LibraryResult<void> move(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return std::unexpected(LibraryError::from_io(qv_base::IoError::from_error_code(ec)));
  return {};
}

}  // namespace

LibraryResult<Remade> remake(const fs::path& db_path, const std::vector<fs::path>& also, int64_t now) {
  std::vector<fs::path> named;
  for (const auto& d : db::readable_installdirs(db_path)) named.emplace_back(d);

  Remade out;
  out.kept_as = aside_name(db_path, now);
  QV_TRY(move(db_path, out.kept_as));
  // A journal left beside the old file would be played into the new one.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::path from = db_path, to = out.kept_as;
    from += suffix;
    to += suffix;
    std::error_code ec;
    if (fs::symlink_status(from, ec).type() != fs::file_type::not_found) QV_TRY(move(from, to));
  }

  auto lib = QV_TRY(db::GameLibrary::open(db_path));
  std::vector<fs::path> seen;
  auto fold = [&](const fs::path& dir, bool report) {
    if (std::find(seen.begin(), seen.end(), dir) != seen.end()) return;
    seen.push_back(dir);
    if (auto id = reconcile(lib, dir))
      out.games.push_back(*id);
    else if (report)
      out.not_found.push_back(dir);
  };
  for (const auto& d : named) fold(d, true);
  for (const auto& d : also) fold(d, false);
  return out;
}

}  // namespace qv_library::sync
