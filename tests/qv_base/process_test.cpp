#include "qv_base/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "support/expect_value.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace qv_base;

TEST(Process, RunsArgvWithoutAShell) {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", "printf '%s|' \"$0\" \"$QV_X\"; echo err >&2; exit 3", "a b;c"};
  spec.env["QV_X"] = "$(id)";
  auto r = system_runner().run(spec);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->stdout_text, "a b;c|$(id)|");
  EXPECT_EQ(r->stderr_text, "err\n");
}

TEST(Process, MissingProgramIsNotFound) {
  ProcessSpec spec;
  spec.argv = {"qv-no-such-program-here"};
  auto r = system_runner().run(spec);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, IoKind::not_found);
}

TEST(Process, StdinAndLinesAndTimeout) {
  ProcessSpec spec;
  spec.argv = {"cat"};
  spec.stdin_data = "one\ntwo\n";
  std::vector<std::string> lines;
  spec.on_stdout_line = [&](const std::string& l) { lines.push_back(l); };
  auto r = system_runner().run(spec);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));

  ProcessSpec slow;
  slow.argv = {"sleep", "5"};
  slow.timeout = std::chrono::milliseconds(100);
  auto t = system_runner().run(slow);
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->timed_out);
}

namespace {

// Whether a process is gone (or only a zombie waiting for its parent).
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  return !stat || close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

// A signalled process takes a moment to go: waits for it, up to ten seconds.
bool ends(pid_t pid) {
  for (int i = 0; i < 1000 && !gone(pid); ++i) ::usleep(10000);
  return gone(pid);
}

}  // namespace

TEST(Process, AHelperThatKeepsTheOutputOpenDoesNotHoldTheRun) {
  struct Case {
    const char* what;
    const char* script;  // prints the helper's pid on standard output
    bool held;
  } cases[] = {
      {"standard error", "echo early >&2; sleep 100000 >/dev/null & echo $!", true},
      {"standard output", "echo early >&2; sleep 60 2>/dev/null & echo $!", true},
      {"neither", "echo early >&2; sleep 100000 >/dev/null 2>&1 & echo $!", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessSpec spec;
    spec.argv = {"sh", "-c", c.script};
    const auto start = std::chrono::steady_clock::now();
    auto r = system_runner().run(spec);
    ASSERT_TRUE(r.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const pid_t helper = std::stoi(r->stdout_text);
    EXPECT_FALSE(gone(helper));
    ::kill(helper, SIGKILL);
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->stderr_text, "early\n");
    EXPECT_EQ(r->output_held, c.held);
  }
}

TEST(Process, OutputIsHeldOnlyAsBoundedLinesAndATail) {
  struct Case {
    const char* script;
    size_t line_limit;
    std::vector<std::string> lines;
  } cases[] = {
      {"printf 'one\\r\\ntwo\\nlast'", 0, {"one", "two", "last"}},
      {"printf 'abcdefgh\\nxy\\n'", 4, {"abcd", "xy"}},
      // Cut at a character boundary: "é" is two bytes.
      {"printf 'a\\303\\251\\303\\251\\n'", 4, {"a\u00e9"}},
      {"printf 'abcdefgh'", 4, {"abcd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessSpec spec;
    spec.argv = {"sh", "-c", c.script};
    spec.keep_stdout = false;
    spec.line_limit = c.line_limit;
    std::vector<std::string> lines;
    spec.on_stdout_line = [&](const std::string& l) { lines.push_back(l); };
    auto r = system_runner().run(spec);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(r->stdout_text, "");
  }

  ProcessSpec noisy;
  noisy.argv = {"sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' x >&2; printf end >&2"};
  noisy.stderr_tail = 1000;
  auto r = system_runner().run(noisy);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->stderr_text, std::string(997, 'x') + "end");
}

TEST(Process, AGuardedChildEndsWithEverythingItStarted) {
  qv_test::TempDir dir;
  // A daemon in a session of its own, its parent gone at once: it is the guard's now. The shell
  // ends once the daemon has said its pid and marked that it did (within a minute).
  qv_test::write_file(dir / "daemon.sh", "echo $$\necho > \"$1\"\nexec sleep 100000\n");
  ProcessSpec spec;
  spec.argv = {"sh", "-c",
               "sh -c 'setsid sh \"$0\" \"$1\" &' \"$0\" \"$1\"; "
               "for i in $(seq 6000); do [ -s \"$1\" ] && break; sleep 0.01; done; exit 4",
               (dir / "daemon.sh").string(), (dir / "said").string()};
  spec.guarded = true;
  auto r = system_runner().run(spec);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 4);
  EXPECT_EQ(r->left_running, 1);
  const pid_t daemon = std::stoi(r->stdout_text);
  EXPECT_TRUE(gone(daemon));
  ::kill(daemon, SIGKILL);
}

// A helper that forks its successor and exits every few milliseconds is ended too: each
// successor comes back to the guard, which ends only once it has no child left.
TEST(Process, AGuardedChildsReforkingHelperIsEnded) {
  qv_test::TempDir dir;
  qv_test::write_file(dir / "alive", "");
  qv_test::write_file(dir / "refork.py",
                      "import os, sys, time\n"
                      "while os.path.exists(sys.argv[1]):\n"
                      "    with open(sys.argv[2], 'ab') as f: f.write(b'x')\n"
                      "    time.sleep(0.003)\n"
                      "    if os.fork(): os._exit(0)\n");
  const std::filesystem::path beats = dir / "beats";
  ProcessSpec spec;
  // The shell ends once the helper has begun to beat (within a minute), leaving it to the guard.
  spec.argv = {"sh",
               "-c",
               "python3 \"$0\" \"$1\" \"$2\" & for i in $(seq 6000); do [ -s \"$2\" ] && break; sleep 0.01; done",
               (dir / "refork.py").string(),
               (dir / "alive").string(),
               beats.string()};
  spec.guarded = true;
  auto r = system_runner().run(spec);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->survived, 0);
  const auto before = std::filesystem::file_size(beats);
  EXPECT_GT(before, 0u);
  ::usleep(300000);  // a successor that lives on beats a hundred times meanwhile
  EXPECT_EQ(std::filesystem::file_size(beats), before) << "the helper lives on";
  std::filesystem::remove(dir / "alive");  // whatever lives on ends by itself
  ::usleep(50000);
}

