// A package's plugin end to end: what its end leaves in the Install document and the log.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "e2e_support.h"
#include "support/expect_value.h"

namespace fs = std::filesystem;
using qv_e2e::Sandbox;

TEST(E2E, AHelperThatKeepsThePluginsOutputOpenDoesNotHoldTheInstall) {
  Sandbox sb;
  const fs::path head =
      qv_e2e::plugin_package(sb, "( sleep 60 ) 2>/dev/null &\necho \"$$ $!\" > pids\necho '[ok] started'\n");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto start = std::chrono::steady_clock::now();
  auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("started"), std::string::npos) << r.stdout_text;
  // The helper ends with its plugin, and the log says so.
  const std::string log = sb.log_text();
  EXPECT_NE(log.find("[plugins] hold has ended and left "), std::string::npos) << log;
  EXPECT_NE(log.find(" process(es) running; they were ended with it"), std::string::npos) << log;
  const auto pids = qv_e2e::pids_when_started(sb.game() / ".plugins/hold/pids", -1);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_FALSE(qv_e2e::alive(pids[1]));
  for (pid_t p : pids) ::kill(p, SIGKILL);
}

TEST(E2E, AFailedOptionalPluginIsAWarningOfTheInstall) {
  struct Case {
    const char* script;
    const char* warning;
  } cases[] = {
      {"exit 3\n", "plugin hold failed (non-fatal): exited with code 3"},
      {"kill -KILL $$\n", "plugin hold failed (non-fatal): was ended by signal SIGKILL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Sandbox sb;
    const fs::path head = qv_e2e::plugin_package(sb, c.script);
    if (!fs::exists(head)) {
      ADD_FAILURE() << "no package at " << head;
      continue;
    }
    auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base",
                         "--lang", "en", "--output-toml", "-"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("warnings = [\"" + std::string(c.warning) + "\"]"), std::string::npos)
        << r.stdout_text;
  }
}

// A plugin's processes can signal its guard, the process that ends them all with it: a guard that
// is stopped or ended is noticed, the run is a failure of the plugin (how it ended is unknown),
// and what is left of its processes is ended all the same, by any road they went.
TEST(E2E, APluginThatStopsOrEndsItsGuardFailsAndLeavesNothingRunning) {
  struct Case {
    const char* what;
    std::string script;
    const char* failure;
    bool required;
  } cases[] = {
      {"stops its guard", "sleep 1000 &\nsetsid sleep 1001 &\nkill -STOP $PPID\necho '[ok] done'\nsleep 1002\n",
       "its guard process was stopped", false},
      {"keeps stopping its guard from a session of its own",
       "g=$PPID\nsetsid sh -c \"while kill -STOP $g; do :; done\" &\nsleep 1000\n", "its guard process was stopped",
       false},
      {"ends its guard", "sleep 1000 &\nsetsid sleep 1001 &\nkill -9 $PPID\nsleep 1002\n",
       "its guard process was ended by SIGKILL", false},
      {"ends its guard and itself", "sleep 1000 &\nsetsid sleep 1001 &\nkill -9 $PPID $$\n",
       "its guard process was ended by SIGKILL", false},
      {"ends its guard from a session of its own", "setsid sh -c \"kill -9 $PPID; exec sleep 1002\" &\nwait\n",
       "its guard process was ended by SIGKILL", false},
      {"ends its guard, a helper that keeps forking its successor",
       "python3 -c 'import os, time\nwhile True:\n    time.sleep(0.003)\n    if os.fork(): os._exit(0)\n' &\n"
       "kill -9 $PPID\n",
       "its guard process was ended by SIGKILL", false},
      {"a required plugin ends its guard", "sleep 1000 &\nkill -9 $PPID\n", "its guard process was ended by SIGKILL",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    sb.timeout = std::chrono::seconds(60);
    const fs::path head = qv_e2e::plugin_package(sb, c.script, c.required ? "required = true\n" : "");
    ASSERT_TRUE(fs::exists(head));
    auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base",
                         "--lang", "en", "--output-toml", "-"});
    EXPECT_FALSE(r.timed_out) << "the install hangs";
    const std::string failure = "failed (non-fatal): " + std::string(c.failure) + "; how the plugin ended is unknown";
    if (c.required) {
      EXPECT_NE(r.exit_code, 0) << r.stdout_text;
      EXPECT_NE(r.stdout_text.find("PLUGIN_FAILED"), std::string::npos) << r.stdout_text;
      EXPECT_NE(r.stdout_text.find(std::string(c.failure) + "; how the plugin ended is unknown"), std::string::npos)
          << r.stdout_text;
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
      EXPECT_NE(r.stdout_text.find("plugin hold " + failure), std::string::npos) << r.stdout_text;
    }
    EXPECT_EQ(qv_e2e::plugin_processes_left(sb), std::vector<pid_t>{}) << sb.log_text();
  }
}

namespace {

// The installer started by a launcher in a process group of its own, its standard input not a
// terminal: a launcher as scripts and services have, whose stops no job control sees.
qv_base::ProcessResult install_from_launcher(const Sandbox& sb, const fs::path& head) {
  qv_base::ProcessSpec spec =
      sb.wrapped({"python3", "-c",
                  "import subprocess, sys\n"
                  "sys.exit(subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, process_group=0).returncode)\n"},
                 {"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base", "--lang",
                  "en", "--output-toml", "-"});
  spec.timeout = std::chrono::seconds(60);
  spec.guarded = true;  // a stopped installer is ended with its launcher
  return qv_test::value_of(qv_base::system_runner().run(spec));
}

}  // namespace

// A plugin that stops itself, its group or the installer, where no job control could resume the
// installer: the install goes on, and the plugin with it.
TEST(E2E, APluginCannotStopAnInstallThatNoJobControlResumes) {
  struct Case {
    const char* what;
    const char* script;
  } cases[] = {
      {"kill -TSTP 0", "kill -TSTP 0\necho > went-on\n"},
      {"kill -STOP $$", "kill -STOP $$\necho > went-on\n"},
      {"kill -STOP of the installer", "kill -STOP $(cut -d' ' -f4 /proc/$PPID/stat)\necho > went-on\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    const fs::path head = qv_e2e::plugin_package(sb, c.script);
    ASSERT_TRUE(fs::exists(head));
    const auto r = install_from_launcher(sb, head);
    EXPECT_FALSE(r.timed_out) << "the install stopped";
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
    EXPECT_TRUE(fs::exists(sb.game() / ".plugins/hold/went-on"));
    EXPECT_EQ(r.stdout_text.find("failed"), std::string::npos) << r.stdout_text;
    EXPECT_EQ(qv_e2e::plugin_processes_left(sb), std::vector<pid_t>{}) << sb.log_text();
  }
}
