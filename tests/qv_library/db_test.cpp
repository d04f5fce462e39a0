/*
 * Exercises the game library database from both sides: through GameLibrary's own calls, and
 * through the sqlite_cli helper, which looks at the same file independently. Tests that use both
 * close the library first, by ending a block or a statement, before the helper runs. A game row
 * has to exist before its components or settings, because foreign keys tie them to it. Reads carry
 * two layers, an outer result for database errors and an inner optional for a row that does not
 * exist.
 */
#include "qv_library/db.h"

#include <gtest/gtest.h>

#include "qv_base/process.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using qv_library::LibraryError;
using qv_library::db::ComponentRow;
using qv_library::db::GameLibrary;
using qv_library::db::GameRow;

namespace {

// mount_uuid and config_hash stay unset, so comparing whole rows also checks that empty columns
// come back empty.
GameRow sample_game() {
  GameRow g;
  g.id = "witcher";
  g.name = "The Witcher";
  g.version = "1.5";
  g.installdir = "/games/Ведьмак";
  g.installed_at = 1700000000;
  g.last_played = 1700000100;
  g.runtime = "GE-Proton9-20";
  return g;
}

}  // namespace

TEST(GameLibrary, WritesReopensAndReadsRowsBack) {
  // Neither of the two parent folders exists yet; open has to create them.
  qv_test::TempDir d;
  fs::path db = d / "nested" / "quorvex" / "library.db";
  {
    auto lib = GameLibrary::open(db);
    ASSERT_TRUE(lib) << lib.error().display();
    ASSERT_TRUE(lib->upsert_game(sample_game()));
    GameRow other;
    other.id = "alpha";
    other.name = "alpha";  // lower case sorts after upper case
    other.version = "2";
    other.installdir = "/games/alpha";
    ASSERT_TRUE(lib->upsert_game(other));
    ASSERT_TRUE(lib->set_components("witcher", {{"witcher", "base", "1.5"}, {"witcher", "ru", "1.5"}}));
    // Written out of key order and with quality set twice: the later value must win, and the read
    // must return the keys sorted.
    ASSERT_TRUE(lib->upsert_setting("witcher", "quality", "low"));
    ASSERT_TRUE(lib->upsert_setting("witcher", "Lang", "ru"));
    ASSERT_TRUE(lib->upsert_setting("witcher", "quality", "high"));
    EXPECT_EQ(lib->path(), fs::weakly_canonical(db));
  }
  ASSERT_TRUE(fs::is_regular_file(db));

  auto lib = GameLibrary::open(db);  // a second open changes nothing
  ASSERT_TRUE(lib) << lib.error().display();
  // The first test is for a failed read, the second for a missing row; an unknown id is a success
  // with nothing in it.
  auto got = lib->get_game("witcher");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, sample_game());
  auto unknown = lib->get_game("nope");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->has_value());

  auto games = lib->list_games();
  ASSERT_TRUE(games);
  ASSERT_EQ(games->size(), 2u);
  // Sorting is by name, byte by byte: T comes before a. Sorting by id would put alpha ahead of
  // witcher.
  EXPECT_EQ((*games)[0].name, "The Witcher");
  EXPECT_EQ((*games)[1].name, "alpha");

  auto comps = lib->list_components("witcher");
  ASSERT_TRUE(comps);
  EXPECT_EQ(comps->size(), 2u);
  auto settings = lib->settings("witcher");
  ASSERT_TRUE(settings);
  std::vector<std::pair<std::string, std::string>> want{{"Lang", "ru"}, {"quality", "high"}};
  EXPECT_EQ(*settings, want);
  EXPECT_TRUE(lib->settings("nope")->empty());
  EXPECT_TRUE(lib->list_components("nope")->empty());

  // A reinstall overwrites every column (last_played back to NULL) and keeps the child rows.
  GameRow again = sample_game();
  again.version = "1.6";
  again.last_played.reset();
  again.runtime.reset();
  // The row must be updated in place. Deleting and inserting it again would set off the cascade
  // and take the components and settings with it.
  ASSERT_TRUE(lib->upsert_game(again));
  EXPECT_EQ(**lib->get_game("witcher"), again);
  EXPECT_EQ(lib->list_components("witcher")->size(), 2u);
  EXPECT_EQ(lib->settings("witcher")->size(), 2u);
}

