// The headless installer end to end: real binary, real packages from the packing tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "../qv_source/fetched_server.h"
#include "e2e_support.h"
#include "qv_base/fd.h"
#include "qv_base/process.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_core/resume.h"
#include "qv_core/steam/vdf_binary.h"
#include "qv_installer/installer_lock.h"
#include "qv_library/db.h"
#include "qv_library/sidecar.h"
#include "qv_source/modular_run.h"
#include "support/environment.h"
#include "support/expect_value.h"
#include "support/fakes.h"

namespace fs = std::filesystem;
using qv_e2e::Sandbox;

namespace {

// A small game tree with the shapes that matter: nested folders, an executable, Cyrillic names.
fs::path make_tree(const fs::path& root) {
  qv_test::write_file(root / "bin/start.sh", "#!/bin/sh\necho hello\n");
  fs::permissions(root / "bin/start.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
  qv_test::write_file(root / "data/levels/level1.txt", std::string(5000, 'x'));
  qv_test::write_file(root / "Документы/Прочти меня.txt", "привет\n");
  qv_test::write_file(root / ".meta/game.toml",
                      "schema_version = 1\n[game]\nid = \"sample\"\nname = \"Sample Game\"\nversion = \"1.0\"\n"
                      "exe = \"bin/start.sh\"\nruntime = \"native\"\n");
  return root;
}

// Runs python3 tomllib over a document and prints its top-level and body keys in order.
std::string toml_keys(const std::string& doc) {
  qv_base::ProcessSpec spec;
  spec.argv = {"python3", "-c",
               "import sys, tomllib\n"
               "d = tomllib.loads(sys.stdin.read())\n"
               "body = [k for k in d if k != 'schema_version'][0]\n"
               "print(','.join(d.keys()) + '|' + ','.join(d[body].keys()))\n"};
  spec.stdin_data = doc;
  auto r = qv_base::system_runner().run(spec);
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->stderr_text : "");
  return r ? r->stdout_text : "";
}

// Adds `toml` to the end of the packed sample's base module recipe.
void append_to_base_recipe(const fs::path& head, const std::string& toml) {
  const fs::path module_toml = head.parent_path() / "sample" / "sample.base" / "module.toml";
  qv_test::write_file(module_toml, qv_test::read_file(module_toml) + toml);
}

}  // namespace

TEST(E2E, HeadlessInstallReproducesTheTree) {
  Sandbox sb;
  auto tree = make_tree(sb.dir / "tree");
  auto head = sb.pack(tree);
  auto r =
      sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base", "--events"});
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("=== Installation complete ===\nGame:    Sample Game\n"), std::string::npos)
      << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("Game:       Sample Game\n"), std::string::npos);
  EXPECT_NE(r.stdout_text.find("@qv stage=unpack level=step done=2 total=4"), std::string::npos);
  EXPECT_EQ(qv_e2e::snapshot(sb.game()), qv_e2e::snapshot(tree));
  EXPECT_TRUE(fs::exists(sb.game() / ".quorvex/install.toml"));
  EXPECT_TRUE(fs::exists(sb.data() / "library.db"));
  // No Steam here, and this is no Windows machine: no shortcut of any kind, as the warning says.
  EXPECT_NE(r.stderr_text.find("no shortcut will be created"), std::string::npos) << r.stderr_text;
  EXPECT_FALSE(fs::exists(sb.home() / "Desktop"));
  // A fresh install has no earlier ledger to speak of.
  std::string log = sb.log_text();
  EXPECT_NE(log.find("[phase]"), std::string::npos) << log;
  EXPECT_EQ(log.find("describes another package"), std::string::npos) << log;
}

TEST(E2E, DocumentsReadBackInKeyOrder) {
  Sandbox sb;
  auto head = sb.pack(make_tree(sb.dir / "tree"));
  auto plan =
      sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--dry-run", "--output-toml", "-"});
  ASSERT_EQ(plan.exit_code, 0) << plan.stderr_text;
  EXPECT_EQ(toml_keys(plan.stdout_text),
            "schema_version,plan|installdir,total_size_compressed,total_size_installed,modules,shortcuts\n");
  EXPECT_FALSE(fs::exists(sb.game()));  // a plan writes nothing

  auto inst = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"});
  ASSERT_EQ(inst.exit_code, 0) << inst.stderr_text;
  EXPECT_EQ(toml_keys(inst.stdout_text), "schema_version,install|status,duration_seconds,modules\n");
  EXPECT_EQ(inst.stdout_text.find("=== "), std::string::npos);  // no human lines on the document's sink

  auto err = sb.install({"--output-toml", "-", "--bogus"});
  EXPECT_EQ(err.exit_code, 1);
  EXPECT_EQ(toml_keys(err.stdout_text), "schema_version,error|code,message\n");
  EXPECT_NE(err.stdout_text.find("INVALID_FLAGS"), std::string::npos);
}

TEST(E2E, ALibraryThatIsNotWrittenIsSaidOnTheMachineRoads) {
  Sandbox sb;
  auto head = sb.pack(make_tree(sb.dir / "tree"));
  const fs::path db = sb.data() / "library.db";

  // A damaged file: kept aside, made anew, and the document says so.
  qv_test::write_file(db, std::string(4096, '#'));
  auto doc = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"});
  ASSERT_EQ(doc.exit_code, 0) << doc.stderr_text;
  EXPECT_EQ(toml_keys(doc.stdout_text), "schema_version,install|status,duration_seconds,warnings,modules\n");
  EXPECT_NE(doc.stdout_text.find("library.db.damaged-"), std::string::npos) << doc.stdout_text;
  bool kept = false;
  for (const auto& e : fs::directory_iterator(sb.data()))
    kept = kept || e.path().filename().string().starts_with("library.db.damaged-");
  EXPECT_TRUE(kept);
  // The game is in the new library, and no runtime was chosen for it.
  EXPECT_EQ(qv_test::sqlite_cli(db, "SELECT id, runtime IS NULL FROM games"), "sample|1\n");

  // A folder in its place is kept aside the same way, with what it holds.
  fs::remove(db);
  qv_test::write_file(db / "in-the-way", "x");
  auto folder = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"});
  ASSERT_EQ(folder.exit_code, 0) << folder.stderr_text;
  EXPECT_NE(folder.stdout_text.find("library.db.damaged-"), std::string::npos) << folder.stdout_text;
  EXPECT_EQ(qv_test::sqlite_cli(db, "SELECT id FROM games"), "sample\n");
  std::size_t kept_folders = 0;
  for (const auto& e : fs::directory_iterator(sb.data()))
    if (e.path().filename().string().starts_with("library.db.damaged-") && fs::is_directory(e.path()))
      kept_folders += fs::exists(e.path() / "in-the-way");
  EXPECT_EQ(kept_folders, 1u);

  // A library that cannot be opened at all (a FIFO, never waited on): the events carry the warning.
  fs::remove(db);
  ASSERT_EQ(::mkfifo(db.c_str(), 0600), 0);
  auto ev = sb.install({"--pack", head.string(), "--installdir", (sb.dir / "games/Other").string(), "--modules",
                        "sample.base", "--events"});
  ASSERT_EQ(ev.exit_code, 0) << ev.stderr_text;
  EXPECT_NE(ev.stdout_text.find("level=warn :: Не удалось записать игру в библиотеку: open failed: "),
            std::string::npos)
      << ev.stdout_text;
}

TEST(E2E, CommandLineExitCodes) {
  Sandbox sb;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string fragment;  // in stdout + stderr
  } cases[] = {
      {{"--bogus"}, 2, "unexpected argument '--bogus'"},
      {{"--dry-run=1"}, 2, "unexpected value"},
      {{"--modules", "a", "--skip-modules", "b"}, 2, "cannot be used with"},
      {{"--gui", "Keys"}, 2, "invalid value 'Keys'"},
      {{"--installdir", "", "--dry-run"}, 2, "invalid value '' for '--installdir <INSTALLDIR>': an empty path"},
      {{"--pack=", "--modules", "a"}, 2, "invalid value '' for '--pack <PACK>': an empty path"},
      {{"--version"}, 0, "qv-installer 0.1.0-alpha.15"},
      {{"--dry-run"}, 1, "Error: No --pack specified."},
      {{"--output-toml", "-", "--dry-run"}, 1, "--pack is required"},
      {{"--pack", (sb.dir / "missing.run").string(), "--dry-run"}, 1, "Error: failed to open"},
  };
  for (const auto& c : cases) {
    auto r = sb.install(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
    EXPECT_NE((r.stdout_text + r.stderr_text).find(c.fragment), std::string::npos) << r.stdout_text << r.stderr_text;
  }
}

