#include "qv_library/sync.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "qv_library/sidecar.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_library;

TEST(Reconcile, RecordsTheManifestWithoutRemovingAnything) {
  qv_test::TempDir d;
  auto lib = db::GameLibrary::open_in_memory();
  ASSERT_TRUE(lib);

  auto missing = sync::reconcile(*lib, d.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, LibraryError::Kind::Io);
  EXPECT_EQ(missing.error().io.kind, qv_base::IoKind::not_found);
  EXPECT_TRUE(lib->list_games()->empty());

  sidecar::SidecarManifest m;
  m.game = {"g", "Game", "2", "game.exe", ""};
  m.components = {{"base", "2", {"c1"}}, {"ru", "1", {}}, {"ru", "2", {}}};
  m.plugins_applied = {{"dxvk", "post_all", 9}};
  m.install.installed_at = 42;
  m.install.mount_uuid = "uuid";
  m.install.config_hash = "hash";
  ASSERT_TRUE(m.write(d.path()));

  db::GameRow old{"g", "Old", "1", "/elsewhere", std::nullopt, 1, 77, std::nullopt, "proton"};
  ASSERT_TRUE(lib->upsert_game(old));
  ASSERT_TRUE(lib->upsert_component({"g", "legacy", "1"}));

  for (int pass = 0; pass < 2; ++pass) {
    auto id = sync::reconcile(*lib, d.path());
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(*id, "g");
  }
  auto row = **lib->get_game("g");
  EXPECT_EQ(row, (db::GameRow{"g", "Game", "2", d.path().string(), "uuid", 42, std::nullopt, "hash", std::nullopt}));
  auto comps = *lib->list_components("g");
  std::sort(comps.begin(), comps.end(), [](auto& a, auto& b) { return a.component_id < b.component_id; });
  EXPECT_EQ(comps, (std::vector<db::ComponentRow>{{"g", "base", "2"}, {"g", "legacy", "1"}, {"g", "ru", "2"}}));

  m.game.proton = "GE-Proton9";
  ASSERT_TRUE(m.write(d.path()));
  ASSERT_TRUE(sync::reconcile(*lib, d.path()));
  EXPECT_EQ((**lib->get_game("g")).runtime, "GE-Proton9");
}

namespace {

constexpr int64_t kNow = 1766016000;  // 2025-12-18 00:00:00 UTC
const std::string kStamp = "20251218-000000";

void write_sidecar(const fs::path& dir, const std::string& id) {
  sidecar::SidecarManifest m;
  m.schema_version = 1;
  m.game = {id, "Game " + id, "1", "game.exe", ""};
  ASSERT_TRUE(m.write(dir));
}

// The library's files beside `db` (its own and its journals), name -> bytes; folders as "/",
// links as "@" and the name they point at.
std::map<std::string, std::string> files_beside(const fs::path& db) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(db.parent_path())) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(db.filename().string())) continue;
    out[name] = e.is_symlink()     ? "@" + fs::read_symlink(e.path()).filename().string()
                : e.is_directory() ? "/"
                                   : qv_test::read_file(e.path());
  }
  return out;
}

}  // namespace

