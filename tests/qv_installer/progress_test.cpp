/*
 * Checks the exact text that install events turn into: lines for a person, `@qv` lines of
 * key=value fields, and a heartbeat note once events stop coming. The first two tests are tables
 * from one event to one string, so a change in padding, wording or field order shows up there. The
 * heartbeat test passes its own time points, so it never has to sleep.
 */
#include <gtest/gtest.h>

#include "qv_installer/pulse.h"

using namespace qv_installer;
using P = qv_core::install::InstallProgress;
using qv_core::install::InstallPhase;

TEST(ConsoleProgress, HumanLines) {
  struct Case {
    P ev;
    std::string text;
    bool to_stderr;
  } cases[] = {
      {P::Stage{InstallPhase::Preflight}, "[1/4] Подготовка             preflight                      starting…",
       false},
      {P::Stage{InstallPhase::Unpack}, "[2/4] Установка файлов игры  unpack                         starting", false},
      {P::Stage{InstallPhase::Done}, "[   ] Готово                 done                           starting…", false},
      {P::Bytes{512ull << 20, 2048ull << 20}, "[unpack]    512 /   2048 MiB                  25%", false},
      {P::Bytes{0, 0}, "[unpack]      0 /      0 MiB                   0%", false},
      {P::Plugin{"fix", "boom", "error"}, "[error]  fix: boom", false},
      {P::Warning{"w"}, "[warn]   w", false},
      {P::Note{"n"}, "[note]   n", false},
      {P::Error{"bad", ""}, "[FAIL]   bad", true},
      {P::Error{"bad", "IO_ERROR"}, "[FAIL]   IO_ERROR: bad", true},
  };
  // 512 of 2048 MiB gives 25%, while a total of zero prints 0% instead of dividing by it. An error
  // code goes before its message, and an empty one leaves no stray colon.
  for (const auto& c : cases) {
    auto line = progress_line(c.ev);
    ASSERT_TRUE(line.has_value()) << c.text;
    EXPECT_EQ(line->text, c.text);
    EXPECT_EQ(line->to_stderr, c.to_stderr);
  }
  // These two events have no human line, so a caller must handle an empty result; event_line does
  // give them text.
  EXPECT_FALSE(progress_line(P::Chunk{"c", "d", 5}).has_value());
  EXPECT_FALSE(progress_line(P::Finished{}).has_value());
}

TEST(ConsoleProgress, EventLines) {
  struct Case {
    P ev;
    std::string line;
  } cases[] = {
      {P::Stage{InstallPhase::Verify}, "@qv stage=verify level=step done=2 total=4 :: Проверка архивов"},
      {P::Bytes{0, 0}, "@qv stage=unpack level=info bytes=0 of=1 :: "},
      {P::Plugin{"x", "m", "weird"}, "@qv stage=plugin level=info :: x: m"},
      {P::Chunk{"abc", "1/2 game.bin", 0}, "@qv stage=chunk level=info bytes=0 of=1 :: abc · 1/2 game.bin"},
      {P::Finished{}, "@qv stage=done level=ok :: appids="},
      {P::Error{"m", ""}, "@qv stage=fail level=error :: m"},
  };
  // A total of 0 is written as of=1, and the unknown plugin level "weird" comes out as info.
  for (const auto& c : cases) EXPECT_EQ(event_line(c.ev), c.line);
}

TEST(ConsoleProgress, HeartbeatAfterThreeSilentSeconds) {
  using namespace std::chrono;
  auto t0 = steady_clock::time_point{};
  pulse::Pulse en(false, t0);
  EXPECT_FALSE(en.due(t0 + seconds(10)).has_value());  // nothing seen yet
  en.saw(P::Stage{InstallPhase::Unpack}, t0);
  EXPECT_FALSE(en.due(t0 + milliseconds(2999)).has_value());
  auto beat = en.due(t0 + seconds(42));
  ASSERT_TRUE(beat.has_value());
  // The age runs from the event at t0, so the beat at t0 + 42 s says 42 s.
  EXPECT_EQ(beat->get_if<P::Note>()->text, "Installing game files · 42 s");
  EXPECT_FALSE(en.due(t0 + seconds(43)).has_value());  // counts from the last beat

  pulse::Pulse ru(true, t0);
  ru.saw(P::Note{"Скачиваю"}, t0);
  EXPECT_EQ(ru.due(t0 + seconds(5))->get_if<P::Note>()->text, "Скачиваю · 5 с");
}
