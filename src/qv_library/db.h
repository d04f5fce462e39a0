#pragma once
// The per-user library of installed games: one SQLite file, one short-lived connection per use.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_base/paths.h"
#include "qv_library/error.h"

struct sqlite3;

namespace qv_library::db {

struct GameRow {
  std::string id;
  std::string name;
  std::string version;
  std::string installdir;
  std::optional<std::string> mount_uuid;
  int64_t installed_at = 0;
  std::optional<int64_t> last_played;
  std::optional<std::string> config_hash;
  std::optional<std::string> runtime;
  bool operator==(const GameRow&) const = default;
};

struct ComponentRow {
  std::string game_id;
  std::string component_id;
  std::string version;
  bool operator==(const ComponentRow&) const = default;
};

struct PluginAppliedRow {
  std::string game_id;
  std::string plugin_id;
  std::string phase;
  int64_t applied_at = 0;
  bool operator==(const PluginAppliedRow&) const = default;
};

// Statement texts shared with the reconciliation, which runs the same upserts.
extern const char* const kSchema;
extern const char* const kUpsertGame;
extern const char* const kUpsertComponent;
extern const char* const kUpsertPluginApplied;

class GameLibrary {
 public:
  // Creates the parent folder, opens or creates the file, applies the schema and migrations.
  // A file that is not a database fails here and is left untouched.
  static LibraryResult<GameLibrary> open(const std::filesystem::path& path);
  // `<per-user data folder>/library.db`.
  static LibraryResult<GameLibrary> open_default();
  static LibraryResult<GameLibrary> open_default(const qv_base::UserEnv& env);
  static LibraryResult<GameLibrary> open_in_memory();

  GameLibrary(GameLibrary&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  GameLibrary& operator=(GameLibrary&& other) noexcept;
  GameLibrary(const GameLibrary&) = delete;
  GameLibrary& operator=(const GameLibrary&) = delete;
  ~GameLibrary();

  std::optional<std::filesystem::path> path() const;

  LibraryResult<void> upsert_game(const GameRow& row);
  LibraryResult<std::optional<GameRow>> get_game(const std::string& id);
  LibraryResult<std::vector<GameRow>> list_games();
  LibraryResult<bool> remove_game(const std::string& id);

  // Replaces every component row of the game in one transaction; on failure the old rows stay.
  LibraryResult<void> set_components(const std::string& game_id, const std::vector<ComponentRow>& rows);
  LibraryResult<void> upsert_component(const ComponentRow& row);
  LibraryResult<std::vector<ComponentRow>> list_components(const std::string& game_id);

  LibraryResult<void> upsert_setting(const std::string& game_id, const std::string& key, const std::string& value);
  LibraryResult<std::vector<std::pair<std::string, std::string>>> settings(const std::string& game_id);

  LibraryResult<void> upsert_plugin_applied(const PluginAppliedRow& row);

  // The raw connection, for the reconciliation's statements.
  sqlite3* handle() const { return db_; }

 private:
  explicit GameLibrary(sqlite3* db) : db_(db) {}
  static LibraryResult<GameLibrary> finish_open(sqlite3* db);
  sqlite3* db_ = nullptr;
};

// Creates the parent folder of `path` with its ancestors; nothing for a bare file name.
LibraryResult<void> ensure_parent_dir(const std::filesystem::path& path);

struct NamedGame {
  std::optional<std::string> id;  // none where the file's table has no readable id
  std::string installdir;
};

// The games a library file still names with their install folders, as far as it reads, read
// without writing to it or to its journals: what is left to find the games of a damaged file by.
std::vector<NamedGame> readable_games(const std::filesystem::path& path);

// Adds columns that older library files lack (the `runtime` column).
LibraryResult<void> migrate(sqlite3* db);

}  // namespace qv_library::db
