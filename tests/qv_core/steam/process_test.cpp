/*
 * Drives SteamControl and its helpers without touching a real process or real time. Scripted
 * answers each command by program name and hands its runner and fake clock to the control under
 * test, so a test can afterwards read back which commands ran, what was started detached and how
 * long was slept. The tests cover session detection, pgrep parsing, probing, starting, stopping
 * with a signal as backup, the restart guard and the bounded close. Two tests swap in their own
 * handler because the answer to pgrep has to change from call to call.
 */
#include "qv_core/steam/process.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

using namespace qv_core::steam::process;
using PR = qv_base::ProcessResult;
using qv_base::ProcessSpec;

namespace {

PR ok(std::string out, int code = 0) {
  PR r;
  r.exit_code = code;
  r.stdout_text = std::move(out);
  return r;
}

// Answers by program name; a missing program cannot be started.
struct Scripted {
  // Keyed on argv[0] alone, so all calls to one program share an answer whatever their arguments;
  // a test that needs another reply later must overwrite the entry between calls.
  std::map<std::string, PR> answers;
  qv_test::RecordingRunner runner;
  qv_test::FakeClock clock;
  Scripted() {
    // The lambda holds this, so a copied or moved Scripted would carry a handler that still reads
    // the old object's answers.
    runner.handler = [this](const ProcessSpec& s) -> qv_base::IoResult<PR> {
      auto it = answers.find(s.argv.at(0));
      // A start failure is a different outcome from a program that ran and exited non-zero:
      // survey() turns the first into an error, while pgrep exiting with 1 only means no match.
      if (it == answers.end()) return std::unexpected(qv_base::IoError::from_errno(ENOENT));
      return it->second;
    };
  }
  SteamControl control(SessionEnv env = {}) { return SteamControl(runner, clock, std::move(env)); }
};

}  // namespace

TEST(SteamSession, Signals) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<std::string> want;
  };
  // Values match in any letter case ("GameScope") but variable names do not, as the lower-case
  // steam_gamescope_x shows. An empty STEAM_GAMESCOPE_ variable gives no signal, and the named
  // variables are reported ahead of that prefix when both are set.
  const Case cases[] = {
      {{{"XDG_CURRENT_DESKTOP", "GameScope"}}, "XDG_CURRENT_DESKTOP"},
      {{{"DESKTOP_SESSION", "gamescope-wayland"}, {"STEAM_GAMESCOPE_X", "1"}}, "DESKTOP_SESSION"},
      {{{"STEAM_GAMESCOPE_VRR", ""}}, std::nullopt},
      {{{"STEAM_GAMESCOPE_VRR", "1"}}, "STEAM_GAMESCOPE_VRR"},
      {{{"STEAM_GAMESCOPE_A", "1"}, {"GAMESCOPE_WAYLAND_DISPLAY", "gamescope-0"}}, "GAMESCOPE_WAYLAND_DISPLAY"},
      {{{"XDG_CURRENT_DESKTOP", "KDE"}, {"steam_gamescope_x", "1"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SessionEnv{c.vars}.session_signal(), c.want);
}

TEST(SteamProcesses, ParsesPgrepLines) {
  // Of seven lines three survive. 4294967296 is one more than a 32-bit pid can hold, "5x" is not a
  // number, and 77 and 78 have no command after the pid. The leading space, the plus sign and the
  // CR are tolerated.
  auto p = parse_steam_processes(
      " 12 /home/u/.steam/steam/ubuntu12_32/steam -srt\r\n"
      "+34 /app/bin/steam\n"
      "4294967296 steam\n"
      "5x steam\n"
      "77\n"
      "78   \n"
      "90 bwrap --args com.valvesoftware.Steam steam\n");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], (SteamProcess{12, "/home/u/.steam/steam/ubuntu12_32/steam -srt", false}));
  EXPECT_EQ(p[1], (SteamProcess{34, "/app/bin/steam", true}));
  EXPECT_EQ(p[2].pid, 90u);
  // Here the Flatpak mark comes from the application id among the arguments; for pid 34 it comes
  // from the /app/ path.
  EXPECT_TRUE(p[2].flatpak);
  EXPECT_TRUE(flatpak_ps_lists_steam("Application\norg.x.Y\n com.valvesoftware.Steam \n"));
  // The id must match the whole trimmed line, since a prefix match would take SteamLink for Steam.
  EXPECT_FALSE(flatpak_ps_lists_steam("com.valvesoftware.SteamLink\n"));
}

