/*
 * Runs the step that records an install in the game's sidecar manifest and in the library
 * database, with a fake clock and temporary folders. The Install fixture holds the inputs: a test
 * alters them, calls run, then reads the records back from disk. Running one fixture twice is how
 * a fix gets applied over an earlier install. The sidecar is written first, and failing to write
 * it ends the install before a database exists. Trouble with the library, by contrast, becomes a
 * warning and the install still succeeds.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "no_source.h"
#include "qv_core/install/phase_records.h"
#include "qv_library/db.h"
#include "qv_library/sidecar.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::install;
using qv_library::db::GameLibrary;
using qv_library::sidecar::SidecarManifest;

namespace {

using qv_core_test::NoSource;

qv_config::game::ShortcutConfig shortcut(std::string exe) {
  qv_config::game::ShortcutConfig c;
  // The copy has to come before the move below, which leaves `exe` unspecified.
  c.name = exe;
  c.exe = std::move(exe);
  return c;
}

// As constructed, the inputs describe an install that succeeds without warnings, so a test has to
// change just the field it is about.
struct Install {
  qv_test::TempDir dir;
  NoSource source;
  qv_test::FakeClock clock;
  qv_test::RecordingRunner runner;
  GameInfo game;
  InstallTarget target;
  std::map<std::string, std::string> settings;
  std::vector<ShortcutInfo> shortcuts;

  Install() {
    game.id = "witcher";
    game.name = "The Witcher";
    game.version = "1.5";
    game.exe = "witcher.exe";
    // The outer slashes are deliberate input: the manifest must come out with "bin/config.exe",
    // relative to the install folder.
    game.subpath = "/bin/";
    game.runtime = "GE-Proton9-20";
    game.launch_options = "-skipintro";
    game.steam_input = "off";
    // The game's own executable and the first shortcut's are missing; the second's exists.
    game.shortcuts = {{"launcher", shortcut("launcher.exe")}, {"config", shortcut("config.exe")}};
    target.install_dir = dir / "Games" / "Ведьмак";
    target.language = "ru";
    target.modules = {"base", "ru"};
    // "ru" has no chunks listed and is still recorded, with an empty list.
    target.module_chunks = {{"base", {"c1", "c2"}}};
    // The parent folders do not exist, so the recording step has to create them.
    target.library_db = dir / "data" / "quorvex" / "library.db";
    target.over_steam_app = 20900;
    settings = {{"quality", "high"}, {"Lang", "ru"}};
    // The app id is above 2147483647, so it would turn negative if it passed through a signed
    // 32-bit integer.
    shortcuts = {{"main", "The Witcher", "config.exe", "%command%", "default", "", 3000000001u, true}};
    // This file decides the recorded executable: witcher.exe and launcher.exe are not in bin, so
    // the choice falls through to config.exe.
    qv_test::write_file(target.install_dir / "bin" / "config.exe", "MZ");
  }

  // A new context is built for every call, so the returned warnings belong to that run alone, even
  // when the fixture is used again.
  std::pair<CoreResult, std::vector<std::string>> run() {
    PhaseContext ctx{.source = source,
                     .game = game,
                     .target = target,
                     .progress = {},
                     .cancel = nullptr,
                     .asker = nullptr,
                     .plugin_host = nullptr,
                     .settings = settings,
                     .plugins = {},
                     .clock = clock,
                     .runner = runner,
                     .warnings = {},
                     .sidecar_shortcuts = shortcuts,
                     .appids = {}};
    auto r = run_sidecar_write(ctx);
    return {r, ctx.warnings};
  }
  fs::path manifest_file() const { return SidecarManifest::file_path(target.install_dir); }
};

constexpr int64_t kNow = 1766016000;  // the fake clock's start

}  // namespace

TEST(Records, FullInstallWritesTheSidecarAndTheLibrary) {
  Install in;
  auto [r, warnings] = in.run();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(warnings.empty());

  auto m = SidecarManifest::read(in.target.install_dir);
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->game,
            (qv_library::sidecar::SidecarGame{"witcher", "The Witcher", "1.5", "bin/config.exe", "GE-Proton9-20"}));
  // Modules take the game's version as their own, 1.5 for both.
  EXPECT_EQ(m->components,
            (std::vector<qv_library::sidecar::SidecarComponent>{{"base", "1.5", {"c1", "c2"}}, {"ru", "1.5", {}}}));
  // The manifest records the one shortcut handed over in the context, not the two that the game's
  // config declares.
  ASSERT_EQ(m->shortcuts.size(), 1u);
  EXPECT_EQ(m->shortcuts[0].exe, "bin/config.exe");
  EXPECT_EQ(m->shortcuts[0].start_dir, "bin");
  EXPECT_EQ(m->shortcuts[0].appid, 3000000001u);
  EXPECT_EQ(m->install.installed_at, kNow);
  EXPECT_EQ(m->install.launch_options, "-skipintro");
  EXPECT_EQ(m->install.steam_input, "off");
  EXPECT_EQ(m->install.over_steam_app, 20900u);
  EXPECT_TRUE(m->fixes.empty());

  auto lib = GameLibrary::open(*in.target.library_db);
  ASSERT_TRUE(lib);
  // get_game gives a result that holds an optional, hence two dereferences: the first needs the
  // query to have worked, the second needs the row to exist.
  auto row = **lib->get_game("witcher");
  EXPECT_EQ(row.installdir, in.target.install_dir.string());
  EXPECT_EQ(row.installed_at, kNow);
  EXPECT_FALSE(row.runtime.has_value());  // no runtime chosen for this install
  EXPECT_EQ(lib->list_components("witcher")->size(), 2u);
  // The settings come back ordered by key in byte order, so "Lang" precedes "quality".
  EXPECT_EQ(*lib->settings("witcher"),
            (std::vector<std::pair<std::string, std::string>>{{"Lang", "ru"}, {"quality", "high"}}));
}

TEST(Records, RuntimeOverrideAndNoLibrary) {
  Install in;
  // A blank override is treated in two ways: the sidecar keeps it as given, while the library,
  // checked further down, stores no runtime.
  in.target.runtime_override = "  ";
  in.target.library_db.reset();
  in.game.subpath = "";
  in.shortcuts.clear();
  ASSERT_TRUE(in.run().first);
  auto m = SidecarManifest::read(in.target.install_dir);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->game.proton, "  ");
  EXPECT_EQ(m->game.exe, "witcher.exe");  // nothing exists at the game folder itself
  // Without a library path the step succeeds and does not even create the database's folder.
  EXPECT_FALSE(fs::exists(in.dir / "data"));

  Install with_db;
  with_db.target.runtime_override = "  ";
  ASSERT_TRUE(with_db.run().first);
  auto lib = GameLibrary::open(*with_db.target.library_db);
  EXPECT_FALSE((**lib->get_game("witcher")).runtime.has_value());
}

TEST(Records, FixPackageKeepsTheGamesRecordsAndAddsItself) {
  Install in;
  ASSERT_TRUE(in.run().first);
  // Taken before the fix runs, because the backup must later equal the manifest of the plain
  // install.
  std::string game_manifest = qv_test::read_file(in.manifest_file());

  // The fix package describes itself; it must not replace the game it is applied to.
  in.game.name = "Widescreen fix";
  in.game.version = "fix-3";
  in.target.is_fix = true;
  in.target.modules = {"widescreen", "hud"};
  in.target.module_chunks.clear();
  in.settings = {{"fov", "90"}};
  // Moves the clock so the fix's time differs from the install's: installed_at must stay at kNow
  // while the fixes get kNow + 100.
  in.clock.advance(std::chrono::seconds(100));
  auto [r, warnings] = in.run();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(warnings.empty());

  auto m = SidecarManifest::read(in.target.install_dir);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->game.name, "The Witcher");
  EXPECT_EQ(m->game.version, "1.5");
  // In the manifest the fix's modules go under fixes, so the components are still base and ru.
  EXPECT_EQ(m->components.size(), 2u);
  EXPECT_EQ(m->install.installed_at, kNow);
  EXPECT_EQ(m->fixes, (std::vector<qv_library::sidecar::SidecarFix>{{"widescreen", kNow + 100}, {"hud", kNow + 100}}));
  // += extends the file name itself, where / would look for a file inside the manifest.
  EXPECT_EQ(qv_test::read_file(fs::path(in.manifest_file()) += ".qv-bak"), game_manifest);

  auto lib = GameLibrary::open(*in.target.library_db);
  ASSERT_TRUE(lib);
  auto row = **lib->get_game("witcher");
  EXPECT_EQ(row.name, "The Witcher");
  EXPECT_EQ(row.version, "1.5");
  auto comps = *lib->list_components("witcher");
  std::vector<std::string> ids;
  for (auto& c : comps) ids.push_back(c.component_id);
  // Sorted here so that the check does not depend on the order in which the library lists
  // components.
  std::sort(ids.begin(), ids.end());
  // Unlike the manifest, the library lists the fix's modules as components beside the game's own.
  EXPECT_EQ(ids, (std::vector<std::string>{"base", "hud", "ru", "widescreen"}));
  // Settings are merged, not replaced: Lang and quality from the game plus fov from the fix.
  EXPECT_EQ(lib->settings("witcher")->size(), 3u);

  // The same fix again: one entry, with the first time; the backup keeps the game's own manifest.
  in.clock.advance(std::chrono::seconds(100));
  in.target.modules = {"widescreen"};
  ASSERT_TRUE(in.run().first);
  m = SidecarManifest::read(in.target.install_dir);
  ASSERT_TRUE(m);
  // The clock now stands at kNow + 200, yet widescreen keeps kNow + 100, and hud stays although
  // this run did not name it.
  EXPECT_EQ(m->fixes.size(), 2u);
  EXPECT_EQ(m->fixes[0].applied_at, kNow + 100);
  // The manifest on disk already carried fixes before this run; backing it up again would have
  // lost the game's original one.
  EXPECT_EQ(qv_test::read_file(fs::path(in.manifest_file()) += ".qv-bak"), game_manifest);
}

TEST(Records, FixOverAnUnreadableManifestKeepsACopy) {
  Install in;
  in.target.is_fix = true;
  in.target.modules = {"widescreen"};
  // The last string is never closed, so the TOML fails to parse as a whole, even though the id
  // before it is readable.
  std::string damaged = "schema_version = 1\n[game]\nid = \"witcher\"\nname = \"The Witch";
  qv_test::write_file(in.manifest_file(), damaged);
  auto [r, warnings] = in.run();
  ASSERT_TRUE(r) << r.error().display();
  // An unreadable manifest does not stop the fix. The fixture's language is "ru", which is why the
  // warning is matched in Russian.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("сайдкар игры не читается (TOML parse error: ")) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with(") — запись об исправлении пропущена")) << warnings[0];
  EXPECT_EQ(qv_test::read_file(fs::path(in.manifest_file()) += ".qv-bak"), damaged);
  auto m = SidecarManifest::read(in.target.install_dir);
  ASSERT_TRUE(m);
  // The new manifest is built from the current inputs and lists no fix, in line with the warning
  // that the fix's record was skipped.
  EXPECT_EQ(m->game.name, "The Witcher");
  EXPECT_TRUE(m->fixes.empty());

  // No manifest at all: nothing to keep, a fresh one is written.
  Install fresh;
  fresh.target.is_fix = true;
  auto [r2, w2] = fresh.run();
  ASSERT_TRUE(r2);
  ASSERT_EQ(w2.size(), 1u);
  EXPECT_NE(w2[0].find("I/O error: "), std::string::npos) << w2[0];
  // The missing manifest is still reported as a read error, but there was no file to copy, so no
  // backup may appear.
  EXPECT_FALSE(fs::exists(fs::path(fresh.manifest_file()) += ".qv-bak"));
  EXPECT_TRUE(SidecarManifest::read(fresh.target.install_dir));
}

TEST(Records, ALibraryThatCannotBeWrittenIsReportedAndADamagedOneIsMadeAnew) {
  // Another game installed earlier: its sidecar is in its own folder.
  Install other;
  other.game.id = "gothic";
  other.game.name = "Gothic";
  other.target.install_dir = other.dir / "Games" / "Gothic";
  // With the library off, this game's sidecar is its sole record, and a remade library can find it
  // just by visiting its folder.
  other.target.library_db.reset();
  ASSERT_TRUE(other.run().first);
  const std::string other_dir = other.target.install_dir.string();

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool remade;          // moved aside and made anew
    bool other_recorded;  // the other game is found again through its folder
  };
  // Garbage and a folder offer no rows to recover. The table of another shape still has readable
  // install folders: Gothic's holds a sidecar and is recorded again, while Lost does not exist and
  // can just be named in the warning. The FIFO is refused and left in place; opening one for
  // reading can block until a writer appears.
  const std::vector<Case> cases = {
      {"garbage", [](const fs::path& db) { qv_test::write_file(db, std::string(2048, '#')); }, true, false},
      {"another shape of games",
       [&](const fs::path& db) {
         qv_test::sqlite_cli(
             db, "CREATE TABLE games (id TEXT, installdir TEXT); INSERT INTO games VALUES ('gothic', '" + other_dir +
                     "'), ('lost', '/nowhere/Lost');");
       },
       true, true},
      {"a folder in its place", [](const fs::path& db) { fs::create_directories(db / "x"); }, true, false},
      {"a FIFO in its place", [](const fs::path& db) { ASSERT_EQ(::mkfifo(db.c_str(), 0600), 0); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install in;
    // The warnings below are matched against their English wording.
    in.target.language = "en";
    const fs::path db = *in.target.library_db;
    fs::create_directories(db.parent_path());
    c.make(db);
    // Looked up before the run, because afterwards a newly made database may sit at the same path.
    const bool was_file = fs::is_regular_file(db);
    const std::string before = was_file ? qv_test::read_file(db) : "";

    auto [r, warnings] = in.run();
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(warnings.size(), 1u);
    std::vector<fs::path> aside;
    // The text after the prefix is not known to the test, so the moved file is searched for by the
    // start of its name.
    for (const auto& e : fs::directory_iterator(db.parent_path()))
      if (e.path().filename().string().starts_with("library.db.damaged-")) aside.push_back(e.path());
    if (!c.remade) {
      EXPECT_EQ(warnings[0],
                "The game could not be recorded in the library: open failed: I/O error: not a regular file (a FIFO)");
      EXPECT_TRUE(aside.empty());
      EXPECT_TRUE(fs::is_fifo(db));
      continue;
    }
    ASSERT_EQ(aside.size(), 1u);
    // The old file is kept as it was, byte for byte (a database of another shape is not migrated
    // first), and a folder with what it held.
    if (was_file) {
      EXPECT_TRUE(qv_test::read_file(aside[0]) == before);
    } else {
      EXPECT_TRUE(fs::is_directory(aside[0] / "x"));
    }
    if (c.other_recorded) {
      // Both rows are still in the file set aside, so the lost game's entry is not destroyed by
      // leaving it out of the new library.
      EXPECT_EQ(qv_test::sqlite_cli(aside[0], "SELECT id FROM games ORDER BY id"), "gothic\nlost\n");
    }
    EXPECT_TRUE(warnings[0].starts_with("The library " + db.string() + " was damaged (")) << warnings[0];
    EXPECT_NE(warnings[0].find("kept as " + aside[0].string()), std::string::npos) << warnings[0];
    // The lost folder can be named just when the old rows were readable, which is the same case in
    // which Gothic is found again.
    EXPECT_EQ(warnings[0].find("/nowhere/Lost") != std::string::npos, c.other_recorded) << warnings[0];
    auto lib = GameLibrary::open(db);
    ASSERT_TRUE(lib);
    auto games = lib->list_games();
    ASSERT_TRUE(games) << games.error().display();
    ASSERT_TRUE(lib->get_game("witcher")->has_value());
    // The install that met the damage is itself recorded in the new library during the same run.
    EXPECT_EQ((**lib->get_game("witcher")).installdir, in.target.install_dir.string());
    EXPECT_EQ(lib->list_components("witcher")->size(), 2u);
    EXPECT_EQ(lib->get_game("gothic")->has_value(), c.other_recorded);
    if (c.other_recorded) {
      EXPECT_EQ((**lib->get_game("gothic")).installdir, other_dir);
    }
  }
}

TEST(Records, ASidecarThatCannotBeWrittenEndsTheInstall) {
  // A sidecar that cannot be written ends the install, and the library is not touched.
  Install blocked;
  // A folder that is not empty sits where the manifest file belongs, so a file can be neither
  // written there nor renamed over it.
  fs::create_directories(blocked.target.install_dir / ".quorvex/install.toml/in the way");
  auto [r2, w2] = blocked.run();
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().display().starts_with("sidecar write failed: I/O error: ")) << r2.error().display();
  // Shows the order of the two records: the database is not created once the sidecar has failed.
  EXPECT_FALSE(fs::exists(*blocked.target.library_db));
  // A file where the records' folder goes is named by its path.
  Install file;
  const fs::path records = file.target.install_dir / ".quorvex";
  qv_test::write_file(records, "in the way");
  auto [r3, w3] = file.run();
  ASSERT_FALSE(r3);
  EXPECT_TRUE(r3.error().display().starts_with("sidecar write failed: I/O error: " + records.string() + ": "))
      << r3.error().display();
  EXPECT_FALSE(fs::exists(*file.target.library_db));
}

// The remaking's warnings stay short however many folders the damaged file named, and a copied
// game folder is named, never recorded over the game's real folder.
TEST(Records, ARemadeLibraryNamesTheFirstFoldersAndCountsTheRest) {
  Install in;
  in.target.language = "en";
  const fs::path db = *in.target.library_db;
  Install real, copy;
  // Both folders get a sidecar with the id gothic, so the sidecars alone cannot tell the real
  // install from the copy.
  for (Install* g : {&real, &copy}) {
    g->game.id = "gothic";
    g->target.library_db.reset();
  }
  real.target.install_dir = in.dir / "Games/Gothic";
  copy.target.install_dir = in.dir / "Backup/Gothic";
  ASSERT_TRUE(real.run().first);
  ASSERT_TRUE(copy.run().first);
  // The copy's row comes first and under the id 'other', while its sidecar says gothic. Recording
  // whichever folder is met first would put Gothic in Backup; the real folder is the one whose row
  // and sidecar agree on the id.
  std::string sql = "CREATE TABLE games (id TEXT, installdir TEXT); INSERT INTO games VALUES ('other', '" +
                    copy.target.install_dir.string() + "'), ('gothic', '" + real.target.install_dir.string() + "');";
  // Twelve missing folders exceed what the warning spells out: five are named and the remaining
  // seven are counted.
  for (int i = 0; i < 12; ++i)
    sql += "INSERT INTO games VALUES ('lost" + std::to_string(i) + "', '/nowhere/" + std::to_string(i) + "');";
  fs::create_directories(db.parent_path());
  qv_test::sqlite_cli(db, sql);

  auto [r, warnings] = in.run();
  ASSERT_TRUE(r) << r.error().display();
  // The damage and the lost folders share the first warning; the left-out copy gets the second.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(
      warnings[0].ends_with("no records were found in these folders: /nowhere/0, /nowhere/1, /nowhere/2, "
                            "/nowhere/3, /nowhere/4, and 7 more"))
      << warnings[0];
  EXPECT_EQ(warnings[1],
            "These folders hold the record of a game recorded in the library at another folder (copies?) and were left "
            "out: " +
                copy.target.install_dir.string() + " (gothic, recorded at " + real.target.install_dir.string() + ")");
  auto lib = GameLibrary::open(db);
  ASSERT_TRUE(lib);
  EXPECT_EQ((**lib->get_game("gothic")).installdir, real.target.install_dir.string());
}
