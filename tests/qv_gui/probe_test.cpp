/*
 * Runs run_probe against a scripted window instead of a real one. Each test passes a factory that
 * returns a FakeProbe or an error string. The fake stores the log model and key handler it is
 * given, and its run() replays the presses through that handler.
 */
#include "qv_installer/gui/probe.h"

#include <gtest/gtest.h>

namespace qv_installer::gui {
namespace {

struct FakeProbe : ProbeWindow {
  std::shared_ptr<RowModel<std::string>> log;
  std::function<void(std::string)> logged;
  bool full = false;
  std::vector<std::string> presses;
  int status = 0;
  std::shared_ptr<RowModel<std::string>>* seen = nullptr;  // kept past the window
  // The test gives the window away, so the flag is copied out to be checked afterwards.
  bool* full_out = nullptr;
  void set_log(std::shared_ptr<RowModel<std::string>> l) override {
    log = std::move(l);
    if (seen) *seen = log;
  }
  void on_logged(std::function<void(std::string)> h) override { logged = std::move(h); }
  void set_fullscreen(bool on) override {
    full = on;
    if (full_out) *full_out = on;
  }
  int run() override {
    // With presses listed, on_logged must come first: calling an empty std::function throws.
    for (const auto& p : presses) logged(p);
    return status;
  }
};

TEST(Probe, NewestFirstFourteenAtMost) {
  std::shared_ptr<RowModel<std::string>> seen;
  bool full = false;
  auto r = run_probe([&]() -> std::expected<std::unique_ptr<ProbeWindow>, std::string> {
    auto w = std::make_unique<FakeProbe>();
    for (int i = 1; i <= 20; ++i) w->presses.push_back("Key " + std::to_string(i));
    w->presses.push_back("Key 20");
    w->seen = &seen;
    w->full_out = &full;
    return w;
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(full);
  ASSERT_EQ(seen->size(), 14);
  EXPECT_EQ(seen->row(0), "Key 20");
  EXPECT_EQ(seen->row(1), "Key 20");  // the same key twice is listed twice
  // Of 21 presses, row n from 1 on holds Key 21 - n, so row 13 is Key 8 and Keys 1 to 7 are gone.
  EXPECT_EQ(seen->row(13), "Key 8");
}

TEST(Probe, FailuresCarryTheirContext) {
  auto none = run_probe([]() -> std::expected<std::unique_ptr<ProbeWindow>, std::string> {
    return std::unexpected(std::string("no display"));
  });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "failed to create the probe window: no display");
  auto bad = run_probe([]() -> std::expected<std::unique_ptr<ProbeWindow>, std::string> {
    auto w = std::make_unique<FakeProbe>();
    w->status = 3;
    return w;
  });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "probe event loop failed: exit status 3");
}

}  // namespace
}  // namespace qv_installer::gui