TEST(Process, AGuardedChildThatCannotStartIsAnError) {
  qv_test::TempDir dir;
  qv_test::write_file(dir / "plain.txt", "not a program\n");
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> cwd;
    int err;
  } cases[] = {
      {"not executable", {(dir / "plain.txt").string()}, std::nullopt, EACCES},
      {"no such working folder", {"true"}, dir / "missing", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessSpec spec;
    spec.argv = c.argv;
    spec.cwd = c.cwd;
    spec.guarded = true;
    auto r = system_runner().run(spec);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().os_error, c.err) << r.error().display();
    EXPECT_NE(r.error().display().find("cannot start"), std::string::npos) << r.error().display();
  }
}

// The stop is once per process: one test takes it whole.
TEST(Process, AStopEndsTheProcessGroupsOfChildrenInAGroupOfTheirOwn) {
  std::promise<std::string> started;
  ProcessSpec spec;
  // Two helpers: one goes with SIGTERM, the other ignores it (and says so once it does).
  spec.argv = {"sh", "-c",
               "sleep 100000 & a=$!; (trap '' TERM; echo \"$a $(sh -c 'echo $PPID')\"; exec sleep 100000) & wait"};
  spec.guarded = true;
  spec.on_stdout_line = [&](const std::string& l) { started.set_value(l); };
  std::future<IoResult<ProcessResult>> run = std::async(std::launch::async, [&] { return system_runner().run(spec); });
  std::istringstream pids(started.get_future().get());
  pid_t plain = 0, stubborn = 0;
  pids >> plain >> stubborn;

  signal_child_groups(SIGTERM);
  EXPECT_TRUE(ends(plain));
  EXPECT_FALSE(gone(stubborn));
  signal_child_groups(SIGKILL);
  EXPECT_TRUE(ends(stubborn));
  auto r = run.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->signal, SIGTERM);

  // After the stop, a child of its own group is ended as soon as it starts.
  ProcessSpec late;
  late.argv = {"sleep", "100000"};
  late.guarded = true;
  auto l = system_runner().run(late);
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->signal, SIGTERM);
}

