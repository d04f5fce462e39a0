/*
 * Keeps the installed games, with their components, settings and applied plugins, in an SQLite
 * database. Opening a file follows a fixed chain: the folder is made, the path, what stands there
 * and its journals are checked, SQLite opens it, and finish_open() checks the games table, runs
 * the schema and migrates. The methods then share the connection db_; each prepares its own
 * Statement, binds values and reads rows, and QV_TRY returns early with an error. readable_games()
 * stands apart: it opens a file read-only on its own and returns whatever rows it can.
 */
#include "qv_library/db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <set>
#include <system_error>

#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/try.h"

namespace fs = std::filesystem;

namespace qv_library::db {

const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS games (
  id            TEXT PRIMARY KEY,
  name          TEXT NOT NULL,
  version       TEXT NOT NULL,
  installdir    TEXT NOT NULL,
  mount_uuid    TEXT,
  installed_at  INTEGER NOT NULL,
  last_played   INTEGER,
  config_hash   TEXT,
  runtime       TEXT
);

CREATE TABLE IF NOT EXISTS components (
  game_id       TEXT NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  component_id  TEXT NOT NULL,
  version       TEXT NOT NULL,
  PRIMARY KEY(game_id, component_id)
);

CREATE TABLE IF NOT EXISTS settings (
  game_id       TEXT NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  key           TEXT NOT NULL,
  value         TEXT NOT NULL,
  PRIMARY KEY(game_id, key)
);

CREATE TABLE IF NOT EXISTS plugins_applied (
  game_id       TEXT NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  plugin_id     TEXT NOT NULL,
  phase         TEXT NOT NULL,
  applied_at    INTEGER NOT NULL,
  PRIMARY KEY(game_id, plugin_id)
);

PRAGMA foreign_keys = ON;
)";

// Updates a known id in place. INSERT OR REPLACE would delete the old row first, and the cascade
// would take the game's components, settings and plugin rows with it. Every other column is
// overwritten, so an empty optional clears a stored value.
const char* const kUpsertGame =
    "INSERT INTO games (id, name, version, installdir, mount_uuid, installed_at, last_played, config_hash, runtime)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
    "             ON CONFLICT(id) DO UPDATE SET\n"
    "               name = excluded.name,\n"
    "               version = excluded.version,\n"
    "               installdir = excluded.installdir,\n"
    "               mount_uuid = excluded.mount_uuid,\n"
    "               installed_at = excluded.installed_at,\n"
    "               last_played = excluded.last_played,\n"
    "               config_hash = excluded.config_hash,\n"
    "               runtime = excluded.runtime";

const char* const kUpsertComponent =
    "INSERT INTO components (game_id, component_id, version)\n"
    "             VALUES (?1, ?2, ?3)\n"
    "             ON CONFLICT(game_id, component_id) DO UPDATE SET version = excluded.version";

// The key leaves out the phase: recording the same plugin again in another phase overwrites the
// earlier phase and time.
const char* const kUpsertPluginApplied =
    "INSERT INTO plugins_applied (game_id, plugin_id, phase, applied_at)\n"
    "             VALUES (?1, ?2, ?3, ?4)\n"
    "             ON CONFLICT(game_id, plugin_id) DO UPDATE SET\n"
    "               phase = excluded.phase,\n"
    "               applied_at = excluded.applied_at";