TEST(E2E, AFailedHeadFetchReplacesAnOlderDocument) {
  Sandbox sb;
  fs::path doc = sb.dir / "out/result.toml";
  qv_test::write_file(doc, "schema_version = 1\n\n[install]\nstatus = \"success\"\nduration_seconds = 1\n");
  auto r = sb.install({"--fetch-head", "game.run", "--output-toml", doc.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.stderr_text.find("Error: --fetch-head"), std::string::npos) << r.stderr_text;
  std::string text = qv_test::read_file(doc);
  EXPECT_EQ(toml_keys(text), "schema_version,error|code,message\n") << text;
  EXPECT_NE(text.find("code = \"INVALID_FLAGS\""), std::string::npos) << text;
}

// The document's place is made free when a run starts: one that names the package being
// installed (its head however spelled, or a file of its modules' folder) is refused before
// anything is removed or written, and the package stays whole.
TEST(E2E, ADocumentPathThatNamesThePackageIsRefusedAndThePackageKept) {
  struct Case {
    const char* name;
    std::string (*doc)(const fs::path& head);
  } cases[] = {
      {"the head", [](const fs::path& h) { return h.string(); }},
      {"the head spelled another way",
       [](const fs::path& h) { return (h.parent_path() / "sample" / ".." / h.filename()).string(); }},
      {"a file of the modules' folder",
       [](const fs::path& h) { return (h.parent_path() / "sample/sample.base/module.toml").string(); }},
      // The module folders beside the head, not under its name.
      {"a file of a module folder beside the head",
       [](const fs::path& h) {
         fs::rename(h.parent_path() / "sample/sample.base", h.parent_path() / "sample.base");
         return (h.parent_path() / "sample.base/module.toml").string();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    auto head = sb.pack(make_tree(sb.dir / "tree"));
    const std::string doc = c.doc(head);
    const fs::path flat = head.parent_path() / "sample.base/module.toml";
    const fs::path module_toml = fs::exists(flat) ? flat : head.parent_path() / "sample/sample.base/module.toml";
    const std::string head_bytes = qv_test::read_file(head), module_bytes = qv_test::read_file(module_toml);
    auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", doc});
    EXPECT_EQ(r.exit_code, 1) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("package being installed"), std::string::npos) << r.stderr_text;
    EXPECT_EQ(qv_test::read_file(head), head_bytes);
    EXPECT_EQ(qv_test::read_file(module_toml), module_bytes);
    EXPECT_FALSE(fs::exists(sb.game() / ".quorvex/install.toml"));
  }
}

// The installer's records are its own: a document asked for inside a records folder, by any
// spelling, is refused and the game's record is kept.
TEST(E2E, ADocumentPathInTheRecordsIsRefusedAndTheRecordKept) {
  Sandbox sb;
  auto head = sb.pack(make_tree(sb.dir / "tree"));
  ASSERT_EQ(sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"}).exit_code,
            0);
  const fs::path record = sb.game() / ".quorvex/install.toml";
  const std::string before = qv_test::read_file(record);
  for (const fs::path& doc : {record, sb.game() / "bin/../.quorvex/install.toml"}) {
    SCOPED_TRACE(doc.string());
    auto r = sb.install(
        {"--pack", head.string(), "--installdir", sb.game().string(), "--update", "--output-toml", doc.string()});
    EXPECT_EQ(r.exit_code, 1) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find(".quorvex"), std::string::npos) << r.stderr_text;
    EXPECT_EQ(qv_test::read_file(record), before);
  }
}

// A document asked for where the installer keeps something else, or where anything but nothing, an
// empty file or an earlier document stands, is refused before anything is removed or written, by
// any spelling or link on its way: a file the chosen modules place in the game folder (the recipe
// and an operation's output too, and on an update the installed file), a module's staging folder,
// a file of the per-user data folder, of a download cache or of the user's, an existing folder.
// What stands there stays as it was, and nothing is written anywhere else either.
TEST(E2E, ADocumentPathOfAFileTheInstallerKeepsIsRefusedAndTheFileKept) {
  struct Case {
    const char* name;
    bool installed_first;  // then the run is an --update over it
    std::function<fs::path(const Sandbox&)> doc;
    int exit_code = 1;  // 2: a name that can name no file is a command line that is wrong
    std::vector<std::string> more = {};
    bool streamed = false;          // from a share, with the user's own copy of the package as --cache
    bool without_terminal = false;  // the run has no controlling terminal
  } cases[] = {
      {"a file the package places", false, [](const Sandbox& sb) { return sb.game() / "bin/start.sh"; }},
      {"a file the package places, spelled another way", false,
       [](const Sandbox& sb) { return sb.game() / "data/../bin/./start.sh"; }},
      {"the recipe", false, [](const Sandbox& sb) { return sb.game() / ".meta/game.toml"; }},
      {"an operation's output", false, [](const Sandbox& sb) { return sb.game() / "copied/level1.txt"; }},
      {"the installed file, on an update", true, [](const Sandbox& sb) { return sb.game() / "bin/start.sh"; }},
      {"the installed recipe, on an update", true, [](const Sandbox& sb) { return sb.game() / ".meta/game.toml"; }},
      {"the installed file through a link to its folder, on an update", true,
       [](const Sandbox& sb) {
         fs::create_directory_symlink(sb.game() / "bin", sb.dir / "to-bin");
         return sb.dir / "to-bin/start.sh";
       }},
      {"the library", true, [](const Sandbox& sb) { return sb.data() / "library.db"; }},
      {"the library through a link to the data folder", true,
       [](const Sandbox& sb) {
         fs::create_directory_symlink(sb.data(), sb.dir / "to-data");
         return sb.dir / "to-data/library.db";
       }},
      {"the library's journal", false, [](const Sandbox& sb) { return sb.data() / "library.db-journal"; }},
      {"the library's write-ahead log", false, [](const Sandbox& sb) { return sb.data() / "library.db-wal"; }},
      {"the library's shared memory", false, [](const Sandbox& sb) { return sb.data() / "library.db-shm"; }},
      {"the lock", false, [](const Sandbox& sb) { return sb.data() / "install.lock"; }},
      {"the lock's holder", true, [](const Sandbox& sb) { return sb.data() / "install.who"; }},
      {"the log", false, [](const Sandbox& sb) { return sb.data() / "qv-installer.log"; }},
      {"an existing folder", false,
       [](const Sandbox& sb) {
         qv_test::write_file(sb.dir / "docs/keep.txt", "mine");
         return sb.dir / "docs";
       },
       2},
      {"an existing folder through a link", false,
       [](const Sandbox& sb) {
         qv_test::write_file(sb.dir / "docs/keep.txt", "mine");
         fs::create_directory_symlink(sb.dir / "docs", sb.dir / "to-docs");
         return sb.dir / "to-docs";
       },
       2},
      {"a name ending in '/'", false, [](const Sandbox& sb) { return fs::path((sb.dir / "out").string() + "/"); }, 2},
      {"an empty name", false, [](const Sandbox&) { return fs::path(); }, 2},
      // Folders the install is about to make: no document could be put there once it has.
      {"the game folder the install makes", false, [](const Sandbox& sb) { return sb.game(); }},
      {"a folder the package places", false, [](const Sandbox& sb) { return sb.game() / "bin"; }},
      {"the records folder the install makes", false, [](const Sandbox& sb) { return sb.game() / ".quorvex"; }},
      {"a module's staging folder", false, [](const Sandbox& sb) { return sb.game() / "sample.base"; }},
      {"a file in a module's staging folder", false,
       [](const Sandbox& sb) { return sb.game() / "sample.base/result.toml"; }},
      // Another game's: a file there would stop its next update.
      {"a file in the staging folder of a module of another game installed", false,
       [](const Sandbox& sb) {
         auto r = sb.install({"--pack", (sb.dir / "pkg/sample.run").string(), "--installdir",
                              (sb.dir / "other").string(), "--output-toml", "-"});
         EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
         return sb.dir / "other/sample.base/result.toml";
       }},
      // What stands there is the user's: only nothing, an empty file or an earlier document is replaced.
      {"a file of the user's", false,
       [](const Sandbox& sb) {
         qv_test::write_file(sb.dir / "notes.txt", "my notes\n");
         return sb.dir / "notes.txt";
       }},
      {"a link to a file of the user's", false,
       [](const Sandbox& sb) {
         qv_test::write_file(sb.dir / "notes.txt", "my notes\n");
         fs::create_symlink(sb.dir / "notes.txt", sb.dir / "to-notes");
         return sb.dir / "to-notes";
       }},
      {"a file of the user's, on a command line that does not parse",
       false,
       [](const Sandbox& sb) {
         qv_test::write_file(sb.dir / "notes.txt", "my notes\n");
         return sb.dir / "notes.txt";
       },
       1,
       {"--bogus"}},
      {"a file of the user's where the install places one", false,
       [](const Sandbox& sb) {
         qv_test::write_file(sb.game() / "data/levels/level1.txt", "mine");
         return sb.game() / "data/levels/level1.txt";
       }},
      {"a file of the user's where the install places one, on a dry run",
       false,
       [](const Sandbox& sb) {
         qv_test::write_file(sb.game() / "data/levels/level1.txt", "mine");
         return sb.game() / "data/levels/level1.txt";
       },
       1,
       {"--dry-run"}},
      // Refused whatever it holds: an earlier document there is not removed either.
      {"an earlier document where the install places a file", false,
       [](const Sandbox& sb) {
         qv_test::write_file(sb.game() / "data/levels/level1.txt",
                             "schema_version = 1\n\n[error]\ncode = \"STOPPED\"\nmessage = \"Install stopped.\"\n");
         return sb.game() / "data/levels/level1.txt";
       }},
      {"an earlier document where the install places a file, on a dry run",
       false,
       [](const Sandbox& sb) {
         qv_test::write_file(sb.game() / "data/levels/level1.txt",
                             "schema_version = 1\n\n[error]\ncode = \"STOPPED\"\nmessage = \"Install stopped.\"\n");
         return sb.game() / "data/levels/level1.txt";
       },
       1,
       {"--dry-run"}},
      // A pipe or a device is judged by its place as a file is.
      {"a named pipe where the install places a file", false,
       [](const Sandbox& sb) {
         fs::create_directories(sb.game() / "data/levels");
         EXPECT_EQ(::mkfifo((sb.game() / "data/levels/level1.txt").c_str(), 0600), 0);
         return sb.game() / "data/levels/level1.txt";
       }},
      {"a named pipe in the records, on an update", true,
       [](const Sandbox& sb) {
         EXPECT_EQ(::mkfifo((sb.game() / ".quorvex/pipe").c_str(), 0600), 0);
         return sb.game() / ".quorvex/pipe";
       }},
      {"the terminal, where the run has none",
       false,
       [](const Sandbox&) { return fs::path("/dev/tty"); },
       1,
       {},
       false,
       true},
      // The new file is made beside the one it replaces: a folder that takes none is no place for it.
      {"an empty file in a folder where no file can be made", false,
       [](const Sandbox&) { return fs::path("/proc/self/comm"); }},
      // Through a link to a folder the install makes: judged where the link leads.
      {"a file the package places, through a link to its folder not made yet", false,
       [](const Sandbox& sb) {
         fs::create_directory_symlink(sb.game() / "data", sb.dir / "to-data");
         return sb.dir / "to-data/levels/level1.txt";
       }},
      {"the recipe, through a link to its folder not made yet", false,
       [](const Sandbox& sb) {
         fs::create_directory_symlink(sb.game() / ".meta", sb.dir / "to-meta");
         return sb.dir / "to-meta/game.toml";
       }},
      {"the installed recipe through a link to its folder, on an update", true,
       [](const Sandbox& sb) {
         fs::create_directory_symlink(sb.game() / ".meta", sb.dir / "to-meta");
         return sb.dir / "to-meta/game.toml";
       }},
      // Below a file or link the package places (here its file "docs"): where it leads is not
      // known before it is placed.
      {"a path below a file the package places", false,
       [](const Sandbox& sb) { return sb.game() / "docs/levels/level1.txt"; }},
      {"the installed file through a link in the game folder to its folder, on an update", true,
       [](const Sandbox& sb) {
         fs::create_directory_symlink("data", sb.game() / "data-link");
         return sb.game() / "data-link/levels/level1.txt";
       }},
      // A download cache that is the user's own copy of the package: its files are no place for it.
      {"a chunk of the user's copy used as the cache",
       false,
       [](const Sandbox& sb) {
         for (const auto& e : fs::directory_iterator(sb.dir / "mine/sample.base/chunks")) return e.path();
         return fs::path();
       },
       1,
       {},
       true},
      {"the head a streamed run fetches into the cache",
       false,
       [](const Sandbox& sb) {
         fs::remove(sb.dir / "mine/sample.run");
         return sb.dir / "mine/sample.run";
       },
       1,
       {},
       true},
      {"a module's description a streamed run fetches into the cache",
       false,
       [](const Sandbox& sb) {
         fs::remove(sb.dir / "mine/sample.base/module.toml");
         return sb.dir / "mine/sample.base/module.toml";
       },
       1,
       {},
       true},
      {"the cache's lock, held", false, [](const Sandbox& sb) { return sb.dir / "mine/.qv-cache.lock"; }, 1, {}, true},
      // The installer's own names in the cache, whether they stand there yet or not.
      {"the cache's own copy of the package, not made yet",
       false,
       [](const Sandbox& sb) { return sb.dir / "mine/.qv-share"; },
       1,
       {},
       true},
      {"the cache's record of the head's listing, not made yet",
       false,
       [](const Sandbox& sb) { return sb.dir / "mine/.sample.run.listed"; },
       1,
       {},
       true},
      {"the cache's record of its downloads",
       false,
       [](const Sandbox& sb) {
         qv_test::write_file(sb.dir / "mine/.qv-fetched", "fetched = []\n");
         return sb.dir / "mine/.qv-fetched";
       },
       1,
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    const fs::path tree = make_tree(sb.dir / "tree");
    qv_test::write_file(tree / "docs", "the package's notes\n");
    std::optional<qv_test::ShareServer> share;
    std::vector<std::string> args;
    qv_base::UniqueFd lock;
    if (c.streamed) {
      share.emplace(qv_test::ShareServer::Options{.tls = false});
      sb.pack_onto_share(share->root());
      fs::copy(share->root() / "games/sample", sb.dir / "mine", fs::copy_options::recursive);
      // Another run's hold on the cache, as it stands while that run works in it.
      lock.reset(::open((sb.dir / "mine/.qv-cache.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(lock && ::flock(lock.get(), LOCK_EX) == 0);
      args = {"--fetch-url",          share->base(),     "--fetch-path", "games/sample", "--fetch-token",
              share->options().token, "--fetch-head",    "sample.run",   "--cache",      (sb.dir / "mine").string(),
              "--installdir",         sb.game().string()};
    } else {
      auto head = sb.pack(tree);
      append_to_base_recipe(
          head,
          "\n[[operations]]\ntype = \"copy\"\nsource = \"data/levels/level1.txt\"\ntarget = \"copied/level1.txt\"\n");
      args = {"--pack", head.string(), "--installdir", sb.game().string()};
    }
    if (c.installed_first) {
      auto first = args;
      first.insert(first.end(), {"--output-toml", "-"});
      ASSERT_EQ(sb.install(first).exit_code, 0);
      args.push_back("--update");
    }
    const fs::path doc = c.doc(sb);
    // What the sandbox holds before the run, file by file (the log and the temporary folder aside),
    // and what kind of thing stands at each name.
    auto contents = [&] {
      std::map<std::string, std::string> out;
      std::error_code ec;
      for (fs::recursive_directory_iterator it(sb.dir.path(), ec), end; it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.filename() == "qv-installer.log" || p == sb.dir / "tmp") {
          if (p == sb.dir / "tmp") it.disable_recursion_pending();
          continue;
        }
        const auto st = it->symlink_status(ec);
        if (fs::is_symlink(st))
          out[p.string()] = "link to " + fs::read_symlink(p, ec).string();
        else if (fs::is_regular_file(st))
          out[p.string()] = qv_test::read_file(p);
        else
          out[p.string()] = fs::is_directory(st) ? "folder" : "other";
      }
      return out;
    };
    const auto before = contents();
    const std::size_t log_before = sb.log_text().size();
    args.insert(args.end(), {"--output-toml", doc.string()});
    args.insert(args.end(), c.more.begin(), c.more.end());
    // A run that waits for good where it should have been refused ends failed.
    sb.timeout = std::chrono::minutes(2);
    qv_base::ProcessResult r;
    if (c.without_terminal) {
      const auto setsid = qv_base::find_program("setsid");
      if (!setsid) {
        if (std::getenv("CI")) ADD_FAILURE() << "setsid is needed to run the installer without a terminal";
        continue;
      }
      args.insert(args.begin(), {setsid->string(), qv_e2e::installer_bin().string()});
      auto spec = sb.spec(args);
      spec.timeout = sb.timeout;
      r = qv_test::value_of(qv_base::system_runner().run(spec));
    } else {
      r = sb.install(args);
    }
    EXPECT_EQ(r.exit_code, c.exit_code) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("--output-toml"), std::string::npos) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "");
    const auto after = contents();
    for (const auto& [path, what] : before) EXPECT_TRUE(after.count(path) && after.at(path) == what) << path;
    // A folder on the way to the data folder is the log's.
    for (const auto& [path, what] : after)
      EXPECT_TRUE(before.count(path) || what == "folder") << "made: " << path << "\n" << what;
    EXPECT_EQ(sb.log_text().find("[phase]", log_before), std::string::npos) << "the run went on to install";
  }
}

namespace {

// The kind of thing at `p` as it stands, its own link not followed: a link by its target.
std::string kind_at(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  if (fs::is_symlink(st)) return "link to " + fs::read_symlink(p, ec).string();
  if (fs::is_fifo(st)) return "pipe";
  if (fs::is_character_file(st)) return "device";
  if (fs::is_regular_file(st)) return "file";
  return fs::exists(st) ? "other" : "nothing";
}

// The installer's temporary files left in `folder`.
std::vector<std::string> temps_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; it != end; it.increment(ec))
    if (it->path().filename().string().find(".tmp.") != std::string::npos) out.push_back(it->path().string());
  return out;
}

// Waits for `run` to end, up to a minute; -2 when it did not (it is then killed).
int status_within_a_minute(const qv_e2e::Running& run) {
  for (int i = 0; i < 6000; ++i) {
    int st = 0;
    if (::waitpid(run.pid, &st, WNOHANG) == run.pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    ::usleep(10000);
  }
  ::kill(run.pid, SIGKILL);
  ::waitpid(run.pid, nullptr, 0);
  return -2;
}

// Whether `file` holds `text`, within a minute.
bool shows_within_a_minute(const fs::path& file, const std::string& text) {
  for (int i = 0; i < 6000; ++i) {
    std::error_code ec;
    if (fs::exists(file, ec) && qv_test::read_file(file).find(text) != std::string::npos) return true;
    ::usleep(10000);
  }
  return false;
}

}  // namespace

// What the document may replace: nothing, an empty file (as mktemp makes one) or an earlier
// document of this installer. A link on the way or at the name is followed and the document put
// where it leads; the link stays the link it was, and no temporary file stays beside it.
TEST(E2E, ADocumentReplacesOnlyNothingAnEmptyFileOrAnEarlierDocument) {
  struct Case {
    const char* name;
    std::function<fs::path(const Sandbox&)> doc;
    fs::path real;  // below the sandbox: where the document lands
    std::vector<std::string> more = {};
    std::string keys = "schema_version,install|status,duration_seconds,modules\n";
  } cases[] = {
      {"nothing there, in folders not made yet", [](const Sandbox& sb) { return sb.dir / "out/deep/result.toml"; },
       "out/deep/result.toml"},
      {"an empty file, as mktemp makes one",
       [](const Sandbox& sb) {
         qv_test::write_file(sb.dir / "tmp.Xy12ab", "");
         fs::permissions(sb.dir / "tmp.Xy12ab", fs::perms::owner_read | fs::perms::owner_write);
         return sb.dir / "tmp.Xy12ab";
       },
       "tmp.Xy12ab"},
      {"an earlier document",
       [](const Sandbox& sb) {
         qv_test::write_file(sb.dir / "result.toml",
                             "schema_version = 1\n\n[error]\ncode = \"STOPPED\"\nmessage = \"Install stopped.\"\n");
         return sb.dir / "result.toml";
       },
       "result.toml"},
      {"an earlier document, on a dry run",
       [](const Sandbox& sb) {
         qv_test::write_file(sb.dir / "plan.toml",
                             "schema_version = 1\n\n[install]\nstatus = \"success\"\nduration_seconds = 3\n"
                             "modules = []\n");
         return sb.dir / "plan.toml";
       },
       "plan.toml",
       {"--dry-run"},
       "schema_version,plan|installdir,total_size_compressed,total_size_installed,modules,shortcuts\n"},
      {"a link to an earlier document",
       [](const Sandbox& sb) {
         qv_test::write_file(sb.dir / "kept/result.toml",
                             "schema_version = 1\n\n[install]\nstatus = \"success\"\nduration_seconds = 1\n");
         fs::create_symlink("kept/result.toml", sb.dir / "result.toml");
         return sb.dir / "result.toml";
       },
       "kept/result.toml"},
      {"a link to nothing yet",
       [](const Sandbox& sb) {
         fs::create_symlink(sb.dir / "made/result.toml", sb.dir / "result.toml");
         return sb.dir / "result.toml";
       },
       "made/result.toml"},
      {"a folder link on the way",
       [](const Sandbox& sb) {
         fs::create_directories(sb.dir / "real");
         fs::create_directory_symlink("real", sb.dir / "via");
         return sb.dir / "via/result.toml";
       },
       "real/result.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    auto head = sb.pack(make_tree(sb.dir / "tree"));
    const fs::path doc = c.doc(sb);
    const std::string kind = kind_at(doc);
    std::error_code ec;
    const fs::perms mode = fs::status(doc, ec).permissions();
    std::vector<std::string> args = {"--pack",           head.string(),   "--installdir",
                                     sb.game().string(), "--output-toml", doc.string()};
    args.insert(args.end(), c.more.begin(), c.more.end());
    auto r = sb.install(args);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stderr_text, "");
    const fs::path real = sb.dir.path() / c.real;
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(real))) << kind_at(real);
    EXPECT_EQ(toml_keys(qv_test::read_file(real)), c.keys);
    // A file replaced keeps its mode.
    if (kind == "file") {
      EXPECT_EQ(fs::status(real).permissions(), mode);
    }
    if (kind.starts_with("link")) {
      EXPECT_EQ(kind_at(doc), kind);
    }
    EXPECT_EQ(temps_in(real.parent_path()), std::vector<std::string>{});
  }
}

