#include "qv_base/process.h"

#include <gtest/gtest.h>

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