namespace {

// A process's start, in the kernel's ticks since boot.
unsigned long long start_tick(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 20 && rest >> field;) ++i;  // state ... starttime, the 20th after the name
  return std::stoull(field);
}

unsigned long long tick_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  const long per_second = ::sysconf(_SC_CLK_TCK);
  return static_cast<unsigned long long>(ts.tv_sec) * per_second + ts.tv_nsec / (1000000000L / per_second);
}

}  // namespace

// A child's process that stops or ends the guard does not take the rest of the child's processes
// out of our reach: they come to us and are ended here, and the run says its guard was lost.
// Our other children, started by us or left to us before (as a launcher leaves one), are not
// touched.
TEST(Process, WhatAGuardedChildLeavesWhenItsGuardIsLostIsEndedHere) {
  struct Case {
    const char* what;
    const char* script;
    bool stopped;
  } cases[] = {
      {"the guard stopped", "sleep 100000 & echo $!; kill -STOP $PPID; exec sleep 100000", true},
      {"the guard ended from a pipeline, a helper in a session of its own",
       "setsid sh -c 'echo $$; exec sleep 100000' | { read p; echo $p; kill -9 $PPID; sleep 100000; }", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessSpec other;
    other.argv = {"sleep", "100000"};
    const int ours = qv_test::value_of(system_runner().spawn_detached(other));
    pid_t left_to_us = -1;
    char arg0[] = "sleep", arg1[] = "100000";
    char* argv[] = {arg0, arg1, nullptr};
    ASSERT_EQ(::posix_spawnp(&left_to_us, "sleep", nullptr, nullptr, argv, environ), 0);
    // The guard starts later than it, by the kernel's clock too.
    while (tick_now() <= start_tick(left_to_us)) ::usleep(1000);

    ProcessSpec spec;
    spec.argv = {"sh", "-c", c.script};
    spec.guarded = true;
    auto r = system_runner().run(spec);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->guard_lost.has_value());
    EXPECT_EQ(r->guard_lost->stopped, c.stopped);
    EXPECT_EQ(r->guard_lost->signal, SIGKILL);
    EXPECT_EQ(r->exit_code, -1);
    EXPECT_FALSE(r->signal.has_value());
    EXPECT_GE(r->left_running, 1);
    EXPECT_EQ(r->survived, 0);
    const pid_t helper = std::atoi(r->stdout_text.c_str());
    ASSERT_GT(helper, 1) << r->stdout_text;
    EXPECT_TRUE(gone(helper));
    EXPECT_FALSE(gone(ours));
    EXPECT_FALSE(gone(left_to_us));
    ::kill(helper, SIGKILL);
    ::kill(ours, SIGKILL);
    ::kill(left_to_us, SIGKILL);
    int st = 0;
    ::waitpid(left_to_us, &st, 0);
  }
}

namespace {
pid_t detached_children[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

// Runs after the process's own statics are gone (it is registered before they are made): the
// detached children end only now, and their waiters drop them from the list of own children.
void end_the_detached_children_at_exit() {
  for (pid_t child : detached_children) ::kill(child, SIGKILL);
  for (pid_t child : detached_children)
    for (int i = 0; i < 20000 && ::kill(child, 0) == 0; ++i) ::usleep(1000);  // until reaped
  ::usleep(100000);  // a waiter's last step follows its reap at once
  std::_Exit(0);
}

void exit_with_detached_children() {
  std::atexit(end_the_detached_children_at_exit);
  ProcessSpec spec;
  spec.argv = {"sleep", "100000"};
  for (pid_t& child : detached_children) child = qv_test::value_of(system_runner().spawn_detached(spec));
  std::exit(0);
}
}  // namespace

// Children started detached may end while the process exits: their waiter threads must find
// what they touch still there.
TEST(ProcessDeathTest, DetachedChildrenEndingWhileTheProcessExitsAreNoCrash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_with_detached_children(), ::testing::ExitedWithCode(0), "");
}