// A named pipe and a character device are written into, never removed or renamed over: a pipe's
// reader reads the document, and standard output by any of its names carries it.
TEST(E2E, ADocumentGoesIntoAPipeOrADeviceAndNeverReplacesIt) {
  struct Case {
    const char* name;
    std::function<fs::path(const Sandbox&)> doc;
    bool on_stdout;            // else read from the pipe at the path
    bool system_file = false;  // a name of the machine's own: tried once the sandbox's own rows held
  } cases[] = {
      {"a named pipe with a reader",
       [](const Sandbox& sb) {
         EXPECT_EQ(::mkfifo((sb.dir / "pipe").c_str(), 0600), 0);
         return sb.dir / "pipe";
       },
       false},
      {"a link to /proc/self/fd/1",
       [](const Sandbox& sb) {
         fs::create_symlink("/proc/self/fd/1", sb.dir / "out");
         return sb.dir / "out";
       },
       true},
      {"a link to /dev/stdout",
       [](const Sandbox& sb) {
         fs::create_symlink("/dev/stdout", sb.dir / "out");
         return sb.dir / "out";
       },
       true},
      {"/dev/fd/1", [](const Sandbox&) { return fs::path("/dev/fd/1"); }, true, true},
      {"/dev/stdout", [](const Sandbox&) { return fs::path("/dev/stdout"); }, true, true},
      {"/dev/null", [](const Sandbox&) { return fs::path("/dev/null"); }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // As root a fault here would replace the machine's own names: they are tried only once the
    // sandbox's rows show that nothing is replaced.
    if (c.system_file && ::testing::Test::HasFailure()) continue;
    Sandbox sb;
    auto head = sb.pack(make_tree(sb.dir / "tree"));
    const fs::path doc = c.doc(sb);
    const std::string kind = kind_at(doc);
    qv_base::UniqueFd reader;
    if (kind == "pipe") reader.reset(::open(doc.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", doc.string()});
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(kind_at(doc), kind);
    std::string got = r.stdout_text;
    if (reader) {
      EXPECT_EQ(got, "");
      auto read = qv_base::read_all(reader.get());
      ASSERT_TRUE(read) << read.error().display();
      got = *read;
    }
    if (c.on_stdout || reader)
      EXPECT_EQ(toml_keys(got), "schema_version,install|status,duration_seconds,modules\n") << got;
    else
      EXPECT_EQ(got, "");
    EXPECT_TRUE(fs::is_regular_file(sb.game() / ".quorvex/install.toml"));
  }
}

// Standard output or error that is a file (a shell's `>>` or `>`) is written into by each of its
// names, as `-` writes it: what the file held stays before the document, and it stays the same file.
TEST(E2E, ADocumentForStandardOutputThatIsAFileIsWrittenIntoIt) {
  struct Case {
    const char* doc;
    bool on_stderr;
  } cases[] = {{"/dev/stdout", false}, {"/proc/self/fd/1", false}, {"/dev/fd/1", false}, {"/dev/stderr", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    Sandbox sb;
    auto head = sb.pack(make_tree(sb.dir / "tree"));
    const fs::path out = sb.dir / "all.log", err = sb.dir / "err.txt";
    qv_test::write_file(out, "earlier lines\n");
    qv_test::write_file(err, "");  // the run's standard error opens this very file
    qv_base::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const fs::path file = c.on_stderr ? err : out;
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    qv_e2e::Running run =
        sb.start({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", c.doc}, fd.get());
    EXPECT_EQ(status_within_a_minute(run), 0) << qv_test::read_file(run.err);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    std::string text = qv_test::read_file(file);
    if (!c.on_stderr) {
      ASSERT_TRUE(text.starts_with("earlier lines\n")) << text;
      text = text.substr(std::string("earlier lines\n").size());
    }
    EXPECT_EQ(toml_keys(text), "schema_version,install|status,duration_seconds,modules\n") << text;
  }
}

// A pipe that nobody reads yet is waited on, as every tool that writes into one does, and said
// so on standard error; a reader that comes gets the document. A stop ends the wait.
TEST(E2E, ADocumentForAPipeWithoutAReaderWaitsForOneAndAStopEndsTheWait) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped while waiting" : "a reader comes");
    Sandbox sb;
    auto head = sb.pack(make_tree(sb.dir / "tree"));
    const fs::path pipe = sb.dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    qv_e2e::Running run = sb.start({"--pack", head.string(), "--installdir", sb.game().string(), "--modules",
                                    "sample.base", "--output-toml", pipe.string()});
    ASSERT_TRUE(shows_within_a_minute(run.err, "waiting for a reader")) << qv_test::read_file(run.err);
    EXPECT_EQ(kind_at(pipe), "pipe");
    if (stop) {
      ::kill(run.pid, SIGTERM);
      EXPECT_EQ(status_within_a_minute(run), 143) << qv_test::read_file(run.err);
      EXPECT_EQ(kind_at(pipe), "pipe");
      continue;
    }
    qv_base::UniqueFd reader(::open(pipe.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader);
    auto read = qv_base::read_all(reader.get());
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(toml_keys(*read), "schema_version,install|status,duration_seconds,modules\n") << *read;
    EXPECT_EQ(status_within_a_minute(run), 0) << qv_test::read_file(run.err);
    EXPECT_EQ(kind_at(pipe), "pipe");
  }
}

// The place is judged again when the document is put there: what came to stand at it during the
// run (a file, an empty one, a game's file through a link the run made real, the records through
// one) is never written over. The install itself stands; the run fails, saying why.
TEST(E2E, ADocumentIsNeverWrittenOverWhatCameThereDuringTheRun) {
  struct Case {
    const char* name;
    std::string doc;     // below the sandbox
    std::string script;  // the plugin's, after the unpack; "$D" is the sandbox
    std::function<void(const Sandbox&)> check;
  } cases[] = {
      {"a file of someone's", "out.toml", "printf mine > \"$D/out.toml\"\n",
       [](const Sandbox& sb) { EXPECT_EQ(qv_test::read_file(sb.dir / "out.toml"), "mine"); }},
      {"a named pipe of someone's", "out.toml", "mkfifo \"$D/out.toml\"\n",
       [](const Sandbox& sb) { EXPECT_EQ(kind_at(sb.dir / "out.toml"), "pipe"); }},
      {"an empty file of someone's", "out.toml", ": > \"$D/out.toml\"\n",
       [](const Sandbox& sb) {
         EXPECT_EQ(kind_at(sb.dir / "out.toml"), "file");
         EXPECT_EQ(fs::file_size(sb.dir / "out.toml"), 0u);
       }},
      {"the game's file, through a link the run made real", "to-data/a.txt",
       "ln -s \"$QV_INSTALLDIR/data\" \"$D/to-data\"\n",
       [](const Sandbox& sb) {
         EXPECT_EQ(qv_test::read_file(sb.game() / "data/a.txt"), "a\n");
         EXPECT_EQ(kind_at(sb.dir / "to-data"), "link to " + (sb.game() / "data").string());
       }},
      {"the records, through a link the run made real", "rec/install.toml",
       "ln -s \"$QV_INSTALLDIR/.quorvex\" \"$D/rec\"\n",
       [](const Sandbox& sb) {
         auto side = qv_library::sidecar::SidecarManifest::read(sb.game());
         ASSERT_TRUE(side) << qv_test::read_file(sb.game() / ".quorvex/install.toml");
         EXPECT_EQ(side->game.id, "sample");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    const fs::path head = qv_e2e::plugin_package(sb, "D='" + sb.dir.path().string() + "'\n" + c.script);
    sb.timeout = std::chrono::minutes(2);  // a run that waits for good ends failed
    auto r = sb.install(
        {"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", (sb.dir / c.doc).string()});
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("--output-toml"), std::string::npos) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_TRUE(fs::is_regular_file(sb.game() / ".quorvex/install.toml"));
    c.check(sb);
    for (const fs::path& folder : {sb.dir.path(), sb.game() / "data", sb.game() / ".quorvex"})
      EXPECT_EQ(temps_in(folder), std::vector<std::string>{});
  }
}

// The rename that puts the document in place is held (strace delays it) once both judgements of
// the place held; meanwhile someone's file comes to stand there. The rename itself does not write
// over it: the run fails, the file stays, and no new file of the installer's is left beside it.
TEST(E2E, ADocumentIsNeverWrittenOverWhatCameThereRightBeforeItsRename) {
  if (!qv_e2e::have_strace()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    std::string earlier;  // what stands at the place when the run begins; empty: nothing
  } cases[] = {
      {"nothing there when the run began", ""},
      {"an earlier document there when the run began",
       "schema_version = 1\n\n[error]\ncode = \"STOPPED\"\nmessage = \"Install stopped.\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    auto head = sb.pack(make_tree(sb.dir / "tree"));
    const fs::path doc = sb.dir / "out.toml";
    if (!c.earlier.empty()) qv_test::write_file(doc, c.earlier);
    // Only renames in the sandbox's own folder are held: the document's, none of the install's.
    qv_e2e::Running run =
        sb.start_wrapped({"strace", "-f", "-qq", "-o", "/dev/null", "-P", sb.dir.path().string(), "-e",
                          "trace=renameat,renameat2", "-e", "inject=renameat,renameat2:delay_enter=2000000"},
                         {"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", doc.string()});
    const std::string children = "/proc/" + std::to_string(run.pid) + "/task/" + std::to_string(run.pid) + "/children";
    // The installer held at the document's rename: its new file made, its main thread in the call.
    bool held = false;
    for (int i = 0; i < 6000 && !held; ++i, ::usleep(10000)) {
      std::ifstream kids(children);
      pid_t installer = 0;
      if (!(kids >> installer) || temps_in(sb.dir.path()).empty()) continue;
      std::ifstream call("/proc/" + std::to_string(installer) + "/syscall");
      long nr = -1;
      held = call >> nr && (nr == SYS_renameat2
#ifdef SYS_renameat
                            || nr == SYS_renameat
#endif
                           );
    }
    ASSERT_TRUE(held) << qv_test::read_file(run.err);
    // Someone's file, a new one in the place's name.
    qv_test::write_file(sb.dir / "mine.tmp", "mine");
    fs::rename(sb.dir / "mine.tmp", doc);
    EXPECT_EQ(status_within_a_minute(run), 1) << qv_test::read_file(run.err);
    EXPECT_NE(qv_test::read_file(run.err).find("--output-toml"), std::string::npos) << qv_test::read_file(run.err);
    EXPECT_EQ(qv_test::read_file(doc), "mine");
    EXPECT_EQ(temps_in(sb.dir.path()), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_regular_file(sb.game() / ".quorvex/install.toml"));
  }
}

// A document path that leads into a records folder through a link on its way is refused when the
// run starts, before anything is installed: a link to the game's records folder as it stands, or
// a dangling one that the install would make real. No game file, no ledger, no library row is
// written, and an installed game's records stay the very files they were.
TEST(E2E, ADocumentThroughALinkIntoTheRecordsIsNeverWrittenThere) {
  struct Case {
    const char* name;
    bool installed_first;
  } cases[] = {
      {"a dangling link the run would make real", false},
      {"a link to the game's records folder", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    auto head = sb.pack(make_tree(sb.dir / "tree"));
    std::vector<std::string> args = {"--pack", head.string(), "--installdir", sb.game().string()};
    if (c.installed_first) {
      auto first = args;
      first.insert(first.end(), {"--output-toml", "-"});
      ASSERT_EQ(sb.install(first).exit_code, 0);
      args.push_back("--update");
    }
    // Each file of the game folder and the data folder by its bytes and its inode: a record
    // written again, even with the same bytes, is a new file.
    auto files = [&] {
      std::map<std::string, std::pair<std::string, ino_t>> out;
      for (const fs::path& root : {sb.game(), sb.data()}) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
          struct stat st {};
          if (it->path().filename() == "qv-installer.log" || ::lstat(it->path().c_str(), &st) != 0 ||
              !S_ISREG(st.st_mode))
            continue;
          out[it->path().string()] = {qv_test::read_file(it->path()), st.st_ino};
        }
      }
      return out;
    };
    const auto before = files();
    fs::create_directories(sb.dir / "elsewhere");
    fs::create_directory_symlink(sb.game() / ".quorvex", sb.dir / "elsewhere/rec");
    args.insert(args.end(), {"--output-toml", (sb.dir / "elsewhere/rec/install.toml").string()});
    auto r = sb.install(args);
    EXPECT_EQ(r.exit_code, 1) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find(".quorvex"), std::string::npos) << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(files(), before);
    EXPECT_FALSE(fs::exists(sb.game() / ".quorvex/partial.toml"));
    if (!c.installed_first) {
      EXPECT_FALSE(fs::exists(sb.game())) << "the game folder was made";
      EXPECT_FALSE(fs::exists(sb.data() / "library.db"));
    }
  }
}

TEST(E2E, BusyLockRefusesASecondInstall) {
  Sandbox sb;
  auto head = sb.pack(make_tree(sb.dir / "tree"));
  auto held = qv_installer::InstallerLock::take(sb.data(), "first-game");
  ASSERT_TRUE(held.has_value());
  auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.stdout_text.find("code = \"INSTALLER_BUSY\""), std::string::npos) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("first-game"), std::string::npos);
}

TEST(E2E, DryRunPredictsTheInstalledShortcutId) {
  Sandbox sb;
  auto head = sb.pack(make_tree(sb.dir / "tree"));
  // A module shortcut, and a Steam root with one profile so the shortcut is registered.
  append_to_base_recipe(head, "\n[shortcut]\nname = \"Sample\"\nexe = \"bin/start.sh\"\n");
  fs::create_directories(sb.home() / ".local/share/Steam/userdata/12345/config");

  auto plan =
      sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--dry-run", "--output-toml", "-"});
  ASSERT_EQ(plan.exit_code, 0) << plan.stderr_text;
  auto predicted_at = plan.stdout_text.find("shortcut_appid_predicted = ");
  ASSERT_NE(predicted_at, std::string::npos) << plan.stdout_text;
  std::string predicted =
      plan.stdout_text.substr(predicted_at + 27, plan.stdout_text.find('\n', predicted_at) - predicted_at - 27);

  auto inst = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"});
  ASSERT_EQ(inst.exit_code, 0) << inst.stdout_text << inst.stderr_text;
  EXPECT_NE(inst.stdout_text.find("appid = " + predicted + "\n"), std::string::npos) << predicted << "\n"
                                                                                     << inst.stdout_text;
}

TEST(E2E, UpdateSkipsUnchangedModules) {
  Sandbox sb;
  auto head = sb.pack(make_tree(sb.dir / "tree"));
  auto first = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base"});
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  auto again =
      sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base", "--update"});
  ASSERT_EQ(again.exit_code, 0) << again.stderr_text;
  EXPECT_NE(again.stdout_text.find("[update] не менялись — не качаю: sample.base"), std::string::npos)
      << again.stdout_text;
  EXPECT_EQ(qv_e2e::snapshot(sb.game()), qv_e2e::snapshot(sb.dir / "tree"));

  // A changed package is no longer "unchanged".
  qv_test::write_file(sb.dir / "tree/data/levels/level1.txt", "changed");
  fs::remove_all(sb.dir / "pkg");
  head = sb.pack(sb.dir / "tree");
  auto changed =
      sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base", "--update"});
  ASSERT_EQ(changed.exit_code, 0) << changed.stderr_text;
  EXPECT_NE(changed.stdout_text.find("[update] не менялись — не качаю: ничего"), std::string::npos)
      << changed.stdout_text;
  EXPECT_EQ(qv_test::read_file(sb.game() / "data/levels/level1.txt"), "changed");
}

// What the records name must still be there for a module to count as unchanged: files gone,
// cut short or with a folder in their place are written again.
TEST(E2E, UpdateRepairsWhatIsNotInPlace) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& game)> damage;
    bool repaired;  // a file over a folder is the placement's business
  } cases[] = {
      {"every file deleted",
       [](const fs::path& game) {
         for (const auto& e : fs::directory_iterator(game))
           if (e.path().filename() != ".quorvex") fs::remove_all(e.path());
       },
       true},
      {"a raw file cut short", [](const fs::path& game) { fs::resize_file(game / "data/levels/level1.txt", 10); },
       true},
      {"a bundled file cut short", [](const fs::path& game) { fs::resize_file(game / "data/mid.bin", 10); }, true},
      {"the artwork and a record file deleted",
       [](const fs::path& game) {
         fs::remove(game / ".media/hero.png");
         fs::remove(game / ".meta/extra.bin");
       },
       true},
      {"a folder at a file's place",
       [](const fs::path& game) {
         fs::remove(game / "bin/start.sh");
         fs::create_directories(game / "bin/start.sh");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    const fs::path tree = make_tree(sb.dir / "tree");
    qv_test::write_file(tree / "data/mid.bin", std::string(3000, 'm'));
    qv_test::write_file(tree / ".media/hero.png", std::string(6000, 'h'));
    qv_test::write_file(tree / ".meta/extra.bin", std::string(7000, 'e'));
    auto head = sb.pack(tree, "sample", "Sample Game", {"--small-file-limit", "4096"});
    const std::vector<std::string> args = {"--pack",           head.string(), "--installdir",
                                           sb.game().string(), "--modules",   "sample.base"};
    auto first = sb.install(args);
    ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
    c.damage(sb.game());
    auto update_args = args;
    update_args.push_back("--update");
    auto again = sb.install(update_args);
    EXPECT_NE(again.stdout_text.find("[update] не менялись — не качаю: ничего"), std::string::npos)
        << again.stdout_text;
    if (!c.repaired) continue;
    ASSERT_EQ(again.exit_code, 0) << again.stderr_text;
    EXPECT_EQ(qv_e2e::snapshot(sb.game()), qv_e2e::snapshot(tree));
  }
}

// A module named as installed is skipped only while its files are there: into an empty folder
// it is written like any other.
TEST(E2E, AModuleNamedAsInstalledIsWrittenWhenItsFilesAreMissing) {
  Sandbox sb;
  const fs::path tree = make_tree(sb.dir / "tree");
  auto head = sb.pack(tree);
  auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base",
                       "--skip-installed", "sample.base"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_EQ(qv_e2e::snapshot(sb.game()), qv_e2e::snapshot(tree));

  // Once it is whole on disk, naming it skips it: a file of its recorded size is not read.
  qv_test::write_file(sb.game() / "data/levels/level1.txt", std::string(5000, 'y'));
  auto again = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base",
                           "--skip-installed", "sample.base"});
  ASSERT_EQ(again.exit_code, 0) << again.stderr_text;
  EXPECT_EQ(qv_test::read_file(sb.game() / "data/levels/level1.txt"), std::string(5000, 'y'));
}