namespace {

// The column order here and in kGetGame must match the indexes 0 to 8 in read_game().
const char* const kListGames =
    "SELECT id, name, version, installdir, mount_uuid, installed_at, last_played, config_hash, runtime\n"
    "             FROM games ORDER BY name";
const char* const kGetGame =
    "SELECT id, name, version, installdir, mount_uuid, installed_at, last_played, config_hash, runtime\n"
    "                 FROM games WHERE id = ?1";
// Names only the games table; the rows of the three other tables go by the cascade.
const char* const kRemoveGame = "DELETE FROM games WHERE id = ?1";
const char* const kDeleteComponents = "DELETE FROM components WHERE game_id = ?1";
// The conflict clause lets a list name a component twice: the later version wins and the insert
// does not fail.
const char* const kInsertComponentRow =
    "INSERT INTO components (game_id, component_id, version)\n"
    "                 VALUES (?1, ?2, ?3)\n"
    "                 ON CONFLICT(game_id, component_id) DO UPDATE SET version = excluded.version";
// Has no ORDER BY, so callers cannot rely on the order of the components.
const char* const kListComponents = "SELECT game_id, component_id, version FROM components WHERE game_id = ?1";
const char* const kUpsertSetting =
    "INSERT INTO settings (game_id, key, value) VALUES (?1, ?2, ?3)\n"
    "             ON CONFLICT(game_id, key) DO UPDATE SET value = excluded.value";
const char* const kSettings = "SELECT key, value FROM settings WHERE game_id = ?1 ORDER BY key";

// The message is the connection's latest one, so this must run before another call on that
// connection replaces it. Without a connection the general text for `rc` is used.
LibraryError sql_error(sqlite3* db, int rc) {
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  text += " (code " + std::to_string(rc) + ")";
  return LibraryError::sqlite(std::move(text), rc);
}

// A prepared statement that is always finalised; values are bound by number, never spliced in.
class Statement {
 public:
  Statement(sqlite3* db) : db_(db) {}
  // Finalising null does nothing, so a Statement whose prepare() failed or never ran can be
  // destroyed too.
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalise the same handle a second time.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  LibraryResult<void> prepare(const char* sql) {
    // The -1 means the SQL is read up to its NUL. On an error SQLite sets stmt_ to null, so a
    // second prepare() on the same Statement, as in readable_games(), leaks nothing.
    int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(sql_error(db_, rc));
    return {};
  }
  LibraryResult<void> bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so `v` may be gone before step(). Parameters
    // are numbered from 1, result columns from 0.
    return check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  LibraryResult<void> bind(int i, int64_t v) { return check(sqlite3_bind_int64(stmt_, i, v)); }
  template <class T>
  LibraryResult<void> bind(int i, const std::optional<T>& v) {
    // An empty optional is stored as NULL, which opt_text() and opt_integer() turn back into an
    // empty optional.
    if (!v) return check(sqlite3_bind_null(stmt_, i));
    return bind(i, *v);
  }
  // SQLITE_ROW -> true, SQLITE_DONE -> false.
  LibraryResult<bool> step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(sql_error(db_, rc));
  }
  // For statements that return no rows: the row flag is dropped and an error still comes through.
  LibraryResult<void> run() {
    QV_TRY(step());
    return {};
  }
  LibraryResult<void> reset() {
    // The result is ignored because sqlite3_reset repeats the error of the last step, which step()
    // has already returned.
    sqlite3_reset(stmt_);
    return check(sqlite3_clear_bindings(stmt_));
  }

  // For columns that must hold a value: NULL is an error here, where opt_text() accepts it.
  LibraryResult<std::string> text(int col) {
    auto t = QV_TRY(opt_text(col));
    if (!t) return std::unexpected(type_error(col, "NULL", "TEXT"));
    return *t;
  }
  LibraryResult<std::optional<std::string>> opt_text(int col) {
    // SQLite lets a column hold values of other types than it declares, so the type is checked for
    // each value. It is asked before the text is fetched, since fetching can convert the value.
    int type = sqlite3_column_type(stmt_, col);
    if (type == SQLITE_NULL) return std::optional<std::string>{};
    if (type != SQLITE_TEXT) return std::unexpected(type_error(col, type_name(type), "TEXT"));
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    // The length is asked after the text, so it counts the UTF-8 bytes just fetched; using it
    // keeps a NUL inside the value.
    int n = sqlite3_column_bytes(stmt_, col);
    return std::optional<std::string>(std::string(p ? p : "", static_cast<size_t>(n)));
  }
  LibraryResult<int64_t> integer(int col) {
    auto v = QV_TRY(opt_integer(col));
    if (!v) return std::unexpected(type_error(col, "NULL", "INTEGER"));
    return *v;
  }
  LibraryResult<std::optional<int64_t>> opt_integer(int col) {
    int type = sqlite3_column_type(stmt_, col);
    if (type == SQLITE_NULL) return std::optional<int64_t>{};
    // A REAL is refused, not rounded, and text holding digits is not parsed.
    if (type != SQLITE_INTEGER) return std::unexpected(type_error(col, type_name(type), "INTEGER"));
    return std::optional<int64_t>(sqlite3_column_int64(stmt_, col));
  }

