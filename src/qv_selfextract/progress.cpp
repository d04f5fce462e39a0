/*
 * Turns progress events into single text lines that another program can split. The named
 * constructors share one helper that fills in stage, message and level and leaves the counts at 0;
 * a caller sets counts afterwards, and line() then writes the finished event.
 */
#include "qv_selfextract/progress.h"

namespace qv_selfextract::progress {

std::string_view to_string(EventLevel level) {
  switch (level) {
    case EventLevel::Step:
      return "step";
    case EventLevel::Ok:
      return "ok";
    case EventLevel::Warn:
      return "warn";
    case EventLevel::Error:
      return "error";
    case EventLevel::Info:
      return "info";
  }
  // Reached only by a value outside the enumerators.
  return "info";
}

namespace {
Event make(std::string_view stage, std::string message, EventLevel level) {
  Event e;
  e.stage = std::string(stage);
  e.message = std::move(message);
  e.level = level;
  return e;
}
}  // namespace

Event Event::step(std::string_view stage, std::string message) {
  return make(stage, std::move(message), EventLevel::Step);
}
Event Event::done_event(std::string_view stage, std::string message) {
  return make(stage, std::move(message), EventLevel::Ok);
}
Event Event::warn(std::string_view stage, std::string message) {
  return make(stage, std::move(message), EventLevel::Warn);
}

std::string Event::line() const {
  std::string out = "@qv stage=";
  out += stage;
  out += " level=";
  out += to_string(level);
  // The total decides: done=3 with total=0 prints no count, while done=0 with total=5 prints both.
  if (total != 0) {
    out += " done=" + std::to_string(done) + " total=" + std::to_string(total);
  }
  if (of != 0) {
    out += " bytes=" + std::to_string(bytes) + " of=" + std::to_string(of);
  }
  out += " :: ";
  // A CR LF pair becomes two blanks.
  for (char c : message) out += (c == '\r' || c == '\n') ? ' ' : c;
  return out;
}

}  // namespace qv_selfextract::progress