TEST(E2E, AFolderWhereThePackagePutsAFileFailsTheInstallNamingIt) {
  for (const char* file : {"data/levels/level1.txt", ".meta/game.toml"}) {
    SCOPED_TRACE(file);
    Sandbox sb;
    auto head = sb.pack(make_tree(sb.dir / "tree"));
    const fs::path at = sb.game() / file;
    qv_test::write_file(at / "sub/mine.txt", "mine");
    auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base",
                         "--output-toml", "-"});
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("code = \"IO_ERROR\""), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find(at.string() + ": "), std::string::npos) << r.stdout_text;
    EXPECT_EQ(qv_test::read_file(at / "sub/mine.txt"), "mine");
  }
}

namespace {

// A game of its own id and name, with its recipe.
fs::path make_game(const fs::path& root, const std::string& id, const std::string& name) {
  qv_test::write_file(root / "bin/start.sh", "#!/bin/sh\necho " + id + "\n");
  fs::permissions(root / "bin/start.sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  qv_test::write_file(root / ("data/only-" + id + ".txt"), id);
  qv_test::write_file(root / "data/shared-name.txt", "from " + id);
  qv_test::write_file(root / ".meta/game.toml",
                      "schema_version = 1\n[game]\nid = \"" + id + "\"\nname = \"" + name +
                          "\"\nversion = \"1.0\"\nexe = \"bin/start.sh\"\nruntime = \"native\"\n");
  return root;
}

// An install of `head` into the game's folder, then a backup made by the user where the module
// was unpacked.
void install_then_back_up(Sandbox& sb, const fs::path& head) {
  auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"});
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  qv_test::write_file(sb.game() / "sample.base/backup.txt", "backup");
}

}  // namespace

// Where a module is unpacked, `<installdir>/<module id>`, anything that no ledger of an unfinished
// install of this game names is the user's: the install ends before anything is written, as an
// I/O error naming that path, and all of it stays.
// The user's `saves/`, `Mods/` and a folder of the module's name, and a ledger naming them all as
// the staging of the game's install, of this package (its digest) or of another.
void forge_ledger(const Sandbox& sb, const fs::path& head, bool this_package) {
  qv_test::write_file(sb.game() / "saves/slot1.sav", "save");
  qv_test::write_file(sb.game() / "Mods/my.pak", "mod");
  qv_test::write_file(sb.game() / "sample.base/save1.dat", "save");
  auto package = qv_source::modular_run::ModularRun::open(head);
  ASSERT_TRUE(package);
  const std::string digest =
      this_package ? qv_core::resume::package_digest(package->chunk_ids()) : std::string(64, 'a');
  qv_test::write_file(sb.game() / ".quorvex/partial.toml", "game_id = \"sample\"\npackage = \"" + digest +
                                                               "\"\ntotal = 100\nbytes = 10\n"
                                                               "staging = [\"Mods\", \"sample.base\", \"saves\"]\n");
}

TEST(E2E, WhatStandsWhereAModuleIsUnpackedIsNeverDeleted) {
  struct Case {
    const char* name;
    // Makes the folder as the user left it; returns the package to install.
    std::function<fs::path(Sandbox& sb, const fs::path& head)> before;
    std::vector<std::string> extra;
  } cases[] = {
      {"a save of the user's in a folder of the module's name",
       [](Sandbox& sb, const fs::path& head) {
         qv_test::write_file(sb.game() / "sample.base/save1.dat", "save");
         return head;
       },
       {}},
      {"a file of the module's name",
       [](Sandbox& sb, const fs::path& head) {
         qv_test::write_file(sb.game() / "sample.base", "mine");
         return head;
       },
       {}},
      {"the package itself, copied into the folder with its module folder beside its head",
       [](Sandbox& sb, const fs::path& head) {
         fs::create_directories(sb.game());
         fs::copy(head, sb.game() / "sample.run");
         fs::copy(sb.dir / "pkg/sample/sample.base", sb.game() / "sample.base", fs::copy_options::recursive);
         return sb.game() / "sample.run";
       },
       {}},
      {"another game installed inside that folder",
       [](Sandbox& sb, const fs::path& head) {
         auto tiny = sb.pack(make_game(sb.dir / "tiny-tree", "tiny", "Tiny Game"), "tiny", "Tiny Game");
         auto r = sb.install({"--pack", tiny.string(), "--installdir", (sb.game() / "sample.base/Tiny Game").string(),
                              "--output-toml", "-"});
         EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
         return head;
       },
       {}},
      // Anyone can write a ledger with the package's digest: the folders it names are not taken
      // for the staging of a run, the user's folder of the module's name no more than the others.
      {"a forged ledger of this package naming the user's folders",
       [](Sandbox& sb, const fs::path& head) {
         forge_ledger(sb, head, true);
         return head;
       },
       {}},
      {"a forged ledger of another package naming the user's folders",
       [](Sandbox& sb, const fs::path& head) {
         forge_ledger(sb, head, false);
         return head;
       },
       {}},
      {"a backup made after an install, then a reinstall",
       [](Sandbox& sb, const fs::path& head) {
         install_then_back_up(sb, head);
         return head;
       },
       {}},
      {"a backup made after an install, then an update to a changed package",
       [](Sandbox& sb, const fs::path& head) {
         install_then_back_up(sb, head);
         qv_test::write_file(sb.dir / "tree/data/levels/level1.txt", "changed");
         fs::remove_all(sb.dir / "pkg");
         return sb.pack(sb.dir / "tree");
       },
       {"--update"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    const fs::path head = c.before(sb, sb.pack(make_tree(sb.dir / "tree")));
    const auto there = qv_e2e::snapshot(sb.game(), false);
    ASSERT_FALSE(there.empty());
    std::vector<std::string> args = {"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = sb.install(args);
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("code = \"IO_ERROR\""), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find((sb.game() / "sample.base").string() + ": "), std::string::npos) << r.stdout_text;
    EXPECT_EQ(qv_e2e::snapshot(sb.game(), false), there);  // nothing written, nothing deleted
  }
}

// The recipe, the plugins and the records are never written through a link: a link at the
// recipe (symbolic or hard) is replaced by a new file, a folder link out of the game folder is
// refused naming it, and the user's files the links lead to stay as they were.
TEST(E2E, TheRecipePluginsAndRecordsAreNeverWrittenThroughALink) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& game, const fs::path& mine)> link;
    bool ok;
    const char* named;  // the path a refusal names, relative to the game folder
  } cases[] = {
      {"a symbolic link at the recipe",
       [](const fs::path& game, const fs::path& mine) {
         fs::create_directories(game / ".meta");
         fs::create_symlink(mine / "notes.txt", game / ".meta/game.toml");
       },
       true, ""},
      {"a hard link at the recipe",
       [](const fs::path& game, const fs::path& mine) {
         fs::create_directories(game / ".meta");
         fs::create_hard_link(mine / "notes.txt", game / ".meta/game.toml");
       },
       true, ""},
      {"the plugins folder a link out",
       [](const fs::path& game, const fs::path& mine) {
         fs::create_directories(game);
         fs::create_directory_symlink(mine, game / ".plugins");
       },
       false, ".plugins"},
      {"the records folder a link out",
       [](const fs::path& game, const fs::path& mine) {
         fs::create_directories(game);
         fs::create_directory_symlink(mine, game / ".quorvex");
       },
       false, ".quorvex"},
      {"the records folder a file",
       [](const fs::path& game, const fs::path&) { qv_test::write_file(game / ".quorvex", "mine"); }, false,
       ".quorvex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    fs::path tree = make_tree(sb.dir / "tree");
    qv_test::write_file(
        tree / ".plugins/demo/plugin.toml",
        "[plugin]\nid = \"demo\"\nname = { ru = \"D\", en = \"D\" }\ndescription = { ru = \"D\", en = "
        "\"D\" }\nversion = \"1\"\nphase = \"post_all\"\nentrypoint = \"run.sh\"\ninterpreter = \"sh\"\n");
    qv_test::write_file(tree / ".plugins/demo/run.sh", "echo '[ok] demo'\n");
    auto head = sb.pack(tree);
    const fs::path mine = sb.dir / "mine";
    qv_test::write_file(mine / "notes.txt", "my notes");
    qv_test::write_file(mine / "demo/run.sh", "my script");
    qv_test::write_file(mine / "install.toml", "my record");
    const auto kept = qv_e2e::snapshot(mine, false);
    c.link(sb.game(), mine);
    auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"});
    EXPECT_EQ(qv_e2e::snapshot(mine, false), kept);
    if (c.ok) {
      EXPECT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
      EXPECT_FALSE(fs::is_symlink(sb.game() / ".meta/game.toml"));
      EXPECT_EQ(qv_test::read_file(sb.game() / ".meta/game.toml"), qv_test::read_file(tree / ".meta/game.toml"));
      // An update writes the next recipe beside, too.
      qv_test::write_file(tree / ".meta/game.toml",
                          qv_base::replace_all(qv_test::read_file(tree / ".meta/game.toml"), "1.0", "2.0"));
      fs::remove_all(sb.dir / "pkg");
      head = sb.pack(tree);
      auto update =
          sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--update", "--output-toml", "-"});
      EXPECT_EQ(update.exit_code, 0) << update.stdout_text << update.stderr_text;
      EXPECT_EQ(qv_e2e::snapshot(mine, false), kept);
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("code = \"IO_ERROR\""), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find((sb.game() / c.named).string() + ": "), std::string::npos) << r.stdout_text;
  }
}

TEST(E2E, TwoGamesNeverShareAFolder) {
  Sandbox sb;
  auto first = sb.pack(make_game(sb.dir / "one", "alpha", "Alpha Game"), "alpha", "Alpha Game");
  auto second = sb.pack(make_game(sb.dir / "two", "beta", "Beta Game"), "beta", "Beta Game");

  // The plan names the game and the folder as the install will.
  auto plan = sb.install({"--pack", first.string(), "--modules", "alpha.base", "--dry-run"});
  ASSERT_EQ(plan.exit_code, 0) << plan.stdout_text << plan.stderr_text;
  EXPECT_NE(plan.stdout_text.find("Game:       Alpha Game\n"), std::string::npos) << plan.stdout_text;
  EXPECT_NE(plan.stdout_text.find("Installdir: " + (sb.home() / "Games/Alpha Game").string() + "\n"), std::string::npos)
      << plan.stdout_text;

  // Without --installdir each game goes into its own folder inside ~/Games.
  auto a = sb.install({"--pack", first.string(), "--modules", "alpha.base"});
  ASSERT_EQ(a.exit_code, 0) << a.stdout_text << a.stderr_text;
  auto b = sb.install({"--pack", second.string(), "--modules", "beta.base"});
  ASSERT_EQ(b.exit_code, 0) << b.stdout_text << b.stderr_text;
  EXPECT_EQ(qv_e2e::snapshot(sb.home() / "Games/Alpha Game"), qv_e2e::snapshot(sb.dir / "one"));
  EXPECT_EQ(qv_e2e::snapshot(sb.home() / "Games/Beta Game"), qv_e2e::snapshot(sb.dir / "two"));
  EXPECT_NE(qv_test::read_file(sb.home() / "Games/Alpha Game/.quorvex/install.toml").find("id = \"alpha\""),
            std::string::npos);

  // An explicit folder that already holds the other game is refused before anything is written.
  fs::path alpha_dir = sb.home() / "Games/Alpha Game";
  auto before = qv_e2e::snapshot(alpha_dir, false);
  auto c = sb.install({"--pack", second.string(), "--installdir", alpha_dir.string(), "--output-toml", "-"});
  EXPECT_EQ(c.exit_code, 1);
  EXPECT_NE(c.stdout_text.find("code = \"IO_ERROR\""), std::string::npos) << c.stdout_text;
  EXPECT_NE(c.stdout_text.find("Alpha Game (alpha)"), std::string::npos) << c.stdout_text;
  EXPECT_NE(c.stdout_text.find("choose another --installdir"), std::string::npos) << c.stdout_text;
  EXPECT_EQ(qv_e2e::snapshot(alpha_dir, false), before);
  // The error that ended the run is in the log too.
  EXPECT_NE(sb.log_text().find("error qv_installer: install failed (IO_ERROR): the folder " + alpha_dir.string()),
            std::string::npos)
      << sb.log_text();

  // The same game again into its own folder is no clash.
  auto again = sb.install({"--pack", first.string(), "--modules", "alpha.base"});
  EXPECT_EQ(again.exit_code, 0) << again.stderr_text;
}

namespace {

// qv-pack with these arguments, which must succeed.
void qv_pack(const std::vector<std::string>& args) {
  qv_base::ProcessSpec pack;
  pack.argv = {qv_e2e::pack_bin().string()};
  pack.argv.insert(pack.argv.end(), args.begin(), args.end());
  auto packed = qv_base::system_runner().run(pack);
  ASSERT_TRUE(packed && packed->exit_code == 0) << (packed ? packed->stderr_text : packed.error().display());
}

}  // namespace

// A fix package, its own module or one made by someone else, goes into the folder where its game
// is installed, and the game's records stay the game's; a fix for a game not installed is refused.
TEST(E2E, AFixGoesIntoItsGamesFolderAndKeepsItsRecord) {
  struct Case {
    const char* module;
    bool installed;
  } cases[] = {{"alpha.fix", true}, {"community.fix", true}, {"community.fix", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.module) + (c.installed ? "" : ", game not installed"));
    Sandbox sb;
    const fs::path alpha_dir = sb.home() / "Games/Alpha Quest";
    std::optional<qv_library::db::GameRow> before;
    if (c.installed) {
      auto game = sb.pack(make_game(sb.dir / "one", "alpha", "Alpha Quest"), "alpha", "Alpha Quest");
      auto a = sb.install({"--pack", game.string(), "--modules", "alpha.base"});
      ASSERT_EQ(a.exit_code, 0) << a.stdout_text << a.stderr_text;
      auto lib = qv_library::db::GameLibrary::open(sb.data() / "library.db");
      ASSERT_TRUE(lib);
      before = lib->get_game("alpha").value();
      ASSERT_TRUE(before);
      ASSERT_EQ(fs::path(before->installdir), alpha_dir);
    }
    qv_test::write_file(sb.dir / "fix/data/fix.txt", "fixed");
    ASSERT_NO_FATAL_FAILURE(
        qv_pack({"--game-id", "alpha", "--name", "alpha-fix", "--game-name", "Alpha Fix", "--module",
                 std::string(c.module) + "=.:fix", "--out", (sb.dir / "fixes").string(), (sb.dir / "fix").string()}));

    auto r = sb.install({"--pack", (sb.dir / "fixes/alpha-fix.run").string(), "--output-toml", "-"});
    EXPECT_FALSE(fs::exists(sb.home() / "Games/Alpha Fix"));
    if (!c.installed) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_NE(r.stdout_text.find("code = \"RESOLVER_FAILURE\""), std::string::npos) << r.stdout_text;
      EXPECT_NE(r.stdout_text.find("игра «alpha» не найдена"), std::string::npos) << r.stdout_text;
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("id = \"" + std::string(c.module) + "\""), std::string::npos) << r.stdout_text;
    EXPECT_EQ(qv_test::read_file(alpha_dir / "data/fix.txt"), "fixed");
    EXPECT_EQ(qv_test::read_file(alpha_dir / "data/only-alpha.txt"), "alpha");
    EXPECT_FALSE(fs::exists(alpha_dir / c.module));
    auto lib = qv_library::db::GameLibrary::open(sb.data() / "library.db");
    ASSERT_TRUE(lib);
    auto after = lib->get_game("alpha").value();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->installdir, before->installdir);
    EXPECT_EQ(after->name, "Alpha Quest");
    EXPECT_EQ(after->version, before->version);
    EXPECT_EQ(after->runtime, before->runtime);
    EXPECT_EQ(lib->list_games().value().size(), 1u);
    auto side = qv_library::sidecar::SidecarManifest::read(alpha_dir);
    ASSERT_TRUE(side);
    EXPECT_EQ(side->game.id, "alpha");
    EXPECT_EQ(side->game.name, "Alpha Quest");
    ASSERT_EQ(side->fixes.size(), 1u);
    EXPECT_EQ(side->fixes[0].id, c.module);
  }
}