TEST(GameLibrary, FileMatchesTheSchemaAsSqliteSeesIt) {
  qv_test::TempDir d;
  fs::path db = d / "library.db";
  {
    auto lib = GameLibrary::open(db);
    ASSERT_TRUE(lib);
    ASSERT_TRUE(lib->upsert_game(sample_game()));
  }
  EXPECT_EQ(qv_test::sqlite_cli(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            "components\ngames\nplugins_applied\nsettings\n");
  // Each column reads name:type:notnull:pk. The id shows notnull 0 although it is the key, because
  // SQLite does not imply NOT NULL for a text primary key. notnull is quoted because it is also an
  // SQL keyword.
  EXPECT_EQ(qv_test::sqlite_cli(db,
                                "SELECT group_concat(name || ':' || type || ':' || \"notnull\" || ':' || pk, ' ') "
                                "FROM pragma_table_info('games')"),
            "id:TEXT:0:1 name:TEXT:1:0 version:TEXT:1:0 installdir:TEXT:1:0 mount_uuid:TEXT:0:0 "
            "installed_at:INTEGER:1:0 last_played:INTEGER:0:0 config_hash:TEXT:0:0 runtime:TEXT:0:0\n");
  EXPECT_EQ(qv_test::sqlite_cli(
                db, "SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('components')"),
            "games|game_id|id|CASCADE\n");
  // quote() turns an unset mount_uuid into the word NULL, which plain output would show as an
  // empty field, no different from an empty string.
  EXPECT_EQ(qv_test::sqlite_cli(
                db, "SELECT id, name, installdir, installed_at, quote(mount_uuid), last_played, runtime FROM games"),
            "witcher|The Witcher|/games/Ведьмак|1700000000|NULL|1700000100|GE-Proton9-20\n");
}

TEST(GameLibrary, MigratesADatabaseWithoutTheRuntimeColumn) {
  qv_test::TempDir d;
  fs::path db = d / "old.db";
  // The table as it was before the runtime column, with one row, so the test can see that opening
  // adds the column and keeps the stored values.
  qv_test::sqlite_cli(db,
                      "CREATE TABLE games (id TEXT PRIMARY KEY, name TEXT NOT NULL, version TEXT NOT NULL, "
                      "installdir TEXT NOT NULL, mount_uuid TEXT, installed_at INTEGER NOT NULL, last_played INTEGER, "
                      "config_hash TEXT);"
                      "INSERT INTO games VALUES ('g', 'Game', '1', '/g', 'uuid-1', 5, NULL, 'h');");
  {
    auto lib = GameLibrary::open(db);
    ASSERT_TRUE(lib) << lib.error().display();
    auto row = lib->get_game("g");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->mount_uuid, "uuid-1");
    EXPECT_EQ((*row)->config_hash, "h");
    // The added column is NULL in rows that were there before it.
    EXPECT_FALSE((*row)->runtime.has_value());
    GameRow updated = **row;
    updated.runtime = "proton_9";
    ASSERT_TRUE(lib->upsert_game(updated));
  }
  // Exactly one runtime column must exist. SQLite refuses to add a column whose name is taken, so
  // open has to look before it adds.
  EXPECT_EQ(qv_test::sqlite_cli(db, "SELECT count(*) FROM pragma_table_info('games') WHERE name = 'runtime'"), "1\n");
  EXPECT_EQ(qv_test::sqlite_cli(db, "SELECT runtime FROM games"), "proton_9\n");
  ASSERT_TRUE(GameLibrary::open(db));  // already migrated: nothing to add
}

TEST(GameLibrary, DamagedFileIsReportedAndLeftAsItWas) {
  qv_test::TempDir d;
  fs::path db = d / "library.db";
  // 4096 bytes without the SQLite file header, so the file cannot be taken for a database. It must
  // not be replaced by a fresh one either: the bytes are compared afterwards.
  std::string junk(4096, 'x');
  qv_test::write_file(db, junk);
  auto lib = GameLibrary::open(db);
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error().kind, LibraryError::Kind::Sqlite);
  EXPECT_TRUE(lib.error().display().starts_with("SQLite error: ")) << lib.error().display();
  EXPECT_EQ(qv_test::read_file(db), junk);

  // The byte ff cannot occur in UTF-8, the encoding SQLite expects for file names; the result is
  // an error of the same kind.
  auto bad_name = GameLibrary::open(d / "lib\xff.db");
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().kind, LibraryError::Kind::Sqlite);
}