 private:
  LibraryResult<void> check(int rc) {
    if (rc != SQLITE_OK) return std::unexpected(sql_error(db_, rc));
    return {};
  }
  static const char* type_name(int type) {
    switch (type) {
      case SQLITE_INTEGER:
        return "INTEGER";
      case SQLITE_FLOAT:
        return "REAL";
      case SQLITE_TEXT:
        return "TEXT";
      case SQLITE_BLOB:
        return "BLOB";
      default:
        return "NULL";
    }
  }
  // Gives, for example, "invalid column type NULL at index 2, name version (expected TEXT)".
  LibraryError type_error(int col, const char* found, const char* wanted) {
    const char* name = sqlite3_column_name(stmt_, col);
    return LibraryError::sqlite(std::string("invalid column type ") + found + " at index " + std::to_string(col) +
                                    ", name " + (name ? name : "?") + " (expected " + wanted + ")",
                                SQLITE_MISMATCH);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

LibraryResult<void> exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  std::string text = msg ? msg : sqlite3_errstr(rc);
  // SQLite allocated the message, so it goes back through sqlite3_free, after `text` has copied
  // it. A null pointer is accepted.
  sqlite3_free(msg);
  return std::unexpected(LibraryError::sqlite(text + " (code " + std::to_string(rc) + ")", rc));
}

// Needs a statement on which step() has just returned true. One column of the wrong type fails the
// whole row.
LibraryResult<GameRow> read_game(Statement& st) {
  GameRow row;
  row.id = QV_TRY(st.text(0));
  row.name = QV_TRY(st.text(1));
  row.version = QV_TRY(st.text(2));
  row.installdir = QV_TRY(st.text(3));
  row.mount_uuid = QV_TRY(st.opt_text(4));
  row.installed_at = QV_TRY(st.integer(5));
  row.last_played = QV_TRY(st.opt_integer(6));
  row.config_hash = QV_TRY(st.opt_text(7));
  row.runtime = QV_TRY(st.opt_text(8));
  return row;
}

}  // namespace

