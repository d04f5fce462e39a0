// A plugin that reads the terminal, on a pseudo-terminal: it holds the terminal while it runs, as
// a shell's foreground job; whatever ends or stops the installer, the terminal goes back to the
// installer's parent and keeps its modes.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "e2e_support.h"

namespace fs = std::filesystem;
using qv_e2e::Sandbox;

namespace {

// A program on a pseudo-terminal of its own (it leads the terminal's session); the test types
// into it and reads what it shows.
class Pty {
 public:
  Pty(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    std::vector<std::string> envs = {"TERM=dumb", "PS1=$ ", "PATH=" + std::string(::getenv("PATH"))};
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> av, ev;
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (const auto& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    winsize ws{50, 400, 0, 0};
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      ::execve(av[0], av.data(), ev.data());
      ::_exit(127);
    }
  }
  ~Pty() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  pid_t pid() const { return pid_; }
  int master() const { return master_; }
  bool started() const { return pid_ > 0 && master_ >= 0; }
  void type(std::string_view text) { EXPECT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }
  // The terminal's foreground process group.
  pid_t foreground() const { return ::tcgetpgrp(master_); }
  // Reads until `text` appears after `from` in what was shown, within `limit`.
  bool shows(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60), size_t from = 0) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (seen_.find(text, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t got = ::read(master_, buf, sizeof buf);
      if (got <= 0) return seen_.find(text, from) != std::string::npos;
      seen_.append(buf, static_cast<size_t>(got));
    }
    return true;
  }
  const std::string& seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string seen_;
};

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// The installer's command line for the sandbox's plugin package, as a shell reads it.
std::string install_command(const Sandbox& sb, const fs::path& head, const fs::path& doc) {
  return quote(qv_e2e::installer_bin()) + " --pack " + quote(head) + " --installdir " + quote(sb.game()) +
         " --modules sample.base --lang en --output-toml " + quote(doc);
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  int ppid = -1;
  std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid);
  return ppid;
}

// The installer that runs a plugin's process: the topmost of the installer's processes above it.
pid_t installer_above(pid_t pid) {
  const auto is_installer = [](pid_t p) {
    std::error_code ec;
    static const fs::path bin = fs::canonical(qv_e2e::installer_bin());
    return p > 1 && fs::read_symlink("/proc/" + std::to_string(p) + "/exe", ec) == bin;
  };
  pid_t at = parent_of(pid);
  for (int i = 0; i < 8 && is_installer(parent_of(at)); ++i) at = parent_of(at);
  return is_installer(at) ? at : -1;
}

// Waits up to ten seconds for the process's state to be (or stop being) 'T'.
bool stopped_within(pid_t pid, bool want) {
  for (int i = 0; i < 1000; ++i) {
    if ((qv_e2e::process_state(pid) == 'T') == want) return true;
    ::usleep(10000);
  }
  return false;
}

bool foreground_within(const Pty& pty, pid_t group) {
  for (int i = 0; i < 1000 && pty.foreground() != group; ++i) ::usleep(10000);
  return pty.foreground() == group;
}

}  // namespace

