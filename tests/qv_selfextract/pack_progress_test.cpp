/*
 * Checks the text form of progress events from the reader's side and the titles shown for stages.
 * Lines go through read_event, which yields an event or nothing, and each field of an accepted
 * line is compared. A round trip then feeds the writer's own line() back into the reader, so a
 * change to the format has to be made in both places at once.
 */
#include "qv_selfextract/pack_progress.h"

#include <gtest/gtest.h>

using namespace qv_selfextract::progress;

TEST(PackProgress, ReadsEventLines) {
  struct Case {
    std::string line;
    bool event;
    std::string stage, message;
    EventLevel level;
    // A number that cannot be held or parsed counts as 0 and does not reject the line: total=-4
    // gives 0, done=+5 gives 5, and bytes one above UINT64_MAX gives 0 while UINT64_MAX itself is
    // kept.
    uint64_t done, total, bytes, of;
  } cases[] = {
      {"  @qv total=10 stage=unpack done=3 level=ok :: Unpacked 3", true, "unpack", "Unpacked 3", EventLevel::Ok, 3, 10,
       0, 0},
      {"@qv :: x", false, "", "", EventLevel::Step, 0, 0, 0, 0},
      {"@qv  :: x", true, "", "x", EventLevel::Step, 0, 0, 0, 0},
      {"@QV  :: x", false, "", "", EventLevel::Step, 0, 0, 0, 0},
      {"@qv:: x", false, "", "", EventLevel::Step, 0, 0, 0, 0},
      {"@qv stage=a=b=c :: m", true, "a=b=c", "m", EventLevel::Step, 0, 0, 0, 0},
      {"@qv level=loud total=-4 done=+5 :: m", true, "", "m", EventLevel::Step, 5, 0, 0, 0},
      {"@qv bytes=18446744073709551616 of=18446744073709551615 :: m", true, "", "m", EventLevel::Step, 0, 0, 0,
       UINT64_MAX},
      {"@qv junk stage=s :: a :: b  ", true, "s", "a :: b  ", EventLevel::Step, 0, 0, 0, 0},
      {"@qv stage=s stage=t level=warn level=info :: m", true, "t", "m", EventLevel::Info, 0, 0, 0, 0},
      {"@qv stage=s\xe2\x80\x83level=error :: m", true, "s", "m", EventLevel::Error, 0, 0, 0, 0},
      {"\xe2\x80\x83@qv level=error :: m", true, "", "m", EventLevel::Error, 0, 0, 0, 0},
      {"@qv stage=s level=ok", false, "", "", EventLevel::Step, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto e = read_event(c.line);
    ASSERT_EQ(e.has_value(), c.event) << c.line;
    // A rejected line has no fields to compare, so the remaining columns of such a case are only
    // filler.
    if (!e) continue;
    EXPECT_EQ(e->stage, c.stage) << c.line;
    EXPECT_EQ(e->message, c.message) << c.line;
    EXPECT_EQ(e->level, c.level) << c.line;
    EXPECT_EQ(e->done, c.done) << c.line;
    EXPECT_EQ(e->total, c.total) << c.line;
    EXPECT_EQ(e->bytes, c.bytes) << c.line;
    EXPECT_EQ(e->of, c.of) << c.line;
  }
}

TEST(PackProgress, ReadsBackWhatTheWriterWrote) {
  Event e;
  e.stage = "unpack";
  // The format holds one event per line, so the writer turns the break into a space and the
  // original text cannot be recovered.
  e.message = "two\nlines";
  e.done = 2;
  e.total = 5;
  e.bytes = 9;
  e.of = 0;  // not written, so bytes comes back as 0
  e.level = EventLevel::Warn;
  auto back = read_event(e.line());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->stage, "unpack");
  EXPECT_EQ(back->message, "two lines");
  EXPECT_EQ(back->done, 2u);
  EXPECT_EQ(back->total, 5u);
  EXPECT_EQ(back->bytes, 0u);
  EXPECT_EQ(back->level, EventLevel::Warn);
}

TEST(PackProgress, StageTitles) {
  EXPECT_EQ(stage_title("modules"), "Упаковка модулей");
  EXPECT_EQ(stage_title("recipe"), "Проверка рецепта");
  EXPECT_EQ(stage_title("files"), "Хэши файлов");
  EXPECT_EQ(stage_title("media"), "Обложки и тексты");
  EXPECT_EQ(stage_title("run"), "Генерация .run");
  EXPECT_EQ(stage_title("checksum"), "Контрольная сумма");
  // The lookup is exact: a different case or a leading space misses, and the name itself comes
  // back as the title.
  EXPECT_EQ(stage_title("Modules"), "Modules");
  EXPECT_EQ(stage_title(" run"), " run");
}
