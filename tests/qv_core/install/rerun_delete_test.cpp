// A stop with the delete after earlier runs of the same unfinished install stopped, failed or
// were killed: it takes away what every run of it wrote, its operations' output too, and nothing
// that stood in the folder before the first run began, whatever the folder's ledger says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "package_fixture.h"
#include "qv_core/install/pipeline.h"
#include "qv_core/install/staging.h"
#include "qv_core/resume.h"
#include "qv_core/tar_fixture.h"
#include "qv_source/modular_run.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace qv_core::install;
using engine_fx::put;
using qv_config::module::Operation;
using qv_config::module::OperationKind;
using qv_source::modular_run::ModularRun;

constexpr const char* kModule = "demo.base";
constexpr const char* kExtra = "demo.extra";

// Every entry below `root`: folders, links and the records included.
std::set<std::string> entries_of(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    out.insert(it->path().lexically_relative(root).generic_string());
  return out;
}

// Where a run is stopped: at an event it sends (none: before its first phase).
using StopAt = std::function<bool(const InstallProgress&)>;

bool at_stage(const InstallProgress& ev, InstallPhase phase) {
  auto s = ev.get_if<InstallProgress::Stage>();
  return s && s->phase == phase;
}
// Once every file is placed and the operations are done.
bool after_placement(const InstallProgress& ev) { return at_stage(ev, InstallPhase::PostUnpackPlugins); }
// Once the unpack has ended and its ledger is written, before placement's first move: its last
// count of bytes (the clock stands still, so no count comes before it).
bool before_first_move(const InstallProgress& ev) { return ev.get_if<InstallProgress::Bytes>() != nullptr; }

// A game of one module with folders, small and larger files, and the user's things beside it.
struct Game {
  qv_test::TempDir tmp;
  fs::path src = tmp / "src";
  fs::path dest = tmp / "games/demo";
  fs::path head;
  std::vector<Operation> operations;
  std::vector<std::string> modules = {kModule};  // chosen by the next run
  qv_test::FakeClock clock;
  std::vector<std::string> left_by_delete;  // the last run's word of what its delete could not take

  // `in_place`: map paths begin inside the module, whose files are unpacked where they go.
  // With `extra`, the package has a second module, kExtra, of the files `extra/*`.
  explicit Game(const std::function<void(const fs::path&)>& more = {}, bool in_place = false, bool extra = false) {
    put(src / "readme.txt", "hello\n");
    put(src / "data/levels/one.dat", engine_fx::noise(3000, 1));
    put(src / "data/levels/two.dat", engine_fx::noise(2000, 2));
    put(src / "data/big.pak", engine_fx::noise(30000, 4));
    put(src / "bin/start.sh", "#!/bin/sh\n", 0755);
    if (more) more(src);
    std::vector<engine_fx::ModuleSource> sources = {{kModule, src}};
    if (extra) {
      put(tmp / "extra/extra/one.txt", "extra one");
      put(tmp / "extra/extra/deep/two.txt", "extra two");
      sources.push_back({kExtra, tmp / "extra"});
    }
    head = engine_fx::build_package(tmp / "pkg", "demo", sources, engine_fx::small_chunks(), !in_place);
  }
  InstallTarget target() const {
    InstallTarget t;
    t.install_dir = dest;
    t.language = "en";
    t.modules = modules;
    t.operations = operations;
    return t;
  }
  // One run of the install, as a new process makes it: stopped at `stop`, deleting what was
  // written when `remove`. The stop's error.
  qv_core::CoreError run(const StopAt& stop, bool remove) {
    auto source = ModularRun::open(head);
    if (!source) throw std::runtime_error(source.error().message);
    auto cancel = std::make_shared<std::atomic<bool>>(!stop);
    left_by_delete.clear();
    ProgressSender progress([&](InstallProgress ev) {
      if (const auto* w = ev.get_if<InstallProgress::Warning>(); w && w->after_stop) left_by_delete.push_back(w->text);
      if (stop && stop(ev)) cancel->store(true);
    });
    auto r = InstallPipeline::empty()
                 .with_chunk_verification(ChunkVerification::while_reading())
                 .with_clock(clock)
                 .with_cancel(cancel)
                 .with_delete_on_cancel(std::make_shared<std::atomic<bool>>(remove))
                 .run(*source, engine_fx::game_with_id("demo"), target(), progress);
    if (r) throw std::runtime_error("the run was not stopped");
    return r.error();
  }
  // One whole run, never stopped.
  std::expected<InstallOutcome, qv_core::CoreError> install() {
    auto source = ModularRun::open(head);
    if (!source) throw std::runtime_error(source.error().message);
    return InstallPipeline::empty()
        .with_chunk_verification(ChunkVerification::while_reading())
        .with_clock(clock)
        .run(*source, engine_fx::game_with_id("demo"), target(), ProgressSender([](InstallProgress) {}));
  }
};

