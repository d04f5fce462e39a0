/*
 * Keeps the process-wide events switch and builds one printed progress line from a stage, a level
 * name, a message and byte counts.
 */
#include "qv_installer/events.h"

#include "qv_installer/console.h"
#include "qv_selfextract/progress.h"

namespace qv_installer {

std::atomic<bool> EVENTS{false};

void print_progress_line(std::string_view stage, std::string_view level, std::string_view message, uint64_t bytes,
                         uint64_t of) {
  using qv_selfextract::progress::Event;
  using qv_selfextract::progress::EventLevel;
  Event e = Event::step(stage, std::string(message));
  // A level name that matches none of these five leaves the level that Event::step set.
  for (EventLevel l : {EventLevel::Step, EventLevel::Ok, EventLevel::Warn, EventLevel::Error, EventLevel::Info})
    if (qv_selfextract::progress::to_string(l) == level) e.level = l;
  e.bytes = bytes;
  e.of = of;
  out_line(e.line());
}

}  // namespace qv_installer
