#include "qv_core/elevate.h"

#include <gtest/gtest.h>

#include "support/fakes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::elevate;

TEST(Elevate, ScriptQuotesEveryKindOfSingleQuote) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string script;
  };
  const Case cases[] = {
      {"setup.exe",
       {},
       "try { $p = Start-Process -FilePath 'setup.exe' -Verb RunAs -Wait -PassThru; exit $p.ExitCode } catch { exit "
       "1223 }"},
      {"C:\\Games\\My Game's Files\\setup.exe",
       {"/quiet", "/norestart"},
       "try { $p = Start-Process -FilePath 'C:\\Games\\My Game''s Files\\setup.exe' -Verb RunAs -Wait -PassThru"
       " -ArgumentList '/quiet','/norestart'; exit $p.ExitCode } catch { exit 1223 }"},
      {"x.exe",
       {"it's"},
       "try { $p = Start-Process -FilePath 'x.exe' -Verb RunAs -Wait -PassThru -ArgumentList 'it''s'; exit $p.ExitCode "
       "} catch { exit 1223 }"},
      // The typographic quotes close a PowerShell single-quoted string just as ' does.
      {"Assassin\u2019s Creed.exe",
       {"\u2018a\u2019", "\u201Ab\u201B"},
       "try { $p = Start-Process -FilePath 'Assassin\u2019\u2019s Creed.exe' -Verb RunAs -Wait -PassThru"
       " -ArgumentList '\u2018\u2018a\u2019\u2019','\u201A\u201Ab\u201B\u201B'; exit $p.ExitCode } catch { exit 1223 "
       "}"},
      {"'; Remove-Item C:\\ -Recurse; '.exe",
       {},
       "try { $p = Start-Process -FilePath '''; Remove-Item C:\\ -Recurse; ''.exe' -Verb RunAs -Wait -PassThru; exit "
       "$p.ExitCode } catch { exit 1223 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_script(c.program, c.args), c.script) << c.program;
}

TEST(Elevate, WorkingFolderOnlyWhenItExists) {
  qv_test::TempDir d;
  std::string folder = (d / "Tom’s").string();
  fs::create_directories(folder);
  std::string script = launch_script(fs::path(folder) / "setup.exe", {});
  EXPECT_NE(script.find(" -WorkingDirectory '" + ps_quote(folder) + "'"), std::string::npos) << script;
  EXPECT_NE(script.find("Tom’’s"), std::string::npos);
  EXPECT_EQ(launch_script(d / "missing" / "setup.exe", {}).find("-WorkingDirectory"), std::string::npos);
}

TEST(Elevate, LaunchRunsPowershellAndReturnsItsExitCode) {
  qv_test::RecordingRunner runner;
  runner.handler = [](const qv_base::ProcessSpec&) -> qv_base::IoResult<qv_base::ProcessResult> {
    qv_base::ProcessResult r;
    r.exit_code = 1223;  // the user declined the prompt
    return r;
  };
  auto code = launch(runner, "setup.exe", {"/q"});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1223);
  ASSERT_EQ(runner.calls.size(), 1u);
  const auto& argv = runner.calls[0].argv;
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 5),
            (std::vector<std::string>{"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
  EXPECT_EQ(argv[5], launch_script("setup.exe", {"/q"}));

  runner.handler = [](const qv_base::ProcessSpec&) -> qv_base::IoResult<qv_base::ProcessResult> {
    return std::unexpected(qv_base::IoError::not_found("powershell not found"));
  };
  EXPECT_FALSE(launch(runner, "setup.exe", {}));
}

TEST(Elevate, RightsFromTheRegistryProbe) {
  qv_test::RecordingRunner runner;
  int exit_code = 0;
  bool startable = true;
  runner.handler = [&](const qv_base::ProcessSpec&) -> qv_base::IoResult<qv_base::ProcessResult> {
    if (!startable) return std::unexpected(qv_base::IoError::not_found("reg"));
    qv_base::ProcessResult r;
    r.exit_code = exit_code;
    return r;
  };
  EXPECT_EQ(has_rights(runner), Rights::Yes);
  EXPECT_EQ(runner.calls[0].argv, (std::vector<std::string>{"reg", "query", "HKU\\S-1-5-19"}));
  exit_code = 1;
  EXPECT_EQ(has_rights(runner), Rights::No);
  startable = false;
  EXPECT_EQ(has_rights(runner), Rights::Unknown);
}