// The user's: a folder the game's files go into too, with a file of theirs, and a file beside.
std::set<std::string> put_users(const fs::path& dest) {
  put(dest / "data/mine.sav", "the user's save");
  put(dest / "notes.txt", "the user's notes");
  return {"data", "data/mine.sav", "notes.txt"};
}

void expect_users_intact(const fs::path& dest) {
  EXPECT_EQ(qv_test::read_file(dest / "data/mine.sav"), "the user's save");
  EXPECT_EQ(qv_test::read_file(dest / "notes.txt"), "the user's notes");
}

TEST(RerunDelete, ALaterRunStoppedWithTheDeleteTakesAwayWhatEveryRunOfTheInstallWrote) {
  struct Case {
    const char* name;
    bool users;                  // the folder holds the user's things before the first run
    std::vector<StopAt> before;  // how the runs before it ended (without the delete)
    bool in_place = false;       // the package's paths begin inside its module
  } cases[] = {
      {"placed by the run before, in a folder made for it", false, {after_placement}},
      {"placed by the run before, in a folder of the user's", true, {after_placement}},
      {"unpacked by one run and placed by the next", true, {before_first_move, after_placement}},
      {"the run before stopped between its records and its first move", true, {before_first_move}},
      {"written in place by the run before", true, {after_placement}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game g({}, c.in_place);
    const std::set<std::string> users = c.users ? put_users(g.dest) : std::set<std::string>{};
    for (const auto& stop : c.before) EXPECT_EQ(g.run(stop, false).kind(), qv_core::CoreError::Kind::Cancelled);
    ASSERT_TRUE(fs::exists(qv_core::resume::ledger_path(g.dest)));

    EXPECT_EQ(g.run({}, true).kind(), qv_core::CoreError::Kind::Cancelled);
    if (!c.users) {
      EXPECT_FALSE(fs::exists(g.dest)) << testing::PrintToString(entries_of(g.dest));
      continue;
    }
    EXPECT_EQ(entries_of(g.dest), users);
    expect_users_intact(g.dest);
  }
}

// A file the system will not remove: immutable, as `chattr +i` makes it. False where that cannot
// be had (no right to it, a file system without the flag).
bool make_immutable(const fs::path& p, bool on) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// A delete that cannot take everything away says what it left, and leaves the ledger: a later
// run's delete then takes the rest, so nothing of the install is left that no record names.
TEST(RerunDelete, WhatADeleteCannotTakeAwayIsSaidAndALaterRunsDeleteTakesIt) {
  Game g;
  const fs::path stuck = g.dest / "data/big.pak";
  {
    const fs::path probe = g.tmp / "probe";
    put(probe, "p");
    if (!make_immutable(probe, true)) GTEST_SKIP() << "no immutable files here (needs root and a file system with it)";
    make_immutable(probe, false);
  }
  struct Unstick {
    fs::path p;
    ~Unstick() { make_immutable(p, false); }
  } unstick{stuck};
  // Stopped once every file is placed; the one file made immutable before the delete begins.
  const StopAt stop = [&](const InstallProgress& ev) { return after_placement(ev) && make_immutable(stuck, true); };
  EXPECT_EQ(g.run(stop, true).kind(), qv_core::CoreError::Kind::Cancelled);
  EXPECT_EQ(entries_of(g.dest), (std::set<std::string>{".quorvex", ".quorvex/partial.toml", "data", "data/big.pak"}));
  ASSERT_EQ(g.left_by_delete.size(), 1u);
  EXPECT_NE(g.left_by_delete[0].find(stuck.string()), std::string::npos) << g.left_by_delete[0];
  EXPECT_NE(g.left_by_delete[0].find("could not be deleted"), std::string::npos) << g.left_by_delete[0];
  // The row names the file once: the system's error already says where it failed.
  EXPECT_EQ(g.left_by_delete[0].find(stuck.string()), g.left_by_delete[0].rfind(stuck.string())) << g.left_by_delete[0];

  make_immutable(stuck, false);
  EXPECT_EQ(g.run({}, true).kind(), qv_core::CoreError::Kind::Cancelled);
  EXPECT_TRUE(g.left_by_delete.empty());
  EXPECT_FALSE(fs::exists(g.dest)) << testing::PrintToString(entries_of(g.dest));
}

// A later run that chose fewer modules: what the runs before wrote of the module it left out goes
// too, placed or still staged.
TEST(RerunDelete, WhatAnEarlierRunWroteOfAModuleThisOneLeftOutGoesToo) {
  for (const auto& [name, stop] : {std::pair<const char*, StopAt>{"placed", after_placement},
                                   std::pair<const char*, StopAt>{"still staged", before_first_move}}) {
    SCOPED_TRACE(name);
    Game g({}, false, true);
    const std::set<std::string> users = put_users(g.dest);
    g.modules = {kModule, kExtra};
    EXPECT_EQ(g.run(stop, false).kind(), qv_core::CoreError::Kind::Cancelled);
    ASSERT_TRUE(fs::exists(g.dest / "extra/one.txt") || fs::exists(g.dest / kExtra));
    g.modules = {kModule};
    EXPECT_EQ(g.run({}, true).kind(), qv_core::CoreError::Kind::Cancelled);
    EXPECT_EQ(entries_of(g.dest), users);
  }
}

// A file of the user's at the place of a module an earlier run staged and a later one left out:
// the game's copy still waits, so what stands at its place was never placed and stays when the
// later run stops with the delete.
TEST(RerunDelete, AFileOfTheUsersWhereTheCopyOfAModuleLeftOutWaitsStays) {
  Game g({}, false, true);
  put_users(g.dest);
  g.modules = {kModule, kExtra};
  EXPECT_EQ(g.run(before_first_move, false).kind(), qv_core::CoreError::Kind::Cancelled);
  ASSERT_TRUE(fs::exists(g.dest / kExtra / "extra/one.txt"));
  put(g.dest / "extra/one.txt", "the user's own");
  g.modules = {kModule};
  EXPECT_EQ(g.run({}, true).kind(), qv_core::CoreError::Kind::Cancelled);
  EXPECT_EQ(qv_test::read_file(g.dest / "extra/one.txt"), "the user's own");
  EXPECT_FALSE(fs::exists(g.dest / kExtra));
  expect_users_intact(g.dest);
}

// An earlier run staged a module this one leaves out; this run ends whole: the staging of the
// module left out goes with the ledger, so it neither stays unrecorded nor stops a later install
// that chooses the module.
TEST(RerunDelete, AModuleStagedByAnEarlierRunAndLeftOutIsNotLeftBehindByAWholeInstall) {
  Game g({}, false, true);
  put_users(g.dest);
  g.modules = {kModule, kExtra};
  EXPECT_EQ(g.run(before_first_move, false).kind(), qv_core::CoreError::Kind::Cancelled);
  ASSERT_TRUE(fs::exists(g.dest / kExtra / "extra/one.txt"));
  g.modules = {kModule};
  const auto first = g.install();
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_FALSE(fs::exists(g.dest / kExtra)) << testing::PrintToString(entries_of(g.dest));
  g.modules = {kModule, kExtra};
  const auto second = g.install();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(qv_test::read_file(g.dest / "extra/one.txt"), "extra one");
}

// The staging an earlier run made for a module this whole run left out, which the system will not
// let it remove: the install ends whole and says what it left, since nothing else names the
// folder for the install's and a later install of the module stops at it.
TEST(RerunDelete, AModuleStagedByAnEarlierRunThatAWholeInstallCannotRemoveIsSaid) {
  Game g({}, false, true);
  g.modules = {kModule, kExtra};
  EXPECT_EQ(g.run(before_first_move, false).kind(), qv_core::CoreError::Kind::Cancelled);
  const fs::path stuck = g.dest / kExtra / "extra/one.txt";
  ASSERT_TRUE(fs::exists(stuck));
  if (!make_immutable(stuck, true)) GTEST_SKIP() << "no immutable files here (needs root and a file system with it)";
  struct Unstick {
    fs::path p;
    ~Unstick() { make_immutable(p, false); }
  } unstick{stuck};
  g.modules = {kModule};
  const auto whole = g.install();
  ASSERT_TRUE(whole) << whole.error().display();
  ASSERT_EQ(whole->warnings.size(), 1u) << testing::PrintToString(whole->warnings);
  EXPECT_NE(whole->warnings[0].find((g.dest / kExtra).string()), std::string::npos) << whole->warnings[0];
}

// The operations' output goes where nothing stood before it: an archive's entries, a copy, a
// backup of the game's own file, a renamed copy; a file of the user's that an entry overwrote and
// the backup of the user's file that an edit made stay (what the edit found is the user's).
TEST(RerunDelete, AStopWithTheDeleteTakesAwayWhatTheOperationsWrote) {
  auto op = [](OperationKind kind, std::string target, std::string source) {
    Operation o;
    o.type = kind;
    o.target = std::move(target);
    o.source = std::move(source);
    return o;
  };
  enum class Road { this_run, the_run_before, start_over };
  for (Road road : {Road::this_run, Road::the_run_before, Road::start_over}) {
    SCOPED_TRACE(road == Road::this_run         ? "written by this run"
                 : road == Road::the_run_before ? "written by the run before"
                                                : "written by the run before, then Start over");
    Game g([](const fs::path& src) {
      put(src / "cfg/base.ini", "value = 1\n");
      fs::create_directories(src / "pack");
      qv_test::write_tar(src / "pack/extra.tar",
                         {{"extra/a.txt", "a"}, {"extra/deep/b.txt", "b"}, {"loose.txt", "from the archive"}});
    });
    g.operations = {op(OperationKind::extract, ".", "pack/extra.tar"),
                    op(OperationKind::extract, "unpacked", "pack/extra.tar"),
                    op(OperationKind::copy, "cfg-copy", "cfg"),
                    op(OperationKind::rename, "cfg-copy/moved.ini", "cfg-copy/base.ini"),
                    op(OperationKind::replace, "notes.txt", ""),
                    op(OperationKind::replace, "cfg/base.ini", "")};
    for (size_t i : {4u, 5u}) {
      g.operations[i].find = i == 4 ? "notes" : "1";
      g.operations[i].replace = i == 4 ? "NOTES" : "2";
      g.operations[i].backup = true;
    }
    std::set<std::string> users = put_users(g.dest);
    put(g.dest / "loose.txt", "the user's loose file");
    users.insert({"loose.txt", "notes.txt.qv-bak"});

    EXPECT_EQ(g.run(after_placement, road == Road::this_run).kind(), qv_core::CoreError::Kind::Cancelled);
    if (road != Road::this_run) {
      ASSERT_TRUE(fs::exists(g.dest / "unpacked/extra/deep/b.txt"));
    }
    if (road == Road::the_run_before) {
      EXPECT_EQ(g.run({}, true).kind(), qv_core::CoreError::Kind::Cancelled);
    }
    if (road == Road::start_over) {
      auto source = ModularRun::open(g.head);
      ASSERT_TRUE(source);
      discard_unfinished_install(g.target(), source->archive_map());
    }
    EXPECT_EQ(entries_of(g.dest), users);
    EXPECT_EQ(qv_test::read_file(g.dest / "data/mine.sav"), "the user's save");
    EXPECT_EQ(qv_test::read_file(g.dest / "notes.txt.qv-bak"), "the user's notes");
  }
}

// A rename of the package's that moves a file of the user's into a folder the install made: the
// file is still the user's, and a delete, in this run or a later one, or Start over, leaves it.
TEST(RerunDelete, AFileOfTheUsersThatAnOperationMovedIntoAFolderOfTheInstallsStays) {
  for (int road : {0, 1, 2}) {
    SCOPED_TRACE(road == 0 ? "this run" : road == 1 ? "a later run" : "Start over");
    Game g([](const fs::path& src) { put(src / "cfg/base.ini", "value = 1\n"); });
    Operation copy, move;
    copy.type = OperationKind::copy;
    copy.target = "cfg-copy";
    copy.source = "cfg";
    move.type = OperationKind::rename;
    move.target = "cfg-copy/notes.txt";
    move.source = "notes.txt";
    g.operations = {copy, move};
    put_users(g.dest);
    EXPECT_EQ(g.run(after_placement, road == 0).kind(), qv_core::CoreError::Kind::Cancelled);
    if (road == 1) {
      EXPECT_EQ(g.run({}, true).kind(), qv_core::CoreError::Kind::Cancelled);
    }
    if (road == 2) {
      auto source = ModularRun::open(g.head);
      ASSERT_TRUE(source);
      discard_unfinished_install(g.target(), source->archive_map());
    }
    EXPECT_EQ(qv_test::read_file(g.dest / "cfg-copy/notes.txt"), "the user's notes");
    EXPECT_EQ(qv_test::read_file(g.dest / "data/mine.sav"), "the user's save");
    EXPECT_FALSE(fs::exists(g.dest / "cfg-copy/base.ini"));
    EXPECT_FALSE(fs::exists(g.dest / "readme.txt"));
  }
}

// A run killed while it wrote leaves the new file it had begun beside a file the install writes
// (an operation's copy, an edit): a later run's delete takes it with the rest, and leaves a file of
// a like name beside a path the install never writes, or of a process still running.
TEST(RerunDelete, TheNewFilesAKilledRunBeganBesideTheInstallsFilesGoWithTheDelete) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const auto begun = [&](const std::string& folder, const std::string& name) {
    return (folder.empty() ? "" : folder + "/") + "." + name + ".tmp." + std::to_string(gone);
  };
  Game g([](const fs::path& src) { put(src / "cfg/base.ini", "value = 1\n"); });
  Operation copy;
  copy.type = OperationKind::copy;
  copy.target = "cfg-copy";
  copy.source = "cfg";
  g.operations = {copy};
  std::set<std::string> users = put_users(g.dest);
  EXPECT_EQ(g.run(after_placement, false).kind(), qv_core::CoreError::Kind::Cancelled);
  ASSERT_TRUE(fs::exists(g.dest / "cfg-copy/base.ini"));
  for (const auto& b : {begun("cfg-copy", "base.ini"), begun("data/levels", "one.dat"), begun("", "readme.txt")})
    put(g.dest / b, "half");
  for (const auto& k : {begun("data", "mine.sav"), std::string("data/.big.pak.tmp.1")}) {
    put(g.dest / k, "not the run's");
    users.insert(k);
  }

  EXPECT_EQ(g.run({}, true).kind(), qv_core::CoreError::Kind::Cancelled);
  EXPECT_EQ(entries_of(g.dest), users);
  expect_users_intact(g.dest);
}

