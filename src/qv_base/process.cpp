#include "qv_base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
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

void feed_lines(std::string& pending, const char* data, size_t n, const std::function<void(const std::string&)>& cb) {
  if (!cb) return;
  pending.append(data, n);
  size_t pos;
  while ((pos = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    cb(line);
    pending.erase(0, pos + 1);
  }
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
  std::string pend_out, pend_err;
  auto deadline = spec.timeout ? std::optional(std::chrono::steady_clock::now() + *spec.timeout) : std::nullopt;
  // SIGPIPE from a child that stops reading must not end us.
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);

  while (p.out.read || p.err.read || p.in.write) {
    pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (p.out.read) idx_out = n, fds[n++] = {p.out.read.get(), POLLIN, 0};
    if (p.err.read) idx_err = n, fds[n++] = {p.err.read.get(), POLLIN, 0};
    if (p.in.write) idx_in = n, fds[n++] = {p.in.write.get(), POLLOUT, 0};
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    int r = poll(fds, n, wait_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    char buf[65536];
    auto drain = [&](int idx, UniqueFd& fd, std::string& text, std::string& pend,
                     const std::function<void(const std::string&)>& cb) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd.get(), buf, sizeof buf);
      if (got > 0) {
        text.append(buf, static_cast<size_t>(got));
        feed_lines(pend, buf, static_cast<size_t>(got), cb);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(idx_out, p.out.read, result.stdout_text, pend_out, spec.on_stdout_line);
    drain(idx_err, p.err.read, result.stderr_text, pend_err, spec.on_stderr_line);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(p.in.write.get(), in.data() + in_off, in.size() - in_off);
      if (w > 0) in_off += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) in_off = in.size();
      if (in_off >= in.size()) p.in.write.reset();
    }
  }
  sigaction(SIGPIPE, &old, nullptr);
  if (spec.on_stdout_line && !pend_out.empty()) spec.on_stdout_line(pend_out);
  if (spec.on_stderr_line && !pend_err.empty()) spec.on_stderr_line(pend_err);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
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
