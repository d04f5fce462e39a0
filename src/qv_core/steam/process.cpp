/*
 * Finds out whether a Steam client is present, then starts, stops or restarts it by running other
 * programs. The environment is looked at first, and a sign of a gamescope session settles the
 * matter without running anything; otherwise the output of pgrep, then of `flatpak ps`, decides.
 * close() ties the steps together: survey, refuse a session, ask for a shutdown, poll until the
 * client is gone, return its flavour. That flavour can go to restart(), directly or through
 * SteamComesBack. A SteamControl holds its runner and clock by pointer, so both must outlive it
 * and its copies.
 */
#include "qv_core/steam/process.h"

#include <unistd.h>

#include <algorithm>

#include "qv_base/log.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/steam/steam.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace qv_core::steam::process {
namespace {

// White-space-separated words (Unicode white space).
std::vector<std::string_view> words(std::string_view s) {
  // The views point into the text of `s`, which must outlive them.
  std::vector<std::string_view> out;
  for (;;) {
    s = qv_base::trim_start(s);
    if (s.empty()) return out;
    const std::string_view rest = s;
    // Walk until the trimmed tail starts: the word ends where white space begins.
    size_t i = 0;
    // White space in front is already gone, so the first round advances and no word is empty. For
    // "7 steam" the walk stops at i = 1 and " steam" is left for the next round.
    while (i < rest.size()) {
      const std::string_view tail = rest.substr(i);
      if (qv_base::trim_start(tail).size() != tail.size()) break;
      ++i;
    }
    out.push_back(rest.substr(0, i));
    s = rest.substr(i);
  }
}

SteamPresence presence_of(std::optional<RunningClient> c) {
  if (c) return Running{std::move(*c)};
  return NotRunning{};
}

std::vector<std::string> start_args(SteamFlavour f) {
  if (f == SteamFlavour::Native) return {};
  return {"run", std::string(kFlatpakApp)};
}
std::string start_program(SteamFlavour f) { return f == SteamFlavour::Native ? "steam" : "flatpak"; }

}  // namespace

std::string_view flavour_text(SteamFlavour f) { return f == SteamFlavour::Native ? "native" : "Flatpak"; }

SessionEnv SessionEnv::from_process() {
  SessionEnv env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    // Split at the first '=', so a value may hold more of them: A=b=c gives A and b=c.
    const size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = kv.substr(0, eq), value = kv.substr(eq + 1);
    if (!qv_base::is_valid_utf8(name) || !qv_base::is_valid_utf8(value)) continue;
    // emplace keeps the first of two entries with the same name.
    env.vars.emplace(std::string(name), std::string(value));
  }
  return env;
}

std::optional<std::string> SessionEnv::session_signal() const {
  // These three are judged by their value, in any letter case, and come before the name check
  // below.
  for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"}) {
    auto it = vars.find(name);
    if (it != vars.end() && qv_base::ascii_lower(it->second).find("gamescope") != std::string::npos) return it->first;
  }
  // Here the name decides and the value only has to be non-empty. The map is sorted, so the first
  // match in byte order is returned.
  for (const auto& [name, value] : vars) {
    if (value.empty()) continue;
    if (name.starts_with("GAMESCOPE_WAYLAND_DISPLAY") || name.starts_with("STEAM_GAMESCOPE_")) return name;
  }
  return std::nullopt;
}

std::string SessionEnv::debug() const {
  std::string out = "SessionEnv { vars: {";
  bool first = true;
  for (const auto& [k, v] : vars) {
    out += first ? " " : ", ";
    first = false;
    // The environment holds the installer's secrets too (QV_FETCH_PASS): their values never show.
    const std::string name = qv_base::ascii_lower(k);
    bool secret = false;
    // A match anywhere in the name hides the value, so MONKEY is hidden too, through "key".
    for (std::string_view word : {"pass", "token", "secret", "key"})
      secret = secret || name.find(word) != std::string::npos;
    out += qv_base::quoted(k) + ": " + (secret ? std::string("\"<hidden>\"") : qv_base::quoted(v));
  }
  out += first ? "} }" : " } }";
  return out;
}

std::string ProcessError::display() const {
  if (const auto* r = std::get_if<CannotRun>(&kind)) return "could not run `" + r->command + "`: " + r->error.display();
  return "could not ask Steam to exit: " + std::get<CannotStop>(kind).detail;
}

std::string describe(std::string_view program, const std::vector<std::string>& args) {
  std::string out(program);
  for (const auto& a : args) out += " " + a;
  return out;
}