// Two versions of one game downloaded side by side: each head installs its own modules.
TEST(E2E, APackageInstallsItsOwnModulesBesideAnother) {
  Sandbox sb;
  for (const char* version : {"1.0", "2.0"}) {
    const fs::path tree = sb.dir / ("tree-" + std::string(version));
    qv_test::write_file(tree / "bin/start.sh", "#!/bin/sh\n");
    qv_test::write_file(tree / "data/version.txt", version);
    qv_test::write_file(tree / ".meta/game.toml",
                        "schema_version = 1\n[game]\nid = \"tiny\"\nname = \"Tiny\"\nversion = \"" +
                            std::string(version) + "\"\nexe = \"bin/start.sh\"\nruntime = \"native\"\n");
    ASSERT_NO_FATAL_FAILURE(qv_pack({"--game-id", "tiny", "--name", "Tiny-" + std::string(version), "--version",
                                     version, "--out", (sb.dir / "dl").string(), tree.string()}));
  }
  for (const char* version : {"2.0", "1.0"}) {
    SCOPED_TRACE(version);
    const fs::path dest = sb.dir / ("games/" + std::string(version));
    auto r = sb.install({"--pack", (sb.dir / ("dl/Tiny-" + std::string(version) + ".run")).string(), "--installdir",
                         dest.string(), "--output-toml", "-"});
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
    // The neighbour's copy is named in the document's warnings.
    const std::string other = std::string(version) == "2.0" ? "1.0" : "2.0";
    EXPECT_NE(r.stdout_text.find("duplicate module \\\"tiny.base\\\" ignored (the folder of another package, Tiny-" +
                                 other + ".run)"),
              std::string::npos)
        << r.stdout_text;
    EXPECT_EQ(qv_test::read_file(dest / "data/version.txt"), version);
    auto side = qv_library::sidecar::SidecarManifest::read(dest);
    ASSERT_TRUE(side);
    EXPECT_EQ(side->game.version, version);
  }
}

