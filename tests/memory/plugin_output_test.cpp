// A plugin that writes far more than anyone reads: the runner holds a line and the tail of its
// standard error at most, whatever the plugin writes.
#include <gtest/gtest.h>

#include "heap_meter.h"
#include "qv_core/plugin_runner/runner.h"
#include "support/temp_dir.h"

namespace {

using namespace qv_core::plugin_runner::runner;

constexpr size_t kMiB = 1024 * 1024;

}  // namespace

TEST(PluginOutput, HeldBoundedWhateverThePluginWrites) {
  struct Case {
    const char* what;
    const char* script;
    size_t lines;
  } cases[] = {
      {"many lines", "yes '[info] step of a long job' | head -n 1000000", 1000000},
      {"one endless line", "head -c 33554432 /dev/zero | tr '\\0' a", 1},
      {"standard error", "head -c 33554432 /dev/zero >&2; echo '[ok] done'", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qv_test::TempDir t;
    qv_test::write_file(t / "run.sh", c.script);
    size_t lines = 0;
    PluginRunner runner;
    heap_meter::start();
    auto r = runner.execute(t.path(), "run.sh", Interpreter::Sh, {}, false, std::nullopt,
                            [&](const PluginProgress&) { ++lines; });
    const size_t peak = heap_meter::peak_since_start();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(lines, c.lines);
    EXPECT_LT(peak, 1 * kMiB);
  }
}