GameLibrary& GameLibrary::operator=(GameLibrary&& other) noexcept {
  // Without this test a self-assignment would close the connection and then keep the closed
  // handle.
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    // Leaves `other` with null, so its destructor does not close the connection taken over here.
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

GameLibrary::~GameLibrary() {
  if (db_) sqlite3_close_v2(db_);
}

LibraryResult<void> ensure_parent_dir(const fs::path& path) {
  fs::path parent = path.parent_path();
  // A bare file name has no parent and lies in the current folder, so there is nothing to create.
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(LibraryError::from_io(qv_base::IoError::from_error_code(ec)));
  return {};
}

// Brings a games table without `runtime` up to date; a second run finds the column and changes
// nothing. Old rows read NULL there, which read_game() gives as an empty optional. It must follow
// the schema batch, so that the table exists.
LibraryResult<void> migrate(sqlite3* db) {
  std::set<std::string> columns;
  {
    Statement st(db);
    QV_TRY(st.prepare("PRAGMA table_info(games)"));
    for (;;) {
      if (!QV_TRY(st.step())) break;
      // Column 1 of table_info holds the column's name.
      columns.insert(QV_TRY(st.text(1)));
    }
  }
  if (columns.contains("runtime")) return {};
  std::string alter = std::string("ALTER TABLE games ADD COLUMN ") + "runtime" + " " + "TEXT";
  return exec(db, alter.c_str());
}

namespace {

// A games table of another shape is no library of ours: it is refused before the schema batch
// or the migration writes into it, so the file kept aside is the file as it was. A table
// without `runtime` is an older library, which the migration brings up to date.
LibraryResult<void> check_shape(sqlite3* db) {
  std::set<std::string> columns;
  Statement st(db);
  QV_TRY(st.prepare("PRAGMA table_info(games)"));
  while (QV_TRY(st.step())) columns.insert(QV_TRY(st.text(1)));
  // A table that does not exist gives no rows, as in a new file; the schema batch then creates it.
  if (columns.empty()) return {};
  // Compares names only: extra columns and differing types pass here, and a value of the wrong
  // type shows up when its row is read.
  for (const char* c :
       {"id", "name", "version", "installdir", "mount_uuid", "installed_at", "last_played", "config_hash"})
    if (!columns.contains(c))
      return std::unexpected(LibraryError::sqlite("table games has no column named " + std::string(c), SQLITE_ERROR));
  return {};
}

}  // namespace

LibraryResult<GameLibrary> GameLibrary::finish_open(sqlite3* db) {
  GameLibrary lib(db);  // closes the connection on every early return
  // From here on the codes are the extended ones, whose low byte is the primary code, so a
  // comparison with a plain SQLITE_ constant needs that byte.
  sqlite3_extended_result_codes(db, 1);
  // Waits up to 5 seconds for another connection's lock before a call fails as busy.
  if (int rc = sqlite3_busy_timeout(db, 5000); rc != SQLITE_OK) return std::unexpected(sql_error(db, rc));
  QV_TRY(check_shape(db));
  // On a new file this creates games with `runtime` already in it, so migrate() finds nothing to
  // add.
  QV_TRY(exec(db, kSchema));
  QV_TRY(migrate(db));
  return lib;
}

namespace {

// The length is given because a view made from the pointer alone would stop at the NUL: 15
// characters of text and the NUL make 16.
constexpr std::string_view kHeader{"SQLite format 3\0", 16};

// What stands at the library's place is looked at before the database library opens it: that plays
// or deletes a journal beside any file it opens, and waits on a FIFO. A file that is no database,
// or a folder, is a damaged library; anything else that is no regular file cannot be opened.
LibraryResult<void> check_place(const fs::path& path) {
  // The library is a regular file with one name: a link, or a second name of another file (a
  // database or a private file of the user's), is kept aside as a damaged library and never
  // written through.
  if (struct stat st{}; ::lstat(path.c_str(), &st) == 0) {
    // lstat describes the link itself; stat would follow it and hide it.
    if (S_ISLNK(st.st_mode))
      return std::unexpected(LibraryError::sqlite("a link stands in place of the file", SQLITE_NOTADB));
    // Limited to regular files because a folder usually has several links too; it gets its own
    // message further down.
    if (S_ISREG(st.st_mode) && st.st_nlink > 1)
      return std::unexpected(LibraryError::sqlite("the file has other names: it is another file's too", SQLITE_NOTADB));
  }
  auto fd = qv_base::open_regular(path);
  if (!fd) {
    if (fd.error().kind == qv_base::IoKind::not_found) {
      // A link to nothing: the database library would make the new file wherever it points.
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0)
        return std::unexpected(LibraryError::sqlite("a link to nothing stands in place of the file", SQLITE_NOTADB));
      // Nothing stands at the path, so SQLite may create a new library there.
      return {};
    }
    if (fd.error().kind == qv_base::IoKind::is_directory)
      return std::unexpected(LibraryError::sqlite("a folder stands in place of the file", SQLITE_NOTADB));
    return std::unexpected(LibraryError::from_io(fd.error()));
  }
  char head[16];
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so reading goes on until 16 are in or the file
  // ends.
  while (got < sizeof head) {
    auto n = qv_base::read_some(fd->get(), head + got, sizeof head - got);
    if (!n) return std::unexpected(LibraryError::from_io(n.error()));
    if (*n == 0) break;
    got += *n;
  }
  // An empty file passes, since SQLite treats it as a new database. A file of 1 to 15 bytes fails,
  // because the lengths already differ.
  if (got == 0 || std::string_view(head, got) == kHeader) return {};
  return std::unexpected(LibraryError::sqlite("file is not a database (code 26)", SQLITE_NOTADB));
}

// The journals the database library writes beside the file, then deletes or plays back: a link,
// a second name of another file, or no regular file there is none it wrote, and would be written
// through (or waited on). Such a library is kept aside with them untouched.
LibraryResult<void> check_companions(const fs::path& path) {
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    struct stat st {};
    const fs::path companion = path.native() + suffix;
    // These files are often absent, so a name that lstat cannot find is passed over.
    if (::lstat(companion.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1)
      return std::unexpected(LibraryError::sqlite(
          companion.filename().string() + " beside the file is no journal of it (a link, a second name or no file)",
          SQLITE_NOTADB));
  }
  return {};
}

}  // namespace

LibraryResult<GameLibrary> GameLibrary::open(const fs::path& path) {
  QV_TRY(ensure_parent_dir(path));
  const std::string& name = path.native();
  // SQLite takes a C string, so a NUL would cut the name short and open another path than the one
  // checked.
  if (name.find('\0') != std::string::npos)
    return std::unexpected(LibraryError::sqlite("database path holds a NUL character"));
  if (!qv_base::is_valid_utf8(name)) return std::unexpected(LibraryError::sqlite("database path is not valid UTF-8"));
  QV_TRY(check_place(path));
  QV_TRY(check_companions(path));
  sqlite3* db = nullptr;
  // SQLITE_OPEN_NOMUTEX leaves out the connection's own lock, so two threads must not use one
  // GameLibrary at the same time.
  int rc = sqlite3_open_v2(name.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still hands back a connection. Its message is read first, then it has
    // to be closed.
    auto err = sql_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(err);
  }
  return finish_open(db);
}