// Packages kept as users keep them: another game's package in a sub-folder, another game's head
// with its module folders flat beside ours, or a module whose recipe names another game. None of
// them gives this install a module, a file or its recipe, and each is named in a warning.
TEST(E2E, AnotherGamesModulesNeverJoinTheInstall) {
  auto game_tree = [](const fs::path& root, const std::string& id, const std::string& name) {
    qv_test::write_file(root / (id + "/run.sh"), "#!/bin/sh\n");
    fs::permissions(root / (id + "/run.sh"), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    qv_test::write_file(root / ".meta/game.toml", "schema_version = 1\n[game]\nid = \"" + id + "\"\nname = \"" + name +
                                                      "\"\nversion = \"1.0\"\nexe = \"" + id +
                                                      "/run.sh\"\nruntime = \"native\"\n");
    return root;
  };
  // What a hand-made package's module.toml says: no target game.
  auto untargeted = [](const fs::path& module_dir) {
    std::string toml = qv_test::read_file(module_dir / "module.toml");
    const auto at = toml.find("target_game");
    ASSERT_NE(at, std::string::npos);
    toml.erase(at, toml.find('\n', at) - at + 1);
    qv_test::write_file(module_dir / "module.toml", toml);
  };
  // Another game packed, its head and base module copied into `to` with the module untargeted.
  auto other_game = [&](const Sandbox& sb, const std::string& id, const std::string& title, const fs::path& to) {
    qv_pack({"--game-id", id, "--name", id, "--out", (sb.dir / "other").string(),
             game_tree(sb.dir / (id + "-tree"), id, title).string()});
    fs::create_directories(to);
    fs::copy(sb.dir / "other" / (id + ".run"), to / (id + ".run"));
    fs::copy(sb.dir / "other" / id / (id + ".base"), to / (id + ".base"), fs::copy_options::recursive);
    untargeted(to / (id + ".base"));
  };
  struct Case {
    const char* name;
    std::function<void(const Sandbox&, const fs::path& pkg)> lay;
    const char* warning;
  } cases[] = {
      {"a sub-folder with its own head",
       [&](const Sandbox& sb, const fs::path& pkg) { other_game(sb, "aaa", "AAA Other Game", pkg / "old"); },
       "module \"aaa.base\" not taken: it lies in the folder of another package, aaa.run"},
      {"another game's head and modules flat beside ours",
       [&](const Sandbox& sb, const fs::path& pkg) { other_game(sb, "qvh", "QVH", pkg); },
       "module \"qvh.base\" not taken: it belongs to another package beside it, qvh.run"},
      {"a module of ours by name whose recipe names another game",
       [&](const Sandbox& sb, const fs::path& pkg) {
         qv_pack({"--game-id", "qvsteam", "--name", "x", "--module", "qvsteam.extra=.:basegame", "--out",
                  (sb.dir / "other").string(), game_tree(sb.dir / "aaa-tree", "aaa", "AAA Other Game").string()});
         fs::copy(sb.dir / "other/x/qvsteam.extra", pkg / "qvsteam/qvsteam.extra", fs::copy_options::recursive);
       },
       "module \"qvsteam.extra\" not taken: its recipe names game \"aaa\", not \"qvsteam\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    const fs::path pkg = sb.dir / "pkg";
    qv_pack({"--game-id", "qvsteam", "--name", "qvsteam", "--out", pkg.string(),
             game_tree(sb.dir / "tree", "qvsteam", "QV Steam").string()});
    c.lay(sb, pkg);
    auto r = sb.install(
        {"--pack", (pkg / "qvsteam.run").string(), "--installdir", sb.game().string(), "--output-toml", "-"});
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
    std::string quoted;  // as the document spells it
    for (char ch : std::string(c.warning)) quoted += ch == '"' ? std::string("\\\"") : std::string(1, ch);
    EXPECT_NE(r.stdout_text.find(quoted), std::string::npos) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("[[install.modules]]\nid = \"qvsteam.base\""), std::string::npos) << r.stdout_text;
    EXPECT_EQ(r.stdout_text.find("[[install.modules]]", r.stdout_text.find("[[install.modules]]") + 1),
              std::string::npos)
        << r.stdout_text;
    EXPECT_EQ(qv_e2e::snapshot(sb.game()), qv_e2e::snapshot(sb.dir / "tree"));
    auto side = qv_library::sidecar::SidecarManifest::read(sb.game());
    ASSERT_TRUE(side);
    EXPECT_EQ(side->game.id, "qvsteam");
    EXPECT_EQ(side->game.name, "QV Steam");
  }
}

// The installer lock names the game being installed, as its head names it.
TEST(E2E, TheLockNamesTheGame) {
  Sandbox sb;
  auto head = sb.pack(make_tree(sb.dir / "tree"));
  auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"});
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_EQ(qv_test::read_file(sb.data() / "install.who").substr(0, 12), "Sample Game\n");
}

// A relative folder is recorded as the place it names, so a later run elsewhere finds it.
TEST(E2E, ARelativeInstallFolderIsRecordedWhole) {
  Sandbox sb;
  auto head = sb.pack(make_tree(sb.dir / "tree"));
  fs::create_directories(sb.dir / "rel");
  qv_base::ProcessSpec spec;
  spec.argv = {qv_e2e::installer_bin().string(),
               "--pack",
               head.string(),
               "--installdir",
               "rel/.././Tiny/",
               "--output-toml",
               "-"};
  qv_test::give_environment(spec, sb.env());
  spec.cwd = sb.dir.path();
  auto r = qv_base::system_runner().run(spec);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->exit_code, 0) << r->stdout_text << r->stderr_text;
  auto lib = qv_library::db::GameLibrary::open(sb.data() / "library.db");
  ASSERT_TRUE(lib);
  auto row = lib->get_game("sample").value();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->installdir, (sb.dir / "Tiny").string());
  EXPECT_TRUE(fs::is_regular_file(sb.dir / "Tiny/.quorvex/install.toml"));
}

