#include "qv_base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "qv_base/fd.h"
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

IoResult<pid_t> start(const ProcessSpec& spec, Pipes* pipes, bool new_session) {
  if (spec.argv.empty()) return std::unexpected(IoError{IoKind::invalid_input, "empty command", std::nullopt});
  std::filesystem::path program = spec.argv[0];
  if (spec.argv[0].find('/') == std::string::npos) {
    auto found = find_program(spec.argv[0], env_path(spec).c_str());
    if (!found) {
      return std::unexpected(IoError{IoKind::not_found, "program not found: " + spec.argv[0], ENOENT});
    }
    program = *found;
  }
  std::vector<std::string> envs = build_env(spec);
  std::vector<char*> argv, envp;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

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
  if (spec.own_group && !new_session) {  // a new session is a group of its own already
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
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
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(IoError::from_errno(rc, "cannot start " + spec.argv[0]));
  return pid;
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

// The children that lead a process group of their own, so that a stop can end them with theirs.
struct ChildGroups {
  std::mutex mu;
  std::set<pid_t> running, signalled;
  bool ending = false;
};

ChildGroups& child_groups() {
  static ChildGroups g;
  return g;
}

class GroupEntry {
 public:
  GroupEntry(pid_t pid, bool own) : pid_(own ? pid : -1) {
    if (pid_ < 0) return;
    auto& g = child_groups();
    std::lock_guard lock(g.mu);
    g.running.insert(pid_);
    if (g.ending) {
      ::kill(-pid_, SIGTERM);
      g.signalled.insert(pid_);
    }
  }
  ~GroupEntry() {
    if (pid_ < 0) return;
    auto& g = child_groups();
    std::lock_guard lock(g.mu);
    g.running.erase(pid_);
  }
  GroupEntry(const GroupEntry&) = delete;
  GroupEntry& operator=(const GroupEntry&) = delete;

 private:
  pid_t pid_;
};

// A child in a group of its own reads the terminal only when its group is the terminal's
// foreground; the terminal is handed to it for its run and taken back after.
class TerminalHandoff {
 public:
  TerminalHandoff(pid_t pid, const ProcessSpec& spec) {
    if (!spec.own_group || !spec.inherit_stdin || !::isatty(STDIN_FILENO)) return;
    const pid_t ours = ::getpgrp();
    if (::tcgetpgrp(STDIN_FILENO) != ours) return;
    if (::tcsetpgrp(STDIN_FILENO, pid) != 0) return;
    ::kill(-pid, SIGCONT);  // it may have stopped on a read before the handover
    ours_ = ours;
  }
  ~TerminalHandoff() {
    if (ours_ < 0) return;
    // From the background, taking the terminal back would stop us with SIGTTOU.
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    ::tcsetpgrp(STDIN_FILENO, ours_);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  bool active() const { return ours_ >= 0; }
  TerminalHandoff(const TerminalHandoff&) = delete;
  TerminalHandoff& operator=(const TerminalHandoff&) = delete;

 private:
  pid_t ours_ = -1;
};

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
  const pid_t pid = QV_TRY(start(spec, &p, false));
  const GroupEntry group(pid, spec.own_group);
  const TerminalHandoff terminal(pid, spec);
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
  UniqueFd exit_fd;
  bool watched = false, exited = false;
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
  while (p.out.read || p.err.read || p.in.write) {
    // Standard error never holds the run: once the child has ended and its standard output is
    // closed, a helper it left behind may keep standard error open for as long as it lives.
    const bool only_err = !p.out.read && !p.in.write;
    if (only_err && !watched) exit_fd = exit_watch(pid), watched = true;
    if (only_err && (exited || (!exit_fd && has_exited(pid)))) {
      fcntl(p.err.read.get(), F_SETFL, O_NONBLOCK);
      for (int i = 0; i < 16 && p.err.read && drain(p.err.read, result.stderr_text, true, spec.stderr_tail, err_lines);
           ++i) {
      }
      p.err.read.reset();
      break;
    }
    pollfd fds[4];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1, idx_exit = -1;
    if (p.out.read) idx_out = n, fds[n++] = {p.out.read.get(), POLLIN, 0};
    if (p.err.read) idx_err = n, fds[n++] = {p.err.read.get(), POLLIN, 0};
    if (p.in.write) idx_in = n, fds[n++] = {p.in.write.get(), POLLOUT, 0};
    if (only_err && exit_fd) idx_exit = n, fds[n++] = {exit_fd.get(), POLLIN, 0};
    int wait_ms = only_err && !exit_fd ? 100 : -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(spec.own_group ? -pid : pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      wait_ms = wait_ms < 0 ? static_cast<int>(left.count()) : std::min(wait_ms, static_cast<int>(left.count()));
    }
    int r = poll(fds, n, wait_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    auto ready = [&](int idx) { return idx >= 0 && (fds[idx].revents & (POLLIN | POLLHUP | POLLERR)); };
    if (ready(idx_out)) drain(p.out.read, result.stdout_text, spec.keep_stdout, std::nullopt, out_lines);
    if (ready(idx_err)) drain(p.err.read, result.stderr_text, true, spec.stderr_tail, err_lines);
    if (ready(idx_exit)) exited = true;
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
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    // With the terminal handed over, Ctrl-C reached only the child: it is meant for us as well.
    if (terminal.active() && (*result.signal == SIGINT || *result.signal == SIGQUIT)) ::kill(::getpid(), SIGINT);
  }
  return result;
}

void signal_child_groups(int sig) {
  auto& g = child_groups();
  std::lock_guard lock(g.mu);
  g.ending = true;
  g.signalled.insert(g.running.begin(), g.running.end());
  for (pid_t pg : g.signalled) ::kill(-pg, sig);
}

IoResult<int> SystemCommandRunner::spawn_detached(const ProcessSpec& spec) {
  const pid_t child = QV_TRY(start(spec, nullptr, true));
  // A short-lived waiter reaps the child so it never lingers as a zombie.
  std::thread([child] {
    int st;
    waitpid(child, &st, 0);
  }).detach();
  return static_cast<int>(child);
}

CommandRunner& system_runner() {
  static SystemCommandRunner r;
  return r;
}

}  // namespace qv_base
