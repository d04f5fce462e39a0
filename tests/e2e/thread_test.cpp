// An installer that cannot start a thread: the run fails with its Error document, or goes on
// without the thread, and never aborts.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "qv_base/process.h"

namespace fs = std::filesystem;
using qv_e2e::Sandbox;

// Thread starts (and program starts through posix_spawn) are clone3 calls: each of the first
// ones fails in turn, with EAGAIN as when the process limit is reached.
TEST(E2E, AThreadThatCannotStartIsAFailureWithADocumentOrDoneWithout) {
  if (!qv_e2e::have_strace()) GTEST_SKIP() << "strace is not installed";
  for (int call = 1; call <= 12; ++call) {
    SCOPED_TRACE("clone3 call " + std::to_string(call));
    Sandbox sb;
    const fs::path head = qv_e2e::plugin_package(sb, "echo '[ok] ran'\n");
    if (!fs::exists(head)) {
      ADD_FAILURE() << "no package at " << head;
      continue;
    }
    const fs::path doc = sb.dir / "result.toml";
    auto r = qv_base::system_runner().run(
        sb.wrapped({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=clone3", "-e",
                    "inject=clone3:error=EAGAIN:when=" + std::to_string(call)},
                   {"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base", "--lang",
                    "en", "--output-toml", doc.string()}));
    if (!r) {
      ADD_FAILURE() << r.error().display();
      continue;
    }
    // strace ends as its program did, and with the program's signal when one ended it.
    if (r->exit_code != 0 && r->exit_code != 1) {
      ADD_FAILURE() << "exit " << r->exit_code << "\n" << r->stderr_text;
      continue;
    }
    const std::string out = fs::exists(doc) ? qv_test::read_file(doc) : std::string();
    if (r->exit_code == 0) {
      EXPECT_NE(out.find("[install]"), std::string::npos) << out;
      EXPECT_TRUE(fs::exists(sb.game() / "data/a.txt"));
    } else {
      EXPECT_NE(out.find("[error]"), std::string::npos) << r->stderr_text;
      EXPECT_NE(out.find("Resource temporarily unavailable"), std::string::npos) << out;
    }
  }
}