TEST(E2E, ASubPathWithALeadingSlashStaysInTheGameFolder) {
  Sandbox sb;
  fs::path tree = sb.dir / "tree";
  qv_test::write_file(tree / "game/bin/start.sh", "#!/bin/sh\n");
  qv_test::write_file(tree / ".meta/game.toml",
                      "schema_version = 1\n[game]\nid = \"sample\"\nname = \"Sample Game\"\nversion = \"1.0\"\n"
                      "exe = \"bin/start.sh\"\nsubpath = \"/game\"\nruntime = \"native\"\n");
  auto head = sb.pack(tree);
  append_to_base_recipe(head,
                        "\n[display]\ngroup = \"edition\"\n"
                        "\n[shortcut]\nname = \"Sample\"\nexe = \"bin/start.sh\"\nmerge = true\n");
  fs::path profile = sb.home() / ".local/share/Steam/userdata/12345";
  fs::create_directories(profile / "config");

  auto plan =
      sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--dry-run", "--output-toml", "-"});
  ASSERT_EQ(plan.exit_code, 0) << plan.stdout_text << plan.stderr_text;
  auto at = plan.stdout_text.find("shortcut_appid_predicted = ");
  ASSERT_NE(at, std::string::npos) << plan.stdout_text;
  std::string predicted = plan.stdout_text.substr(at + 27, plan.stdout_text.find('\n', at) - at - 27);

  auto inst = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"});
  ASSERT_EQ(inst.exit_code, 0) << inst.stdout_text << inst.stderr_text;
  EXPECT_NE(inst.stdout_text.find("appid = " + predicted + "\n"), std::string::npos) << predicted << inst.stdout_text;
  // The registered executable and start folder lie inside the game folder, not at "/game".
  std::string vdf = qv_test::read_file(profile / "config/shortcuts.vdf");
  EXPECT_NE(vdf.find("\"" + (sb.game() / "game/bin/start.sh").string() + "\""), std::string::npos) << vdf;
  EXPECT_EQ(vdf.find(std::string("\"/game/")), std::string::npos) << vdf;
  EXPECT_EQ(vdf.find(std::string("\0/game", 6)), std::string::npos) << vdf;
}