TEST(GameLibrary, SetComponentsIsAllOrNothing) {
  auto lib = GameLibrary::open_in_memory();
  ASSERT_TRUE(lib);
  // A library in memory has no file, hence no path.
  EXPECT_FALSE(lib->path().has_value());
  ASSERT_TRUE(lib->upsert_game(sample_game()));
  ASSERT_TRUE(lib->set_components("witcher", {{"witcher", "base", "1"}}));

  // The second row names an unknown game: the foreign key refuses it and the first row is rolled back.
  auto bad = lib->set_components("witcher", {{"witcher", "ru", "1"}, {"ghost", "base", "1"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, LibraryError::Kind::Sqlite);
  EXPECT_EQ(*lib->list_components("witcher"), (std::vector<ComponentRow>{{"witcher", "base", "1"}}));

  // The list given replaces the stored one, so an empty list removes the game's components.
  ASSERT_TRUE(lib->set_components("witcher", {}));
  EXPECT_TRUE(lib->list_components("witcher")->empty());

  // SQLite checks foreign keys only where a connection has them switched on, so this refusal also
  // shows that open_in_memory leaves them on.
  EXPECT_FALSE(lib->upsert_setting("ghost", "k", "v"));
}

TEST(GameLibrary, RemoveCascadesToTheChildTables) {
  auto lib = GameLibrary::open_in_memory();
  ASSERT_TRUE(lib);
  ASSERT_TRUE(lib->upsert_game(sample_game()));
  ASSERT_TRUE(lib->upsert_component({"witcher", "base", "1"}));
  ASSERT_TRUE(lib->upsert_setting("witcher", "k", "v"));
  ASSERT_TRUE(lib->upsert_plugin_applied({"witcher", "dxvk", "post_all", 3}));
  // An unknown id is not an error: the call succeeds and reports that nothing was removed.
  EXPECT_EQ(lib->remove_game("nope"), false);
  EXPECT_EQ(lib->remove_game("witcher"), true);
  EXPECT_TRUE(lib->list_components("witcher")->empty());
  EXPECT_TRUE(lib->settings("witcher")->empty());
}

TEST(GameLibrary, WrongStoredTypeFailsTheRead) {
  qv_test::TempDir d;
  fs::path db = d / "library.db";
  // Creates the file with its tables; the temporary library is closed at the end of the statement,
  // before the row is inserted from outside.
  ASSERT_TRUE(GameLibrary::open(db));
  // SQLite keeps text that is not a number as text even in an INTEGER column, so 'soon' is stored.
  // The read has to fail and name the column instead of turning it into 0.
  qv_test::sqlite_cli(
      db, "INSERT INTO games (id, name, version, installdir, installed_at) VALUES ('g', 'G', '1', '/g', 'soon')");
  auto lib = GameLibrary::open(db);
  ASSERT_TRUE(lib);
  auto row = lib->get_game("g");
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().kind, LibraryError::Kind::Sqlite);
  EXPECT_NE(row.error().display().find("installed_at"), std::string::npos) << row.error().display();
}

TEST(GameLibrary, TextWithQuotesIsStoredAsData) {
  auto lib = GameLibrary::open_in_memory();
  ASSERT_TRUE(lib);
  GameRow g = sample_game();
  // Pasted into a statement, this id would close the string and drop the table. Reading it back
  // unchanged and still counting one game shows it was handled as a value.
  g.id = "x'); DROP TABLE games; --";
  g.name = "Assassin's \"Creed\"";
  ASSERT_TRUE(lib->upsert_game(g));
  EXPECT_EQ(**lib->get_game(g.id), g);
  EXPECT_EQ(lib->list_games()->size(), 1u);
}

TEST(GameLibrary, OpenDefaultUsesThePerUserDataFolder) {
  qv_test::TempDir d;
  qv_base::UserEnv env;
  // Only the data folder variable is set, so the location cannot come from any other one; the data
  // folder does not exist yet and is created on opening.
  env.getenv = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return (d / "data").string();
    return std::nullopt;
  };
  auto lib = GameLibrary::open_default(env);
  ASSERT_TRUE(lib) << lib.error().display();
  EXPECT_TRUE(fs::is_regular_file(d / "data" / "quorvex" / "library.db"));
}
