// Stops around placement: after it, with delete-on-cancel (the engine on a real package), and in
// the middle of it (the real program, slowed down).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "e2e_support.h"
#include "qv_core/install/pipeline.h"
#include "qv_source/modular_run.h"
#include "qv_source/resolver.h"

extern char** environ;

namespace fs = std::filesystem;
using qv_core::install::InstallPhase;
using qv_core::install::InstallProgress;

TEST(E2E, CancelAfterPlacementRemovesOnlyWhatThisInstallWrote) {
  struct Case {
    const char* name;
    std::string subfolder;  // the module's own sub-folder ("" = the install folder)
  } cases[] = {{"into the install folder", ""}, {"into a module sub-folder", "sub"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_e2e::Sandbox sb;
    fs::path tree = sb.dir / "tree";
    qv_test::write_file(tree / "bin/start.sh", "#!/bin/sh\n");
    qv_test::write_file(tree / "data/levels/level1.txt", std::string(5000, 'x'));
    qv_test::write_file(tree / "data/user.cfg", "from the package");
    qv_test::write_file(tree / ".media/cover.png", "png");
    auto head = sb.pack(tree);

    // What the user had in the folder before: a file of their own beside the game's folders,
    // one inside a folder the package also fills, and one at a path the package writes too.
    fs::path game = sb.game();
    fs::path base = c.subfolder.empty() ? game : game / c.subfolder;
    qv_test::write_file(game / "mine.txt", "mine");
    qv_test::write_file(base / "data/saves/slot1", "save");
    qv_test::write_file(base / "data/user.cfg", "the user's");

    auto package = qv_source::modular_run::ModularRun::open(head);
    ASSERT_TRUE(package.has_value()) << package.error().display();
    auto active = qv_source::modular_run::resolve_active(package->modules);
    ASSERT_TRUE(active.has_value());
    package->modules_to_install(*active);

    qv_core::install::GameInfo info;
    info.id = "sample";
    info.name = "Sample Game";
    qv_core::install::InstallTarget target;
    target.install_dir = game;
    target.language = "en";
    target.modules = {"sample.base"};
    if (!c.subfolder.empty()) target.module_dirs["sample.base"] = c.subfolder;

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto remove = std::make_shared<std::atomic<bool>>(true);
    bool placed = false;
    qv_core::install::ProgressSender progress([&](InstallProgress ev) {
      if (auto s = ev.get_if<InstallProgress::Stage>(); s && s->phase == InstallPhase::PostUnpackPlugins) {
        placed = fs::exists(base / "data/levels/level1.txt");
        cancel->store(true);
      }
    });
    auto result = qv_core::install::InstallPipeline::empty()
                      .with_chunk_verification(qv_core::install::ChunkVerification::skip_verify())
                      .with_cancel(cancel)
                      .with_delete_on_cancel(remove)
                      .run(*package, info, target, progress);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), qv_core::install::CoreError::Kind::Cancelled);
    EXPECT_TRUE(placed) << "the stop came before the files were placed";

    // Nothing of the package is left; everything of the user's is.
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(game)) left.insert(fs::relative(e.path(), game).string());
    std::string sub = c.subfolder.empty() ? "" : c.subfolder + "/";
    std::set<std::string> expected = {"mine.txt", sub + "data", sub + "data/saves", sub + "data/saves/slot1",
                                      sub + "data/user.cfg"};
    if (!c.subfolder.empty()) expected.insert(c.subfolder);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(qv_test::read_file(game / "mine.txt"), "mine");
  }
}

namespace {

int exit_of(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The package's files that stand in the user's folder `data` (theirs, `mine.txt`, left out).
size_t placed_in(const fs::path& data) {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != "mine.txt") ++n;
  return n;
}

// A game of `files` small files in `data/`, and a game folder whose `data/` is the user's
// already: placement moves the package's files into it one by one.
struct UserFolderGame {
  fs::path tree, head, game;
  std::vector<std::string> args;
};

UserFolderGame user_folder_game(const qv_e2e::Sandbox& sb, int files) {
  UserFolderGame g;
  g.tree = sb.dir / "tree";
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", i);
    qv_test::write_file(g.tree / "data" / name, "file " + std::to_string(i) + "\n");
  }
  g.head = sb.pack(g.tree);
  g.game = sb.game();
  qv_test::write_file(g.game / "data/mine.txt", "mine");
  g.args = {"--pack", g.head.string(), "--installdir", g.game.string(), "--modules", "sample.base"};
  return g;
}

}  // namespace

