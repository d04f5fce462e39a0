#include "qv_core/fix.h"

#include <system_error>

#include "qv_base/text.h"
#include "qv_library/db.h"
#include "qv_library/sidecar.h"

namespace fs = std::filesystem;

namespace qv_core::fix {
namespace {

std::expected<fs::path, FixError> look_up(qv_library::LibraryResult<qv_library::db::GameLibrary> lib,
                                          const std::string& game_id) {
  if (!lib) return std::unexpected(FixError::library_unreadable(lib.error().display()));
  auto row = lib->get_game(game_id);
  if (!row) return std::unexpected(FixError::library_unreadable(row.error().display()));
  if (!*row) return std::unexpected(FixError::not_installed(game_id));
  const fs::path dir = (*row)->installdir;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::unexpected(FixError::folder_gone(game_id, dir));
  return holding(dir, game_id);
}

}  // namespace

std::expected<fs::path, FixError> holding(const fs::path& folder, const std::string& game_id) {
  // The folder may have been emptied or taken by another game since: only its sidecar says whose it is.
  auto side = qv_library::sidecar::SidecarManifest::read(folder);
  if (!side || side->game.id != game_id) return std::unexpected(FixError::not_installed(game_id));
  return folder;
}

std::string FixError::display() const {
  switch (kind_) {
    case Kind::NotInstalled:
      return "игра «" + game_ + "» не найдена: её не ставил этот установщик, и чинить нечего";
    case Kind::FolderGone:
      return "игра «" + game_ + "» числится в " + qv_base::utf8_lossy(folder_.string()) + ", но такой папки больше нет";
    case Kind::LibraryUnreadable:
      return "библиотека установок не читается: " + text_;
  }
  return text_;
}

bool is_fix(const std::vector<qv_config::module::ModuleConfig>& modules) {
  if (modules.empty()) return false;
  for (const auto& m : modules)
    if (m.module.type == qv_config::module::ModuleType::basegame) return false;
  return true;
}

std::optional<std::string> target_of(const std::vector<qv_config::module::ModuleConfig>& modules) {
  if (modules.empty()) return std::nullopt;
  const std::string& first = modules.front().compat.target_game;
  if (first.empty()) return std::nullopt;
  for (const auto& m : modules)
    if (m.compat.target_game != first) return std::nullopt;
  return first;
}

std::expected<fs::path, FixError> find_install(const std::string& game_id) {
  return look_up(qv_library::db::GameLibrary::open_default(), game_id);
}

std::expected<fs::path, FixError> find_install(const std::string& game_id, const qv_base::UserEnv& env) {
  return look_up(qv_library::db::GameLibrary::open_default(env), game_id);
}

}  // namespace qv_core::fix
