// A package's plugin end to end: what its end leaves in the Install document and the log.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "e2e_support.h"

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
    ASSERT_FALSE(::testing::Test::HasFailure());
    auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base",
                         "--lang", "en", "--output-toml", "-"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("warnings = [\"" + std::string(c.warning) + "\"]"), std::string::npos)
        << r.stdout_text;
  }
}