// Expects a pid and a command line on each line, as `pgrep -a` prints them; lines that do not fit
// are dropped without an error.
std::vector<SteamProcess> parse_steam_processes(std::string_view text) {
  std::vector<SteamProcess> out;
  for (std::string_view raw : qv_base::split_lines(text)) {
    const std::string_view line = qv_base::trim(raw);
    auto w = words(line);
    if (w.size() < 2) continue;  // no white space: no command after the pid
    const std::string_view pid_text = w[0];
    // The line is trimmed, so its first word starts at offset 0 and cutting by its length leaves
    // the command with its inner spacing intact.
    const std::string_view command = qv_base::trim(line.substr(pid_text.size()));
    auto pid = parse_u64(pid_text);
    // The pid is stored in 32 bits; a larger number would be cut down to the pid of some other
    // process.
    if (!pid || *pid > 0xFFFFFFFFULL) continue;
    if (command.empty()) continue;
    auto cw = words(command);
    // Either sign is enough: a program path under /app/, as in `/app/bin/steam -silent`, or the
    // application id anywhere in the command.
    const bool flatpak =
        (!cw.empty() && cw[0].starts_with("/app/")) || command.find(kFlatpakApp) != std::string_view::npos;
    out.push_back({static_cast<std::uint32_t>(*pid), std::string(command), flatpak});
  }
  return out;
}

bool flatpak_ps_lists_steam(std::string_view output) {
  for (std::string_view line : qv_base::split_lines(output)) {
    for (auto w : words(line)) {
      if (w == kFlatpakApp) return true;
    }
  }
  return false;
}

SteamControl SteamControl::system() {
  return SteamControl(qv_base::system_runner(), qv_base::system_clock(), SessionEnv::from_process());
}

qv_base::IoResult<SteamControl::Output> SteamControl::run(const std::string& program,
                                                          const std::vector<std::string>& args) const {
  qv_base::ProcessSpec spec;
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.stdin_data = std::string();
  const qv_base::ProcessResult r = QV_TRY(runner_->run(spec));
  // A program that ran and failed is still an Output, with success false; callers must check both
  // the result and this flag where the exit status matters.
  return Output{qv_base::utf8_lossy(r.stdout_text), r.success()};
}

qv_base::IoResult<void> SteamControl::spawn(const std::string& program, const std::vector<std::string>& args) const {
  qv_base::ProcessSpec spec;
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.capture_output = false;
  QV_TRY(runner_->spawn_detached(spec));
  return {};
}

ProcessResult<std::optional<RunningClient>> SteamControl::probe() const {
  // -x matches the process name exactly and -a adds the command line that the parser needs. pgrep
  // exits with 1 when nothing matches, so the status is not treated as a failure below.
  const std::vector<std::string> pgrep_args = {"-a", "-x", "steam"};
  auto out = run("pgrep", pgrep_args);
  if (!out) return std::unexpected(ProcessError{CannotRun{describe("pgrep", pgrep_args), out.error()}});
  auto procs = parse_steam_processes(out->stdout_text);
  if (!procs.empty()) {
    // One native process makes the client native, and only pids of the chosen flavour are kept:
    // native 100 beside Flatpak 200 gives Native with {100}.
    const bool all_flatpak = std::all_of(procs.begin(), procs.end(), [](const SteamProcess& p) { return p.flatpak; });
    RunningClient c;
    c.flavour = all_flatpak ? SteamFlavour::Flatpak : SteamFlavour::Native;
    for (const auto& p : procs) {
      if (p.flatpak == all_flatpak) c.pids.push_back(p.pid);
    }
    return std::optional<RunningClient>{c};
  }
  // Asked only when pgrep showed nothing. A client found this way has no pids, so stop() cannot
  // signal it; a flatpak command that cannot be run counts as no client.
  auto ps = run("flatpak", {"ps", "--columns=application"});
  if (ps && flatpak_ps_lists_steam(ps->stdout_text))
    return std::optional<RunningClient>{RunningClient{{}, SteamFlavour::Flatpak}};
  return std::optional<RunningClient>{};
}

ProcessResult<SteamPresence> SteamControl::survey() const {
  if (auto sig = session_.session_signal()) return SteamPresence{Session{*sig}};
  return presence_of(QV_TRY(probe()));
}

ProcessResult<std::optional<SteamFlavour>> SteamControl::start_client() const {
  std::optional<SteamFlavour> flavour;
  // `command -v` is built into the shell, hence sh. Native wins when both are installed, and a
  // check that cannot be run counts as not installed.
  if (auto native = run("sh", {"-c", "command -v steam"}); native && native->success) {
    flavour = SteamFlavour::Native;
  } else if (auto fp = run("flatpak", {"info", std::string(kFlatpakApp)}); fp && fp->success) {
    flavour = SteamFlavour::Flatpak;
  } else {
    return std::optional<SteamFlavour>{};
  }
  const std::string program = start_program(*flavour);
  const auto args = start_args(*flavour);
  if (auto r = spawn(program, args); !r)
    return std::unexpected(ProcessError{CannotRun{describe(program, args), r.error()}});
  return flavour;
}