TEST(SteamControlTest, SurveyAndProbe) {
  {
    Scripted s;
    auto r = s.control(SessionEnv{{{"XDG_CURRENT_DESKTOP", "gamescope"}}}).survey();
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<Session>(*r).signal, "XDG_CURRENT_DESKTOP");
    // A gamescope session is decided from the environment alone, before any command runs.
    EXPECT_TRUE(s.runner.calls.empty());
  }
  {
    Scripted s;
    s.answers["pgrep"] = ok("1 /usr/bin/steam\n2 /app/steam\n3 steam -x\n");
    auto r = s.control().probe();
    ASSERT_TRUE(r && *r);
    // Pid 2 runs from /app/ and is left out, so a native result carries native pids only.
    EXPECT_EQ(**r, (RunningClient{{1, 3}, SteamFlavour::Native}));
    EXPECT_EQ(s.runner.calls[0].argv, (std::vector<std::string>{"pgrep", "-a", "-x", "steam"}));
  }
  {
    Scripted s;
    s.answers["pgrep"] = ok("", 1);
    s.answers["flatpak"] = ok("com.valvesoftware.Steam\n");
    auto r = s.control().probe();
    ASSERT_TRUE(r && *r);
    // With no pgrep match, flatpak ps alone can prove a running client, which leaves the pid list
    // empty.
    EXPECT_EQ(**r, (RunningClient{{}, SteamFlavour::Flatpak}));
    EXPECT_EQ(s.runner.calls[1].argv, (std::vector<std::string>{"flatpak", "ps", "--columns=application"}));
    // ...and a failing exit request then cannot be backed by a signal.
    s.answers["flatpak"] = ok("", 1);
    auto st = s.control().stop(**r, std::chrono::seconds(5));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().display(),
              "could not ask Steam to exit: `flatpak run com.valvesoftware.Steam -shutdown` did not work and no "
              "Flatpak Steam PID is known to signal");
  }
  {
    Scripted s;  // nothing can be started
    auto r = s.control().survey();
    ASSERT_FALSE(r);
    // rfind with position 0 is a starts-with test; the rest of the message is left open because it
    // holds the system's error text.
    EXPECT_EQ(r.error().display().rfind("could not run `pgrep -a -x steam`: ", 0), 0u);
  }
}

TEST(SteamControlTest, StartAndRestart) {
  {
    Scripted s;
    s.answers["sh"] = ok("/usr/bin/steam\n");
    auto r = s.control().start_client();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, SteamFlavour::Native);
    EXPECT_EQ(s.runner.calls[0].argv, (std::vector<std::string>{"sh", "-c", "command -v steam"}));
    ASSERT_EQ(s.runner.detached.size(), 1u);
    // The path printed by the lookup only proves that steam exists; the launch goes by bare name.
    EXPECT_EQ(s.runner.detached[0].argv, std::vector<std::string>{"steam"});
  }
  {
    Scripted s;
    s.answers["sh"] = ok("", 1);
    s.answers["flatpak"] = ok("");
    EXPECT_EQ(*s.control().start_client(), SteamFlavour::Flatpak);
    EXPECT_EQ(s.runner.detached.at(0).argv, (std::vector<std::string>{"flatpak", "run", "com.valvesoftware.Steam"}));
  }
  {
    Scripted s;
    auto r = s.control().start_client();
    ASSERT_TRUE(r);
    // Finding no client to start is a success holding an empty optional, not an error.
    EXPECT_FALSE(*r);
    EXPECT_TRUE(s.runner.detached.empty());
  }
}

TEST(SteamControlTest, StopSignalsAndPolls) {
  Scripted s;
  s.answers["steam"] = ok("", 1);  // the exit request fails: signal road
  s.answers["kill"] = ok("");
  int probes = 0;
  s.runner.handler = [&](const ProcessSpec& spec) -> qv_base::IoResult<PR> {
    // Probes one and two still list pid 7 and the third finds nothing, so there are two sleeps of
    // 250 ms and the exit is reported after 500 ms.
    if (spec.argv[0] == "pgrep") return ++probes < 3 ? ok("7 steam\n") : ok("");
    if (spec.argv[0] == "flatpak") return ok("");
    return s.answers.at(spec.argv[0]);
  };
  auto r = s.control().stop(RunningClient{{7, 8}, SteamFlavour::Native}, std::chrono::seconds(10));
  ASSERT_TRUE(r);
  auto ex = std::get<Exited>(*r);
  EXPECT_TRUE(ex.signalled);
  EXPECT_EQ(ex.after, std::chrono::milliseconds(500));
  EXPECT_EQ(s.clock.sleeps(),
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250), std::chrono::milliseconds(250)}));
  bool killed = false;
  // One kill command takes both pids handed to stop(), even though the later probes list only 7.
  for (const auto& c : s.runner.calls) killed = killed || c.argv == std::vector<std::string>{"kill", "-TERM", "7", "8"};
  EXPECT_TRUE(killed);

  // Zero time-out: one probe, no sleep.
  Scripted z;
  z.answers["steam"] = ok("");
  z.answers["pgrep"] = ok("7 steam\n");
  auto still = z.control().stop(RunningClient{{7}, SteamFlavour::Native}, std::chrono::milliseconds(0));
  ASSERT_TRUE(still);
  EXPECT_EQ(std::get<StillRunning>(*still).pids, std::vector<std::uint32_t>{7});
  EXPECT_TRUE(z.clock.sleeps().empty());
}

