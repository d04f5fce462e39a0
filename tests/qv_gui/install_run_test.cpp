/*
 * Checks the steps around an install run: turning the window's choices into run options, emptying
 * a confirmed folder, running one background worker and saving the log. Emptying takes two
 * matching parts in SharedChoices, a flag and a target path, and a refusal clears the flag, so the
 * tests set it again before each further attempt. File work stays in temporary folders; the test
 * that changes HOME puts it back, and the one that mounts something does so in a forked child.
 */
#include "qv_installer/gui/install_run.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_installer::gui::InstallJob;

TEST(RunOptions, TemplateOverwrittenByTheChoices) {
  struct Case {
    std::string destination;
    std::string installdir;
  };
  // A destination that is empty or all blanks gives ~/Games, but blanks around a real path are not
  // trimmed: " /srv/games " comes through unchanged.
  const Case cases[] = {{"   ", "~/Games"}, {"", "~/Games"}, {" /srv/games ", " /srv/games "}, {"/a/b", "/a/b"}};
  for (const auto& c : cases) {
    InstallJob job;
    // Starts as false so that the true expected below can only come from verify_first.
    job.options.verify_all = false;
    job.pack = "/pkg/game.run";
    job.choices.destination->set(c.destination);
    job.choices.chosen_ids->set({"g.base", "g.ru"});
    job.choices.skip_list->set({"g.base"});
    job.choices.dependencies->set({"DirectX"});
    job.choices.language->set("en");
    job.choices.verify_first->store(true);
    auto cli = qv_installer::gui::options_for_run(job);
    EXPECT_EQ(cli.installdir, c.installdir) << c.destination;
    EXPECT_EQ(cli.pack, fs::path("/pkg/game.run"));
    EXPECT_TRUE(cli.verify_all);
    EXPECT_EQ(cli.modules, (std::vector<std::string>{"g.base", "g.ru"}));
    EXPECT_EQ(cli.skip_installed, std::vector<std::string>{"g.base"});
    EXPECT_EQ(cli.depots, std::vector<std::string>{"DirectX"});
    EXPECT_EQ(cli.lang, "en");
  }
  // A pack already in the options wins over the job's own; in the loop above the options had none,
  // so job.pack was used.
  InstallJob job;
  job.options.pack = "/given.run";
  job.pack = "/other.run";
  EXPECT_EQ(qv_installer::gui::options_for_run(job).pack, fs::path("/given.run"));
}

TEST(CleanFolder, OnlyTheConfirmedFolderIsEmptied) {
  qv_test::TempDir d;
  auto make = [&](const char* name) {
    fs::create_directories(d / name / "sub");
    qv_test::write_file(d / name / "file", "x");
    return d / name;
  };
  qv_installer::gui::SharedChoices c;
  // Each folder holds a file and a subfolder, so an empty result shows that both kinds of entry
  // are removed.
  const auto a = make("a"), b = make("b");

  // Not confirmed at all.
  EXPECT_FALSE(qv_installer::gui::clean_confirmed_folder(a, c));
  // Confirmed for another folder: refused, and the confirmation is forgotten.
  c.clean_folder->store(true);
  c.clean_target->set(b.string());
  EXPECT_FALSE(qv_installer::gui::clean_confirmed_folder(a, c));
  EXPECT_FALSE(c.clean_folder->load());
  EXPECT_TRUE(fs::exists(a / "file"));
  // The same folder written another way.
  c.clean_folder->store(true);
  // With b present, "b/../a/" leads back to a, so the comparison has to work on the resolved
  // folder and ignore the trailing slash rather than match text.
  c.clean_target->set((d / "b/../a/").string());
  EXPECT_TRUE(qv_installer::gui::clean_confirmed_folder(a, c));
  EXPECT_TRUE(fs::is_empty(a));
  EXPECT_TRUE(fs::exists(b / "file"));
  // The root is never emptied.
  c.clean_folder->store(true);
  // Flag and target both match the argument here, so the refusal comes from the path being the
  // root.
  c.clean_target->set("/");
  EXPECT_FALSE(qv_installer::gui::clean_confirmed_folder("/", c));
}

