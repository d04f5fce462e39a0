/*
 * Turns the engine's install events into the values the install screens show. `apply` folds each
 * event into one InstallView; `install_screen` then reads that view together with the screen's
 * inputs and builds a complete set of values without changing either. `apply` depends on event
 * order, since rate and unit counts build on what earlier events left behind. `log_row` works from
 * a single event and needs no view, and the clock functions stand apart and make time stamps.
 */
#include "qv_installer/gui/install_view.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "qv_base/overloaded.h"
#include "qv_base/text.h"
#include "qv_core/preflight.h"
#include "qv_installer/i18n.h"
#include "qv_installer/stages.h"
#include "qv_installer/wizard/asker.h"

namespace qv_installer::gui {

using qv_core::install::InstallPhase;
using qv_core::install::InstallProgress;

// The one size text of the questions and the media, the engine's questions' own.
std::string human_bytes(uint64_t bytes, bool russian) { return asker::size_text(bytes, russian); }

// When the runner gives no result, the default is returned: offset 0 and not known. Otherwise a
// sign and four digits are read: "+0530" gives 5 * 3600 + 30 * 60 = 19800 seconds, "-0330" gives
// -12600.
ClockOffset learn_clock_offset(qv_base::CommandRunner& runner, const std::map<std::string, std::string>& env) {
  qv_base::ProcessSpec spec;
  spec.argv = {"date", "+%z"};
  spec.env = env;
  spec.timeout = std::chrono::seconds(5);
  auto r = runner.run(spec);
  ClockOffset out;
  if (!r) return out;
  const std::string& raw = r->stdout_text;
  out.known = qv_base::trim(qv_base::utf8_lossy(raw)).size() == 5;
  if (!qv_base::is_valid_utf8(raw)) return out;
  const std::string_view t = qv_base::trim(raw);
  if (t.size() != 5) return out;
  auto digits = [](std::string_view s, int& v) {
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    return true;
  };
  int hh = 0, mm = 0;
  if (!digits(t.substr(1, 2), hh) || !digits(t.substr(3, 2), mm)) return out;
  out.seconds = int64_t{hh} * 3600 + int64_t{mm} * 60;
  if (t[0] == '-') out.seconds = -out.seconds;
  return out;
}

std::string stamp_at(int64_t unix_seconds, const ClockOffset& offset) {
  int64_t t = (std::max<int64_t>(unix_seconds, 0) + offset.seconds) % 86400;
  // `%` keeps the sign of its left side, so a negative offset near the epoch leaves a negative
  // rest. Time 0 with offset -3600 is -3600 here; adding a day makes it 82800, shown as 23:00:00.
  if (t < 0) t += 86400;
  std::string s = fmt::format("{:02}:{:02}:{:02}", t / 3600, (t % 3600) / 60, t % 60);
  if (!offset.known) s += " UTC";
  return s;
}

std::string clock_stamp() {
  static std::once_flag once;
  static ClockOffset offset;
  // `date` is run for the first stamp only; the offset then holds for the life of the process.
  std::call_once(once, [] { offset = learn_clock_offset(qv_base::system_runner()); });
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return stamp_at(std::chrono::duration_cast<std::chrono::seconds>(now).count(), offset);
}

void InstallView::apply(const InstallProgress& event, std::chrono::steady_clock::time_point now) {
  std::visit(qv_base::Overloaded{
                 [&](const InstallProgress::Stage& s) {
                   detail.clear();
                   switch (s.phase) {
                     case InstallPhase::SteamShutdown:
                       chip = 0;
                       // This flag makes `stage_chips` list the Steam chip. Nothing in `apply`
                       // clears it, so the chip stays listed as passed.
                       closing_steam = true;
                       break;
                     case InstallPhase::Preflight:
                     case InstallPhase::PreInstallPlugins:
                       // `chip` is matched with the numbers in `stage_chips`, while `step` becomes
                       // the screen's `install_stage`. The two scales differ: Verify and Unpack
                       // share step 2 but not the chip.
                       chip = 1, step = 1;
                       break;
                     case InstallPhase::Verify:
                       chip = 2, step = 2;
                       verified = true;
                       break;
                     case InstallPhase::Unpack:
                     case InstallPhase::PostUnpackPlugins:
                       chip = 3, step = 2;
                       break;
                     case InstallPhase::ProtonAcquire:
                     case InstallPhase::PrefixSetup:
                       // No chip has number 4: in these phases the chips up to unpacking show as
                       // passed, those numbered 5 as ahead, and none as current.
                       chip = 4, step = 3;
                       break;
                     case InstallPhase::Done:
                       chip = 6;
                       ended_whole();
                       break;
                     default:
                       chip = 5, step = 4;
                       break;
                   }
                   // From the Steam step on the engine runs to the end: a stop is no longer acted on.
                   if (s.phase >= InstallPhase::SteamIntegration) runs_to_end = true;
                 },
                 [&](const InstallProgress::Bytes& b) {
                   if (!window_start) {
                     // The first figure only opens the window, as a speed needs two readings.
                     window_start = now;
                     window_done = b.done;
                   } else {
                     const double elapsed = std::max(0.0, std::chrono::duration<double>(now - *window_start).count());
                     if (elapsed >= 0.5) {
                       // A figure that went back counts as no growth, because the unsigned
                       // subtraction would wrap. A growth of 52428800 bytes in 0.5 seconds gives a
                       // rate of 104857600, shown as 100.
                       rate = double(b.done > window_done ? b.done - window_done : 0) / elapsed;
                       throughput_text =
                           fmt::format("{:.0f} {}", rate / 1048576.0, i18n::text("unit.mb-per-second", russian));
                       window_start = now;
                       window_done = b.done;
                     }
                   }
                   // A figure going back is a pass begun again: the unit on hand ends where it was.
                   if (b.done < done) {
                     // Has to run before `done` is overwritten, since `unit_written` measures the
                     // old figure. With a unit of 100 bytes begun at 500 and the figure at 560, 60
                     // bytes are kept; size 0 then stops further growth from counting until the
                     // next Chunk event.
                     units_written += unit_written();
                     unit_bytes = 0;
                     unit_start = b.done;
                   }
                   done = b.done;
                   total = b.total;
                 },
                 [&](const InstallProgress::Plugin& p) {
                   detail = p.id + ": " + p.message;
                   if (p.status == "ok" || p.status == "warn") script_results.emplace_back(p.status, p.message);
                 },
                 [&](const InstallProgress::Warning& w) {
                   detail = w.text;
                   if (w.after_stop) delete_left.push_back(w.text);
                 },
                 [&](const InstallProgress::Note& n) { detail = n.text; },
                 [&](const InstallProgress::Chunk& c) {
                   // Units are written one after the other: the one before is whole, and the
                   // figure, sent at most every 100 ms, has at least its bytes in it.
                   units_written += unit_bytes;
                   // Reads the previous unit's size, so it must come before `unit_bytes` is
                   // replaced. If that unit began at 1000 with 300 bytes and the figure still says
                   // 1200, the new one begins at 1300, and the late 100 bytes are not counted
                   // twice.
                   unit_start = saw_units ? std::max(done, unit_start + unit_bytes) : done;
                   unit_bytes = c.bytes;
                   saw_units = true;
                 },
                 [&](const InstallProgress::Finished& f) {
                   ended_whole();
                   outcome = f.outcome;
                 },
                 [&](const InstallProgress::Error& e) {
                   // The first report's words stay; a later one may bring the code it lacked.
                   if (error) {
                     if (error_code.empty()) error_code = e.code;
                     return;
                   }
                   error = e.message;
                   error_code = e.code;
                 },
             },
             event.value);
}

std::string InstallView::eta() const {
  // `done >= total` also covers a total of 0 and keeps the subtraction below from wrapping. The
  // negated comparison turns away a rate of zero as well as one that is not a number.
  if (!window_start || done >= total || !(rate > 0)) return {};
  const double s = std::round(double(total - done) / rate);
  // The constant is 2^64: converting a double that large to uint64_t is undefined, so it is capped
  // first. Minutes are not carried into hours, so 3725 seconds read "62:05".
  const uint64_t secs = s >= 1.8446744073709552e19 ? std::numeric_limits<uint64_t>::max() : uint64_t(std::max(s, 0.0));
  return fmt::format("{}:{:02}", secs / 60, secs % 60);
}

// Chips are numbered on the scale of `InstallView::chip`, and absent ones are dropped before
// counting. With verifying and desktop links but no scripts or Steam chip, four are present; at
// `current` 3 the first two are passed, the third counts 3 of 4 and the last is ahead.
std::vector<StageChip> stage_chips(uint8_t current, std::string_view lang, bool scripts, bool verify,
                                   bool closing_steam, bool desktop_links) {
  const auto cat = i18n::Catalog::load(lang);
  struct Candidate {
    uint8_t number;
    std::string_view key;
    bool present;
  };
  const Candidate candidates[] = {
      {0, "stage.closing-steam", closing_steam},
      {1, "stage.preparing", true},
      {2, "stage.verifying", verify},
      {3, "stage.unpacking", true},
      {5, "stage.scripts", scripts},
      {5, "stage.shortcut", desktop_links},
  };
  std::vector<const Candidate*> present;
  for (const auto& c : candidates)
    if (c.present) present.push_back(&c);
  std::vector<StageChip> out;
  for (size_t i = 0; i < present.size(); ++i) {
    StageChip chip;
    chip.title = cat.get(present[i]->key);
    chip.state = present[i]->number < current ? 2 : present[i]->number == current ? 1 : 0;
    if (chip.state == 1) chip.counter = fmt::format("{} {} {}", i + 1, cat.get("stage.of"), present.size());
    out.push_back(std::move(chip));
  }
  return out;
}

// The tone is empty for plugin messages and notes. `lang` matters only for the closing row.
std::optional<std::pair<std::string, std::string>> log_row(const InstallProgress& event, std::string_view lang) {
  using Row = std::optional<std::pair<std::string, std::string>>;
  return std::visit(qv_base::Overloaded{
                        [](const InstallProgress::Stage& s) -> Row {
                          return std::pair{std::string(qv_core::install::phase_name(s.phase)), std::string("stage")};
                        },
                        [](const InstallProgress::Bytes&) -> Row { return std::nullopt; },
                        [](const InstallProgress::Chunk&) -> Row { return std::nullopt; },
                        [](const InstallProgress::Plugin& p) -> Row {
                          return std::pair{p.id + ": " + p.message, std::string()};
                        },
                        [](const InstallProgress::Warning& w) -> Row {
                          return std::pair{w.text, std::string("warn")};
                        },
                        [](const InstallProgress::Note& n) -> Row {
                          return std::pair{n.text, std::string()};
                        },
                        [&](const InstallProgress::Finished&) -> Row {
                          return std::pair{i18n::text("progress.done", lang == "ru"), std::string("ok")};
                        },
                        [](const InstallProgress::Error& e) -> Row {
                          return std::pair{e.message, std::string("error")};
                        },
                    },
                    event.value);
}

uint64_t InstallView::written() const {
  // Older packages are written chunk by chunk without unit events: their figure is all writing
  // unless a check went first.
  if (!saw_units) return verified ? 0 : done;
  // Two whole units of 300 and 500 bytes, and a third of 200 begun at 900 with the figure now at
  // 950, give 800 + 50 = 850.
  return units_written + unit_written();
}

InstallScreen install_screen(const InstallView& view, const ScreenInputs& in) {
  InstallScreen s;
  const bool ru = in.lang == "ru";
  const bool failed_or_stopped = view.cancelled || view.error.has_value();
  // `step` is 0 until a stage sets it, and the Steam stage does not, hence the floor of 1. An
  // error or a stop gives 5 just as a finished install does.
  s.install_stage = view.ended() ? 5 : std::max(view.step, int32_t{1});
  s.stage_title = stages::title_in(static_cast<stages::Stage>(std::min<uint8_t>(view.chip, 6)), in.lang);
  s.stage_detail = view.detail;
  if (!failed_or_stopped) s.progress = view.total == 0 ? 0.0f : float(double(view.done) / double(view.total));
  s.progress_known = view.total != 0;
  // A run that stopped or failed moves no more: its last speed and time left are not shown.
  if (!failed_or_stopped) s.throughput = view.throughput_text;
  // A Finished event does not move `chip`, so 6 is passed here to put every chip behind.
  s.stages = stage_chips(view.finished ? 6 : view.chip, in.lang, in.scripts, in.verify_first, view.closing_steam,
                         in.desktop_links);
  const size_t n = s.stages.size();
  // Up to four chips stay in one row. From five on the second row takes half, rounded down: 5
  // split into 3 and 2, 6 into 3 and 3.
  const size_t second = n >= 5 ? n / 2 : 0;
  s.stages_row1.assign(s.stages.begin(), s.stages.end() - static_cast<ptrdiff_t>(second));
  s.stages_row2.assign(s.stages.end() - static_cast<ptrdiff_t>(second), s.stages.end());
  // The sizes read as the ready screen wrote them, so a small install is not "0.0 / 0.0 GB".
  using qv_core::preflight::format_bytes;
  if (view.total != 0) {
    s.done_of_total = format_bytes(view.done) + " / " + format_bytes(view.total);
    if (in.verify_first && in.check_and_write) {
      s.done_of_total += " " + qv_base::fill(i18n::text("progress.checking", ru),
                                             {{"check", format_bytes(in.check_and_write->first)},
                                              {"write", format_bytes(in.check_and_write->second)}});
    }
    s.stat_size = format_bytes(view.total);
  }
  // A stopped run says what is on disk of the whole, as the question that offers to go on does.
  if (view.cancelled && view.total != 0)
    s.done_of_total = human_bytes(view.written(), ru) + " / " + human_bytes(view.total, ru);
  s.current_file = view.detail;
  if (!failed_or_stopped) s.stat_eta = view.eta();
  s.install_cancelled = view.cancelled;
  s.install_error = view.error.value_or("");
  return s;
}

}  // namespace qv_installer::gui
