#pragma once
// Fix packages: modules without a base game, installed into the folder of a game installed earlier.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv_base/paths.h"
#include "qv_config/module.h"

namespace qv_core::fix {

using Modules = std::vector<const qv_config::module::ModuleConfig*>;

struct FixError {
  enum class Kind { NotInstalled, FolderGone, LibraryUnreadable };
  Kind kind = Kind::NotInstalled;
  std::string game;
  std::filesystem::path folder;
  std::string text;  // LibraryUnreadable: the library error's text
  std::string display() const;
};

// Not empty, and no module is a base game.
bool is_fix(const Modules& modules);
// The target game every module names, byte for byte; none when they differ or the first is empty.
std::optional<std::string> target_of(const Modules& modules);
// The recorded, still existing install folder of a game. Never changes the library.
std::expected<std::filesystem::path, FixError> find_install(const std::string& game_id);
std::expected<std::filesystem::path, FixError> find_install(const std::string& game_id, const qv_base::UserEnv& env);

}  // namespace qv_core::fix