// The damaged file and everything beside it are kept as they were, under names no earlier copy
// holds; the new library is whole, with no journal of the old one beside it.
TEST(Remake, KeepsTheDamagedFileAndItsJournalsUntouched) {
  const std::string garbage(2048, '#');
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Files before;  // beside the library: name -> bytes ("/" makes a folder holding a file "x")
    Files after;   // what is left beside the new library.db, which is left out
  };
  const std::string kept = "library.db.damaged-" + kStamp;
  const Case cases[] = {
      {"garbage with a journal and a WAL",
       {{"library.db", garbage}, {"library.db-journal", "journal bytes"}, {"library.db-wal", "wal bytes"}},
       {{kept, garbage}, {kept + "-journal", "journal bytes"}, {kept + "-wal", "wal bytes"}}},
      {"an earlier copy of the same second",
       {{"library.db", garbage}, {"library.db-journal", "new journal"}, {kept, "earlier"}},
       {{kept, "earlier"}, {kept + "-2", garbage}, {kept + "-2-journal", "new journal"}}},
      {"an earlier copy's journal of the same second",
       {{"library.db", garbage}, {kept + "-journal", "earlier journal"}},
       {{kept + "-journal", "earlier journal"}, {kept + "-2", garbage}}},
      {"a folder in its place", {{"library.db", "/"}}, {{kept, "/"}}},
      // The new file is made here, never where the link points.
      {"a link to nothing in its place", {{"library.db", "@nowhere"}}, {{kept, "@nowhere"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir d;
    const fs::path db = d / "data/library.db";
    for (const auto& [name, bytes] : c.before) {
      if (bytes == "/")
        qv_test::write_file(db.parent_path() / name / "x", "x");
      else if (bytes.starts_with("@"))
        fs::create_directories(db.parent_path()), fs::create_symlink(d / bytes.substr(1), db.parent_path() / name);
      else
        qv_test::write_file(db.parent_path() / name, bytes);
    }
    // The garbage is seen as such by the library itself, which leaves it and its journals alone.
    auto opened = db::GameLibrary::open(db);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().damaged()) << opened.error().display();
    EXPECT_EQ(files_beside(db), c.before);

    write_sidecar(d / "Game", "g");
    auto remade = sync::remake(db, {d / "Game"}, kNow);
    ASSERT_TRUE(remade) << remade.error().display();
    Files left = files_beside(db);
    ASSERT_TRUE(left.contains("library.db"));
    left.erase("library.db");
    EXPECT_EQ(left, c.after);
    if (c.before.at("library.db") == "/") {
      EXPECT_EQ(qv_test::read_file(db.parent_path() / kept / "x"), "x");
    }
    EXPECT_EQ(remade->games, std::vector<std::string>{"g"});
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "nowhere")));
    auto lib = db::GameLibrary::open(db);
    ASSERT_TRUE(lib) << lib.error().display();
    EXPECT_EQ(lib->list_games()->size(), 1u);
    // Nothing of ours is left beside it either.
    for (const auto& e : fs::directory_iterator(db.parent_path()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".library.db.tmp.")) << e.path();
  }
}