// Ctrl-C while placement moves the staged files into a folder of the user's: the stop is looked
// at between two moves, the run reports it itself, and the same command again finishes the
// install whole.
TEST(E2E, AStopWhilePlacementMovesFilesIsActedOnBetweenTwoMoves) {
  if (!qv_e2e::have_strace()) GTEST_SKIP() << "no strace";
  constexpr int kFiles = 2000;
  qv_e2e::Sandbox sb;
  const UserFolderGame g = user_folder_game(sb, kFiles);
  ASSERT_FALSE(::testing::Test::HasFailure());

  // Every rename held back: placement, which moves files one by one into the user's folder, is slow.
  const qv_e2e::Running run = sb.start_wrapped(qv_e2e::slowed("renameat", 20000), g.args);
  const pid_t installer = qv_e2e::installer_under(run.pid);
  ASSERT_GT(installer, 0) << qv_test::read_file(run.err);
  // Placement has begun once one of the package's files stands in the user's folder.
  bool placing = false;
  for (int i = 0; i < 12000 && !placing; ++i) {
    placing = placed_in(g.game / "data") > 0;
    if (!placing) ::usleep(10000);
  }
  ASSERT_TRUE(placing) << qv_test::read_file(run.err);
  ::kill(installer, SIGINT);
  const size_t at_stop = placed_in(g.game / "data");
  EXPECT_EQ(exit_of(run.pid), 130) << qv_test::read_file(run.err);
  const size_t moved = placed_in(g.game / "data");
  std::cout << "moved " << at_stop << " file(s) before the stop, " << moved - at_stop << " after it, of " << kFiles
            << "\n";
  EXPECT_LE(moved - at_stop, 50u) << "the stop waited for the move";
  EXPECT_LT(moved, size_t(kFiles) / 4);
  EXPECT_EQ(sb.log_text().find("ended while the run was still busy"), std::string::npos) << sb.log_text();
  EXPECT_NE(qv_test::read_file(run.err).find("Run the same command again to resume"), std::string::npos)
      << qv_test::read_file(run.err);
  EXPECT_TRUE(fs::exists(g.game / ".quorvex/partial.toml"));
  EXPECT_FALSE(fs::exists(g.game / ".quorvex/install.toml"));
  EXPECT_EQ(qv_test::read_file(g.game / "data/mine.txt"), "mine");

  // The same command again places the rest.
  auto again = sb.install(g.args);
  ASSERT_EQ(again.exit_code, 0) << again.stdout_text << again.stderr_text;
  EXPECT_NE(sb.log_text().find("[resume] continuing"), std::string::npos);
  auto want = qv_e2e::snapshot(g.tree);
  want["data/mine.txt"] = qv_e2e::snapshot(g.game).at("data/mine.txt");
  EXPECT_EQ(qv_e2e::snapshot(g.game), want);
  EXPECT_EQ(qv_test::read_file(g.game / "data/mine.txt"), "mine");
  EXPECT_FALSE(fs::exists(g.game / ".quorvex/partial.toml"));
}

// Ctrl-C while an operation writes many files (an archive unpacked, a folder copied): the stop is
// looked at between two of its files, as placement does, and the same command again ends whole.
TEST(E2E, AStopWhileAnOperationWritesFilesIsActedOnBetweenTwoFiles) {
  if (!qv_e2e::have_strace()) GTEST_SKIP() << "no strace";
  constexpr int kFiles = 1500;
  struct Case {
    const char* name;
    const char* operation;  // its lines in the module's file
    const char* syscall;    // held back: one call a file the operation writes
  } cases[] = {
      {"an archive unpacked", "type = \"extract\"\nsource = \"data/many.tar\"\ntarget = \"unpacked\"\n", "openat"},
      {"a folder copied", "type = \"copy\"\nsource = \"many\"\ntarget = \"unpacked/many\"\n", "renameat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_e2e::Sandbox sb;
    const fs::path tree = sb.dir / "tree", files = sb.dir / "files";
    qv_test::write_file(tree / "bin/start.sh", "#!/bin/sh\n");
    for (int i = 0; i < kFiles; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%04d", i);
      qv_test::write_file(files / "many" / name, "file " + std::to_string(i) + "\n");
      qv_test::write_file(tree / "many" / name, "file " + std::to_string(i) + "\n");
    }
    qv_base::ProcessSpec tar;
    tar.argv = {"tar", "-cf", (tree / "data/many.tar").string(), "-C", files.string(), "many"};
    fs::create_directories(tree / "data");
    const auto packed = qv_base::system_runner().run(tar);
    ASSERT_TRUE(packed && packed->exit_code == 0);
    const fs::path head = sb.pack(tree);
    const fs::path module_toml = head.parent_path() / "sample/sample.base/module.toml";
    qv_test::write_file(module_toml, qv_test::read_file(module_toml) + "\n[[operations]]\n" + c.operation);
    const fs::path game = sb.game(), out = game / "unpacked/many";
    const std::vector<std::string> args = {"--pack",      head.string(), "--installdir",
                                           game.string(), "--modules",   "sample.base"};

    const qv_e2e::Running run = sb.start_wrapped(qv_e2e::slowed(c.syscall, 10000), args);
    const pid_t installer = qv_e2e::installer_under(run.pid);
    ASSERT_GT(installer, 0) << qv_test::read_file(run.err);
    bool writing = false;
    for (int i = 0; i < 12000 && !writing; ++i) {
      writing = placed_in(out) > 0;
      if (!writing) ::usleep(10000);
    }
    ASSERT_TRUE(writing) << qv_test::read_file(run.err);
    ::kill(installer, SIGINT);
    const size_t at_stop = placed_in(out);
    EXPECT_EQ(exit_of(run.pid), 130) << qv_test::read_file(run.err);
    const size_t written = placed_in(out);
    std::cout << c.name << ": " << at_stop << " file(s) before the stop, " << written - at_stop << " after it, of "
              << kFiles << "\n";
    EXPECT_LE(written - at_stop, 50u) << "the stop waited for the operation";
    EXPECT_EQ(sb.log_text().find("ended while the run was still busy"), std::string::npos) << sb.log_text();
    EXPECT_TRUE(fs::exists(game / ".quorvex/partial.toml"));

    auto again = sb.install(args);
    ASSERT_EQ(again.exit_code, 0) << again.stdout_text << again.stderr_text;
    EXPECT_EQ(qv_e2e::snapshot(out), qv_e2e::snapshot(files / "many"));
    EXPECT_FALSE(fs::exists(game / ".quorvex/partial.toml"));
  }
}