// Under a parent without job control: a kill of the installer, a SIGHUP or a typed Ctrl-C leave
// the terminal to the parent, whose next read gets what is typed.
TEST(E2E, NoEndOfTheInstallerLeavesTheTerminalToThePlugin) {
  struct Case {
    const char* what;
    int sig;  // sent to the installer; 0: Ctrl-C typed; -1: nothing, the plugin's own `kill -INT 0`
    int exit_code;
    const char* stop_text;  // in the document, when it says why the install stopped
  } cases[] = {
      {"SIGKILL", SIGKILL, 137, nullptr},
      {"SIGHUP", SIGHUP, 129, "Install stopped by SIGHUP."},
      {"a typed Ctrl-C", 0, 130, nullptr},
      // As a shell takes a foreground job that SIGINT ended: the install stops as for a Ctrl-C.
      {"the plugin's own kill -INT 0", -1, 130, "Install stopped by SIGINT."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    const fs::path head = qv_e2e::plugin_package(
        sb, std::string("sleep 300 &\necho \"$$ $!\" > pids\n") + (c.sig < 0 ? "kill -INT 0\n" : "") + "wait\n");
    ASSERT_TRUE(fs::exists(head));
    const fs::path doc = sb.dir / "result.toml";
    // The parent's own Ctrl-C is caught, so that it goes on after the installer. A killed
    // installer cannot hand the terminal back before its parent goes on: the guard does, a moment
    // later, so the parent reads only once the test has seen the terminal back.
    const fs::path go = sb.dir / "go";
    Pty pty({"/bin/sh", "-c",
             "trap 'echo' INT; " + install_command(sb, head, doc) + "; echo \"rc=$?\"; while [ ! -e '" + go.string() +
                 "' ]; do sleep 0.05; done; read got; echo \"got:$got\"; sleep 300"},
            sb.env());
    ASSERT_TRUE(pty.started());
    const auto pids = qv_e2e::pids_when_started(sb.game() / ".plugins/hold/pids", -1);
    ASSERT_EQ(pids.size(), 2u) << pty.seen();
    if (c.sig > 0) {
      const pid_t installer = installer_above(pids[0]);
      ASSERT_GT(installer, 1);
      ::kill(installer, c.sig);
    } else if (c.sig == 0) {
      pty.type("\x03");
    }
    EXPECT_TRUE(pty.shows("rc=" + std::to_string(c.exit_code), std::chrono::seconds(30))) << pty.seen();
    EXPECT_TRUE(foreground_within(pty, pty.pid())) << "the terminal is with group " << pty.foreground();
    std::ofstream(go).put('\n');
    pty.type("answer\n");
    EXPECT_TRUE(pty.shows("got:answer")) << pty.seen();

    if (c.stop_text) {
      const std::string out = qv_test::read_file(doc);
      EXPECT_NE(out.find("code = \"STOPPED\""), std::string::npos) << out;
      EXPECT_NE(out.find(c.stop_text), std::string::npos) << out;
    }
    if (c.sig != SIGKILL) {
      EXPECT_TRUE(qv_e2e::ends(pids[0])) << "the plugin";
      EXPECT_TRUE(qv_e2e::ends(pids[1])) << "the plugin's helper\n" << sb.log_text();
    }
    for (pid_t p : pids) ::kill(p, SIGKILL);
  }
}

// Ctrl-Z under a shell with job control stops the installer with its plugin, as a foreground
// job; `fg` resumes both, and Ctrl-C then stops the install.
TEST(E2E, CtrlZStopsTheInstallWithItsPluginAndFgResumesIt) {
  Sandbox sb;
  const fs::path head = qv_e2e::plugin_package(sb, "echo \"$$ $$\" > pids\nexec sleep 300\n");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const fs::path doc = sb.dir / "result.toml";
  Pty pty({"/bin/bash", "--norc", "--noprofile", "-i"}, sb.env());
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.shows("$ ")) << pty.seen();
  pty.type(install_command(sb, head, doc) + "\n");
  const auto pids = qv_e2e::pids_when_started(sb.game() / ".plugins/hold/pids", -1);
  ASSERT_EQ(pids.size(), 2u) << pty.seen();
  const pid_t plugin = pids[0], installer = installer_above(plugin);
  ASSERT_GT(installer, 1);
  EXPECT_TRUE(qv_e2e::runs(plugin, "sleep"));
  EXPECT_TRUE(foreground_within(pty, plugin)) << "the terminal is with group " << pty.foreground();

  pty.type("\x1a");
  EXPECT_TRUE(stopped_within(installer, true)) << "the installer runs on: " << qv_e2e::process_state(installer);
  EXPECT_TRUE(stopped_within(plugin, true));
  EXPECT_TRUE(foreground_within(pty, pty.pid())) << "the terminal is with group " << pty.foreground();

  const size_t mark = pty.seen().size();
  pty.type("fg\n");
  EXPECT_TRUE(stopped_within(installer, false));
  EXPECT_TRUE(stopped_within(plugin, false));
  // As a shell's foreground job, the plugin holds the terminal again.
  EXPECT_TRUE(foreground_within(pty, plugin)) << "the terminal is with group " << pty.foreground();
  // The installer is running again: the Ctrl-C that ends its plugin stops the install.
  pty.type("\x03");
  EXPECT_TRUE(qv_e2e::ends(installer));
  pty.type("echo \"rc=$?\"\n");
  EXPECT_TRUE(pty.shows("rc=130", std::chrono::seconds(30), mark)) << pty.seen();
  EXPECT_TRUE(qv_e2e::ends(plugin));
  ::kill(plugin, SIGKILL);
  ::kill(installer, SIGKILL);
}

