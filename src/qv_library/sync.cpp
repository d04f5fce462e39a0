#include "qv_library/sync.h"

#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_library/sidecar.h"

namespace qv_library::sync {

LibraryResult<std::string> reconcile(db::GameLibrary& lib, const std::filesystem::path& install_dir) {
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

}  // namespace qv_library::sync
