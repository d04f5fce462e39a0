#pragma once
// Console progress of an install: human lines, "@qv " lines, and a heartbeat on long silences.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "qv_core/install/types.h"

namespace qv_installer {

using qv_core::install::InstallPhase;
using qv_core::install::InstallProgress;

struct PhaseView {
  std::string_view step;         // "1/4", or three blanks
  std::string_view title_key;    // catalogue key of the stage title
  std::string_view console_id;   // "pre_install plugins"
  bool ellipsis;                 // "…" after "starting"
  std::string_view event_stage;  // "pre_install_plugins"
  uint64_t done, total;          // 0/0: no counts
};

const PhaseView& phase_view(InstallPhase phase);

// The human line for an event: the text and whether it goes to standard error; none for no line.
struct ConsoleLine {
  std::string text;
  bool to_stderr = false;
};
std::optional<ConsoleLine> progress_line(const InstallProgress& ev);
std::string event_line(const InstallProgress& ev);

void print_progress(const InstallProgress& ev);
void print_event(const InstallProgress& ev);

namespace pulse {

class Pulse {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  Pulse(bool russian, Instant start) : russian_(russian), since_(start), last_(start) {}
  void saw(const InstallProgress& ev, Instant now);
  // A heartbeat Note when at least 3 whole seconds passed since the last event or heartbeat.
  std::optional<InstallProgress> due(Instant now);

 private:
  bool russian_;
  std::string what_;
  Instant since_, last_;
};

}  // namespace pulse

struct ProgressThreadOptions {
  std::function<bool(const InstallProgress&)> forward;  // false: the caller's receiver is gone
  bool russian = true;
  bool quiet = false;   // a TOML document is written: print nothing
  bool events = false;  // also print "@qv " lines
};

// The body of the progress thread: runs until every sender is gone (or the caller's channel closes).
void run_progress_thread(qv_core::install::ProgressChannel::Receiver rx, const ProgressThreadOptions& opts);
// One event as the progress thread takes it (printed, passed on); false once the caller's
// receiver is gone.
bool deliver_progress(const InstallProgress& ev, const ProgressThreadOptions& opts);

}  // namespace qv_installer
