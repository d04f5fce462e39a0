#pragma once
// The running summary of one install, folded from the engine's events, and the texts the
// install screens show of it. The poll publishes these values to the window.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_base/process.h"
#include "qv_core/install/types.h"
#include "qv_installer/gui/records.h"

namespace qv_installer::gui {

// Decimal sizes for people: "12.3 GB" from 10^9 bytes up, else "850 MB" ("ГБ"/"МБ" in Russian).
std::string human_bytes(uint64_t bytes, bool russian);

// The local offset as `date +%z` tells it; learned once per process by clock_stamp.
struct ClockOffset {
  int64_t seconds = 0;  // 0 when unknown
  bool known = false;   // the program ran and printed five bytes; otherwise stamps say " UTC"
};
ClockOffset learn_clock_offset(qv_base::CommandRunner& runner, const std::map<std::string, std::string>& env = {});
// "HH:MM:SS" of a Unix time shifted by the offset, with " UTC" when the offset is not known.
std::string stamp_at(int64_t unix_seconds, const ClockOffset& offset);
// The wall-clock stamp of log lines.
std::string clock_stamp();

struct InstallView {
  std::string detail;
  std::string error_code;
  std::vector<std::pair<std::string, std::string>> script_results;  // (status, message), "ok"/"warn" only
  std::vector<std::string> delete_left;  // what the delete of a stopped run could not take away
  std::string throughput_text;
  std::optional<std::string> error;
  std::optional<qv_core::install::InstallOutcome> outcome;
  std::optional<std::chrono::steady_clock::time_point> window_start;
  uint64_t window_done = 0;
  uint64_t done = 0;
  uint64_t total = 0;
  // The units of the unpack (Chunk events): the bytes of those before the current one, and the
  // current one's size and the figure when it began.
  uint64_t units_written = 0;
  uint64_t unit_bytes = 0;
  uint64_t unit_start = 0;
  bool saw_units = false;
  bool verified = false;
  double rate = 0;
  int32_t step = 0;
  bool closing_steam = false;
  bool cancelled = false;
  bool finished = false;
  bool runs_to_end = false;  // past the last point where the engine acts on a stop
  bool russian = false;
  uint8_t chip = 1;

  static InstallView fresh(bool russian) {
    InstallView v;
    v.russian = russian;
    return v;
  }
  void apply(const qv_core::install::InstallProgress& event, std::chrono::steady_clock::time_point now);
  void apply(const qv_core::install::InstallProgress& event) { apply(event, std::chrono::steady_clock::now()); }
  // "m:ss" of the remaining bytes at the last measured rate; empty while it cannot be told.
  std::string eta() const;
  bool ended() const { return finished || cancelled || error.has_value(); }
  // The engine finished the install: a stop asked for once it could no longer be acted on (the
  // Steam step had begun) stopped nothing, and nothing is deleted.
  void ended_whole() {
    finished = true;
    cancelled = false;
  }
  // The bytes this run has written. The figure also counts what was checked, downloaded or found
  // in place; of it only the growth within a unit being written is taken, up to the unit's size.
  uint64_t written() const;
  // What the figure grew by within the current unit, up to its size.
  uint64_t unit_written() const { return std::min(done - std::min(done, unit_start), unit_bytes); }
};

// The stage chips; the counter ("3 of 5") only on the active one. The shortcut chip only where
// the install writes desktop links.
std::vector<StageChip> stage_chips(uint8_t current, std::string_view lang, bool scripts, bool verify,
                                   bool closing_steam, bool desktop_links);

// The log row an event gives: (text, tone); none for byte and chunk events.
std::optional<std::pair<std::string, std::string>> log_row(const qv_core::install::InstallProgress& event,
                                                           std::string_view lang);

// What the install poll publishes of a view.
struct InstallScreen {
  int32_t install_stage = 1;
  std::string stage_title;
  std::string stage_detail;
  std::optional<float> progress;  // none: keep the last value (the run failed or stopped)
  bool progress_known = false;
  std::string throughput;
  std::vector<StageChip> stages, stages_row1, stages_row2;
  std::string done_of_total;
  std::string current_file;
  std::string stat_size;
  std::string stat_eta;
  bool install_cancelled = false;
  std::string install_error;
};
struct ScreenInputs {
  std::string lang;
  bool verify_first = false;
  bool scripts = false;
  // The summary's bytes to check and to write, when a package summary is published.
  std::optional<std::pair<uint64_t, uint64_t>> check_and_write;
  bool desktop_links = true;
};
InstallScreen install_screen(const InstallView& view, const ScreenInputs& in);

}  // namespace qv_installer::gui