TEST(E2E, ARequiredPrefixOperationWithoutAPrefixFailsTheInstall) {
  struct Case {
    bool required;
    int exit_code;
    std::string fragment;
  } cases[] = {
      {true, 1, "Error: Required operation cfg failed: there is no prefix to work in"},
      {false, 0, "  - Operation cfg failed: there is no prefix to work in"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    auto head = sb.pack(make_tree(sb.dir / "tree"));
    append_to_base_recipe(head,
                          std::string("\n[[operations]]\nid = \"cfg\"\ntype = \"copy\"\nwhere = \"prefix\"\n"
                                      "target = \"users/steamuser/cfg.ini\"\nsource = \"data/levels/level1.txt\"\n"
                                      "required = ") +
                              (c.required ? "true" : "false") + "\n");
    auto r = sb.install(
        {"--pack", head.string(), "--installdir", sb.game().string(), "--lang", "en", "--modules", "sample.base"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.stdout_text << r.stderr_text;
    EXPECT_NE((r.stdout_text + r.stderr_text).find(c.fragment), std::string::npos) << r.stdout_text << r.stderr_text;
  }
}

TEST(E2E, AnUnopenableLogNeverReachesTheDocument) {
  struct Case {
    const char* name;
    char kind;  // at the log's place: 'l' a link to another file, 'd' a folder, 'p' a FIFO, 'h' a hard link
  } cases[] = {{"a link to another file", 'l'}, {"a folder", 'd'}, {"a FIFO", 'p'}, {"a hard link", 'h'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    auto head = sb.pack(make_tree(sb.dir / "tree"));
    fs::create_directories(sb.data());
    qv_test::write_file(sb.dir / "elsewhere.txt", "");
    if (c.kind == 'l') fs::create_symlink(sb.dir / "elsewhere.txt", sb.log_file());
    if (c.kind == 'd') fs::create_directories(sb.log_file());
    if (c.kind == 'p') {
      ASSERT_EQ(::mkfifo(sb.log_file().c_str(), 0600), 0);
    }
    if (c.kind == 'h') fs::create_hard_link(sb.dir / "elsewhere.txt", sb.log_file());
    sb.timeout = std::chrono::seconds(60);  // a FIFO must not hold the run
    auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"});
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
    EXPECT_TRUE(r.stdout_text.starts_with("schema_version = 1\n")) << r.stdout_text;
    EXPECT_EQ(toml_keys(r.stdout_text), "schema_version,install|status,duration_seconds,modules\n");
    EXPECT_NE(r.stderr_text.find("[phase]"), std::string::npos) << r.stderr_text;  // the log went here
    EXPECT_EQ(qv_test::read_file(sb.dir / "elsewhere.txt"), "");
  }
}

// A FIFO in the data folder, where the log, the lock and the lock's holder live, holds no run:
// the log falls back to standard error, the lock is refused naming it, the holder's file replaced.
TEST(E2E, AFifoInTheDataFolderHoldsNoRun) {
  struct Case {
    const char* name;  // in the data folder
    bool install;      // a real install, else --version
    int exit_code;
    const char* fragment;  // in stdout + stderr
  } cases[] = {
      {"qv-installer.log", false, 0, "qv-installer 0.1.0"},
      {"qv-installer.log", true, 0, "[phase]"},
      {"install.lock", true, 1, "install.lock: not a regular file (a FIFO)"},
      {"install.who", true, 0, "status = \"success\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.install ? " install" : " --version"));
    Sandbox sb;
    auto head = sb.pack(make_tree(sb.dir / "tree"));
    fs::create_directories(sb.data());
    ASSERT_EQ(::mkfifo((sb.data() / c.name).c_str(), 0600), 0);
    qv_base::ProcessSpec spec;
    spec.argv = {qv_e2e::installer_bin().string()};
    if (c.install)
      spec.argv.insert(spec.argv.end(),
                       {"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"});
    else
      spec.argv.push_back("--version");
    qv_test::give_environment(spec, sb.env());
    spec.timeout = std::chrono::seconds(60);
    auto r = qv_test::value_of(qv_base::system_runner().run(spec));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.stdout_text << r.stderr_text;
    EXPECT_NE((r.stdout_text + r.stderr_text).find(c.fragment), std::string::npos) << r.stdout_text << r.stderr_text;
  }
}

TEST(E2E, AMemberInstalledAfterItsPrefixOwnerSharesTheOwnersPrefix) {
  Sandbox sb;
  fs::path tree = sb.dir / "tree";
  qv_test::write_file(tree / "base/game.bin", "base");
  qv_test::write_file(tree / "hd/bin/hd.sh", "#!/bin/sh\n");
  qv_test::write_file(tree / "addon/bin/addon.sh", "#!/bin/sh\n");
  fs::path head =
      sb.pack(tree, "sample", "Sample Game",
              {"--module", "sample.base=base", "--module", "sample.hd=hd:mod", "--module", "sample.addon=addon:mod"});
  ASSERT_FALSE(::testing::Test::HasFailure());
  auto add = [&](const std::string& module, const std::string& text) {
    fs::path toml = sb.dir / "pkg/sample" / module / "module.toml";
    qv_test::write_file(toml, qv_test::read_file(toml) + text);
  };
  add("sample.hd", "\n[shortcut]\nname = \"HD\"\nexe = \"bin/hd.sh\"\n");
  add("sample.addon", "\n[shortcut]\nname = \"Addon\"\nexe = \"bin/addon.sh\"\nshared_prefix_owner = \"sample.hd\"\n");
  fs::path steam = sb.home() / ".local/share/Steam";
  fs::create_directories(steam / "userdata/12345/config");

  auto first =
      sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base,sample.hd"});
  ASSERT_EQ(first.exit_code, 0) << first.stdout_text << first.stderr_text;
  std::string sidecar = qv_test::read_file(sb.game() / ".quorvex/install.toml");
  auto at = sidecar.find("appid = ");
  ASSERT_NE(at, std::string::npos) << sidecar;
  std::string owner_id = sidecar.substr(at + 8, sidecar.find('\n', at) - at - 8);
  // Steam made the owner's prefix when it was first started.
  fs::path prefix = steam / "steamapps/compatdata" / owner_id;
  fs::create_directories(prefix);

  auto second = sb.install(
      {"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base,sample.addon"});
  ASSERT_EQ(second.exit_code, 0) << second.stdout_text << second.stderr_text;
  EXPECT_NE(sb.log_text().find("[prefix] sample.addon uses the prefix of sample.hd (" + owner_id + ")"),
            std::string::npos)
      << sb.log_text();
  std::string vdf = qv_test::read_file(steam / "userdata/12345/config/shortcuts.vdf");
  EXPECT_NE(vdf.find("STEAM_COMPAT_DATA_PATH=\"" + prefix.string() + "\""), std::string::npos) << vdf;
}

TEST(E2E, APluginReadsTheInstallersStandardInput) {
  Sandbox sb;
  fs::path tree = make_tree(sb.dir / "tree");
  qv_test::write_file(tree / ".meta/game.toml", qv_test::read_file(tree / ".meta/game.toml") +
                                                    "\n[[plugins]]\nid = \"ask\"\nphase = \"post_all\"\n");
  qv_test::write_file(
      tree / ".plugins/ask/plugin.toml",
      "[plugin]\nid = \"ask\"\nname = { ru = \"A\", en = \"A\" }\ndescription = { ru = \"A\", en = "
      "\"A\" }\nversion = \"1\"\nphase = \"post_all\"\nentrypoint = \"run.sh\"\ninterpreter = \"sh\"\n");
  qv_test::write_file(tree / ".plugins/ask/run.sh", "read answer\necho \"[ok] heard $answer\"\n");
  auto head = sb.pack(tree);

  qv_base::ProcessSpec spec;
  spec.argv = {qv_e2e::installer_bin().string(),
               "--pack",
               head.string(),
               "--installdir",
               sb.game().string(),
               "--modules",
               "sample.base"};
  qv_test::give_environment(spec, sb.env());
  spec.stdin_data = "yes please\n";
  auto r = qv_base::system_runner().run(spec);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 0) << r->stdout_text << r->stderr_text;
  EXPECT_NE(r->stdout_text.find("heard yes please"), std::string::npos) << r->stdout_text;
}

TEST(E2E, TextsFromThePackageCannotForgeConsoleEventOrLogLines) {
  Sandbox sb;
  fs::path tree = make_tree(sb.dir / "tree");
  const std::string id = "p1\\n@qv stage=error level=error :: FAKE";  // as TOML writes a line feed
  qv_test::write_file(tree / ".meta/game.toml", qv_test::read_file(tree / ".meta/game.toml") +
                                                    "\n[[plugins]]\nid = \"" + id + "\"\nphase = \"post_all\"\n");
  qv_test::write_file(
      tree / ".plugins/forge/plugin.toml",
      "[plugin]\nid = \"" + id +
          "\"\nname = { ru = \"F\", en = \"F\" }\ndescription = { ru = \"F\", en = "
          "\"F\" }\nversion = \"1\"\nphase = \"post_all\"\nentrypoint = \"run.sh\"\ninterpreter = \"sh\"\n");
  // The line and paragraph separators end a line for some readers (Python's splitlines).
  qv_test::write_file(tree / ".plugins/forge/run.sh",
                      "printf '[ok] \\033[2Jcleared\\r[FAIL] x\\n'\n"
                      "printf '[ok] ls\\342\\200\\250@qv stage=ls level=ok :: forged-ls\\n'\n"
                      "printf 'e\\342\\200\\251@qv stage=ls level=ok :: forged-err\\n' >&2\n"
                      // A right-to-left override shows "setup.exe" for "exe.putes".
                      "printf '[ok] \\342\\200\\256exe.putes\\n'\n");
  auto head = sb.pack(tree);
  auto r =
      sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base", "--events"});
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
  // The plugin ran and was reported, its texts shown with their escapes.
  EXPECT_NE(r.stdout_text.find("p1\\n@qv stage=error level=error :: FAKE: \\u{1b}[2Jcleared\\r[FAIL] x"),
            std::string::npos)
      << r.stdout_text;
  const std::string log = sb.log_text();
  EXPECT_NE(log.find("[plugins] running p1\\n@qv"), std::string::npos) << log;
  EXPECT_NE(r.stdout_text.find("ls\\u{2028}@qv stage=ls"), std::string::npos) << r.stdout_text;
  EXPECT_NE(log.find("e\\u{2029}@qv stage=ls"), std::string::npos) << log;
  EXPECT_NE(r.stdout_text.find("\\u{202e}exe.putes"), std::string::npos) << r.stdout_text;
  for (const std::string& text : {r.stdout_text, r.stderr_text, log}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find("\u202e"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    const std::string lines = qv_base::replace_all(qv_base::replace_all(text, "\u2028", "\n"), "\u2029", "\n");
    for (auto line : qv_base::split_lines(lines)) {
      EXPECT_FALSE(line.starts_with("@qv stage=error")) << line;
      EXPECT_FALSE(line.starts_with("@qv stage=ls")) << line;
    }
  }
}

TEST(E2E, AnInstallFolderThatCannotBeWrittenIsNamedBeforeAnythingStarts) {
  // Permission bits bind only a user other than root: as root, run the installer as nobody.
  std::vector<std::string> as_user;
  if (::geteuid() == 0) {
    auto setpriv = qv_base::find_program("setpriv");
    if (!setpriv) {
      if (std::getenv("CI")) FAIL() << "setpriv is needed to run the installer as another user";
      GTEST_SKIP() << "setpriv not found";
    }
    as_user = {setpriv->string(), "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  Sandbox sb;
  auto head = sb.pack(make_tree(sb.dir / "tree"));
  fs::path locked = sb.dir / "games/locked";
  fs::create_directories(locked);
  fs::create_directories(sb.home());
  fs::create_directories(sb.dir / "tmp");
  for (const auto& e : fs::recursive_directory_iterator(sb.dir.path()))
    fs::permissions(e.path(), fs::perms::others_read | (e.is_directory() ? fs::perms::others_exec : fs::perms::none),
                    fs::perm_options::add);
  fs::permissions(sb.dir.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(sb.home(), fs::perms::all);
  fs::permissions(sb.dir / "tmp", fs::perms::all);
  fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);

  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "install");
    qv_base::ProcessSpec spec;
    spec.argv = as_user;
    spec.argv.insert(spec.argv.end(), {qv_e2e::installer_bin().string(), "--pack", head.string(), "--installdir",
                                       (locked / "Sample").string(), "--modules", "sample.base"});
    if (dry) spec.argv.push_back("--dry-run");
    qv_test::give_environment(spec, sb.env());
    auto r = qv_base::system_runner().run(spec);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, 1) << r->stdout_text << r->stderr_text;
    EXPECT_NE(r->stderr_text.find("Error: cannot write into " + locked.string() + " (Permission denied"),
              std::string::npos)
        << r->stderr_text;
    EXPECT_TRUE(fs::is_empty(locked));
  }
}

// A running client whose debugger is silent: without --close-steam the install refuses; with it the
// installer ends the client through its own shutdown command, writes, and starts it again. The
// client is a stand-in on PATH (steam, pgrep, kill) that keeps its state in a file.
TEST(E2E, CloseSteamEndsTheClientWritesAndStartsItAgain) {
  Sandbox sb;
  auto head = sb.pack(make_tree(sb.dir / "tree"));
  append_to_base_recipe(head, "\n[shortcut]\nname = \"Sample\"\nexe = \"bin/start.sh\"\n");
  const fs::path profile = sb.home() / ".local/share/Steam/userdata/12345";
  fs::create_directories(profile / "config");
  const fs::path bin = sb.dir / "stand-in", state = sb.dir / "steam.running", calls = sb.dir / "steam.calls";
  auto script = [&](const std::string& name, const std::string& body) {
    qv_test::write_file(bin / name, "#!/bin/sh\n" + body);
    fs::permissions(bin / name, fs::perms::owner_all);
  };
  script("pgrep", "[ -f '" + state.string() + "' ] && echo '4242 /usr/lib/steam/steam'\nexit 0\n");
  // The call is logged after its effect, so a test that sees the call sees the client's state too.
  script("steam", "if [ \"$1\" = -shutdown ]; then rm -f '" + state.string() + "'; else touch '" + state.string() +
                      "'; fi\necho \"steam $*\" >> '" + calls.string() + "'\n");
  script("kill", "echo \"kill $*\" >> '" + calls.string() + "'\n");
  auto run = [&](std::vector<std::string> extra) {
    qv_base::ProcessSpec spec;
    spec.argv = {qv_e2e::installer_bin().string(),
                 "--pack",
                 head.string(),
                 "--installdir",
                 sb.game().string(),
                 "--lang",
                 "en",
                 "--modules",
                 "sample.base"};
    spec.argv.insert(spec.argv.end(), extra.begin(), extra.end());
    auto env = sb.env();
    env.erase("QV_SKIP_STEAM_CHECK");
    env["PATH"] = bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    qv_test::give_environment(spec, std::move(env));
    return qv_test::value_of(qv_base::system_runner().run(spec));
  };
  qv_test::write_file(state, "");

  auto refused = run({"--output-toml", "-"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.stdout_text.find("code = \"STEAM_RUNNING\""), std::string::npos) << refused.stdout_text;
  EXPECT_FALSE(fs::exists(profile / "config/shortcuts.vdf"));

  auto r = run({"--close-steam"});
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
  // Asked to shut down, then started again after the shortcut went into the file; no signal sent.
  std::string log;
  for (int i = 0; i < 600 && (log = qv_test::read_file(calls)).find("steam \n") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log, "steam -shutdown\nsteam \n");
  EXPECT_TRUE(fs::exists(state));
  EXPECT_NE(qv_test::read_file(profile / "config/shortcuts.vdf").find("Sample"), std::string::npos);
  EXPECT_EQ(r.stdout_text.find("debugger does not answer"), std::string::npos) << r.stdout_text;
}

// The user keeps shortcuts.vdf in a dotfiles folder of the home and links it into the profile:
// the file the link names is replaced (keeping its private mode), and the link stays.
TEST(E2E, AShortcutFileLinkedIntoTheHomeStaysALink) {
  Sandbox sb;
  auto head = sb.pack(make_tree(sb.dir / "tree"));
  append_to_base_recipe(head, "\n[shortcut]\nname = \"Sample\"\nexe = \"bin/start.sh\"\n");
  const fs::path config = sb.home() / ".local/share/Steam/userdata/12345/config";
  const fs::path real = sb.home() / "dotfiles/steam/shortcuts.vdf";
  fs::create_directories(config);
  qv_test::write_file(real, std::string("\0shortcuts\0\b\b", 13));
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(real, config / "shortcuts.vdf");
  auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base"});
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_TRUE(fs::is_symlink(config / "shortcuts.vdf"));
  EXPECT_NE(qv_test::read_file(real).find("Sample"), std::string::npos);
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// v1 registers two shortcuts beside a user's own of the first one's name; v2 renames the first and
// drops the second. After the update Steam holds the user's shortcut and v2's, nothing of v1's.
TEST(E2E, AnUpdateLeavesTheUsersShortcutAndOnlyTheNewVersionsOwn) {
  namespace vdf = qv_core::steam::vdf_binary;
  Sandbox sb;
  const fs::path config = sb.home() / ".local/share/Steam/userdata/12345/config";
  fs::create_directories(config);
  const vdf::VdfMap user{{"AppName", "QV Steam Игра"},
                         {"Exe", "\"/opt/Emulator/run.sh\""},
                         {"LaunchOptions", "--rom my.rom"},
                         {"LastPlayTime", std::int32_t{1711111111}}};
  ASSERT_TRUE(vdf::write_file(config / "shortcuts.vdf", {{"shortcuts", vdf::VdfMap{{"0", user}}}}));
  auto install = [&](const std::string& version, const std::string& shortcuts) {
    fs::remove_all(sb.dir / "tree");
    fs::remove_all(sb.dir / "pkg");
    fs::path tree = make_tree(sb.dir / "tree");
    qv_test::write_file(tree / ".meta/game.toml",
                        "schema_version = 1\n[game]\nid = \"sample\"\nname = \"Sample Game\"\nversion = \"" + version +
                            "\"\nexe = \"bin/start.sh\"\nruntime = \"native\"\n" + shortcuts);
    auto r = sb.install({"--pack", sb.pack(tree).string(), "--installdir", sb.game().string(), "--modules",
                         "sample.base", "--lang", "en"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
  };
  install("1.0",
          "[shortcuts.main]\nname = \"QV Steam Игра\"\nexe = \"bin/start.sh\"\n"
          "[shortcuts.editor]\nname = \"QV Редактор\"\nexe = \"bin/start.sh\"\nlaunch_options = \"-edit\"\n");
  auto names = [&] {
    std::multiset<std::string> out;
    auto root = vdf::read_file(config / "shortcuts.vdf");
    EXPECT_TRUE(root.has_value());
    if (root)
      for (const auto& [k, v] : *root->at("shortcuts").as_map()) out.insert(*v.as_map()->at("AppName").as_string());
    return out;
  };
  EXPECT_EQ(names(), (std::multiset<std::string>{"QV Steam Игра", "QV Steam Игра", "QV Редактор"}));
  install("2.0", "[shortcuts.main]\nname = \"QV Steam Игра II\"\nexe = \"bin/start.sh\"\n");
  EXPECT_EQ(names(), (std::multiset<std::string>{"QV Steam Игра", "QV Steam Игра II"}));
  auto root = vdf::read_file(config / "shortcuts.vdf");
  ASSERT_TRUE(root);
  EXPECT_EQ(*root->at("shortcuts").as_map()->at("0").as_map(), user);
}

// A run killed as it renamed the recipe into place left its new file beside it; a later run of
// the same game clears it, and a like name of the user's stays.
TEST(E2E, ARecipeLeftBesideItsPlaceByAKilledRunIsCleared) {
  Sandbox sb;
  auto head = sb.pack(make_tree(sb.dir / "tree"));
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const fs::path left = sb.game() / (".meta/.game.toml.tmp." + std::to_string(gone));
  const fs::path theirs = sb.game() / (".meta/.notes.tmp." + std::to_string(gone));
  qv_test::write_file(left, "schema_version = 1\n[game]\nid = \"sam");
  qv_test::write_file(theirs, "mine");
  auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base"});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(qv_test::read_file(theirs), "mine");
}

// A failed run of the game never locks the game out of its folder. A package of the same game
// that maps a record of another game into `.quorvex/` is damaged and refused before anything is
// written; a genuine package whose chunk is damaged fails leaving only its own records; either
// way the genuine package installs afterwards, and the folder never names another game.
TEST(E2E, AFailedRunOfTheGameNeverLocksItOutOfItsFolder) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& head)> spoil;
    const char* named;  // in the failure
  } cases[] = {
      {"a forged record of another game",
       [](const fs::path& head) {
         qv_e2e::list_missing_file(head.parent_path() / "sample/sample.base/manifest.toml", "sample.base/bin/start.sh",
                                   "sample.base/.quorvex/install.toml");
       },
       ".quorvex/install.toml"},
      {"a damaged chunk",
       [](const fs::path& head) {
         const fs::path manifest = head.parent_path() / "sample/sample.base/manifest.toml";
         const std::string id = qv_e2e::chunk_of(manifest, "sample.base/bin/start.sh");
         qv_test::write_file(manifest.parent_path() / "chunks" / (id + ".zst"), std::string(64, 'z'));
       },
       "corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    const fs::path good = sb.pack(make_tree(sb.dir / "tree"));
    fs::copy(sb.dir / "pkg", sb.dir / "bad", fs::copy_options::recursive);
    const fs::path bad = sb.dir / "bad/sample.run";
    c.spoil(bad);
    auto failed = sb.install({"--pack", bad.string(), "--installdir", sb.game().string(), "--output-toml", "-"});
    EXPECT_EQ(failed.exit_code, 1) << failed.stdout_text << failed.stderr_text;
    EXPECT_NE(failed.stdout_text.find("PACK_CORRUPT"), std::string::npos) << failed.stdout_text;
    EXPECT_NE((failed.stdout_text + failed.stderr_text).find(c.named), std::string::npos) << failed.stdout_text;
    if (auto side = qv_library::sidecar::SidecarManifest::read(sb.game())) {
      EXPECT_EQ(side->game.id, "sample");
    }
    auto r = sb.install({"--pack", good.string(), "--installdir", sb.game().string(), "--modules", "sample.base"});
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
    EXPECT_EQ(r.stderr_text.find("another game"), std::string::npos) << r.stderr_text;
    EXPECT_EQ(qv_test::read_file(sb.game() / "bin/start.sh"), "#!/bin/sh\necho hello\n");
  }
}
