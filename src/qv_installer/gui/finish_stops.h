#pragma once
// The finish screen's focus stops, in one table: the window's highlight follows the numbering
// published from it (each note's first stop, the note stops, the stop count) and the confirm
// key's dispatch looks the focused stop up in it, so the two cannot drift apart.

#include <string>
#include <vector>

#include "qv_installer/gui/records.h"

namespace qv_installer::gui {

// One focus stop: the action it runs, as a finish screen's element would raise it.
struct FinishStop {
  std::string id;
  int index = 0;
  bool operator==(const FinishStop&) const = default;
};

// Stops in order: the primary card; per note its alternative pill then its main pill (only the
// pills that show); save-log; one per link tile that is drawn (the gamepad look draws the
// first `tile_count`, the mouse look every link); the "more" pill while it shows; close.
// The wallet block takes no stop.
std::vector<FinishStop> finish_stop_table(const std::vector<FinishNote>& notes, int links, int tile_count, bool more,
                                          bool mouse);

// The stops the note rows' pills take (stops 1 to this number).
int finish_note_stops(const std::vector<FinishStop>& table);

// `notes` with each row's `weight` set to the note's first stop (the next free stop when the
// note has no pill).
std::vector<FinishNote> numbered_notes(std::vector<FinishNote> notes);

}  // namespace qv_installer::gui
