#pragma once
// Machine-readable progress: one "@qv " line per event on standard output, for programs that
// drive the installer and would otherwise have to parse its human phrases.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv_selfextract::progress {

enum class EventLevel { Step, Ok, Warn, Error, Info };

std::string_view to_string(EventLevel level);  // "step", "ok", "warn", "error", "info"

struct Event {
  std::string stage;
  std::string message;
  uint64_t done = 0;
  uint64_t total = 0;  // 0: the event carries no item count
  uint64_t bytes = 0;
  uint64_t of = 0;  // 0: the event carries no byte count
  EventLevel level = EventLevel::Step;

  // Counts start at 0; a caller with counts or another level sets them afterwards.
  static Event step(std::string_view stage, std::string message);
  static Event done_event(std::string_view stage, std::string message);
  static Event warn(std::string_view stage, std::string message);

  // "@qv stage=<s> level=<l>[ done=<n> total=<n>][ bytes=<n> of=<n>] :: <message>", the message
  // made single-line (every CR and LF becomes one blank). No line break at the end.
  std::string line() const;
};

}  // namespace qv_selfextract::progress