// A plugin that changes the terminal's modes does not leave them changed.
TEST(E2E, ThePluginsTerminalModesDoNotOutlastIt) {
  Sandbox sb;
  const fs::path head = qv_e2e::plugin_package(sb, "stty -echo -icanon\necho '[ok] modes changed'\n");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const fs::path doc = sb.dir / "result.toml";
  Pty pty({"/bin/sh", "-c", install_command(sb, head, doc) + "; echo \"rc=$?\"; stty -a; echo end-of-modes"}, sb.env());
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.shows("end-of-modes")) << pty.seen();
  const std::string& seen = pty.seen();
  const size_t at = seen.find("rc=0");
  ASSERT_NE(at, std::string::npos) << seen;
  const std::string modes = seen.substr(at);
  EXPECT_EQ(modes.find("-icanon"), std::string::npos) << modes;
  EXPECT_EQ(modes.find("-echo "), std::string::npos) << modes;
  EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
}

// A plugin whose standard input is not the terminal runs in a group of its own; when it reads
// the terminal anyway it is stopped, and it is ended instead of being waited on for ever.
TEST(E2E, APluginStoppedReadingATerminalItDoesNotHoldIsEnded) {
  Sandbox sb;
  const fs::path head = qv_e2e::plugin_package(sb, "echo \"$$ $$\" > pids\nread answer < /dev/tty\n");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const fs::path doc = sb.dir / "result.toml";
  Pty pty({"/bin/sh", "-c", install_command(sb, head, doc) + " < /dev/null; echo \"rc=$?\"; sleep 300"}, sb.env());
  ASSERT_TRUE(pty.started());
  EXPECT_TRUE(pty.shows("rc=0", std::chrono::seconds(30))) << pty.seen();
  const std::string out = qv_test::read_file(doc);
  EXPECT_NE(out.find("plugin hold failed (non-fatal): was ended by signal SIGKILL"), std::string::npos) << out;
  for (pid_t p : qv_e2e::pids_when_started(sb.game() / ".plugins/hold/pids", -1)) ::kill(p, SIGKILL);
}