// The library is a regular file with one name in the data folder. A link there (to another
// program's database, to a private file) or a second name of a file of the user's is kept aside
// as a damaged library is, never written through, and a new library is made in its place; the
// new file keeps the mode of a damaged library it replaces.
TEST(Remake, ALinkOrASecondNameAtTheLibraryIsKeptAsideAndNeverWritten) {
  struct Case {
    const char* name;
    char at;        // 's' a link to the user's file, 'h' a second name of it, 'f' the library itself
    bool database;  // the user's file is another program's SQLite database, else an empty file
    unsigned mode;  // of the user's file
  } cases[] = {
      {"a link to another program's database", 's', true, 0644},
      {"a link to an empty private file", 's', false, 0600},
      {"a second name of an empty private file", 'h', false, 0600},
      {"a second name of another program's database", 'h', true, 0600},
      {"a damaged private library", 'f', false, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir d;
    const fs::path db = d / "data/library.db";
    const fs::path mine = c.at == 'f' ? db : d / "Documents/mine.db";
    fs::create_directories(db.parent_path());
    fs::create_directories(mine.parent_path());
    if (c.database) {
      sqlite3* other = nullptr;
      ASSERT_EQ(sqlite3_open(mine.c_str(), &other), SQLITE_OK);
      ASSERT_EQ(
          sqlite3_exec(other, "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine');", nullptr, nullptr, nullptr),
          SQLITE_OK);
      sqlite3_close(other);
    } else {
      qv_test::write_file(mine, c.at == 'f' ? std::string(2048, '#') : std::string());
    }
    ASSERT_EQ(::chmod(mine.c_str(), c.mode), 0);
    if (c.at == 's') fs::create_symlink(mine, db);
    if (c.at == 'h') fs::create_hard_link(mine, db);
    const std::string before = qv_test::read_file(mine);

    auto opened = db::GameLibrary::open(db);
    ASSERT_FALSE(opened) << "opened as the library";
    EXPECT_TRUE(opened.error().damaged()) << opened.error().display();
    write_sidecar(d / "Game", "g");
    auto remade = sync::remake(db, {d / "Game"}, kNow);
    ASSERT_TRUE(remade) << remade.error().display();
    struct stat st {};
    ASSERT_EQ(::lstat(db.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 0777, c.at == 's' ? 0644u : c.mode);  // a file's mode is kept, a link has none
    auto lib = db::GameLibrary::open(db);
    ASSERT_TRUE(lib) << lib.error().display();
    EXPECT_EQ(lib->list_games()->size(), 1u);
    if (c.at != 'f') {
      EXPECT_EQ(qv_test::read_file(mine), before);
      ASSERT_EQ(::stat(mine.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
  }
}

// A journal name beside a sound library that is a link, a second name of a user's file or no
// file at all is no journal the database library wrote: it would write its journal through it
// (or wait on it). The library is kept aside with it untouched, and a new one made.
TEST(Remake, ALinkOrASecondNameAtAJournalIsKeptAsideAndNeverWritten) {
  struct Case {
    const char* name;
    const char* suffix;
    char at;  // 's' a link to the user's file, 'h' a second name of it, 'p' a FIFO
  } cases[] = {
      {"a second name of a private file at the journal", "-journal", 'h'},
      {"a link to a private file at the journal", "-journal", 's'},
      {"a FIFO at the journal", "-journal", 'p'},
      {"a second name of a private file at the WAL", "-wal", 'h'},
      {"a link to a private file at the WAL", "-wal", 's'},
      {"a second name of a private file at the shared memory", "-shm", 'h'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir d;
    const fs::path db = d / "data/library.db";
    const fs::path mine = d / "Documents/mine.bin";
    const fs::path at = db.parent_path() / (db.filename().string() + c.suffix);
    fs::create_directories(mine.parent_path());
    {
      auto lib = db::GameLibrary::open(db);
      ASSERT_TRUE(lib) << lib.error().display();
    }
    // A first byte of nothing: not taken for a journal left to play back.
    qv_test::write_file(mine, std::string(1, '\0') + std::string(4096, 'm'));
    const std::string before = qv_test::read_file(mine);
    if (c.at == 's') fs::create_symlink(mine, at);
    if (c.at == 'h') fs::create_hard_link(mine, at);
    if (c.at == 'p') {
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    }

    auto opened = db::GameLibrary::open(db);
    ASSERT_FALSE(opened) << "opened as the library";
    EXPECT_TRUE(opened.error().damaged()) << opened.error().display();
    write_sidecar(d / "Game", "g");
    auto remade = sync::remake(db, {d / "Game"}, kNow);
    ASSERT_TRUE(remade) << remade.error().display();
    EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
    auto lib = db::GameLibrary::open(db);
    ASSERT_TRUE(lib) << lib.error().display();
    EXPECT_EQ(lib->list_games()->size(), 1u);
    EXPECT_EQ(qv_test::read_file(mine), before);
  }
}

// A copied game folder holds the same record as the real one: the folder the damaged file named
// keeps the game while it still holds it, and the other is reported, never recorded over it.
TEST(Remake, AGameInTwoFoldersStaysWhereTheDamagedFileHadIt) {
  struct Row {
    const char* id;
    const char* folder;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;                                      // the damaged file's games table
    std::vector<std::pair<const char*, const char*>> sidecars;  // folder -> game id
    std::vector<const char*> also;
    std::map<std::string, std::string> recorded;              // game id -> folder
    std::vector<std::pair<std::string, std::string>> copies;  // (recorded, left out)
  };
  const Case cases[] = {
      {"the named folder comes second",
       {{"other", "Copy"}, {"g", "Real"}},
       {{"Copy", "g"}, {"Real", "g"}},
       {},
       {{"g", "Real"}},
       {{"Real", "Copy"}}},
      {"the named folder no longer holds it",
       {{"g", "Real"}, {"other", "Copy"}},
       {{"Copy", "g"}},
       {},
       {{"g", "Copy"}},
       {}},
      {"named nowhere: the first found",
       {{"a", "One"}, {"b", "Two"}},
       {{"One", "g"}, {"Two", "g"}},
       {},
       {{"g", "One"}},
       {{"One", "Two"}}},
      {"the folder just installed into", {{"g", "Real"}}, {{"Real", "g"}, {"New", "g"}}, {"New"}, {{"g", "New"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir d;
    const fs::path db = d / "data/library.db";
    fs::create_directories(db.parent_path());
    std::string sql = "CREATE TABLE games (id TEXT, installdir TEXT);";
    for (const auto& r : c.rows)
      sql += "INSERT INTO games VALUES ('" + std::string(r.id) + "', '" + (d / r.folder).string() + "');";
    qv_test::sqlite_cli(db, sql);
    for (const auto& [folder, id] : c.sidecars) write_sidecar(d / folder, id);
    std::vector<fs::path> also;
    for (const char* a : c.also) also.push_back(d / a);

    auto remade = sync::remake(db, also, kNow);
    ASSERT_TRUE(remade) << remade.error().display();
    auto lib = db::GameLibrary::open(db);
    ASSERT_TRUE(lib);
    std::map<std::string, std::string> recorded;
    const auto games = lib->list_games();
    ASSERT_TRUE(games);
    for (const auto& g : *games) recorded[g.id] = fs::path(g.installdir).filename().string();
    EXPECT_EQ(recorded, c.recorded);
    std::vector<std::pair<std::string, std::string>> copies;
    for (const auto& k : remade->copies) {
      EXPECT_EQ(k.game, "g");
      copies.emplace_back(k.recorded.filename().string(), k.left_out.filename().string());
    }
    EXPECT_EQ(copies, c.copies);
  }
}

// A remaking killed at any moment leaves the damaged file in its place or the whole new library,
// never a part of it: the next run then remakes it again or finds every game.
TEST(Remake, AKillAtAnyMomentLeavesTheOldFileOrTheWholeNewOne) {
  qv_test::TempDir d;
  const fs::path db = d / "data/library.db";
  constexpr int kGames = 1500;
  std::string sql = "CREATE TABLE games (id TEXT, installdir TEXT); BEGIN;";
  for (int i = 0; i < kGames; ++i) {
    const fs::path dir = d / ("games/" + std::to_string(i));
    write_sidecar(dir, "g" + std::to_string(i));
    sql += "INSERT INTO games VALUES ('g" + std::to_string(i) + "', '" + dir.string() + "');";
  }
  sql += "COMMIT;";
  fs::create_directories(db.parent_path());
  qv_test::sqlite_cli(d / "shape.db", sql);
  const std::string old = qv_test::read_file(d / "shape.db");

  int whole = 0, kept = 0;
  for (int delay_us : {0, 2000, 5000, 10000, 20000, 40000, 80000, 160000, 320000}) {
    SCOPED_TRACE(delay_us);
    for (const auto& e : fs::directory_iterator(db.parent_path())) fs::remove_all(e.path());
    qv_test::write_file(db, old);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)sync::remake(db, {}, kNow);
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(delay_us));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(fs::is_regular_file(db));
    if (qv_test::read_file(db) == old) {
      ++kept;
      continue;
    }
    ++whole;
    EXPECT_EQ(qv_test::sqlite_cli(db, "SELECT count(*) FROM games"), std::to_string(kGames) + "\n");
  }
  // The next run over a kept file makes the library whole, and clears what a killed one left.
  // The loop's own leftovers go first: on a busy machine a killed child's process id may already
  // be another live process's, and a file of a live process id is rightly kept.
  for (const auto& e : fs::directory_iterator(db.parent_path())) fs::remove_all(e.path());
  qv_test::write_file(db, old);
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const fs::path left = db.parent_path() / (".library.db.tmp." + std::to_string(gone));
  qv_test::write_file(left, "half a library");
  auto remade = sync::remake(db, {}, kNow);
  ASSERT_TRUE(remade) << remade.error().display();
  EXPECT_EQ(remade->games.size(), static_cast<std::size_t>(kGames));
  for (const auto& e : fs::directory_iterator(db.parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".library.db.tmp.")) << e.path();
  RecordProperty("kept", kept);
  RecordProperty("whole", whole);
}