// The home folder, however it is written, is never emptied: the call says it emptied nothing
// and every file stays.
TEST(CleanFolder, TheHomeFolderIsNeverEmptied) {
  qv_test::TempDir d;
  const fs::path home = d / "home";
  fs::create_directories(home / "Documents");
  qv_test::write_file(home / "notes.txt", "mine");
  const char* old = std::getenv("HOME");
  // Copied into a string because setenv may invalidate the pointer getenv returned; none records
  // that HOME was unset.
  const std::optional<std::string> kept_home = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("HOME", home.c_str(), 1);
  const std::string targets[] = {home.string(), "~/", (home / "Documents/..").string()};
  // The checks in this loop are EXPECT, since a failing ASSERT would leave the test before HOME is
  // restored.
  for (const auto& target : targets) {
    qv_installer::gui::SharedChoices c;
    c.clean_folder->store(true);
    c.clean_target->set(target);
    EXPECT_FALSE(qv_installer::gui::clean_confirmed_folder(target, c)) << target;
    EXPECT_FALSE(c.clean_folder->load());
    EXPECT_EQ(qv_test::read_file(home / "notes.txt"), "mine") << target;
    EXPECT_TRUE(fs::is_directory(home / "Documents")) << target;
  }
  if (kept_home)
    setenv("HOME", kept_home->c_str(), 1);
  else
    unsetenv("HOME");
}

