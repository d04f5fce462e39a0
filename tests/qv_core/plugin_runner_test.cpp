#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "qv_core/plugin_runner/env.h"
#include "qv_core/plugin_runner/runner.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::plugin_runner::runner;
using namespace qv_core::plugin_runner::env;

namespace {

TEST(PluginProgressLine, Parses) {
  struct Case {
    const char* line;
    std::optional<PluginProgress> expect;
  };
  const Case cases[] = {
      {"[WARNING]  disk almost full", PluginProgress{"disk almost full", ProgressLevel::Warn}},
      {"  [err] x  ", PluginProgress{"x", ProgressLevel::Error}},
      {"[ok]", PluginProgress{"", ProgressLevel::Ok}},
      {"[success] done", PluginProgress{"done", ProgressLevel::Ok}},
      {"[Info] hi", PluginProgress{"hi", ProgressLevel::Info}},
      {"[ info ] x", std::nullopt},
      {"[] x", std::nullopt},
      {"[note] x", std::nullopt},
      {"[unclosed", std::nullopt},
      {"plain", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_progress_line(c.line), c.expect) << c.line;
}

TEST(PluginInterpreter, ChoosesFromTheFirstLine) {
  qv_test::TempDir t;
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> expect_head;  // before the entry path
  };
  std::string cut(255, 'a');
  cut = "#!/bin/sh\n" + cut.substr(10) + "\xD0\xB9" + std::string(43, 'b');  // 256th byte splits a character
  const Case cases[] = {
      {"sh", "#!/bin/sh\necho\n", {"/bin/sh"}},
      {"env args", "#!/usr/bin/env python3 -u\r\nprint()\n", {"/usr/bin/env", "python3", "-u"}},
      {"bare marker", "#!\n", {"bash"}},
      {"blank marker", "#!   \n", {"bash"}},
      {"empty", "", {"bash"}},
      {"no marker", "echo hi\n", {"bash"}},
      {"cut character", cut, {"bash"}},
  };
  for (const auto& c : cases) {
    const auto entry = t / c.what;
    qv_test::write_file(entry, c.content);
    auto argv = command_for(entry, Interpreter::Auto);
    auto expect = c.expect_head;
    expect.push_back(entry.string());
    EXPECT_EQ(argv, expect) << c.what;
  }
  EXPECT_EQ(command_for(t / "x", Interpreter::Direct), std::vector<std::string>{(t / "x").string()});
  EXPECT_EQ(command_for(t / "missing", Interpreter::Auto),
            (std::vector<std::string>{"bash", (t / "missing").string()}));
  // A FIFO in place of the entry is never waited on.
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(command_for(t / "fifo", Interpreter::Auto), (std::vector<std::string>{"bash", (t / "fifo").string()}));
  EXPECT_EQ(command_for(t / "x", Interpreter::Python3), (std::vector<std::string>{"python3", (t / "x").string()}));
}

TEST(PluginRunnerRun, CollectsLinesAndExitCodeFromARealChild) {
  qv_test::TempDir t;
  qv_test::write_file(t / "run.sh",
                      "#!/bin/sh\n"
                      "echo hello\necho\necho '   '\necho '[error] bad'\necho '[note] x'\n"
                      "echo \"cwd=$(pwd)\"\necho \"phase=$QV_PHASE pass=${QV_FETCH_PASS:-none}\"\n"
                      "echo noise >&2\nprintf 'last'\nexit 3\n");
  setenv("QV_FETCH_PASS", "hunter2", 1);
  PluginRunner runner;
  auto r = runner.execute(t.path(), "run.sh", Interpreter::Auto, {{"QV_PHASE", "post_all"}}, false, std::nullopt);
  unsetenv("QV_FETCH_PASS");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->exit_code, 3);
  const std::vector<PluginProgress> expect{
      {"hello", ProgressLevel::Info},
      {"bad", ProgressLevel::Error},
      {"[note] x", ProgressLevel::Info},
      {"cwd=" + fs::canonical(t.path()).string(), ProgressLevel::Info},
      {"phase=post_all pass=none", ProgressLevel::Info},
      {"last", ProgressLevel::Info},
  };
  EXPECT_EQ(r->progress, expect);
}

TEST(PluginRunnerRun, SilentExitAndStartFailure) {
  qv_test::TempDir t;
  qv_test::write_file(t / "quiet.sh", "exit 3\n");
  PluginRunner runner;
  auto r = runner.execute(t.path(), "quiet.sh", Interpreter::Sh, {}, false, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->progress.empty());
  EXPECT_EQ(r->exit_code, 3);

  auto missing = runner.execute(t.path(), "nope", Interpreter::Direct, {}, false, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("failed to spawn plugin " + (t / "nope").string() + ": "))
      << missing.error().display();
}

TEST(PluginRunnerRun, RelativePluginFolder) {
  qv_test::TempDir t;
  qv_test::write_file(t / "p/run.sh", "#!/bin/sh\necho ran\n");
  fs::permissions(t / "p/run.sh", fs::perms::owner_all);
  const auto old = fs::current_path();
  fs::current_path(t.path());
  PluginRunner runner;
  auto r = runner.execute("p", "run.sh", Interpreter::Direct, {}, false, std::nullopt);
  fs::current_path(old);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->progress, (std::vector<PluginProgress>{{"ran", ProgressLevel::Info}}));
}

