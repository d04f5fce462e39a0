// The finish screen's stop table: what each stop runs, for notes with and without pills,
// links drawn or not, the "more" pill, and both looks.
#include "qv_installer/gui/finish_stops.h"

#include <gtest/gtest.h>

namespace qv_installer::gui {
namespace {

FinishNote note(std::string main, std::string alt) {
  FinishNote n;
  n.action = std::move(main);
  n.alt_action = std::move(alt);
  return n;
}

std::string spelled(const std::vector<FinishStop>& t) {
  std::string s;
  for (const auto& x : t) s += (s.empty() ? "" : " ") + x.id + (x.index ? ":" + std::to_string(x.index) : "");
  return s;
}

TEST(FinishStops, OneStopPerShownElement) {
  struct Case {
    std::vector<FinishNote> notes;
    int links, tiles;
    bool more, mouse;
    std::string want;
    int note_stops;
  };
  const std::vector<FinishNote> three = {note("Open", ""), note("", ""), note("Read", "Later")};
  const Case cases[] = {
      {{}, 0, 2, false, false, "primary save-log close", 0},
      {{}, 0, 2, true, false, "primary save-log more close", 0},
      {{note("Open", "")}, 1, 2, false, false, "primary note-main save-log qr close", 1},
      {{note("", "Skip")}, 2, 2, true, true, "primary note-alt save-log qr qr:1 more close", 1},
      {three, 3, 2, false, false, "primary note-main note-alt:2 note-main:2 save-log qr qr:1 close", 3},
      // The gamepad look draws `tile_count` tiles: the links past it get no stop.
      {three, 5, 4, true, false, "primary note-main note-alt:2 note-main:2 save-log qr qr:1 qr:2 qr:3 more close", 3},
      {three, 5, 4, true, true, "primary note-main note-alt:2 note-main:2 save-log qr qr:1 qr:2 qr:3 qr:4 more close",
       3},
      {{}, 4, 0, false, false, "primary save-log close", 0},
      {{}, 2, 9, false, false, "primary save-log qr qr:1 close", 0},
  };
  for (const auto& c : cases) {
    const auto t = finish_stop_table(c.notes, c.links, c.tiles, c.more, c.mouse);
    EXPECT_EQ(spelled(t), c.want);
    EXPECT_EQ(finish_note_stops(t), c.note_stops) << c.want;
  }
}

TEST(FinishStops, NotesStartAtTheirFirstPill) {
  const auto n = numbered_notes({note("Open", ""), note("", ""), note("Read", "Later"), note("", "Skip")});
  std::vector<int> first;
  for (const auto& x : n) first.push_back(x.weight);
  // The note without pills takes no stop; its number is the next free one.
  EXPECT_EQ(first, (std::vector<int>{1, 2, 2, 4}));
}

}  // namespace
}  // namespace qv_installer::gui
