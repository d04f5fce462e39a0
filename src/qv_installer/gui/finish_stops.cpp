/*
 * Lists the finish screen's focus stops in order and gives each note the number of its first stop.
 * finish_stop_table and numbered_notes count pills separately, so a change to which pills take a
 * stop must be made in both.
 */
#include "qv_installer/gui/finish_stops.h"

#include <algorithm>

namespace qv_installer::gui {

std::vector<FinishStop> finish_stop_table(const std::vector<FinishNote>& notes, int links, int tile_count, bool more,
                                          bool mouse) {
  std::vector<FinishStop> t;
  t.push_back({"primary", 0});
  for (size_t r = 0; r < notes.size(); ++r) {
    if (!notes[r].alt_action.empty()) t.push_back({"note-alt", int(r)});
    if (!notes[r].action.empty()) t.push_back({"note-main", int(r)});
  }
  t.push_back({"save-log", 0});
  // With 3 links, a tile_count of 5 gives 3 stops and 2 gives 2. Raising negative links to 0 keeps
  // clamp's upper bound from falling below its lower one.
  const int drawn = mouse ? std::max(links, 0) : std::clamp(tile_count, 0, std::max(links, 0));
  for (int i = 0; i < drawn; ++i) t.push_back({"qr", i});
  if (more) t.push_back({"more", 0});
  t.push_back({"close", 0});
  return t;
}

int finish_note_stops(const std::vector<FinishStop>& table) {
  return int(std::count_if(table.begin(), table.end(),
                           [](const FinishStop& s) { return s.id == "note-alt" || s.id == "note-main"; }));
}

std::vector<FinishNote> numbered_notes(std::vector<FinishNote> notes) {
  // Counting starts at 1 because the primary card is stop 0. Notes with two pills, none and one
  // get weights 1, 3 and 3.
  int next = 1;
  for (auto& n : notes) {
    n.weight = next;
    next += (n.alt_action.empty() ? 0 : 1) + (n.action.empty() ? 0 : 1);
  }
  return notes;
}

}  // namespace qv_installer::gui
