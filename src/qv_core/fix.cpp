#include "qv_core/fix.h"

#include "qv_library/db.h"

namespace qv_core::fix {
namespace fs = std::filesystem;

std::string FixError::display() const {
  switch (kind) {
    case Kind::NotInstalled: return "игра «" + game + "» не найдена: её не ставил этот установщик, и чинить нечего";
    case Kind::FolderGone: return "игра «" + game + "» числится в " + folder.string() + ", но такой папки больше нет";
    case Kind::LibraryUnreadable: return "библиотека установок не читается: " + text;
  }
  return text;
}

bool is_fix(const Modules& modules) {
  if (modules.empty()) return false;
  for (const auto* m : modules)
    if (m->module.type == qv_config::module::ModuleType::basegame) return false;
  return true;
}

std::optional<std::string> target_of(const Modules& modules) {
  if (modules.empty() || modules.front()->compat.target_game.empty()) return std::nullopt;
  const std::string& game = modules.front()->compat.target_game;
  for (const auto* m : modules)
    if (m->compat.target_game != game) return std::nullopt;
  return game;
}

std::expected<fs::path, FixError> find_install(const std::string& game_id, const qv_base::UserEnv& env) {
  auto lib = qv_library::db::GameLibrary::open_default(env);
  if (!lib) return std::unexpected(FixError{FixError::Kind::LibraryUnreadable, game_id, {}, lib.error().display()});
  auto row = lib->get_game(game_id);
  if (!row) return std::unexpected(FixError{FixError::Kind::LibraryUnreadable, game_id, {}, row.error().display()});
  if (!*row) return std::unexpected(FixError{FixError::Kind::NotInstalled, game_id, {}, {}});
  fs::path folder = (*row)->installdir;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return folder;
  return std::unexpected(FixError{FixError::Kind::FolderGone, game_id, folder, {}});
}

std::expected<fs::path, FixError> find_install(const std::string& game_id) {
  return find_install(game_id, qv_base::UserEnv::from_process());
}

}  // namespace qv_core::fix