namespace {

// A launcher of the installer with a process of the user's beside it: `sleep 1007 &`, its pid
// written to dir/user.pid, then the installer in its place, the sleep its child.
fs::path write_launcher(const Sandbox& sb) {
  const fs::path launcher = sb.dir / "launch.sh";
  qv_test::write_file(launcher, "#!/bin/sh\nsleep 1007 &\necho $! > " + quote(sb.dir / "user.pid") + "\nexec " +
                                    quote(qv_e2e::installer_bin()) + " \"$@\"\n");
  fs::permissions(launcher, fs::perms::owner_all);
  return launcher;
}

pid_t read_pid(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

}  // namespace

// Whatever a plugin started, by any road, ends with it, however the installer ends, with the
// installer's standard input a terminal or not; the user's own child of the installer is never
// touched.
TEST(E2E, EveryProcessOfAPluginEndsWithItAndNoOtherProcessIs) {
  const std::string forks = "trap '' TERM INT HUP\necho \"$$ $$\" > pids\nwhile :; do sleep 1008 & sleep 0.02; done\n";
  const std::string daemon = "setsid sh -c 'sleep 1001 &'\necho \"$$ $$\" > pids\nsleep 300\n";
  const std::string daemon_then_ends = "setsid sh -c 'sleep 1001 &'\necho \"$$ $$\" > pids\nsleep 1\n";
  const std::string group = "(set -m; sleep 1002 &)\necho \"$$ $$\" > pids\nsleep 300\n";
  const std::string helper = "sleep 1000 &\necho \"$$ $!\" > pids\nwait\n";
  struct Case {
    const char* what;
    const std::string& script;
    int sig;  // sent to the installer; 0: Ctrl-C typed; -1: nothing, the plugin ends by itself
    int exit_code;
    bool terminal;  // the installer's standard input is the terminal
  } cases[] = {
      {"a plugin that ignores SIGTERM and keeps forking, SIGTERM", forks, SIGTERM, 143, true},
      {"the same, standard input not a terminal", forks, SIGTERM, 143, false},
      {"a double-forked daemon in a session of its own, Ctrl-C", daemon, 0, 130, true},
      {"the same daemon, SIGTERM", daemon, SIGTERM, 143, true},
      {"the same daemon, SIGTERM, standard input not a terminal", daemon, SIGTERM, 143, false},
      {"the same daemon, the plugin succeeds", daemon_then_ends, -1, 0, true},
      {"a helper in a process group of its own, SIGHUP", group, SIGHUP, 129, true},
      {"a plugin and its helper, SIGKILL of the installer", helper, SIGKILL, 137, true},
      {"the same, standard input not a terminal", helper, SIGKILL, 137, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    const fs::path head = qv_e2e::plugin_package(sb, c.script);
    ASSERT_TRUE(fs::exists(head));
    const fs::path doc = sb.dir / "result.toml";
    const std::string command =
        quote(write_launcher(sb)) + install_command(sb, head, doc).substr(quote(qv_e2e::installer_bin()).size());
    Pty pty({"/bin/sh", "-c",
             "trap 'echo' INT; " + command + (c.terminal ? "" : " < /dev/null") + "; echo \"rc=$?\"; sleep 300"},
            sb.env());
    ASSERT_TRUE(pty.started());
    const auto pids = qv_e2e::pids_when_started(sb.game() / ".plugins/hold/pids", -1);
    ASSERT_EQ(pids.size(), 2u) << pty.seen();
    const pid_t installer = installer_above(pids[0]);
    const pid_t user = read_pid(sb.dir / "user.pid");
    ASSERT_GT(user, 1);
    EXPECT_EQ(parent_of(user), installer);
    // What the plugin starts has started.
    for (int i = 0; i < 6000 && qv_e2e::plugin_processes(sb).size() < 2; ++i) ::usleep(10000);
    ASSERT_GE(qv_e2e::plugin_processes(sb).size(), 2u) << pty.seen();

    if (c.sig > 0)
      ::kill(installer, c.sig);
    else if (c.sig == 0)
      pty.type("\x03");
    EXPECT_TRUE(pty.shows("rc=" + std::to_string(c.exit_code), std::chrono::seconds(30))) << pty.seen();
    // A few seconds at most: the plugin's processes are given a moment for SIGTERM first.
    EXPECT_EQ(qv_e2e::plugin_processes_left(sb), std::vector<pid_t>{}) << sb.log_text();
    EXPECT_TRUE(qv_e2e::alive(user)) << "the user's process was ended";
    ::kill(user, SIGKILL);
  }
}

// A plugin's `kill 0` (the clean-up idiom `trap "kill 0" EXIT`) reaches only the plugin's own
// processes, on a terminal as without one: never the installer, nor a process of whoever
// started it. The plugin leads a process group of its own either way.
TEST(E2E, APluginsKillZeroReachesOnlyItsOwnProcesses) {
  const std::string script =
      "trap 'kill 0' EXIT\nsleep 71099 &\necho \"$$ $(cut -d' ' -f5 /proc/$$/stat)\" > pids\necho '[ok] done'\n";
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "standard input not a terminal");
    Sandbox sb;
    const fs::path head = qv_e2e::plugin_package(sb, script);
    ASSERT_TRUE(fs::exists(head));
    const fs::path doc = sb.dir / "result.toml";
    const std::string command =
        quote(write_launcher(sb)) + install_command(sb, head, doc).substr(quote(qv_e2e::installer_bin()).size());
    Pty pty({"/bin/sh", "-c", command + (terminal ? "" : " < /dev/null") + "; echo \"rc=$?\"; sleep 300"}, sb.env());
    ASSERT_TRUE(pty.started());
    EXPECT_TRUE(pty.shows("rc=0", std::chrono::seconds(60))) << pty.seen();
    const std::string out = qv_test::read_file(doc);
    EXPECT_EQ(out.find("STOPPED"), std::string::npos) << out;
    const pid_t user = read_pid(sb.dir / "user.pid");
    ASSERT_GT(user, 1);
    EXPECT_TRUE(qv_e2e::alive(user)) << "the user's process was ended";
    const auto pids = qv_e2e::pids_when_started(sb.game() / ".plugins/hold/pids", -1);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(pids[1], pids[0]) << "the plugin is not the leader of its process group";
    EXPECT_EQ(qv_e2e::plugin_processes_left(sb), std::vector<pid_t>{}) << sb.log_text();
    ::kill(user, SIGKILL);
  }
}

