#pragma once
// Fix packages: packages without a base game, installed into the folder of a game this
// installer installed before.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv_base/paths.h"
#include "qv_config/module.h"

namespace qv_core::fix {

class FixError {
 public:
  enum class Kind { NotInstalled, FolderGone, LibraryUnreadable };
  static FixError not_installed(std::string game) { return {Kind::NotInstalled, std::move(game), {}, {}}; }
  static FixError folder_gone(std::string game, std::filesystem::path folder) {
    return {Kind::FolderGone, std::move(game), std::move(folder), {}};
  }
  static FixError library_unreadable(std::string text) { return {Kind::LibraryUnreadable, {}, {}, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& game() const { return game_; }
  const std::filesystem::path& folder() const { return folder_; }
  // The Russian texts shown as they stand.
  std::string display() const;

 private:
  FixError(Kind k, std::string g, std::filesystem::path f, std::string t)
      : kind_(k), game_(std::move(g)), folder_(std::move(f)), text_(std::move(t)) {}
  Kind kind_;
  std::string game_;
  std::filesystem::path folder_;
  std::string text_;
};

// Not empty and without a base-game module.
bool is_fix(const std::vector<qv_config::module::ModuleConfig>& modules);
// The target game that every module names, byte for byte; none when they differ or the first is empty.
std::optional<std::string> target_of(const std::vector<qv_config::module::ModuleConfig>& modules);
// The folder, when its sidecar names the game; otherwise the game counts as not installed there.
std::expected<std::filesystem::path, FixError> holding(const std::filesystem::path& folder, const std::string& game_id);
// The existing install folder of the game, as the per-user library records it, still holding it.
std::expected<std::filesystem::path, FixError> find_install(const std::string& game_id);
std::expected<std::filesystem::path, FixError> find_install(const std::string& game_id, const qv_base::UserEnv& env);

}  // namespace qv_core::fix