// A mount point is never emptied either. The child process gets a mount namespace of its own
// with a small memory file system on a temporary folder, so no mount of the machine is offered.
TEST(CleanFolder, AMountPointIsNeverEmptied) {
  qv_test::TempDir d;
  const fs::path mnt = d / "mnt";
  fs::create_directories(mnt);
  // The last two are bits that add up to 3 when both happen; 77 lies outside their range, so a
  // skip cannot be mistaken for a result.
  constexpr int kNoNamespace = 77, kReported = 1, kRemoved = 2;
  // Read before unshare: in a new user namespace with no mapping yet, getuid and getgid return the
  // overflow id instead of the real one.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // Every path of the child ends in _exit, so it never returns into the test runner and does not
  // flush output buffers copied from the parent.
  if (pid == 0) {
    auto write_proc = [](const char* file, const std::string& text) {
      std::ofstream out(file);
      out << text;
      // The text is buffered, so a write the kernel refuses shows up only once the stream is
      // closed; fail() is asked after that.
      out.close();
      return !out.fail();
    };
    if (::unshare(CLONE_NEWNS) != 0) {
      // Without the rights for a mount namespace, a user namespace of our own gives them.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
      // Linux refuses an unprivileged gid_map write until setgroups is denied, so this must come
      // first.
      write_proc("/proc/self/setgroups", "deny");
      // Maps id 0 inside the namespace to the caller's single id outside.
      if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
          !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
        ::_exit(kNoNamespace);
    }
    // Mounts are made private from the root down first, so the new one does not spread to the
    // parent's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("qv-test", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
      ::_exit(kNoNamespace);
    fs::create_directories(mnt / "sub");
    qv_test::write_file(mnt / "file", "x");
    qv_installer::gui::SharedChoices c;
    c.clean_folder->store(true);
    c.clean_target->set(mnt.string());
    const bool emptied = qv_installer::gui::clean_confirmed_folder(mnt, c);
    const bool kept = fs::exists(mnt / "file") && fs::is_directory(mnt / "sub");
    ::_exit((emptied ? kReported : 0) | (kept ? 0 : kRemoved));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code to read, so that case fails here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no mount namespace of our own here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported as emptied, 2: files removed, 3: both";
  EXPECT_TRUE(fs::is_empty(mnt));  // the memory file system was the child's alone
}

TEST(WorkerSlot, OneWorkerAtATime) {
  qv_installer::gui::WorkerSlot slot;
  std::atomic<bool> release{false};
  // The worker holds the slot until release is set, so the checks in between do not depend on
  // timing.
  ASSERT_TRUE(slot.start([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  }));
  EXPECT_TRUE(slot.alive());
  EXPECT_FALSE(slot.start([] {}));
  // A wait that runs out returns false and leaves the worker running; the later wait succeeds on
  // the same worker.
  EXPECT_FALSE(slot.wait(20ms));
  release = true;
  EXPECT_TRUE(slot.wait(5s));
  EXPECT_FALSE(slot.alive());
  EXPECT_TRUE(slot.start([] {}));
  EXPECT_TRUE(slot.wait(5s));
}

TEST(SavedLog, NamesAndText) {
  struct Case {
    const char* game;
    const char* name;
  };
  // Dots and spaces each become a hyphen without merging, so "T. on" gives "T--on"; signs at the
  // end leave none. A name of signs alone shrinks to nothing, and Cyrillic letters stay.
  const Case cases[] = {{"Otter Q.T. on Duty!", "quorvex-Otter-Q-T--on-Duty-17.log"},
                        {"?!.", "quorvex--17.log"},
                        {"Игра 2", "quorvex-Игра-2-17.log"}};
  for (const auto& c : cases) EXPECT_EQ(qv_installer::gui::saved_log_name(c.game, 17), c.name);
  // A negative number is written as 0.
  EXPECT_EQ(qv_installer::gui::saved_log_name("x", -5), "quorvex-x-0.log");

  // Module lines stand between the title and the folder, and a blank line parts this header from
  // the log lines.
  qv_installer::gui::SavedLogInfo info{"Game", "/g/Game", {"# module g.base (basegame) — 1.0 KB"}, {}, {}, 1};
  EXPECT_EQ(qv_installer::gui::saved_log_text(info, {"10:00:00 Preflight", "10:00:01 done"}),
            "# QuorVex Installer — Game\n# module g.base (basegame) — 1.0 KB\n# /g/Game\n\n10:00:00 Preflight\n"
            "10:00:01 done\n");
}

TEST(SavedLog, FirstWritableFolderWins) {
  qv_test::TempDir d;
  // Neither folder is created yet, and write_log fails instead of making them.
  qv_installer::gui::SavedLogInfo info{"Game", "/dest", {}, d / "pkg", d / "home", 42};
  // No folder exists at all.
  auto r = qv_installer::gui::write_log(info, {"a"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "nowhere to write the log");

  fs::create_directories(d / "home/Рабочий стол");
  // A folder in the way of the file makes the package folder's write fail.
  fs::create_directories(d / "pkg/quorvex-Game-42.log");
  r = qv_installer::gui::write_log(info, {"a"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, d / "home/Рабочий стол/quorvex-Game-42.log");
  EXPECT_EQ(qv_test::read_file(*r), "# QuorVex Installer — Game\n# /dest\n\na\n");
  info.package_folder.reset();
  info.home.reset();
  EXPECT_FALSE(qv_installer::gui::write_log(info, {}));
}

// The log goes beside the package and into the home: a link or hard link planted at its name is
// replaced, never written into.
TEST(SavedLog, WrittenBesideNotThroughALink) {
  qv_test::TempDir d;
  // Without a home the package folder is the one place left, so the log has to deal with the
  // planted name.
  qv_installer::gui::SavedLogInfo info{"Game", "/dest", {}, d / "pkg", std::nullopt, 42};
  qv_test::write_file(d / "mine/secret.txt", "secret");
  // The owner may write this file, so its unchanged text cannot be put down to a refused write.
  fs::permissions(d / "mine/secret.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(d / "pkg");
  fs::create_symlink(d / "mine/secret.txt", d / "pkg/quorvex-Game-42.log");
  auto r = qv_installer::gui::write_log(info, {"a"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(fs::is_symlink(*r));
  EXPECT_EQ(qv_test::read_file(*r), "# QuorVex Installer — Game\n# /dest\n\na\n");
  EXPECT_EQ(qv_test::read_file(d / "mine/secret.txt"), "secret");

  fs::remove(*r);
  // A hard link shares the file's data and is_symlink does not see it, so only the contents of
  // both names show that the log became a separate file.
  fs::create_hard_link(d / "mine/secret.txt", d / "pkg/quorvex-Game-42.log");
  ASSERT_TRUE(qv_installer::gui::write_log(info, {"b"}));
  EXPECT_EQ(qv_test::read_file(d / "mine/secret.txt"), "secret");
  EXPECT_EQ(qv_test::read_file(d / "pkg/quorvex-Game-42.log"), "# QuorVex Installer — Game\n# /dest\n\nb\n");
}

}  // namespace