namespace {

// A package with two plugins after the unpack: "grab", then "hold" (as plugin_package's).
fs::path two_plugin_package(const Sandbox& sb, const std::string& grab_py, const std::string& hold_sh) {
  const fs::path tree = sb.dir / "tree";
  qv_test::write_file(tree / "data/a.txt", "a\n");
  qv_test::write_file(tree / ".meta/game.toml",
                      "schema_version = 1\n[game]\nid = \"sample\"\nname = \"Sample Game\"\nversion = \"1.0\"\n"
                      "exe = \"data/a.txt\"\nruntime = \"native\"\n[[plugins]]\nid = \"grab\"\n[[plugins]]\nid = "
                      "\"hold\"\nafter = [\"grab\"]\n");
  const auto plugin = [&](const std::string& id, const char* interpreter, const char* entry,
                          const std::string& script) {
    qv_test::write_file(tree / ".plugins" / id / "plugin.toml",
                        "[plugin]\nid = \"" + id +
                            "\"\nname = { ru = \"P\", en = \"P\" }\ndescription = { ru = \"P\", " +
                            "en = \"P\" }\nversion = \"1\"\nphase = \"post_unpack\"\nentrypoint = \"" + entry +
                            "\"\ninterpreter = \"" + interpreter + "\"\n");
    qv_test::write_file(tree / ".plugins" / id / entry, script);
  };
  plugin("grab", "python3", "run.py", grab_py);
  plugin("hold", "sh", "run.sh", hold_sh);
  return sb.pack(tree);
}

}  // namespace