// Takes the flavour as given, without checking that it is installed or already running.
ProcessResult<void> SteamControl::restart(SteamFlavour flavour) const {
  const std::string program = start_program(flavour);
  const auto args = start_args(flavour);
  if (auto r = spawn(program, args); !r)
    return std::unexpected(ProcessError{CannotRun{describe(program, args), r.error()}});
  return {};
}

ProcessResult<StopOutcome> SteamControl::stop(RunningClient running, std::chrono::milliseconds timeout) const {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto start = clock_->monotonic();
  const std::string program = start_program(running.flavour);
  std::vector<std::string> args = running.flavour == SteamFlavour::Native
                                      ? std::vector<std::string>{"-shutdown"}
                                      : std::vector<std::string>{"run", std::string(kFlatpakApp), "-shutdown"};
  bool signalled = false;
  auto asked = run(program, args);
  // The signal is the second choice, used when the shutdown command could not be run or reported
  // failure. It needs pids, which a client known only from `flatpak ps` lacks.
  if (!asked || !asked->success) {
    if (running.pids.empty()) {
      return std::unexpected(
          ProcessError{CannotStop{"`" + describe(program, args) + "` did not work and no " +
                                  std::string(flavour_text(running.flavour)) + " Steam PID is known to signal"}});
    }
    std::vector<std::string> kill_args = {"-TERM"};
    for (auto pid : running.pids) kill_args.push_back(std::to_string(pid));
    // Only a kill that cannot be run ends the call; its exit status is left unread, as the polling
    // below tells whether the client went.
    auto k = run("kill", kill_args);
    if (!k) return std::unexpected(ProcessError{CannotRun{describe("kill", kill_args), k.error()}});
    signalled = true;
  }
  for (;;) {
    // The time is read before the probe and compared after it, so a zero timeout still gets one
    // probe, and a client found gone at the limit counts as exited.
    const auto elapsed = duration_cast<milliseconds>(clock_->monotonic() - start);
    const std::optional<RunningClient> p = QV_TRY(probe());
    if (!p) return StopOutcome{Exited{elapsed, running.flavour, signalled}};
    if (elapsed >= timeout) return StopOutcome{StillRunning{running.pids, elapsed}};
    // The limit check above keeps the difference positive. With a timeout of 1000 ms and 900 ms
    // gone, this sleeps 100 ms instead of the default 250.
    clock_->sleep(std::min(poll_interval_, timeout - elapsed));
  }
}

ProcessResult<std::optional<SteamFlavour>> SteamControl::close(std::chrono::milliseconds bound) const {
  const SteamPresence presence = QV_TRY(survey());
  if (const auto* session = std::get_if<Session>(&presence))
    return std::unexpected(ProcessError{CannotStop{"Steam is the session itself (" + session->signal + ")"}});
  const auto* running = std::get_if<Running>(&presence);
  if (!running) return std::optional<SteamFlavour>{};
  const StopOutcome outcome = QV_TRY(stop(running->client, bound));
  if (const auto* exited = std::get_if<Exited>(&outcome)) return std::optional<SteamFlavour>{exited->flavour};
  const auto& still = std::get<StillRunning>(outcome);
  // Whole seconds, rounded down: 15250 ms shows as 15 s.
  return std::unexpected(ProcessError{
      CannotStop{"the client still runs " + std::to_string(still.waited.count() / 1000) + " s after it was asked"}});
}

std::string SteamControl::debug() const {
  return "SteamControl { session: " + session_.debug() + ", poll_interval: " + std::to_string(poll_interval_.count()) +
         "ms, .. }";
}

// take() disarms the object before the restart is tried. A destructor has no way to return an
// error, so a failure goes to the log.
SteamComesBack::~SteamComesBack() {
  auto flavour = take();
  if (!flavour) return;
  auto log = qv_base::log::get("qv_core::steam::process");
  if (auto r = control_.restart(*flavour)) {
    log->info("[steam] restarted after the install stopped");
  } else {
    log->warn("[steam] could not restart after the install stopped: {}", r.error().display());
  }
}

}  // namespace qv_core::steam::process

namespace qv_core::steam {

// A gamescope session counts as running and a failed survey as not running. Each call takes a new
// environment snapshot.
bool is_running() {
  auto presence = process::SteamControl::system().survey();
  if (!presence) return false;
  return !std::holds_alternative<process::NotRunning>(*presence);
}

}  // namespace qv_core::steam