// The ledger of the folder names where nothing stood before the install; one written by an older
// build lacks that, and one damaged or forged names anything. Whatever it says, only a path the
// install writes is ever taken, and a record that names what no install writes is not used.
TEST(RerunDelete, ALedgersRecordIsTrustedOnlyForPathsTheInstallWrites) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& ledger, const fs::path& outside)> edit;
    std::set<std::string> gone;  // of what the run before placed, what is taken away
  } cases[] = {
      {"a ledger of an older build, without the record",
       [](const std::string& l, const fs::path&) { return l.substr(0, l.find("fresh = ")); },
       {}},
      {"a record of the folder itself",
       [](const std::string& l, const fs::path&) { return l.substr(0, l.find("fresh = ")) + "fresh = [\".\"]\n"; },
       {"readme.txt", "data/levels/one.dat", "data/big.pak", "bin/start.sh"}},
      {"a record that leads out of the folder",
       [](const std::string& l, const fs::path& outside) {
         return l.substr(0, l.find("fresh = ")) + "fresh = [\".\", \"../" + outside.filename().string() + "\", \"" +
                outside.string() + "\"]\n";
       },
       {}},
      {"a record naming the user's folder and files",
       [](const std::string& l, const fs::path&) {
         return l.substr(0, l.find("fresh = ")) + "fresh = [\"data\", \"data/mine.sav\", \"notes.txt\"]\n";
       },
       {"data/levels/one.dat", "data/big.pak"}},
      {"a record of another package",
       [](const std::string& l, const fs::path&) {
         std::string out = l.substr(0, l.find("fresh = ")) + "fresh = [\".\"]\n";
         const size_t at = out.find("package = \"") + 11;
         out.replace(at, 64, std::string(64, '0'));
         return out;
       },
       {}},
      {"a record of more paths than a ledger keeps",
       [](const std::string& l, const fs::path&) {
         std::string out = l.substr(0, l.find("fresh = ")) + "fresh = [\".\"";
         for (size_t i = 0; i <= qv_core::resume::kFreshLimit; ++i) out += ", \"f" + std::to_string(i) + "\"";
         return out + "]\n";
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game g;
    qv_test::TempDir outside;
    put(outside / "keep.txt", "outside");
    const std::set<std::string> users = put_users(g.dest);
    EXPECT_EQ(g.run(after_placement, false).kind(), qv_core::CoreError::Kind::Cancelled);
    const fs::path ledger = qv_core::resume::ledger_path(g.dest);
    std::string text = qv_test::read_file(ledger);
    if (text.find("fresh = ") == std::string::npos) text += "fresh = []\n";
    qv_test::write_file(ledger, c.edit(text, outside.path()));

    EXPECT_EQ(g.run({}, true).kind(), qv_core::CoreError::Kind::Cancelled);
    expect_users_intact(g.dest);
    EXPECT_EQ(qv_test::read_file(outside / "keep.txt"), "outside");
    for (const char* f : {"readme.txt", "data/levels/one.dat", "data/big.pak", "bin/start.sh"})
      EXPECT_EQ(fs::exists(g.dest / f), !c.gone.count(f)) << f;
    if (c.gone.size() == 4) {
      EXPECT_EQ(entries_of(g.dest), users);
    }
  }
}

// What someone put in the folder since the run before, at a place the install writes: a file of
// the user's where the game's copy still waits to be placed stays, and so does anything reached
// through a link; a link is taken away as a link, never followed.
TEST(RerunDelete, WhatWasPutInTheFolderSinceTheRunBeforeIsNeverFollowedOrTakenAsTheInstalls) {
  struct Case {
    const char* name;
    StopAt before;
    std::function<void(const fs::path&dest, const fs::path&outside)> put_since, check;
  } cases[] = {
      {"a file of the user's where the game's copy waits", before_first_move,
       [](const fs::path& dest, const fs::path&) { put(dest / "readme.txt", "the user's readme"); },
       [](const fs::path& dest, const fs::path&) {
         EXPECT_EQ(qv_test::read_file(dest / "readme.txt"), "the user's readme");
       }},
      {"a link at a file's place, to a file outside", after_placement,
       [](const fs::path& dest, const fs::path& outside) {
         fs::remove(dest / "readme.txt");
         fs::create_symlink(outside / "keep.txt", dest / "readme.txt");
       },
       [](const fs::path& dest, const fs::path&) {
         EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "readme.txt")));
       }},
      {"a link at a folder's place, to a folder outside", after_placement,
       [](const fs::path& dest, const fs::path& outside) {
         fs::remove_all(dest / "data/levels");
         put(outside / "levels/one.dat", "outside");
         fs::create_directory_symlink(outside / "levels", dest / "data/levels");
       },
       [](const fs::path& dest, const fs::path& outside) {
         EXPECT_TRUE(fs::is_symlink(dest / "data/levels"));
         EXPECT_EQ(qv_test::read_file(outside / "levels/one.dat"), "outside");
       }},
      {"a hard link of the user's to a placed file", after_placement,
       [](const fs::path& dest, const fs::path& outside) {
         fs::create_hard_link(dest / "readme.txt", outside / "readme.txt");
       },
       [](const fs::path& dest, const fs::path& outside) {
         EXPECT_FALSE(fs::exists(dest / "readme.txt"));
         EXPECT_EQ(qv_test::read_file(outside / "readme.txt"), "hello\n");
       }},
      {"another game installed into a folder of the game's", after_placement,
       [](const fs::path& dest, const fs::path&) { put(dest / "data/levels/.quorvex/install.toml", "another game"); },
       [](const fs::path& dest, const fs::path&) {
         EXPECT_EQ(qv_test::read_file(dest / "data/levels/.quorvex/install.toml"), "another game");
         EXPECT_TRUE(fs::exists(dest / "data/levels/one.dat"));
         EXPECT_FALSE(fs::exists(dest / "data/big.pak"));
       }},
      {"a named pipe at a file's place", after_placement,
       [](const fs::path& dest, const fs::path&) {
         fs::remove(dest / "data/big.pak");
         ASSERT_EQ(::mkfifo((dest / "data/big.pak").c_str(), 0644), 0);
       },
       [](const fs::path& dest, const fs::path&) {
         EXPECT_EQ(fs::status(dest / "data/big.pak").type(), fs::file_type::fifo);
       }},
  };
  for (const auto& c : cases)
    for (bool start_over : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (start_over ? ", then Start over" : ", then a stop with the delete"));
      Game g;
      qv_test::TempDir outside;
      put(outside / "keep.txt", "outside");
      put_users(g.dest);
      EXPECT_EQ(g.run(c.before, false).kind(), qv_core::CoreError::Kind::Cancelled);
      c.put_since(g.dest, outside.path());

      if (start_over) {
        auto source = ModularRun::open(g.head);
        ASSERT_TRUE(source);
        discard_unfinished_install(g.target(), source->archive_map());
        EXPECT_FALSE(fs::exists(qv_core::resume::ledger_path(g.dest)));
      } else {
        EXPECT_EQ(g.run({}, true).kind(), qv_core::CoreError::Kind::Cancelled);
      }
      expect_users_intact(g.dest);
      EXPECT_EQ(qv_test::read_file(outside / "keep.txt"), "outside");
      EXPECT_FALSE(fs::exists(g.dest / kModule));
      EXPECT_FALSE(fs::exists(g.dest / "bin/start.sh"));
      c.check(g.dest, outside.path());
    }
}

}  // namespace