TEST(PluginRunnerRun, SudoReadiness) {
  qv_test::RecordingRunner rec;
  int sudo_n_code = 1, sudo_v_code = 1;
  rec.handler = [&](const qv_base::ProcessSpec& s) -> qv_base::IoResult<qv_base::ProcessResult> {
    qv_base::ProcessResult res;
    if (s.argv[0] == "sudo")
      res.exit_code = s.argv[1] == "-n" ? sudo_n_code : sudo_v_code;
    else
      res.exit_code = 0;
    return res;
  };
  PluginRunner runner(rec);
  qv_test::TempDir t;
  auto none = runner.execute(t.path(), "p.sh", Interpreter::Bash, {}, true, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->progress,
            (std::vector<PluginProgress>{{"sudo not available, skipping plugin", ProgressLevel::Warn}}));
  EXPECT_EQ(rec.calls.size(), 1u);
  EXPECT_TRUE(none->skipped);

  auto rejected = runner.execute(t.path(), "p.sh", Interpreter::Bash, {}, true, std::string("pw"));
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->progress[0].message, "sudo password rejected, skipping plugin");
  EXPECT_TRUE(rejected->skipped);
  EXPECT_EQ(rec.calls.back().argv, (std::vector<std::string>{"sudo", "-S", "-p", "", "-v"}));
  EXPECT_EQ(rec.calls.back().stdin_data, std::optional<std::string>("pw\n"));

  sudo_v_code = 0;
  rec.calls.clear();
  auto ok = runner.execute(t.path(), "p.sh", Interpreter::Bash, {}, true, std::string("pw"));
  ASSERT_TRUE(ok);
  ASSERT_EQ(rec.calls.size(), 3u);
  EXPECT_EQ(rec.calls[2].argv[0], "bash");

  sudo_n_code = 0;
  rec.calls.clear();
  ASSERT_TRUE(runner.execute(t.path(), "p.sh", Interpreter::Bash, {}, true, std::string("pw")));
  ASSERT_EQ(rec.calls.size(), 2u);  // no password sent when sudo is already ready
  EXPECT_EQ(rec.calls[1].argv[0], "bash");
}

TEST(PluginRunnerRun, LinesGoOutAsTheyComeAndStandardErrorNeverHoldsTheRun) {
  qv_test::TempDir t;
  // The helper keeps the plugin's standard error open long after the plugin has ended.
  qv_test::write_file(t / "run.sh",
                      "echo '[ok] one'\nhead -c 100000 /dev/zero | tr '\\0' e >&2\necho tail >&2\n"
                      "sleep 100000 >/dev/null &\necho \"helper $!\"\nexit 2\n");
  std::vector<PluginProgress> seen;
  PluginRunner runner;
  auto r = runner.execute(t.path(), "run.sh", Interpreter::Sh, {}, false, std::nullopt,
                          [&](const PluginProgress& p) { seen.push_back(p); });
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(seen.size(), 2u);
  ::kill(std::stoi(seen[1].message.substr(7)), SIGKILL);
  EXPECT_EQ(seen[0], (PluginProgress{"one", ProgressLevel::Ok}));
  EXPECT_TRUE(r->progress.empty());
  EXPECT_EQ(r->exit_code, 2);
  EXPECT_LT(r->stderr_tail.size(), 100000u);
  EXPECT_TRUE(r->stderr_tail.ends_with("eeeetail\n")) << r->stderr_tail.size();
}

TEST(PluginEnv, VariablesOfAnInstall) {
  InstallContext c;
  c.installer_version = "0.1.0-alpha.15";
  c.lang = "en";
  c.log_dir = "/tmp";
  c.game_id = "g";
  c.game_name = "Game";
  c.game_version = "1";
  c.install_dir = "/games/g";
  c.exe = "bin/g.exe";
  c.launch_options = "-x";
  c.components_selected = "base ru";
  auto m = c.to_env_map("post_all");
  std::set<std::string> names;
  for (const auto& [k, v] : m) names.insert(k);
  EXPECT_EQ(names, (std::set<std::string>{"QV_INSTALLER_VERSION", "QV_PHASE", "QV_LANG", "QV_LOG_DIR", "QV_SHOW_POPUPS",
                                          "QV_GAME_ID", "QV_GAME_NAME", "QV_GAME_VERSION", "QV_INSTALLDIR",
                                          "QV_GAMEEXE", "QV_SUBPATH", "QV_LAUNCH_OPTIONS", "QV_COMPONENTS_SELECTED"}));
  EXPECT_EQ(m["QV_GAMEEXE"], "/games/g/bin/g.exe");
  EXPECT_EQ(m["QV_SUBPATH"], "");
  EXPECT_EQ(m["QV_SHOW_POPUPS"], "0");

  c.subpath = "sub";
  c.prefix = "/pfx";
  c.payload_dir = "/pay";
  c.appid = 42;
  c.sudo_password = "secret";
  c.custom = {{"fps-cap", "60"}, {"straße", "x"}};
  m = c.to_env_map("pre_install");
  EXPECT_EQ(m["QV_GAMEEXE"], "/games/g/sub/bin/g.exe");
  c.subpath = "/sub";
  EXPECT_EQ(c.to_env_map("pre_install")["QV_GAMEEXE"], "/games/g/sub/bin/g.exe");
  EXPECT_EQ(m["QV_PREFIX_DRIVE_C"], "/pfx/drive_c");
  EXPECT_EQ(m["QV_GRIDS_DIR"], "/pay/grids");
  EXPECT_EQ(m["QV_APPID"], "42");
  EXPECT_EQ(m["QV_CUSTOM_FPS-CAP"], "60");
  EXPECT_EQ(m["QV_CUSTOM_STRASSE"], "x");
  for (const auto& [k, v] : m) EXPECT_NE(v, "secret") << k;
}

}  // namespace