LibraryResult<GameLibrary> GameLibrary::open_default(const qv_base::UserEnv& env) {
  fs::path dir = qv_base::user_data_dir(env);
  // With an empty folder the path below would be plain "library.db", a file in the current folder.
  if (dir.empty()) return std::unexpected(LibraryError::message("cannot determine data directory"));
  return open(dir / "library.db");
}

LibraryResult<GameLibrary> GameLibrary::open_default() { return open_default(qv_base::UserEnv::from_process()); }

// There is no file, so the folder, place and journal checks do not apply, while finish_open()
// still builds the tables. The data lasts as long as the connection.
LibraryResult<GameLibrary> GameLibrary::open_in_memory() {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    auto err = sql_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(err);
  }
  return finish_open(db);
}

std::optional<fs::path> GameLibrary::path() const {
  const char* name = sqlite3_db_filename(db_, "main");
  // A database in memory has no file name: SQLite reports null or an empty string for it.
  if (!name || !*name) return std::nullopt;
  std::string s(name);
  if (!qv_base::is_valid_utf8(s)) return std::nullopt;
  return fs::path(s);
}

LibraryResult<void> GameLibrary::upsert_game(const GameRow& row) {
  Statement st(db_);
  QV_TRY(st.prepare(kUpsertGame));
  QV_TRY(st.bind(1, row.id));
  QV_TRY(st.bind(2, row.name));
  QV_TRY(st.bind(3, row.version));
  QV_TRY(st.bind(4, row.installdir));
  QV_TRY(st.bind(5, row.mount_uuid));
  QV_TRY(st.bind(6, row.installed_at));
  QV_TRY(st.bind(7, row.last_played));
  QV_TRY(st.bind(8, row.config_hash));
  QV_TRY(st.bind(9, row.runtime));
  return st.run();
}

LibraryResult<std::optional<GameRow>> GameLibrary::get_game(const std::string& id) {
  Statement st(db_);
  QV_TRY(st.prepare(kGetGame));
  QV_TRY(st.bind(1, id));
  // An unknown id is a success holding an empty optional; a failed query is an error.
  if (!QV_TRY(st.step())) return std::optional<GameRow>{};
  return std::optional<GameRow>(QV_TRY(read_game(st)));
}

LibraryResult<std::vector<GameRow>> GameLibrary::list_games() {
  Statement st(db_);
  QV_TRY(st.prepare(kListGames));
  std::vector<GameRow> out;
  for (;;) {
    if (!QV_TRY(st.step())) break;
    // One unreadable row fails the whole list, whereas readable_games() keeps the rows it already
    // has.
    out.push_back(QV_TRY(read_game(st)));
  }
  return out;
}

LibraryResult<bool> GameLibrary::remove_game(const std::string& id) {
  Statement st(db_);
  QV_TRY(st.prepare(kRemoveGame));
  QV_TRY(st.bind(1, id));
  QV_TRY(st.run());
  // Counts only rows deleted directly, not those the cascade removes: 1 for a known id, 0 for an
  // unknown one.
  return sqlite3_changes(db_) > 0;
}

// Replaces the game's whole set in one transaction, so a failure halfway leaves the old set in
// place. An empty list just clears it.
LibraryResult<void> GameLibrary::set_components(const std::string& game_id, const std::vector<ComponentRow>& rows) {
  QV_TRY(exec(db_, "BEGIN DEFERRED"));
  // QV_TRY returns from the enclosing function. Inside the lambda that ends only the lambda, so
  // the rollback below still runs, and both statements are finalised before the commit.
  auto body = [&]() -> LibraryResult<void> {
    {
      Statement del(db_);
      QV_TRY(del.prepare(kDeleteComponents));
      QV_TRY(del.bind(1, game_id));
      QV_TRY(del.run());
    }
    Statement ins(db_);
    QV_TRY(ins.prepare(kInsertComponentRow));
    for (const auto& row : rows) {
      // Each row's own game_id is stored, while the delete used the parameter; the two must agree
      // for the list to replace this game's set.
      QV_TRY(ins.bind(1, row.game_id));
      QV_TRY(ins.bind(2, row.component_id));
      QV_TRY(ins.bind(3, row.version));
      QV_TRY(ins.run());
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      QV_TRY(ins.reset());
    }
    return {};
  };
  auto r = body();
  if (r) r = exec(db_, "COMMIT");
  // Covers a failed body and a failed COMMIT alike. The caller gets that first error; the result
  // of the rollback is dropped.
  if (!r) {
    (void)exec(db_, "ROLLBACK");
    return r;
  }
  return {};
}

