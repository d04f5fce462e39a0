#include "qv_base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "qv_base/fd.h"
#include "qv_base/process_guard.h"
#include "qv_base/text.h"
#include "qv_base/try.h"

extern char** environ;

namespace qv_base {
namespace {

std::vector<std::string> build_env(const ProcessSpec& spec) {
  std::map<std::string, std::string> vars;
  if (spec.inherit_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      auto eq = kv.find('=');
      if (eq == std::string_view::npos) continue;
      vars[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
  }
  for (const auto& k : spec.env_remove) vars.erase(k);
  for (const auto& [k, v] : spec.env) vars[k] = v;
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

std::string env_path(const ProcessSpec& spec) {
  if (auto it = spec.env.find("PATH"); it != spec.env.end()) return it->second;
  if (!spec.inherit_env) return "/usr/local/bin:/usr/bin:/bin";
  const char* p = getenv("PATH");
  return p ? p : "/usr/local/bin:/usr/bin:/bin";
}

struct Pipe {
  UniqueFd read, write;
};
struct Pipes {
  Pipe in, out, err;
};

bool open_pipe(Pipe& p) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return true;
}

// A command ready to start: the program found, argv and the environment as C arrays.
struct Prepared {
  std::filesystem::path program;
  std::vector<std::string> envs;
  std::vector<char*> argv, envp;
  Prepared() = default;
  Prepared(const Prepared&) = delete;  // argv and envp point into it
  Prepared& operator=(const Prepared&) = delete;
};

IoResult<void> prepare(const ProcessSpec& spec, Prepared& out) {
  if (spec.argv.empty()) return std::unexpected(IoError{IoKind::invalid_input, "empty command", std::nullopt});
  out.program = spec.argv[0];
  if (spec.argv[0].find('/') == std::string::npos) {
    auto found = find_program(spec.argv[0], env_path(spec).c_str());
    if (!found) {
      return std::unexpected(IoError{IoKind::not_found, "program not found: " + spec.argv[0], ENOENT});
    }
    out.program = *found;
  }
  out.envs = build_env(spec);
  for (const auto& a : spec.argv) out.argv.push_back(const_cast<char*>(a.c_str()));
  out.argv.push_back(nullptr);
  for (const auto& e : out.envs) out.envp.push_back(const_cast<char*>(e.c_str()));
  out.envp.push_back(nullptr);
  return {};
}

IoResult<pid_t> start(const ProcessSpec& spec, Pipes* pipes, bool new_session) {
  Prepared cmd;
  QV_TRY(prepare(spec, cmd));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  if (pipes) {
    if (pipes->in.read) posix_spawn_file_actions_adddup2(&fa, pipes->in.read.get(), 0);
    if (pipes->out.write) posix_spawn_file_actions_adddup2(&fa, pipes->out.write.get(), 1);
    if (pipes->err.write) posix_spawn_file_actions_adddup2(&fa, pipes->err.write.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd->c_str());

  pid_t pid = -1;
  int rc = posix_spawn(&pid, cmd.program.c_str(), &fa, &attr, cmd.argv.data(), cmd.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(IoError::from_errno(rc, "cannot start " + spec.argv[0]));
  return pid;
}

// Starts the child under a guard that ends everything it starts (see process_guard.h).
IoResult<guard::Started> start_guarded(const ProcessSpec& spec, Pipes& pipes, bool terminal) {
  Prepared cmd;
  QV_TRY(prepare(spec, cmd));
  guard::Setup setup;
  setup.program = cmd.program.c_str();
  setup.argv = cmd.argv.data();
  setup.envp = cmd.envp.data();
  setup.cwd = spec.cwd ? spec.cwd->c_str() : nullptr;
  setup.stdin_fd = pipes.in.read ? pipes.in.read.get() : -1;
  setup.stdout_fd = pipes.out.write ? pipes.out.write.get() : -1;
  setup.stderr_fd = pipes.err.write ? pipes.err.write.get() : -1;
  setup.terminal = terminal;
  return guard::start(setup, spec.argv[0]);
}

// Splits a stream into lines for a callback; a line over the limit is cut at a character boundary.
struct LineFeed {
  std::function<void(const std::string&)> cb;
  size_t limit = 0;
  std::string pending;
  bool cut = false;  // the current line reached the limit: the rest of it is dropped

  void take(const char* data, size_t n) {
    if (!cb) return;
    std::string_view in(data, n);
    while (!in.empty()) {
      const size_t nl = in.find('\n');
      const std::string_view part = in.substr(0, nl);
      if (!cut) {
        if (limit != 0 && pending.size() + part.size() > limit) {
          size_t keep = limit - pending.size();
          while (keep > 0 && (static_cast<unsigned char>(part[keep]) & 0xC0) == 0x80) --keep;
          pending.append(part.substr(0, keep));
          cut = true;
        } else {
          pending.append(part);
        }
      }
      if (nl == std::string_view::npos) break;
      end_line();
      in.remove_prefix(nl + 1);
    }
  }
  void end_line() {
    if (!pending.empty() && pending.back() == '\r') pending.pop_back();
    cb(pending);
    pending.clear();
    cut = false;
  }
  void finish() {
    if (cb && (!pending.empty() || cut)) end_line();
  }
};

// Text kept whole, or only its last `tail` bytes.
void keep_text(std::string& text, const char* data, size_t n, std::optional<size_t> tail) {
  text.append(data, n);
  if (tail && text.size() > 2 * *tail + 65536) text.erase(0, text.size() - *tail);
}

// A guarded child that reads our controlling terminal: it runs as a shell runs a foreground job,
// in a group of its own that holds the terminal's foreground while it runs (when ours held it).
bool reads_terminal(const ProcessSpec& spec) {
  return spec.guarded && spec.inherit_stdin && ::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) > 0;
}

// A process's state letter from /proc; 0 once it is gone.
char process_state(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return 0;
  char buf[1024];
  const ssize_t got = ::read(fd.get(), buf, sizeof buf - 1);
  if (got <= 0) return 0;
  buf[got] = '\0';
  const char* close = std::strrchr(buf, ')');  // the name may hold blanks and parentheses
  return close && close[1] == ' ' ? close[2] : 0;
}

// The children this process started and has not reaped yet: whatever else is a child of ours
// was left to us by a launcher or came to us from a lost guard (see guard::end_adopted).
struct OwnChildren {
  std::mutex mu;
  std::set<pid_t> pids;
  int guarded = 0;          // guarded runs under way: this process is a subreaper meanwhile
  bool was_reaper = false;  // it was one before them
};

// Never destroyed: a detached waiter may still drop its child while the process exits.
OwnChildren& own_children() {
  static auto* c = new OwnChildren;
  return *c;
}

bool is_own_child(pid_t pid) {
  auto& c = own_children();
  std::lock_guard lock(c.mu);
  return c.pids.contains(pid);
}

void drop_own_child(pid_t pid) {
  auto& c = own_children();
  std::lock_guard lock(c.mu);
  c.pids.erase(pid);
}

// While a guarded child runs, this process is a subreaper: should a process of the child's end
// its guard, what the guard had below it comes to us instead of to the system's first process.
class SubreaperHold {
 public:
  SubreaperHold() {
    auto& c = own_children();
    std::lock_guard lock(c.mu);
    if (c.guarded++ > 0) return;
    int was = 0;
    c.was_reaper = ::prctl(PR_GET_CHILD_SUBREAPER, &was) == 0 && was != 0;
    if (!c.was_reaper) ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  ~SubreaperHold() {
    auto& c = own_children();
    std::lock_guard lock(c.mu);
    if (--c.guarded == 0 && !c.was_reaper) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  SubreaperHold(const SubreaperHold&) = delete;
  SubreaperHold& operator=(const SubreaperHold&) = delete;
};

// The guards of the running guarded children, by their channels: a stop tells each to end its
// tree. After the first stop, a guarded child is told so as soon as it starts.
struct Guards {
  std::mutex mu;
  std::set<int> channels;
  bool ending = false;
};

// Never destroyed, as the list of own children: a stop may still reach it while the process exits.
Guards& guards() {
  static auto* g = new Guards;
  return *g;
}

void tell(int channel, char command) { (void)::send(channel, &command, 1, MSG_DONTWAIT | MSG_NOSIGNAL); }

class GuardEntry {
 public:
  explicit GuardEntry(int channel) : channel_(channel) {
    if (channel_ < 0) return;
    auto& g = guards();
    std::lock_guard lock(g.mu);
    g.channels.insert(channel_);
    if (g.ending) tell(channel_, guard::kEnd);
  }
  ~GuardEntry() {
    if (channel_ < 0) return;
    auto& g = guards();
    std::lock_guard lock(g.mu);
    g.channels.erase(channel_);
  }
  GuardEntry(const GuardEntry&) = delete;
  GuardEntry& operator=(const GuardEntry&) = delete;

 private:
  int channel_;
};

// Changes to the terminal from outside the foreground group would stop us with SIGTTOU.
template <class F>
void without_ttou(F&& change) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  change();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void set_terminal_modes(const termios& modes) {
  without_ttou([&] { ::tcsetattr(STDIN_FILENO, TCSANOW, &modes); });
}

struct SavedModes {
  std::mutex mu;
  std::optional<termios> modes;
  pid_t handed_to = 0;  // the child's group we gave the terminal's foreground to
};

SavedModes& saved_modes() {
  static SavedModes s;
  return s;
}

// Our group takes the terminal's foreground back from the child it was handed to.
void take_foreground_locked(SavedModes& saved) {
  if (saved.handed_to == 0) return;
  saved.handed_to = 0;
  without_ttou([] { ::tcsetpgrp(STDIN_FILENO, ::getpgrp()); });
}

void take_foreground() {
  std::lock_guard lock(saved_modes().mu);
  take_foreground_locked(saved_modes());
}

// A guard lost before it said its child runs leaves us not knowing that the child took the
// terminal: once everything it left is ended, a foreground with a group none of whose processes is
// left was the child's, and nobody else gives it back (the shell that started us waits for us).
void reclaim_foreground_from_gone() {
  std::lock_guard lock(saved_modes().mu);
  const pid_t fg = ::tcgetpgrp(STDIN_FILENO);
  if (fg <= 0 || fg == ::getpgrp() || ::kill(-fg, 0) == 0 || errno != ESRCH) return;
  saved_modes().handed_to = 0;
  without_ttou([] { ::tcsetpgrp(STDIN_FILENO, ::getpgrp()); });
}

// Hands the foreground to the child's group when our group holds it now; true when it did.
bool give_foreground(pid_t child) {
  std::lock_guard lock(saved_modes().mu);
  if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return false;
  int r = -1;
  without_ttou([&] { r = ::tcsetpgrp(STDIN_FILENO, child); });
  if (r == 0) saved_modes().handed_to = child;
  return r == 0;
}

// The child took the foreground itself, before its program ran.
bool note_foreground(pid_t child) {
  std::lock_guard lock(saved_modes().mu);
  if (::tcgetpgrp(STDIN_FILENO) != child) return false;
  saved_modes().handed_to = child;
  return true;
}

// The foreground we handed to the child's group went on to a group that has since ended (a
// process of the plugin's took the terminal and exited): nobody would get the terminal's keys,
// Ctrl-C included, so the child's group takes it back, as it held it before.
void reclaim_orphaned_foreground(pid_t child) {
  std::lock_guard lock(saved_modes().mu);
  if (saved_modes().handed_to != child) return;
  const pid_t holder = ::tcgetpgrp(STDIN_FILENO);
  if (holder <= 0 || holder == child || holder == ::getpgrp()) return;
  if (::kill(-holder, 0) == 0 || errno != ESRCH || ::kill(-child, 0) != 0) return;
  without_ttou([&] { ::tcsetpgrp(STDIN_FILENO, child); });
}

void send_to_self(int sig) { ::kill(::getpid(), sig); }
std::atomic<void (*)(int)> terminal_signal_handler{send_to_self};

// The terminal's modes before a child that reads it ran (`stty -echo -icanon` in a plugin must
// not outlast it), put back after it.
class TerminalModes {
 public:
  explicit TerminalModes(bool shares) {
    if (!shares || ::tcgetattr(STDIN_FILENO, &before_) != 0) return;
    active_ = true;
    std::lock_guard lock(saved_modes().mu);
    saved_modes().modes = before_;
  }
  ~TerminalModes() {
    if (!active_) return;
    std::lock_guard lock(saved_modes().mu);
    saved_modes().modes.reset();
    termios now{};
    if (::tcgetattr(STDIN_FILENO, &now) == 0 && std::memcmp(&now, &before_, sizeof now) == 0) return;
    set_terminal_modes(before_);
  }
  TerminalModes(const TerminalModes&) = delete;
  TerminalModes& operator=(const TerminalModes&) = delete;

 private:
  termios before_{};
  bool active_ = false;
};

// A guarded child stopped by job control (Ctrl-Z, its own `kill -TSTP 0` or `kill -STOP`, a read
// or write of the terminal from the background). Where a shell's job control sees this process
// stop and resumes it (it is the shell's job: in the foreground for a stop, anywhere for the
// terminal's read or write), this process takes the terminal back and stops its job the same way, so
// that the shell's `fg` resumes both; running again, it hands the terminal to the child when it
// holds it then. Anywhere else nobody would resume it: it runs on and so does the child, which
// is ended instead when it waits for a terminal it cannot be given. The guard continues the
// child; one that is running again already is left as it is. True when the child holds the
// terminal after it.
bool on_child_stopped(pid_t child, int sig, int channel, bool terminal) {
  if (process_state(child) != 'T') {
    tell(channel, guard::kContinue);
    return terminal && note_foreground(child);
  }
  const bool for_terminal = sig == SIGTTIN || sig == SIGTTOU;
  if (guard::resumed_by_job_control(::getpid(), !for_terminal, child)) {
    take_foreground();
    // The whole job, as the terminal stops it: a shell sees a pipeline stopped only once none of
    // its processes runs, and would wait on for ever.
    ::kill(0, sig);
    const bool holds = terminal && give_foreground(child);
    tell(channel, guard::kContinue);
    return holds;
  }
  const bool holds = terminal && (note_foreground(child) || give_foreground(child));
  tell(channel, for_terminal && !holds ? guard::kKill : guard::kContinue);
  return holds;
}

// Readable once the child has ended (not reaped); invalid when the kernel has no process descriptors.
UniqueFd exit_watch(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

bool has_exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name, const char* path_env) {
  if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
  std::string path = path_env ? path_env : (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  for (const auto& dir : split(path, ':')) {
    if (dir.empty()) continue;
    std::filesystem::path p = std::filesystem::path(dir) / std::string(name);
    if (access(p.c_str(), X_OK) == 0 && !std::filesystem::is_directory(p)) return p;
  }
  return std::nullopt;
}

IoResult<ProcessResult> SystemCommandRunner::run(const ProcessSpec& spec) {
  Pipes p;
  if (!spec.inherit_stdin && !open_pipe(p.in)) return std::unexpected(IoError::from_errno(errno, "pipe"));
  if (spec.capture_output) {
    if (!open_pipe(p.out) || !open_pipe(p.err)) return std::unexpected(IoError::from_errno(errno, "pipe"));
  }
  const bool terminal = reads_terminal(spec);
  const TerminalModes modes(terminal);
  std::optional<SubreaperHold> reaper;
  if (spec.guarded) reaper.emplace();
  pid_t pid = -1, child = -1;
  UniqueFd channel;   // the guard's, for a guarded child
  bool held = false;  // the child held the terminal's foreground at some time
  unsigned long long since = ~0ULL;
  bool guard_stopped = false;  // we found the guard stopped, and ended it
  // Our group held the terminal when the child was started: the child may take it from us.
  const bool held_at_start = terminal && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
  {
    // Known as ours before anything else could judge our children.
    std::lock_guard lock(own_children().mu);
    if (spec.guarded) {
      guard::Started started = QV_TRY(start_guarded(spec, p, terminal));
      pid = started.guard;
      child = started.child;
      channel = std::move(started.channel);
      since = started.since;
      guard_stopped = started.stopped;
    } else {
      pid = QV_TRY(start(spec, &p, false));
    }
    own_children().pids.insert(pid);
  }
  held = spec.guarded && terminal && child > 0 && note_foreground(child);
  const GuardEntry registered(channel ? channel.get() : -1);
  std::optional<std::int32_t> ended;  // what the guard said of the child's end
  p.in.read.reset();
  p.out.write.reset();
  p.err.write.reset();

  ProcessResult result;
  std::string in = spec.stdin_data.value_or("");
  size_t in_off = 0;
  if (p.in.write && in.empty())
    p.in.write.reset();
  else if (p.in.write)
    fcntl(p.in.write.get(), F_SETFL, O_NONBLOCK);
  LineFeed out_lines{spec.on_stdout_line, spec.line_limit, {}, false};
  LineFeed err_lines{spec.on_stderr_line, spec.line_limit, {}, false};
  // The output never holds the run past the child's end: a helper it left behind may keep a
  // pipe open for as long as it lives.
  const UniqueFd exit_fd = spec.guarded ? UniqueFd() : exit_watch(pid);
  bool exited = false;
  auto deadline = spec.timeout ? std::optional(std::chrono::steady_clock::now() + *spec.timeout) : std::nullopt;
  // SIGPIPE from a child that stops reading must not end us.
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);

  char buf[65536];
  auto drain = [&](UniqueFd& fd, std::string& text, bool keep, std::optional<size_t> tail, LineFeed& lines) {
    ssize_t got = read(fd.get(), buf, sizeof buf);
    if (got > 0) {
      if (keep) keep_text(text, buf, static_cast<size_t>(got), tail);
      lines.take(buf, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd.reset();
    }
    return got > 0;
  };
  // What the child wrote before it ended is in the pipes; a process it left behind may hold
  // them open for as long as it lives, so they are read only a moment longer (a helper that is
  // about to let go of them, such as a child between its fork and its redirection, does so then).
  auto drain_rest = [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (p.out.read || p.err.read) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd fds[2];
      int n = 0, idx_out = -1, idx_err = -1;
      if (p.out.read) idx_out = n, fds[n++] = {p.out.read.get(), POLLIN, 0};
      if (p.err.read) idx_err = n, fds[n++] = {p.err.read.get(), POLLIN, 0};
      const int r = poll(fds, n, static_cast<int>(left));
      if (r < 0 && errno != EINTR) break;
      if (r <= 0) continue;
      if (idx_out >= 0 && fds[idx_out].revents)
        drain(p.out.read, result.stdout_text, spec.keep_stdout, std::nullopt, out_lines);
      if (idx_err >= 0 && fds[idx_err].revents)
        drain(p.err.read, result.stderr_text, true, spec.stderr_tail, err_lines);
    }
    result.output_held = p.out.read || p.err.read;
    p.out.read.reset();
    p.err.read.reset();
  };
  // A guard's message: a stop of its child, or the end of the child and of all it started.
  auto take_message = [&] {
    guard::Message m{};
    const ssize_t got = ::recv(channel.get(), &m, sizeof m, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got != static_cast<ssize_t>(sizeof m)) {
      exited = true;  // closed: the guard has ended
      return;
    }
    if (m.kind == guard::Report::stopped) held = on_child_stopped(child, m.value, channel.get(), terminal) || held;
    if (m.kind == guard::Report::left) result.left_running = m.value;
    if (m.kind == guard::Report::survived) result.survived = m.value;
    if (m.kind == guard::Report::ended) ended = m.value;
  };
  while (p.out.read || p.err.read || p.in.write || (channel && !exited)) {
    if (exited || (!spec.guarded && !exit_fd && has_exited(pid))) {
      drain_rest();
      p.in.write.reset();
      break;
    }
    pollfd fds[4];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1, idx_exit = -1;
    if (p.out.read) idx_out = n, fds[n++] = {p.out.read.get(), POLLIN, 0};
    if (p.err.read) idx_err = n, fds[n++] = {p.err.read.get(), POLLIN, 0};
    if (p.in.write) idx_in = n, fds[n++] = {p.in.write.get(), POLLOUT, 0};
    if (exit_fd) idx_exit = n, fds[n++] = {exit_fd.get(), POLLIN, 0};
    if (channel) idx_exit = n, fds[n++] = {channel.get(), POLLIN, 0};
    int wait_ms = !exit_fd && !channel ? 100 : -1;
    // While the child holds the terminal, a look now and then at who holds it after it; and at
    // whether its guard is stopped.
    if ((terminal && held) || channel) wait_ms = wait_ms < 0 ? 100 : std::min(wait_ms, 100);
    if (deadline && !result.timed_out) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        if (!channel) {
          kill(pid, SIGKILL);
          break;
        }
        tell(channel.get(), guard::kKill);  // the guard's end comes through the channel
        continue;
      }
      wait_ms = wait_ms < 0 ? static_cast<int>(left.count()) : std::min(wait_ms, static_cast<int>(left.count()));
    }
    int r = poll(fds, n, wait_ms);
    if (terminal && held) reclaim_orphaned_foreground(child);
    // A stopped guard can no longer end anything, and may be stopped again whenever it runs: it is
    // ended, and what was below it is ended here (see below).
    if (channel && !exited && !guard_stopped && guard::is_stopped(pid)) {
      guard_stopped = true;
      ::kill(pid, SIGKILL);
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    auto ready = [&](int idx) { return idx >= 0 && (fds[idx].revents & (POLLIN | POLLHUP | POLLERR)); };
    if (ready(idx_out)) drain(p.out.read, result.stdout_text, spec.keep_stdout, std::nullopt, out_lines);
    if (ready(idx_err)) drain(p.err.read, result.stderr_text, true, spec.stderr_tail, err_lines);
    if (ready(idx_exit)) {
      if (channel)
        take_message();
      else
        exited = true;
    }
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(p.in.write.get(), in.data() + in_off, in.size() - in_off);
      if (w > 0) in_off += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) in_off = in.size();
      if (in_off >= in.size()) p.in.write.reset();
    }
  }
  sigaction(SIGPIPE, &old, nullptr);
  out_lines.finish();
  err_lines.finish();
  if (spec.stderr_tail && result.stderr_text.size() > *spec.stderr_tail)
    result.stderr_text.erase(0, result.stderr_text.size() - *spec.stderr_tail);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  drop_own_child(pid);
  if (ended) {
    // The guard's own end says nothing of its child's.
    if (auto code = guard::exit_of(*ended)) result.exit_code = *code;
    result.signal = guard::signal_of(*ended);
  } else if (spec.guarded) {
    // The guard ended before it said how the child ended: what was below it is ours now.
    result.guard_lost = ProcessResult::GuardLost{guard_stopped, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    const guard::Adopted left = guard::end_adopted(since, is_own_child, child);
    result.left_running = left.ended;
    result.survived = left.survived;
    if (held_at_start) reclaim_foreground_from_gone();
  } else if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  if (terminal) take_foreground();
  // The terminal's own signals reached the child's group only: they were meant for us too, as
  // for a shell whose foreground job they ended.
  if (held && result.signal && (*result.signal == SIGINT || *result.signal == SIGQUIT || *result.signal == SIGHUP))
    terminal_signal_handler.load()(*result.signal);
  return result;
}

void signal_child_groups(int sig) {
  auto& g = guards();
  std::lock_guard lock(g.mu);
  g.ending = true;
  for (int channel : g.channels) tell(channel, sig == SIGKILL ? guard::kKill : guard::kEnd);
}

void restore_terminal() {
  std::lock_guard lock(saved_modes().mu);
  take_foreground_locked(saved_modes());
  if (saved_modes().modes) set_terminal_modes(*saved_modes().modes);
}

void on_terminal_signal(void (*handler)(int)) { terminal_signal_handler.store(handler ? handler : send_to_self); }

IoResult<int> SystemCommandRunner::spawn_detached(const ProcessSpec& spec) {
  pid_t child = -1;
  {
    std::lock_guard lock(own_children().mu);
    child = QV_TRY(start(spec, nullptr, true));
    own_children().pids.insert(child);
  }
  // A short-lived waiter reaps the child so it never lingers as a zombie; without a thread for
  // it, the child is a zombie until this process ends, which is all it costs.
  try {
    std::thread([child] {
      int st;
      waitpid(child, &st, 0);
      drop_own_child(child);
    }).detach();
  } catch (const std::system_error&) {
  }
  return static_cast<int>(child);
}

CommandRunner& system_runner() {
  static SystemCommandRunner r;
  return r;
}

}  // namespace qv_base