// A plugin that hands the terminal to a process group of its own (setpgid + tcsetpgrp) does not
// keep it: after it the installer's group holds the terminal again, the next plugin gets it, and
// Ctrl-C stops the install; then the terminal is the parent's again.
TEST(E2E, APluginThatTakesTheTerminalForAGroupOfItsOwnDoesNotKeepIt) {
  Sandbox sb;
  const std::string grab =
      "import os, signal\n"
      "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
      "pid = os.fork()\n"
      "if pid == 0:\n"
      "    os.setpgid(0, 0)\n"
      "    os.tcsetpgrp(0, os.getpgrp())\n"
      "    os._exit(0)\n"
      "os.waitpid(pid, 0)\n"
      "print('[ok] grabbed', flush=True)\n";
  const fs::path head = two_plugin_package(sb, grab, "echo \"$$ $$\" > pids\nexec sleep 300\n");
  ASSERT_TRUE(fs::exists(head));
  const fs::path doc = sb.dir / "result.toml";
  Pty pty({"/bin/sh", "-c",
           "trap 'echo' INT; " + install_command(sb, head, doc) +
               "; echo \"rc=$?\"; read got; echo \"got:$got\"; sleep 300"},
          sb.env());
  ASSERT_TRUE(pty.started());
  const auto pids = qv_e2e::pids_when_started(sb.game() / ".plugins/hold/pids", -1);
  ASSERT_EQ(pids.size(), 2u) << pty.seen();
  EXPECT_TRUE(qv_e2e::runs(pids[0], "sleep"));
  EXPECT_TRUE(foreground_within(pty, pids[0])) << "the terminal is with group " << pty.foreground();
  pty.type("\x03");
  EXPECT_TRUE(pty.shows("rc=130", std::chrono::seconds(30))) << pty.seen();
  EXPECT_TRUE(foreground_within(pty, pty.pid())) << "the terminal is with group " << pty.foreground();
  pty.type("answer\n");
  EXPECT_TRUE(pty.shows("got:answer")) << pty.seen();
  const std::string out = qv_test::read_file(doc);
  EXPECT_NE(out.find("code = \"STOPPED\""), std::string::npos) << out;
  EXPECT_NE(out.find("Install stopped by SIGINT."), std::string::npos) << out;
  EXPECT_TRUE(qv_e2e::ends(pids[0]));
  ::kill(pids[0], SIGKILL);
}

// A child of the plugin that hands the terminal to a group of its own and ends leaves the terminal
// to no one while the plugin runs on: Ctrl-C must still stop the install then.
TEST(E2E, CtrlCStopsTheInstallAfterAPluginsChildTookTheTerminalAndEnded) {
  Sandbox sb;
  const fs::path head = qv_e2e::plugin_package(sb,
                                               "python3 -c 'import os, signal\n"
                                               "signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
                                               "os.setpgid(0, 0)\n"
                                               "os.tcsetpgrp(0, os.getpgrp())'\n"
                                               "echo \"$$ $$\" > pids\nexec sleep 20\n");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const fs::path doc = sb.dir / "result.toml";
  Pty pty({"/bin/sh", "-c", "trap 'echo' INT; " + install_command(sb, head, doc) + "; echo \"rc=$?\"; sleep 300"},
          sb.env());
  ASSERT_TRUE(pty.started());
  const auto pids = qv_e2e::pids_when_started(sb.game() / ".plugins/hold/pids", -1);
  ASSERT_EQ(pids.size(), 2u) << pty.seen();
  // The plugin's group has the terminal back from its child's.
  EXPECT_TRUE(qv_e2e::runs(pids[0], "sleep"));
  EXPECT_TRUE(foreground_within(pty, pids[0])) << "the terminal is with group " << pty.foreground();
  pty.type("\x03");
  EXPECT_TRUE(pty.shows("rc=130", std::chrono::seconds(15))) << pty.seen();
  EXPECT_TRUE(foreground_within(pty, pty.pid())) << "the terminal is with group " << pty.foreground();
  const std::string out = qv_test::read_file(doc);
  EXPECT_NE(out.find("code = \"STOPPED\""), std::string::npos) << out;
  ::kill(pids[0], SIGKILL);
}

namespace {

// The terminal's local modes as they stand.
tcflag_t local_modes(int fd) {
  termios t{};
  return ::tcgetattr(fd, &t) == 0 ? t.c_lflag : 0;
}

bool modes_within(int fd, tcflag_t want) {
  for (int i = 0; i < 1000 && (local_modes(fd) & (ECHO | ICANON)) != want; ++i) ::usleep(10000);
  return (local_modes(fd) & (ECHO | ICANON)) == want;
}

}  // namespace