// Adds or updates one component and leaves the others alone, unlike set_components(). The game
// must be stored first, as the foreign key refuses an unknown game_id.
LibraryResult<void> GameLibrary::upsert_component(const ComponentRow& row) {
  Statement st(db_);
  QV_TRY(st.prepare(kUpsertComponent));
  QV_TRY(st.bind(1, row.game_id));
  QV_TRY(st.bind(2, row.component_id));
  QV_TRY(st.bind(3, row.version));
  return st.run();
}

LibraryResult<std::vector<ComponentRow>> GameLibrary::list_components(const std::string& game_id) {
  Statement st(db_);
  QV_TRY(st.prepare(kListComponents));
  QV_TRY(st.bind(1, game_id));
  std::vector<ComponentRow> out;
  for (;;) {
    if (!QV_TRY(st.step())) break;
    auto g = QV_TRY(st.text(0));
    auto c = QV_TRY(st.text(1));
    auto v = QV_TRY(st.text(2));
    out.push_back({g, c, v});
  }
  return out;
}

// Keeps one value per game and key, the latest one. As with components, the game's row must exist
// first.
LibraryResult<void> GameLibrary::upsert_setting(const std::string& game_id, const std::string& key,
                                                const std::string& value) {
  Statement st(db_);
  QV_TRY(st.prepare(kUpsertSetting));
  QV_TRY(st.bind(1, game_id));
  QV_TRY(st.bind(2, key));
  QV_TRY(st.bind(3, value));
  return st.run();
}

// The pairs come sorted by key; a game without settings and an unknown id both give an empty list.
LibraryResult<std::vector<std::pair<std::string, std::string>>> GameLibrary::settings(const std::string& game_id) {
  Statement st(db_);
  QV_TRY(st.prepare(kSettings));
  QV_TRY(st.bind(1, game_id));
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    if (!QV_TRY(st.step())) break;
    auto k = QV_TRY(st.text(0));
    auto v = QV_TRY(st.text(1));
    out.emplace_back(k, v);
  }
  return out;
}

LibraryResult<void> GameLibrary::upsert_plugin_applied(const PluginAppliedRow& row) {
  Statement st(db_);
  QV_TRY(st.prepare(kUpsertPluginApplied));
  QV_TRY(st.bind(1, row.game_id));
  QV_TRY(st.bind(2, row.plugin_id));
  QV_TRY(st.bind(3, row.phase));
  QV_TRY(st.bind(4, row.applied_at));
  return st.run();
}

namespace {

// A file name as a URI path: everything but the unreserved characters and '/' percent-encoded.
std::string uri_path(const std::string& name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 128 up within the range isalnum accepts.
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // One byte becomes two digits, the high half first: '?' is 0x3F and gives "%3F", so a name
      // cannot start the query part of the URI.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Reports no error: a file that cannot be opened or read gives an empty or shorter list.
std::vector<NamedGame> readable_games(const fs::path& path) {
  std::vector<NamedGame> games;
  std::error_code ec;
  const fs::path whole = fs::absolute(path, ec);
  // check_place() also accepts a path where nothing stands; the read-only open then fails and the
  // list stays empty.
  if (path.empty() || ec || !check_place(path)) return games;
  // Read as an immutable file: its journals are neither played, nor deleted, nor locked.
  const std::string uri = "file:" + uri_path(whole.string()) + "?mode=ro&immutable=1";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) ==
      SQLITE_OK) {
    // Lives inside this block, so it is finalised before the connection is closed. The second
    // query puts NULL in place of the id, which keeps installdir at column 1.
    Statement st(db);
    // A table of another shape may lack the id.
    if (st.prepare("SELECT id, installdir FROM games") || st.prepare("SELECT NULL, installdir FROM games")) {
      // Rows are taken up to the first that cannot be read; the rest of a damaged file is lost anyway.
      while (auto row = st.step()) {
        if (!*row) break;
        auto dir = st.opt_text(1);
        // A row without a usable folder is skipped, and the rows after it are still read.
        if (!dir || !*dir || (*dir)->empty()) continue;
        auto id = st.opt_text(0);
        // The id may be NULL or of another type; the game is then listed by its folder alone.
        games.push_back({id ? *id : std::nullopt, **dir});
      }
    }
  }
  // Runs after a failed open as well, which may still have left a connection; closing null does
  // nothing.
  sqlite3_close_v2(db);
  return games;
}

}  // namespace qv_library::db