TEST(SteamControlTest, GuardRestartsOnlyWhenArmed) {
  // No answers are scripted, so a lookup through the runner would fail; the guard has to start the
  // client from its stored flavour alone.
  Scripted s;
  { SteamComesBack g(s.control()); }
  EXPECT_TRUE(s.runner.detached.empty());
  { SteamComesBack g(s.control(), SteamFlavour::Flatpak); }
  ASSERT_EQ(s.runner.detached.size(), 1u);
  {
    SteamComesBack g(s.control(), SteamFlavour::Native);
    // take() hands over the flavour and disarms the guard, so the count below stays at the one
    // Flatpak start from before.
    EXPECT_EQ(g.take(), SteamFlavour::Native);
  }
  EXPECT_EQ(s.runner.detached.size(), 1u);
}

TEST(SessionEnvDebug, SecretsNeverShow) {
  qv_core::steam::process::SessionEnv env;
  env.vars = {{"QV_FETCH_PASS", "hunter2"}, {"API_TOKEN", "t0k"}, {"XDG_CURRENT_DESKTOP", "KDE"}};
  std::string text = env.debug();
  // Only the values are checked, so the variable names may still appear in the text.
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("t0k"), std::string::npos);
  EXPECT_NE(text.find("\"KDE\""), std::string::npos);
}

// Closing for an install: the client's own shutdown command, then a bounded wait.
TEST(SteamControlTest, CloseAsksTheClientAndWaitsWithinTheBound) {
  struct Case {
    const char* name;
    SessionEnv env;
    int probes_running;  // probes that still see the client
    bool closed;
    std::optional<SteamFlavour> flavour;
  };
  // A count of 3 means the first three pgrep calls see the client and the fourth does not. 1000 is
  // meant to outlast the 30 second bound: at 250 ms a step that is about 120 probes. A client that
  // was not running gives success without a flavour, as there is nothing to bring back.
  const Case cases[] = {
      {"not running", {}, 0, true, std::nullopt},
      {"ends after two probes", {}, 3, true, SteamFlavour::Native},
      {"never ends", {}, 1000, false, std::nullopt},
      {"the session itself", SessionEnv{{{"XDG_CURRENT_DESKTOP", "gamescope"}}}, 1000, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    int probes = 0;
    s.runner.handler = [&](const ProcessSpec& spec) -> qv_base::IoResult<PR> {
      if (spec.argv[0] == "pgrep") return probes++ < c.probes_running ? ok("7 steam\n") : ok("");
      return ok("");
    };
    auto r = s.control(c.env).close(std::chrono::seconds(30));
    EXPECT_EQ(r.has_value(), c.closed);
    if (r) {
      EXPECT_EQ(*r, c.flavour);
    } else {
      // Running out of time and refusing to close the session itself both end in CannotStop.
      EXPECT_TRUE(std::holds_alternative<CannotStop>(r.error().kind)) << r.error().display();
    }
    bool asked = false;
    for (const auto& call : s.runner.calls)
      asked = asked || call.argv == std::vector<std::string>{"steam", "-shutdown"};
    // Empty vars stand for "not a gamescope session" here, so a new case with harmless variables
    // would need a different condition.
    EXPECT_EQ(asked, c.probes_running > 0 && c.env.vars.empty());
    EXPECT_TRUE(s.runner.detached.empty());  // nothing started here
    // Selected by the case name, so renaming that case would silently drop this check. The sleeps
    // must add up to exactly the bound, neither short of it nor past it.
    if (std::string(c.name) == "never ends") {
      std::chrono::milliseconds waited{0};
      for (auto d : s.clock.sleeps()) waited += d;
      EXPECT_EQ(waited, std::chrono::seconds(30));
    }
  }
}
