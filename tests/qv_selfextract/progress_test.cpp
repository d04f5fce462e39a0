/*
 * Pins the exact text that Event::line() writes, one table row per shape: which number groups
 * appear, how line breaks are flattened, and how each level is spelled.
 */
#include "qv_selfextract/progress.h"

#include <gtest/gtest.h>

namespace {

using namespace qv_selfextract::progress;

TEST(ProgressLine, Shapes) {
  struct Case {
    const char* name;
    Event event;
    std::string line;
  };
  // Takes the event by value, so each row changes its own copy. The total decides whether done and
  // total are written, and of decides for bytes: done=3 with total=0 writes neither, while done=0
  // with total=10 writes both.
  auto with = [](Event e, uint64_t done, uint64_t total, uint64_t bytes, uint64_t of) {
    e.done = done;
    e.total = total;
    e.bytes = bytes;
    e.of = of;
    return e;
  };
  Event err = Event::step("x", "boom");
  err.level = EventLevel::Error;
  const Case cases[] = {
      {"head step", Event::step("head", "Качаю установщик"), "@qv stage=head level=step :: Качаю установщик"},
      {"plain", Event::step("unpack", "X"), "@qv stage=unpack level=step :: X"},
      {"done without total", with(Event::step("u", "m"), 3, 0, 0, 0), "@qv stage=u level=step :: m"},
      {"total without done", with(Event::step("u", "m"), 0, 10, 0, 0), "@qv stage=u level=step done=0 total=10 :: m"},
      {"bytes without of", with(Event::step("u", "m"), 0, 0, 500, 0), "@qv stage=u level=step :: m"},
      {"both groups", with(Event::step("u", "m"), 1, 2, 3, 4),
       "@qv stage=u level=step done=1 total=2 bytes=3 of=4 :: m"},
      {"empty message", Event::step("u", ""), "@qv stage=u level=step :: "},
      {"line breaks", Event::step("u", "a\r\nb\nc\rd"), "@qv stage=u level=step :: a  b c d"},
      {"stage kept", Event::step("a :: b=c", "m"), "@qv stage=a :: b=c level=step :: m"},
      {"ok", Event::done_event("s", "fine"), "@qv stage=s level=ok :: fine"},
      {"warn", Event::warn("s", "hm"), "@qv stage=s level=warn :: hm"},
      {"error", err, "@qv stage=x level=error :: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.event.line(), c.line);
  }
  // Each CR and LF becomes one space in the output, so "\r\n" gives two. That replacement must
  // work on a copy, leaving the event's message as it was.
  Event e = Event::step("u", "a\nb");
  (void)e.line();
  EXPECT_EQ(e.message, "a\nb");
}

}  // namespace
