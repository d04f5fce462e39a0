// A plugin that writes far more than anyone reads: the runner holds a line and the tail of its
// standard error at most, whatever the plugin writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "heap_meter.h"
#include "qv_core/install/types.h"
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

// A front end whose own output is slow (a terminal held by Ctrl-S, a pipe read late) takes
// nothing until its progress channel is full: what a plugin prints waits in the plugin's pipe,
// never in the installer's memory, and every line still arrives.
TEST(PluginOutput, AFrontEndsSlowOutputHoldsNoMoreThanItsQueue) {
  using qv_core::install::InstallProgress;
  qv_test::TempDir t;
  constexpr size_t kLines = 300000;  // about 15 MiB of lines
  qv_test::write_file(t / "run.sh", "yes '[info] a step of a plugin that prints a lot' | head -n 300000");
  auto [tx, rx] = qv_core::install::make_progress_channel();
  std::atomic<bool> done{false};
  size_t taken = 0;
  heap_meter::start();
  std::thread front([&, rx = std::move(rx)]() mutable {
    for (;;) {
      // Slow: nothing is taken until the queue is as full as it gets (or the plugin is done).
      while (!done.load() && rx.weight() + 65536 < qv_core::install::kProgressQueueBytes) ::usleep(200);
      while (rx.try_recv()) ++taken;
      if (done.load() && rx.weight() == 0) break;
    }
    EXPECT_LE(rx.peak_weight(), qv_core::install::kProgressQueueBytes);
  });
  PluginRunner runner;
  auto r = runner.execute(t.path(), "run.sh", Interpreter::Sh, {}, false, std::nullopt, [&](const PluginProgress& p) {
    tx.send(InstallProgress::Plugin{"talker", p.message, "info"});
  });
  done.store(true);
  front.join();
  const size_t peak = heap_meter::peak_since_start();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(taken, kLines);
  EXPECT_LT(peak, 4 * kMiB);
}
