/*
 * Feeds hand-made InstallProgress events to an InstallView and checks what the install screen
 * would show for them. A view starts from `fresh`, takes events one by one through `apply`, and
 * answers through its fields, `eta()` and `written()`; `install_screen` turns the same view plus
 * ScreenInputs into published strings and chip rows. The helpers for sizes, chips, log rows and
 * clock stamps are called directly on small tables. Event order matters, because the view carries
 * its rate window, first error and written bytes from one call to the next. The last test compares
 * against the system's `date` command.
 */
#include "qv_installer/gui/install_view.h"

#include <gtest/gtest.h>

#include <ctime>

#include "qv_core/preflight.h"
#include "support/fakes.h"

namespace {

using namespace std::chrono_literals;
using qv_core::install::InstallPhase;
using qv_core::install::InstallProgress;
using qv_installer::gui::InstallView;
using qv_installer::gui::StageChip;

// The unit is chosen before rounding: 999,999,999 is below 10^9, so it stays in MB and rounds up
// to "1000 MB", while one byte more gives "1.0 GB". MB is shown without decimals and GB with one,
// so 12,340,000,000 reads 12.3.
TEST(HumanBytes, DecimalUnitsBothLanguages) {
  struct Case {
    uint64_t bytes;
    bool ru;
    const char* text;
  };
  const Case cases[] = {{999'999'999, false, "1000 MB"},   {1'000'000'000, false, "1.0 GB"},
                        {12'340'000'000, true, "12.3 ГБ"}, {0, true, "0 МБ"},
                        {850'000'000, false, "850 MB"},    {1'500'000'000, true, "1.5 ГБ"}};
  for (const auto& c : cases) EXPECT_EQ(qv_installer::gui::human_bytes(c.bytes, c.ru), c.text) << c.bytes;
}

TEST(InstallViewApply, StagesMapToChipsAndSteps) {
  struct Case {
    InstallPhase phase;
    uint8_t chip;
    int32_t step;  // -1: unchanged
  };
  // Chips and steps do not advance together: Verify and Unpack have chips 2 and 3 but share step
  // 2. SteamShutdown and Done move only the chip.
  const Case cases[] = {
      {InstallPhase::SteamShutdown, 0, -1},
      {InstallPhase::Preflight, 1, 1},
      {InstallPhase::PreInstallPlugins, 1, 1},
      {InstallPhase::Verify, 2, 2},
      {InstallPhase::Unpack, 3, 2},
      {InstallPhase::PostUnpackPlugins, 3, 2},
      {InstallPhase::ProtonAcquire, 4, 3},
      {InstallPhase::PrefixSetup, 4, 3},
      {InstallPhase::PostPrefixSetupPlugins, 5, 4},
      {InstallPhase::SteamIntegration, 5, 4},
      {InstallPhase::SidecarWrite, 5, 4},
      {InstallPhase::PostAllPlugins, 5, 4},
      {InstallPhase::Done, 6, -1},
  };
  for (const auto& c : cases) {
    auto v = InstallView::fresh(false);
    // No phase in the table sets step 7, so finding 7 afterwards proves the step was left alone.
    // The "old" text likewise proves that a new stage clears the detail.
    v.step = 7;
    v.detail = "old";
    v.apply(InstallProgress::Stage{c.phase});
    EXPECT_EQ(v.chip, c.chip) << int(c.phase);
    EXPECT_EQ(v.step, c.step == -1 ? 7 : c.step) << int(c.phase);
    EXPECT_EQ(v.detail, "");
    EXPECT_EQ(v.closing_steam, c.phase == InstallPhase::SteamShutdown);
    EXPECT_EQ(v.finished, c.phase == InstallPhase::Done);
  }
}

// Time points are passed in by hand, so nothing waits and the rates come out exact.
TEST(InstallViewApply, ThroughputWindowsAndEta) {
  auto v = InstallView::fresh(true);
  const auto t0 = std::chrono::steady_clock::time_point(1h);
  v.apply(InstallProgress::Bytes{0, 100'000'000}, t0);
  EXPECT_EQ(v.throughput_text, "");
  EXPECT_EQ(v.eta(), "");
  v.apply(InstallProgress::Bytes{10'000'000, 100'000'000}, t0 + 400ms);  // too soon: the window stays open
  EXPECT_EQ(v.rate, 0);
  // The byte count follows each report at once; only the rate waits for the window to close.
  EXPECT_EQ(v.done, 10'000'000u);
  v.apply(InstallProgress::Bytes{31'457'280, 100'000'000}, t0 + 600ms);
  // The window runs from t0, not from the 400 ms report: 31,457,280 bytes over 0.6 s is 52,428,800
  // B/s. Divided by 1,048,576 that is 50, so this text counts binary megabytes, unlike
  // `human_bytes`.
  EXPECT_DOUBLE_EQ(v.rate, 31'457'280 / 0.6);
  EXPECT_EQ(v.throughput_text, "50 МБ/с");
  // 68,542,720 bytes left at 52,428,800 B/s: 1.307 s, so 0:01.
  EXPECT_EQ(v.eta(), "0:01");
  // At 1 byte per second the bytes left equal the seconds left, so 125 bytes must read as 2
  // minutes 5 seconds.
  v.rate = 1;
  v.done = v.total - 125;
  EXPECT_EQ(v.eta(), "2:05");
  v.done = v.total - 7503;
  // Minutes are not carried into hours: 7503 s is 125 * 60 + 3.
  EXPECT_EQ(v.eta(), "125:03");
  v.done = v.total;
  EXPECT_EQ(v.eta(), "");
  // Bytes going back give a rate of 0.
  v.apply(InstallProgress::Bytes{0, 100'000'000}, t0 + 2s);
  // The counters are unsigned, so a plain subtraction from 31,457,280 down to 0 would wrap into a
  // huge rate.
  EXPECT_EQ(v.rate, 0);
  EXPECT_EQ(v.throughput_text, "0 МБ/с");
}

TEST(InstallViewApply, ErrorsScriptsAndOutcome) {
  auto v = InstallView::fresh(false);
  v.apply(InstallProgress::Plugin{"fix", "completed successfully", "ok"});
  v.apply(InstallProgress::Plugin{"bad", "boom", "error"});
  EXPECT_EQ(v.detail, "bad: boom");
  // The failed plugin adds no entry here; its message went to the detail line. The assert also
  // guards the index below.
  ASSERT_EQ(v.script_results.size(), 1u);
  // The pair is status first, then message; the plugin's name "fix" is not kept.
  EXPECT_EQ(v.script_results[0], (std::pair<std::string, std::string>{"ok", "completed successfully"}));
  v.apply(InstallProgress::Error{"first", "PACK_CORRUPT"});
  v.apply(InstallProgress::Error{"second", "IO_ERROR"});
  // A later error replaces neither the text nor the code, so the user sees the first cause and not
  // what followed from it.
  EXPECT_EQ(v.error, "first");
  EXPECT_EQ(v.error_code, "PACK_CORRUPT");
  // A first report without a code takes the code of the one after it.
  auto w = InstallView::fresh(false);
  w.apply(InstallProgress::Error{"no code", ""});
  w.apply(InstallProgress::Error{"with code", "IO_ERROR"});
  EXPECT_EQ(w.error, "no code");
  EXPECT_EQ(w.error_code, "IO_ERROR");
  qv_core::install::InstallOutcome o;
  o.appids = {7};
  // This view already holds an error, yet the event still marks it finished and stores the
  // outcome.
  v.apply(InstallProgress::Finished{o});
  EXPECT_TRUE(v.finished);
  EXPECT_EQ(v.outcome->appids, std::vector<uint32_t>{7});
}

// What the stop question says is on disk: bytes written, not the figure, which also counts the
// checked, downloaded and already present bytes.
TEST(InstallViewApply, WrittenCountsOnlyWrittenBytes) {
  using Chunk = InstallProgress::Chunk;
  using Bytes = InstallProgress::Bytes;
  using Stage = InstallProgress::Stage;
  struct Case {
    const char* name;
    std::vector<InstallProgress> events;
    uint64_t written;
  };
  // The figure at the first Chunk is the base to subtract. In the first case that is 300, so 1100
  // - 300 = 800, and the figure of 600 at the second Chunk must not become a new base. When the
  // figure falls back, the earlier part is kept: 250 before the restart plus 100 after it is 350.
  // Without any Chunk the stage decides: nothing counts under Verify, the whole figure under
  // Unpack.
  const Case cases[] = {
      {"checked first, the second unit begun after a figure that lags the first",
       {Stage{InstallPhase::Unpack}, Stage{InstallPhase::Verify}, Bytes{300, 1400}, Chunk{"a", "a", 600},
        Bytes{600, 1400}, Chunk{"b", "b", 500}, Bytes{1100, 1400}},
       800},
      {"checked first, all written",
       {Stage{InstallPhase::Verify}, Bytes{300, 1400}, Chunk{"a", "a", 1100}, Bytes{1400, 1400}},
       1100},
      {"only checked so far", {Stage{InstallPhase::Verify}, Bytes{300, 1400}}, 0},
      {"files in place are not written", {Bytes{700, 1000}, Chunk{"a", "a", 300}, Bytes{1000, 1000}}, 300},
      {"a pass begun again keeps what was written",
       {Chunk{"a", "a", 400}, Bytes{250, 1000}, Bytes{0, 1000}, Chunk{"a", "a", 400}, Bytes{100, 1000}},
       350},
      {"an older package without units", {Stage{InstallPhase::Unpack}, Bytes{500, 1000}}, 500},
  };
  for (const auto& c : cases) {
    auto v = InstallView::fresh(false);
    for (const auto& e : c.events) v.apply(e);
    EXPECT_EQ(v.written(), c.written) << c.name;
  }
}

TEST(StageChips, StatesCountersAndPresence) {
  auto chips = qv_installer::gui::stage_chips(0, "en", true, true, true, true);
  ASSERT_EQ(chips.size(), 6u);
  // A chip's state is 0 for waiting, 1 for active and 2 for done; only an active chip carries a
  // counter.
  EXPECT_EQ(chips[0], (StageChip{"1 of 6", "Closing Steam", 1}));
  EXPECT_EQ(chips[5], (StageChip{"", "Desktop shortcut", 0}));

  // During the prefix stage nothing is active.
  chips = qv_installer::gui::stage_chips(4, "en", true, false, false, true);
  ASSERT_EQ(chips.size(), 4u);
  // The chip before the prefix stage is done and the one after it still waits, as no chip stands
  // for stage 4 itself.
  EXPECT_EQ(chips[1].state, 2);
  EXPECT_EQ(chips[2].state, 0);
  for (const auto& c : chips) EXPECT_EQ(c.counter, "");

  // Scripts and shortcut share stage 5 and are active together.
  chips = qv_installer::gui::stage_chips(5, "ru", true, false, false, true);
  // The counter numbers the chips that are present, not the stages: at stage 5 these are the third
  // and fourth of four.
  EXPECT_EQ(chips[2], (StageChip{"3 из 4", "Фиксы и скрипты", 1}));
  EXPECT_EQ(chips[3], (StageChip{"4 из 4", "Ярлык на рабочем столе", 1}));
  for (const auto& c : qv_installer::gui::stage_chips(6, "en", true, true, true, true)) EXPECT_EQ(c.state, 2);

  // A host that writes no desktop links shows no shortcut chip; the count follows.
  chips = qv_installer::gui::stage_chips(5, "en", true, false, false, false);
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[2], (StageChip{"3 of 3", "Fixes and scripts", 1}));
  for (const auto& c : chips) EXPECT_NE(c.title, "Desktop shortcut");
}

TEST(InstallScreen, PublishedValues) {
  auto v = InstallView::fresh(false);
  qv_installer::gui::ScreenInputs in{"en", false, false, std::nullopt};
  auto s = qv_installer::gui::install_screen(v, in);
  EXPECT_EQ(s.install_stage, 1);
  // Until a Bytes event brings a total, the size texts stay empty and the progress is marked
  // unknown.
  EXPECT_EQ(s.done_of_total, "");
  EXPECT_EQ(s.stat_size, "");
  EXPECT_EQ(s.progress, 0.0f);
  EXPECT_FALSE(s.progress_known);
  EXPECT_EQ(s.stages.size(), 3u);  // preparing, unpacking, shortcut: one row
  EXPECT_EQ(s.stages_row1.size(), 3u);
  EXPECT_TRUE(s.stages_row2.empty());

  v.apply(InstallProgress::Stage{InstallPhase::Unpack});
  v.apply(InstallProgress::Bytes{12'400'000'000, 30'100'000'000});
  in.verify_first = true;
  in.scripts = true;
  in.check_and_write = std::pair<uint64_t, uint64_t>{30'100'000'000, 29'000'000'000};
  s = qv_installer::gui::install_screen(v, in);
  EXPECT_EQ(s.install_stage, 2);
  EXPECT_EQ(s.stage_title, "Installing game files");
  // Sizes here are divided by 2^30: 12,400,000,000 gives 11.5 and 30,100,000,000 gives 28.0. The
  // same bytes in `human_bytes` would read 12.4 and 30.1.
  EXPECT_EQ(s.done_of_total, "11.5 GB / 28.0 GB · checking 28.0 GB + writing 27.0 GB");
  EXPECT_EQ(s.stat_size, "28.0 GB");
  EXPECT_EQ(s.stages_row1.size(), 3u);  // five chips: three and two
  EXPECT_EQ(s.stages_row2.size(), 2u);
  in.lang = "ru";
  // The pair in `check_and_write` stays set, so it is this flag that removes the "checking +
  // writing" tail. The units stay Latin in Russian too.
  in.verify_first = false;
  EXPECT_EQ(qv_installer::gui::install_screen(v, in).done_of_total, "11.5 GB / 28.0 GB");

  // The figures read as the ready screen writes the same sizes, whatever their scale.
  struct Case {
    uint64_t done, total;
    const char *done_of_total, *stat_size;
  };
  // Each number picks its own unit, so done and total can differ: 512 of 2,048 bytes reads "512 B
  // / 2.0 KB".
  const Case cases[] = {
      {0, 3'774'874, "0 B / 3.6 MB", "3.6 MB"},
      {1'258'291, 3'774'874, "1.2 MB / 3.6 MB", "3.6 MB"},
      {3'774'874, 3'774'874, "3.6 MB / 3.6 MB", "3.6 MB"},
      {512, 2'048, "512 B / 2.0 KB", "2.0 KB"},
      {7'400'000'000, 7'400'000'000, "6.9 GB / 6.9 GB", "6.9 GB"},
  };
  for (const auto& c : cases) {
    auto small = InstallView::fresh(false);
    small.apply(InstallProgress::Bytes{c.done, c.total});
    const auto shown = qv_installer::gui::install_screen(small, {"en", false, false, std::nullopt});
    EXPECT_EQ(shown.done_of_total, c.done_of_total) << c.done << "/" << c.total;
    EXPECT_EQ(shown.stat_size, c.stat_size) << c.total;
    // Ties the text to the shared formatter, so a change made in only one of the two places fails
    // here.
    EXPECT_EQ(shown.stat_size, qv_core::preflight::format_bytes(c.total));
  }

  v.apply(InstallProgress::Error{"boom", ""});
  s = qv_installer::gui::install_screen(v, in);
  // An error moves the screen to stage 5 even when its code is empty.
  EXPECT_EQ(s.install_stage, 5);
  EXPECT_FALSE(s.progress);  // kept as it was
  EXPECT_EQ(s.install_error, "boom");
}

TEST(LogRow, EventsGiveRows) {
  using Row = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(qv_installer::gui::log_row(InstallProgress::Stage{InstallPhase::Unpack}, "en"), (Row{{"Unpack", "stage"}}));
  // Byte reports give no row, otherwise the frequent counts would crowd out the rest of the log.
  EXPECT_EQ(qv_installer::gui::log_row(InstallProgress::Bytes{1, 2}, "en"), Row{});
  EXPECT_EQ(qv_installer::gui::log_row(InstallProgress::Plugin{"p", "m", "ok"}, "en"), (Row{{"p: m", ""}}));
  EXPECT_EQ(qv_installer::gui::log_row(InstallProgress::Finished{}, "ru"), (Row{{"готово", "ok"}}));
  EXPECT_EQ(qv_installer::gui::log_row(InstallProgress::Finished{}, "en"), (Row{{"done", "ok"}}));
  // The row holds the message alone; the code "C" is left out.
  EXPECT_EQ(qv_installer::gui::log_row(InstallProgress::Error{"x", "C"}, "en"), (Row{{"x", "error"}}));
}

TEST(ClockStamp, OffsetsFromDate) {
  struct Case {
    const char* out;
    int64_t seconds;
    bool known;
  };
  // The sign covers the minutes as well: "-0130" is -(3600 + 1800) = -5400. "+030" is a digit
  // short and gives no known offset. The last literal is split so that the hex escape does not
  // swallow the digits after it.
  const Case cases[] = {{"+0300\n", 10800, true},
                        {"-0130\n", -5400, true},
                        {"", 0, false},
                        {"+03x0\n", 0, true},
                        {"+030\n", 0, false},
                        {"\xff"
                         "0300",
                         0, false}};
  for (const auto& c : cases) {
    qv_test::RecordingRunner runner;
    // The fake ignores the command it is given and answers with the row's text and exit code 0, so
    // only the parsing is under test.
    runner.handler = [&](const qv_base::ProcessSpec&) -> qv_base::IoResult<qv_base::ProcessResult> {
      qv_base::ProcessResult r;
      r.exit_code = 0;
      r.stdout_text = c.out;
      return r;
    };
    auto o = qv_installer::gui::learn_clock_offset(runner);
    EXPECT_EQ(o.seconds, c.seconds) << c.out;
    EXPECT_EQ(o.known, c.known) << c.out;
  }
  using qv_installer::gui::stamp_at;
  // Stamps wrap at midnight both ways: 84,600 + 10,800 = 95,400, less 86,400 is 9,000 s, or
  // 02:30:00; 3,600 - 7,200 is negative and lands at 23:00 of the day before.
  EXPECT_EQ(stamp_at(23 * 3600 + 1800, {10800, true}), "02:30:00");
  EXPECT_EQ(stamp_at(3600, {-7200, true}), "23:00:00");
  // A default offset is not known, so the stamp says UTC rather than pass for local time.
  EXPECT_EQ(stamp_at(3661, {}), "01:01:01 UTC");
}

// The stamp agrees with the system's own idea of local time under several zones.
TEST(ClockStamp, AgreesWithDateUnderTimeZones) {
  // St_Johns, Kolkata and Chatham have offsets that are not whole hours, which catches code that
  // drops the minutes.
  for (const char* tz : {"UTC", "Europe/Moscow", "America/St_Johns", "Asia/Kolkata", "Pacific/Chatham"}) {
    auto o = qv_installer::gui::learn_clock_offset(qv_base::system_runner(), {{"TZ", tz}});
    ASSERT_TRUE(o.known) << tz;
    const int64_t now = std::time(nullptr);
    qv_base::ProcessSpec spec;
    // `date` formats the captured second, not the current one, so a clock tick between the two
    // calls cannot make them differ.
    spec.argv = {"date", "-d", "@" + std::to_string(now), "+%H:%M:%S"};
    spec.env = {{"TZ", tz}};
    auto r = qv_base::system_runner().run(spec);
    ASSERT_TRUE(r && r->success());
    EXPECT_EQ(qv_installer::gui::stamp_at(now, o) + "\n", r->stdout_text) << tz;
  }
}

}  // namespace