// A plugin stopped (its own `kill -TSTP 0`, as a Ctrl-Z would) stops the installer only where the
// job control of the shell that started it can resume it: as the interactive shell's job, it stops
// and `fg` resumes it; run from a script, whose shell does not look at stops, the plugin is
// continued and the install goes on, on the terminal or not. The same for a plugin that stops the
// installer itself. In a pipeline the whole job stops, as the terminal's Ctrl-Z stops it: a shell
// sees a job stopped only once none of its processes runs.
TEST(E2E, APluginsStopStopsTheInstallOnlyWhereJobControlResumesIt) {
  const std::string own = "kill -TSTP 0";
  const std::string installers = "kill -STOP $(cut -d' ' -f4 /proc/$PPID/stat)";  // the guard's parent
  struct Case {
    const char* what;
    const std::string& stop;
    bool script;  // started by a script the shell runs, not as the shell's job itself
    bool terminal;
    bool stops;
    const char* pipeline = "";  // the rest of the job's command line after the installer's
  } cases[] = {
      {"the shell's job, standard input not a terminal", own, false, false, true},
      {"the shell's job, on the terminal", own, false, true, true},
      {"a script's command, standard input not a terminal", own, true, false, false},
      {"a script's command, on the terminal", own, true, true, false},
      {"the installer stopped, the shell's job", installers, false, true, true},
      {"the installer stopped, a script's command", installers, true, true, false},
      {"the shell's job, its output piped", own, false, true, true, " | cat"},
      {"the shell's job, its output piped, standard input not a terminal", own, false, false, true, " | cat"},
      // Only the installer stopped, the rest of its job runs: no job control sees that stop.
      {"the installer stopped, the shell's job, its output piped", installers, false, true, false, " | cat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    const fs::path head = qv_e2e::plugin_package(
        sb, "echo \"$$ $(cut -d' ' -f4 /proc/$PPID/stat)\" > pids\n" + c.stop + "\necho > went-on\n");
    ASSERT_TRUE(fs::exists(head));
    const fs::path doc = sb.dir / "result.toml";
    std::string command = install_command(sb, head, doc) + (c.terminal ? "" : " < /dev/null") + c.pipeline;
    if (c.script) {
      qv_test::write_file(sb.dir / "script.sh", command + "\n");
      command = "sh " + quote(sb.dir / "script.sh");
    }
    Pty pty({"/bin/bash", "--norc", "--noprofile", "-i"}, sb.env());
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.shows("$ ")) << pty.seen();
    if (c.stops) {
      pty.type(command + "\n");
      const auto pids = qv_e2e::pids_when_started(sb.game() / ".plugins/hold/pids", -1);
      ASSERT_EQ(pids.size(), 2u) << pty.seen();
      const pid_t installer = pids[1];
      EXPECT_TRUE(pty.shows("Stopped")) << pty.seen();
      EXPECT_EQ(qv_e2e::process_state(installer), 'T');
      EXPECT_TRUE(foreground_within(pty, pty.pid())) << "the terminal is with group " << pty.foreground();
      pty.type("fg\n");
      EXPECT_TRUE(qv_e2e::ends(installer)) << "the installer is in state " << qv_e2e::process_state(installer);
      ::kill(installer, SIGKILL);
      const size_t mark = pty.seen().size();
      pty.type("echo \"rc=$?\"\n");
      EXPECT_TRUE(pty.shows("rc=0", std::chrono::seconds(30), mark)) << pty.seen();
    } else {
      pty.type(command + "; echo \"rc=$?\"\n");
      EXPECT_TRUE(pty.shows("rc=0", std::chrono::seconds(60))) << pty.seen();
    }
    EXPECT_TRUE(fs::exists(sb.game() / ".plugins/hold/went-on"));
    EXPECT_EQ(qv_e2e::plugin_processes_left(sb), std::vector<pid_t>{}) << sb.log_text();
  }
}

