/*
 * Turns install progress events into text and delivers them. run_progress_thread takes events from
 * the channel, shows each to a Pulse and passes it to deliver_progress, which prints it and hands
 * it to the caller. When the channel stays silent, the Pulse supplies a note saying what is still
 * running and for how long. progress_line and event_line each visit the event variant separately,
 * so a new event kind needs a case in both. The Pulse lives inside the thread function, so its
 * times need no locking.
 */
#include "qv_installer/pulse.h"

#include <array>
#include <cstdio>

#include "qv_base/overloaded.h"
#include "qv_base/text.h"
#include "qv_installer/console.h"
#include "qv_installer/i18n.h"
#include "qv_selfextract/progress.h"

namespace qv_installer {
namespace {

using Ev = InstallProgress;
using qv_selfextract::progress::Event;
using qv_selfextract::progress::EventLevel;

// As wide as "1/4", so the bracketed column lines up for phases without a step number.
constexpr std::string_view kBlank3 = "   ";

// Indexed by the numeric value of InstallPhase, so the rows must stand in the order of its
// enumerators, and a new phase needs its row at the matching place. Several phases share a step
// and title; only the console and event names tell them apart. Phases without a step number have
// the counts 0/0.
const std::array<PhaseView, 14> kPhases = {{
    {kBlank3, "stage.closing-steam", "steam_shutdown", true, "steam_shutdown", 0, 0},
    {"1/4", "stage.preparing", "preflight", true, "preflight", 1, 4},
    {"1/4", "stage.preparing", "pre_install plugins", true, "pre_install_plugins", 1, 4},
    {"2/4", "stage.verifying", "verify", true, "verify", 2, 4},
    {"2/4", "stage.unpacking", "unpack", false, "unpack", 2, 4},
    {"2/4", "stage.unpacking", "post_unpack plugins", false, "post_unpack_plugins", 2, 4},
    {"3/4", "stage.prefix", "proton_acquire", true, "proton_acquire", 3, 4},
    {"3/4", "stage.prefix", "prefix_setup", true, "prefix_setup", 3, 4},
    {"4/4", "stage.scripts", "post_prefix_setup plugins", true, "post_prefix_setup_plugins", 4, 4},
    {"4/4", "stage.scripts", "steam_integration", true, "steam_integration", 4, 4},
    {"4/4", "stage.scripts", "post_steam plugins", true, "post_steam_plugins", 4, 4},
    {"4/4", "stage.scripts", "sidecar_write", true, "sidecar_write", 4, 4},
    {"4/4", "stage.scripts", "post_all plugins", true, "post_all_plugins", 4, 4},
    {kBlank3, "stage.done", "done", true, "done", 0, 0},
}};

// Counts characters, not bytes: a title of 10 Cyrillic letters takes 20 bytes, and counting those
// would add 2 spaces for a width of 22 instead of 12. Longer text is left uncut.
std::string pad_right(std::string_view s, size_t width) {
  std::string out(s);
  size_t chars = qv_base::utf8_to_u32(s).size();
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

// Counting bytes is enough here, as the callers pass only decimal digits.
std::string pad_left(const std::string& s, size_t width) {
  return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

// Joins with commas and no spaces, 10 and 20 giving "10,20"; an empty list gives an empty string.
std::string join_ids(const std::vector<uint32_t>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
  return out;
}

std::string title(InstallPhase p, bool russian) {
  return i18n::Catalog::load(russian ? "ru" : "en").get(phase_view(p).title_key);
}

}  // namespace

// There is no range check: a value beyond the last row would read outside the table.
const PhaseView& phase_view(InstallPhase phase) { return kPhases[static_cast<size_t>(phase)]; }

// Only the error case asks for standard error. Chunk events have no human line at all; event_line
// is where they appear.
std::optional<ConsoleLine> progress_line(const InstallProgress& ev) {
  return std::visit(
      qv_base::Overloaded{
          [](const Ev::Stage& s) -> std::optional<ConsoleLine> {
            const PhaseView& v = phase_view(s.phase);
            return ConsoleLine{"[" + std::string(v.step) + "] " + pad_right(title(s.phase, true), 22) + " " +
                                   pad_right(v.console_id, 30) + " starting" + (v.ellipsis ? "…" : ""),
                               false};
          },
          [](const Ev::Bytes& b) -> std::optional<ConsoleLine> {
            // Rounds down, and a total of 0 shows as 0 percent instead of dividing by zero. With
            // 150 of 600 MiB done the line shows 150, 600 and 25%.
            uint64_t pct = b.total == 0 ? 0 : b.done * 100 / b.total;
            // 1048576 is the bytes in one MiB; the fixed widths keep successive lines aligned.
            return ConsoleLine{"[unpack] " + pad_left(std::to_string(b.done / 1048576), 6) + " / " +
                                   pad_left(std::to_string(b.total / 1048576), 6) + " MiB" +
                                   pad_left(std::to_string(pct), 20) + "%",
                               false};
          },
          [](const Ev::Plugin& p) -> std::optional<ConsoleLine> {
            return ConsoleLine{"[" + p.status + "]  " + p.id + ": " + p.message, false};
          },
          [](const Ev::Warning& w) -> std::optional<ConsoleLine> {
            return ConsoleLine{"[warn]   " + w.text, false};
          },
          [](const Ev::Chunk&) -> std::optional<ConsoleLine> { return std::nullopt; },
          [](const Ev::Note& n) -> std::optional<ConsoleLine> {
            return ConsoleLine{"[note]   " + n.text, false};
          },
          [](const Ev::Finished& f) -> std::optional<ConsoleLine> {
            // Without app ids there is nothing to list, so the line is dropped; event_line still
            // reports the end.
            if (f.outcome.appids.empty()) return std::nullopt;
            return ConsoleLine{"[done]   appids=" + join_ids(f.outcome.appids), false};
          },
          [](const Ev::Error& e) -> std::optional<ConsoleLine> {
            return ConsoleLine{"[FAIL]   " + (e.code.empty() ? e.message : e.code + ": " + e.message), true};
          },
      },
      ev.value);
}

// Builds the machine-readable form of an event. Unlike progress_line it yields a line for every
// kind, so a reader of these lines also gets chunks and a finish without app ids.
std::string event_line(const InstallProgress& ev) {
  Event e = std::visit(qv_base::Overloaded{
                           [](const Ev::Stage& s) {
                             const PhaseView& v = phase_view(s.phase);
                             Event e = Event::step(v.event_stage, title(s.phase, true));
                             e.done = v.done;
                             e.total = v.total;
                             return e;
                           },
                           [](const Ev::Bytes& b) {
                             Event e = Event::step("unpack", "");
                             e.level = EventLevel::Info;
                             e.bytes = b.done;
                             // A total of 0 goes out as 1, so a reader working out a fraction
                             // never divides by zero. Chunk sizes below follow the same rule.
                             e.of = b.total == 0 ? 1 : b.total;
                             return e;
                           },
                           [](const Ev::Plugin& p) {
                             Event e = Event::step("plugin", p.id + ": " + p.message);
                             // Only these three exact words choose a level of their own; another
                             // status goes out as Info and its word is not part of the line.
                             e.level = p.status == "ok"      ? EventLevel::Ok
                                       : p.status == "warn"  ? EventLevel::Warn
                                       : p.status == "error" ? EventLevel::Error
                                                             : EventLevel::Info;
                             return e;
                           },
                           [](const Ev::Warning& w) {
                             // Warnings share the "note" stage with plain notes, so the level is
                             // what separates them.
                             Event e = Event::step("note", w.text);
                             e.level = EventLevel::Warn;
                             return e;
                           },
                           [](const Ev::Chunk& c) {
                             Event e = Event::step("chunk", c.chunk + " · " + c.label);
                             e.level = EventLevel::Info;
                             e.of = c.bytes == 0 ? 1 : c.bytes;
                             return e;
                           },
                           [](const Ev::Note& n) {
                             Event e = Event::step("note", n.text);
                             e.level = EventLevel::Info;
                             return e;
                           },
                           [](const Ev::Finished& f) {
                             // An empty list still gives the text "appids=", so the finish is
                             // announced either way.
                             Event e = Event::step("done", "appids=" + join_ids(f.outcome.appids));
                             e.level = EventLevel::Ok;
                             return e;
                           },
                           [](const Ev::Error& er) {
                             Event e = Event::step("fail", er.code.empty() ? er.message : er.code + ": " + er.message);
                             e.level = EventLevel::Error;
                             return e;
                           },
                       },
                       ev.value);
  return e.line();
}

void print_progress(const InstallProgress& ev) {
  if (auto line = progress_line(ev)) line->to_stderr ? err_line(line->text) : out_line(line->text);
}

void print_event(const InstallProgress& ev) { out_line(event_line(ev)); }

namespace pulse {

// Each event ends the silence, but only a stage or a note starts a new activity. Byte counts and
// chunks therefore leave the label and its start time alone, and the heartbeat shows the time
// since the activity began, not since the last event.
void Pulse::saw(const InstallProgress& ev, Instant now) {
  last_ = now;
  if (auto s = ev.get_if<InstallProgress::Stage>()) {
    what_ = title(s->phase, russian_);
    since_ = now;
  } else if (auto n = ev.get_if<InstallProgress::Note>()) {
    what_ = n->text;
    since_ = now;
  }
}

std::optional<InstallProgress> Pulse::due(Instant now) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  // Before the first stage or note there is nothing to name, so no heartbeat is given.
  if (what_.empty()) return std::nullopt;
  // duration_cast drops the fraction, so 2.9 seconds count as 2 and are still too short.
  if (duration_cast<seconds>(now - last_).count() < 3) return std::nullopt;
  // Restarts the silence so the next heartbeat is 3 seconds away, while since_ stays: a stage
  // begun at 0 s whose last event came at 10 s reports 13 at the first beat and 16 at the next.
  last_ = now;
  auto secs = duration_cast<seconds>(now - since_).count();
  return InstallProgress(
      InstallProgress::Note{what_ + " · " + std::to_string(secs) + " " + i18n::text("unit.second", russian_)});
}

}  // namespace pulse

// The options are held by reference, so they must outlive this call.
void run_progress_thread(qv_core::install::ProgressChannel::Receiver rx, const ProgressThreadOptions& opts) {
  pulse::Pulse pulse(opts.russian, std::chrono::steady_clock::now());
  for (;;) {
    InstallProgress ev = InstallProgress::Note{};
    // The wait equals the heartbeat threshold. The last event's time was taken before the wait
    // began, so a full timeout is already a long enough silence.
    auto status = rx.recv_timeout(std::chrono::seconds(3), ev);
    auto now = std::chrono::steady_clock::now();
    using Status = qv_core::install::ProgressChannel::Receiver::Status;
    if (status == Status::Disconnected) return;
    if (status == Status::Timeout) {
      // A heartbeat is printed but neither forwarded nor shown to saw, which would take its text
      // as the new activity and reset the elapsed time.
      if (auto beat = pulse.due(now); beat && !opts.quiet) {
        print_progress(*beat);
        if (opts.events) print_event(*beat);
      }
      continue;
    }
    pulse.saw(ev, now);
    // Stops reading as soon as the caller no longer wants events, even if senders remain.
    if (!deliver_progress(ev, opts)) return;
  }
}

// Printing comes first, so an event the caller refuses has still been shown. Quiet silences only
// the printing; forwarding goes on, and without a forward function the result is true.
bool deliver_progress(const InstallProgress& ev, const ProgressThreadOptions& opts) {
  if (!opts.quiet) {
    print_progress(ev);
    if (opts.events) print_event(ev);
  }
  return !opts.forward || opts.forward(ev);
}

}  // namespace qv_installer
