/*
 * Plays the scripted demo installation on a clock that adds up its sleeps instead of waiting, then
 * checks the events sent and the time they would have taken. play() is the common path: it makes a
 * channel, runs the script to its end and then drains the receiver, so a test sees the finished
 * list. The sleep hook is the tests' handle on time: it sets the cancel flag at a chosen sleep
 * number, which ties a stop to a fixed point of the script.
 */
#include "qv_installer/wizard/demo_install.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/fakes.h"

using namespace qv_installer;
using qv_core::install::InstallPhase;
using qv_core::install::InstallProgress;
using qv_core::install::ProgressChannel;

namespace {

// A clock that never waits and can run a hook on every sleep.
class HookClock final : public qv_base::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return {}; }
  std::chrono::steady_clock::time_point monotonic() const override { return {}; }
  // The count goes up before the hook runs, so the hook gets 1 for the first sleep. The sleep
  // numbers in the cancel tests rely on this.
  void sleep(std::chrono::milliseconds d) override {
    slept += d;
    ++sleeps;
    if (hook) hook(sleeps);
  }
  std::chrono::milliseconds slept{0};
  int sleeps = 0;
  std::function<void(int)> hook;
};

struct Run {
  std::vector<InstallProgress> events;
  std::chrono::milliseconds slept;
};

// run() must return true here even when fail is set or the script is cancelled: both outcomes are
// read from the events, not from the result.
Run play(bool fail, bool verify, std::function<void(int)> hook = nullptr,
         qv_core::install::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false)) {
  auto [tx, rx] = ProgressChannel::make();
  HookClock clock;
  clock.hook = std::move(hook);
  EXPECT_TRUE(demo_install::run(tx, cancel, fail, verify, clock));
  Run r{{}, clock.slept};
  while (auto ev = rx.try_recv()) r.events.push_back(std::move(*ev));
  return r;
}

std::vector<uint64_t> byte_counts(const std::vector<InstallProgress>& evs) {
  std::vector<uint64_t> out;
  for (const auto& e : evs)
    if (auto b = e.get_if<InstallProgress::Bytes>()) out.push_back(b->done);
  return out;
}

std::vector<InstallPhase> stages(const std::vector<InstallProgress>& evs) {
  std::vector<InstallPhase> out;
  for (const auto& e : evs)
    if (auto s = e.get_if<InstallProgress::Stage>()) out.push_back(s->phase);
  return out;
}

}  // namespace

TEST(DemoInstall, TheWholeScript) {
  auto r = play(false, false);
  std::vector<uint64_t> want;
  uint64_t c = 0;
  // The running totals reach 2,076,180,480 after 90 steps, 2,208,301,000 after 70 more and
  // 5,060,427,720 after the last 80. The step size picks the repeat count, so the three sizes must
  // stay distinct.
  for (uint64_t step : {23'068'672ull, 1'887'436ull, 35'651'584ull})
    for (int i = 0; i < (step == 23'068'672 ? 90 : step == 1'887'436 ? 70 : 80); ++i) want.push_back(c += step);
  EXPECT_EQ(c, 5'060'427'720u);
  while (c < demo_install::kTotal) want.push_back(c = std::min(demo_install::kTotal, c + 272'629'760));
  EXPECT_EQ(byte_counts(r.events), want);
  // Eight filling steps reach 7,241,465,800, still short of kTotal; std::min holds the ninth to
  // kTotal.
  EXPECT_EQ(want.size(), 240u + 9u);
  for (const auto& e : r.events) {
    if (auto b = e.get_if<InstallProgress::Bytes>()) {
      EXPECT_EQ(b->total, demo_install::kTotal);
    }
  }
  EXPECT_EQ(stages(r.events),
            (std::vector<InstallPhase>{InstallPhase::Preflight, InstallPhase::Unpack, InstallPhase::ProtonAcquire,
                                       InstallPhase::PrefixSetup, InstallPhase::SteamIntegration, InstallPhase::Done}));
  EXPECT_EQ(r.events[1], InstallProgress(InstallProgress::Warning{"Проверка места и Steam — понарошку"}));
  EXPECT_EQ(r.events.back(), InstallProgress(InstallProgress::Stage{InstallPhase::Done}));
  // 1.2 s, 30 s of segments, 0.9 s to fill the bar, then 1.5 s, 4 s and 1.2 s.
  EXPECT_EQ(r.slept, std::chrono::milliseconds(38'800));
}

TEST(DemoInstall, VerificationRunsTheBarFullFirst) {
  auto r = play(false, true);
  auto bytes = byte_counts(r.events);
  // Guards the fixed indices below: counts 0 to 99 belong to the check, and at 100 unpacking
  // starts the bar over from its first step.
  ASSERT_GT(bytes.size(), 101u);
  EXPECT_EQ(bytes[0], 74'000'000u);
  EXPECT_EQ(bytes[99], demo_install::kTotal);
  EXPECT_EQ(bytes[100], 23'068'672u);
  EXPECT_EQ(r.slept, std::chrono::milliseconds(38'800 + 10'600));
}

TEST(DemoInstall, FailEndsWithTheRuntimeError) {
  auto r = play(true, false);
  ASSERT_GE(r.events.size(), 2u);
  EXPECT_EQ(r.events[r.events.size() - 2],
            InstallProgress(InstallProgress::Bytes{demo_install::kTotal, demo_install::kTotal}));
  EXPECT_EQ(r.events.back(), InstallProgress(InstallProgress::Error{"Не удалось создать префикс: Proton 11 не найден",
                                                                    "PROTON_UNAVAILABLE"}));
  // The script breaks off inside Unpack, so neither a later stage nor Done is announced.
  EXPECT_EQ(stages(r.events), (std::vector<InstallPhase>{InstallPhase::Preflight, InstallPhase::Unpack}));
}

TEST(DemoInstall, StopDuringTheStallSendsNothingMore) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Sleep 1 is the preflight pause; 2..91 the first segment, 92..161 the second, 162..221 the stall;
  // the last (313th) is the pause before Done.
  auto r = play(
      false, false,
      [&](int n) {
        // Sleep 170 falls inside the stall, when no byte counts are sent, so the 90 + 70 = 160
        // counts before it are all there will be.
        if (n == 170) cancel->store(true);
      },
      cancel);
  EXPECT_EQ(r.events.back(), InstallProgress(InstallProgress::Warning{"и тут всё встало"}));
  EXPECT_EQ(byte_counts(r.events).size(), 160u);
}

TEST(DemoInstall, AStopInTheLastPauseStillLetsDoneThrough) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto r = play(
      false, false,
      [&](int n) {
        // 1 + 300 + 9 + 3 sleeps make 313. A flag set during this one no longer holds back the
        // closing stage.
        if (n == 313) cancel->store(true);
      },
      cancel);  // the final 1.2 s
  EXPECT_EQ(r.events.back(), InstallProgress(InstallProgress::Stage{InstallPhase::Done}));
}

TEST(DemoInstall, AClosedChannelIsNoFailure) {
  auto [tx, rx] = ProgressChannel::make();
  { auto gone = std::move(rx); }
  HookClock clock;
  // The receiver is already destroyed and the cancel flag is null. The script still sleeps through
  // its full length and reports success.
  EXPECT_TRUE(demo_install::run(tx, nullptr, false, true, clock));
  EXPECT_EQ(clock.slept, std::chrono::milliseconds(38'800 + 10'600));
}