// A SIGKILL of the installer while a plugin that changed the terminal's modes holds the terminal,
// under a launcher that is no shell and puts no modes back: the guard hands the terminal back with
// the modes it had before the plugin.
TEST(E2E, AKilledInstallersTerminalComesBackWithItsModesUnderALauncherThatIsNoShell) {
  Sandbox sb;
  const fs::path head = qv_e2e::plugin_package(sb, "stty -echo -icanon\necho \"$$ $$\" > pids\nexec sleep 300\n");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const fs::path doc = sb.dir / "result.toml";
  Pty pty({"/bin/sh", "-c",
           "python3 -c 'import subprocess, sys; subprocess.run(sys.argv[1:])' " + install_command(sb, head, doc) +
               "; echo \"rc=$?\"; sleep 300"},
          sb.env());
  ASSERT_TRUE(pty.started());
  const auto pids = qv_e2e::pids_when_started(sb.game() / ".plugins/hold/pids", -1);
  ASSERT_EQ(pids.size(), 2u) << pty.seen();
  const pid_t installer = installer_above(pids[0]);
  ASSERT_GT(installer, 1);
  ASSERT_TRUE(modes_within(pty.master(), 0)) << "the plugin's modes: " << local_modes(pty.master());

  ::kill(installer, SIGKILL);
  EXPECT_TRUE(pty.shows("rc=0", std::chrono::seconds(30))) << pty.seen();
  EXPECT_TRUE(foreground_within(pty, pty.pid())) << "the terminal is with group " << pty.foreground();
  EXPECT_TRUE(modes_within(pty.master(), ECHO | ICANON)) << "the modes left: " << local_modes(pty.master());
  EXPECT_EQ(qv_e2e::plugin_processes_left(sb), std::vector<pid_t>{}) << sb.log_text();
}

// A plugin that holds the terminal and stops or ends its guard: the install goes on without it,
// nothing of it is left, and the terminal is the parent's again with its modes. Also when the
// guard is ended before it said that the plugin runs (its word held back), so that the installer
// never learnt that the plugin took the terminal.
TEST(E2E, APluginThatStopsOrEndsItsGuardOnTheTerminalLeavesItAsItWas) {
  struct Case {
    const char* what;
    const char* signal;
    const char* failure;
    bool word_held = false;
  } cases[] = {
      {"stops its guard", "STOP", "plugin hold failed (non-fatal): its guard process was stopped"},
      {"ends its guard", "KILL", "plugin hold failed (non-fatal): its guard process was ended by SIGKILL"},
      {"ends its guard before the guard's first word", "KILL",
       "plugin hold failed (non-fatal): its guard process was ended by SIGKILL", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.word_held && !qv_e2e::have_strace()) continue;
    Sandbox sb;
    const fs::path head = qv_e2e::plugin_package(
        sb, "stty -echo -icanon\nsleep 1000 &\nsetsid sleep 1001 &\necho \"$$ $!\" > pids\nkill -" +
                std::string(c.signal) + " $PPID\nexec sleep 1002\n");
    ASSERT_TRUE(fs::exists(head));
    const fs::path doc = sb.dir / "result.toml";
    // The guard's words go out by sendto: held back three seconds, the plugin ends the guard first.
    std::string wrapper;
    if (c.word_held)
      for (const std::string& a : qv_e2e::slowed("sendto", 3000000)) wrapper += quote(a) + " ";
    Pty pty({"/bin/sh", "-c",
             wrapper + install_command(sb, head, doc) + "; echo \"rc=$?\"; read got; echo \"got:$got\"; sleep 300"},
            sb.env());
    ASSERT_TRUE(pty.started());
    EXPECT_TRUE(pty.shows("rc=0", std::chrono::seconds(60))) << pty.seen();
    EXPECT_TRUE(foreground_within(pty, pty.pid())) << "the terminal is with group " << pty.foreground();
    EXPECT_TRUE(modes_within(pty.master(), ECHO | ICANON)) << "the modes left: " << local_modes(pty.master());
    pty.type("answer\n");
    EXPECT_TRUE(pty.shows("got:answer")) << pty.seen();
    const std::string out = qv_test::read_file(doc);
    EXPECT_NE(out.find(c.failure), std::string::npos) << out;
    EXPECT_EQ(qv_e2e::plugin_processes_left(sb), std::vector<pid_t>{}) << sb.log_text();
  }
}
