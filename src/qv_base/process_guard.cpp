#include "qv_base/process_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv_base::guard {
namespace {

// The guard is a fork of a process that runs other threads: up to its end it makes system calls
// only, and never allocates, takes a lock or returns.

constexpr std::int32_t kSignalled = 0x10000;  // in an `ended` value: the child was ended by a signal
constexpr std::int32_t kStartFailed = 2;      // the first message: the child could not be started (errno)
constexpr std::int32_t kStarted = 1;          // the first message: the child runs (its pid)
// A plugin's processes get this long for SIGTERM; then SIGKILL, for at most kKillFor.
constexpr long kTermFor = 1000;
constexpr long kKillFor = 5000;
constexpr int kScanEvery = 20;
constexpr int kParentEvery = 100;  // how often the guard looks whether the process that started it was stopped

long now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void send_message(int channel, std::int32_t kind, std::int32_t value) {
  const Message m{static_cast<Report>(kind), value};
  while (::send(channel, &m, sizeof m, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

struct Proc {
  pid_t pid;
  pid_t ppid;
  pid_t group;
  pid_t session;
  pid_t foreground;  // the foreground group of its controlling terminal; -1 without one
  unsigned long long start;
  char state;
  bool member;  // below the guard
  bool termed;  // sent SIGTERM already
};

char* put_decimal(char* out, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// State, parent and start time of one process, from /proc.
bool read_stat(pid_t pid, Proc& p) {
  char path[48] = "/proc/";
  char* end = put_decimal(path + 6, pid);
  std::memcpy(end, "/stat", 6);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  ssize_t got;
  while ((got = ::read(fd, buf, sizeof buf - 1)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (got <= 0) return false;
  buf[got] = '\0';
  const char* at = nullptr;  // after the last ')': the name may hold blanks and parentheses
  for (const char* c = buf; *c; ++c)
    if (*c == ')') at = c;
  if (!at) return false;
  // Fields after the name, from 0: state, ppid, pgrp, session, tty_nr, tpgid, ..., starttime at 19.
  int field = -1;
  p.pid = pid;
  p.ppid = 0;
  p.group = 0;
  p.session = 0;
  p.foreground = 0;
  p.start = 0;
  p.state = 0;
  bool negative = false;
  for (const char* c = at + 1; *c && field <= 19; ++c) {
    if (*c == ' ') {
      ++field;
      continue;
    }
    const int digit = *c - '0';
    const bool is_digit = digit >= 0 && digit <= 9;
    if (field == 0 && p.state == 0) p.state = *c;
    if (field == 1 && is_digit) p.ppid = p.ppid * 10 + digit;
    if (field == 2 && is_digit) p.group = p.group * 10 + digit;
    if (field == 3 && is_digit) p.session = p.session * 10 + digit;
    if (field == 5 && *c == '-') negative = true;
    if (field == 5 && is_digit) p.foreground = p.foreground * 10 + digit;
    if (field == 19 && is_digit) p.start = p.start * 10 + static_cast<unsigned long long>(digit);
  }
  if (negative) p.foreground = -1;
  return field >= 19;
}

// Every process of the system, sorted by pid, in memory mapped for it.
struct Table {
  Proc* items = nullptr;
  size_t size = 0;
  size_t cap = 0;

  bool push(const Proc& p) {
    if (size == cap) {
      const size_t more = cap ? cap * 2 : 4096;
      void* mem =
          items ? ::mremap(items, cap * sizeof(Proc), more * sizeof(Proc), MREMAP_MAYMOVE)
                : ::mmap(nullptr, more * sizeof(Proc), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mem == MAP_FAILED) return false;
      items = static_cast<Proc*>(mem);
      cap = more;
    }
    items[size++] = p;
    return true;
  }
  const Proc* find(pid_t pid) const {
    const Proc* at = std::lower_bound(items, items + size, pid, [](const Proc& p, pid_t v) { return p.pid < v; });
    return at != items + size && at->pid == pid ? at : nullptr;
  }
  Proc* find(pid_t pid) { return const_cast<Proc*>(static_cast<const Table*>(this)->find(pid)); }
};

struct LinuxDirent {
  unsigned long long ino;
  long long off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Fills `t` with every process, sorted by pid.
bool list_processes(Table& t) {
  t.size = 0;
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(8) char buf[16384];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      const auto* d = reinterpret_cast<const LinuxDirent*>(buf + off);
      off += d->reclen;
      long pid = 0;
      const char* c = d->name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != '\0' || pid <= 0) continue;
      Proc p{};
      if (read_stat(static_cast<pid_t>(pid), p) && !t.push(p)) break;
    }
  }
  ::close(dir);
  std::sort(t.items, t.items + t.size, [](const Proc& a, const Proc& b) { return a.pid < b.pid; });
  return true;
}

// Marks as members the processes below those already marked.
void mark_below(Table& t) {
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < t.size; ++i) {
      Proc& p = t.items[i];
      if (p.member) continue;
      if (const Proc* parent = t.find(p.ppid); parent && parent->member) {
        p.member = true;
        changed = true;
      }
    }
  }
}

// Fills `t` with every process and marks those below `self`, carrying over from `before` which
// of them were sent SIGTERM. A subreaper's orphans come back to it, so every process the child
// started has `self` among its ancestors for as long as the guard lives.
bool scan(Table& t, const Table& before, pid_t self) {
  if (!list_processes(t)) return false;
  for (size_t i = 0; i < t.size; ++i) t.items[i].member = t.items[i].ppid == self;
  mark_below(t);
  for (size_t i = 0; i < t.size; ++i)
    if (const Proc* was = before.find(t.items[i].pid); was && was->start == t.items[i].start)
      t.items[i].termed = was->termed;
  return true;
}

enum class Sent { sent, gone, refused };

// The signal reaches the process scanned, never one that took its pid since.
Sent signal_process(const Proc& p, int sig) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
  if (fd < 0 && errno == ESRCH) return Sent::gone;
  Proc now{};
  if (!read_stat(p.pid, now) || now.start != p.start) {
    if (fd >= 0) ::close(fd);
    return Sent::gone;
  }
  const int r = fd >= 0 ? static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)) : ::kill(p.pid, sig);
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (r == 0) return Sent::sent;
  return err == EPERM ? Sent::refused : Sent::gone;
}

// A job of a shell: its parent, in the same session, runs it in another process group, on a
// terminal.
bool is_job(const Proc& p, Proc& parent) {
  return p.foreground > 0 && read_stat(p.ppid, parent) && parent.session == p.session && parent.group != p.group;
}

// Whether every process of the group is stopped (or has ended): a shell sees its job stopped only
// then, and waits on while one of them, the rest of a pipeline, runs.
bool whole_group_stopped(pid_t group) {
  Table t;
  bool all = list_processes(t);
  for (size_t i = 0; all && i < t.size; ++i)
    if (t.items[i].group == group && t.items[i].state != 'T' && t.items[i].state != 't' && t.items[i].state != 'Z')
      all = false;
  if (t.items) ::munmap(t.items, t.cap * sizeof(Proc));
  return all;
}

// A stopped process whose stop a shell's job control sees: it is a job, or it stopped with the
// rest of its group (a Ctrl-Z reaches the whole group) and the group's topmost stopped process
// is one; and the whole job is stopped.
bool stop_seen_by_job_control(pid_t pid) {
  Proc p{};
  if (!read_stat(pid, p)) return false;
  for (int depth = 0; depth < 64; ++depth) {
    Proc parent{};
    if (is_job(p, parent)) return whole_group_stopped(p.group);
    if (parent.pid != p.ppid || parent.session != p.session || parent.state != 'T') return false;
    p = parent;
  }
  return false;
}

// Closes every descriptor but those in `keep` (sorted, -1 entries ignored).
void close_all_but(int* keep, int n) {
  std::sort(keep, keep + n);
  unsigned from = 0;
  for (int i = 0; i < n; ++i) {
    if (keep[i] < 0) continue;
    const auto fd = static_cast<unsigned>(keep[i]);
    if (fd > from && ::close_range(from, fd - 1, 0) != 0)
      for (unsigned f = from; f < fd; ++f) ::close(static_cast<int>(f));
    from = fd + 1;
  }
  if (::close_range(from, ~0U, 0) != 0) {
    rlimit lim{};
    const unsigned top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536 ? lim.rlim_cur : 65536;
    for (unsigned f = from; f < top; ++f) ::close(static_cast<int>(f));
  }
}

void default_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
}

// The child, between its fork and its program.
[[noreturn]] void become_child(const Setup& s, pid_t guard, pid_t group, int failed) {
  // Should the guard go first, so does the child; what the child started is still below it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != guard) ::_exit(127);
  // A group of its own, as a shell's job: its `kill 0` reaches only its own processes.
  ::setpgid(0, 0);
  const int from[3] = {s.stdin_fd, s.stdout_fd, s.stderr_fd};
  for (int to = 0; to < 3; ++to) {
    if (from[to] < 0) continue;
    if (from[to] == to)
      ::fcntl(to, F_SETFD, 0);
    else
      ::dup2(from[to], to);
  }
  // The terminal's foreground before the program runs, so that its first read is not stopped;
  // only from our group, never from a shell that took the terminal back meanwhile. SIGTTOU is
  // still ignored here, as in the guard.
  if (s.terminal && ::tcgetpgrp(STDIN_FILENO) == group) ::tcsetpgrp(STDIN_FILENO, ::getpid());
  default_signals();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int err = 0;
  if (s.cwd && ::chdir(s.cwd) != 0)
    err = errno;
  else
    ::execve(s.program, s.argv, s.envp);
  if (err == 0) err = errno;
  while (::write(failed, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Where the guard starts: who started it, and the terminal's modes before the child ran.
struct Origin {
  pid_t group;    // the process group of the process that started us
  pid_t parent;   // that process
  int parent_fd;  // a descriptor of it (-1 when the kernel has none)
  bool have_modes;
  termios modes;
};

class Guard {
 public:
  Guard(const Setup& s, int channel, pid_t child, const Origin& origin)
      : s_(s), channel_(channel), child_(child), self_(::getpid()), group_(origin.group), origin_(origin) {}

  [[noreturn]] void run(int signals) {
    for (;;) {
      reap();
      if (phase_ > 0 && end_step()) {
        if (left_behind_ > 0) send_message(channel_, static_cast<std::int32_t>(Report::left), left_behind_);
        if (survived_ > 0) send_message(channel_, static_cast<std::int32_t>(Report::survived), survived_);
        send_message(channel_, static_cast<std::int32_t>(Report::ended), status_);
        continue_parent();
        ::_exit(0);
      }
      if (const long now = now_ms(); now - parent_seen_ >= kParentEvery) {
        parent_seen_ = now;
        continue_parent();
      }
      pollfd fds[2];
      int n = 0, at_channel = -1, at_signals = -1;
      if (channel_open_) at_channel = n, fds[n++] = {channel_, POLLIN, 0};
      if (signals >= 0) at_signals = n, fds[n++] = {signals, POLLIN, 0};
      const int wait = phase_ > 0 ? kScanEvery : channel_open_ ? kParentEvery : signals < 0 ? 100 : -1;
      if (::poll(fds, static_cast<nfds_t>(n), wait) <= 0) continue;
      if (at_channel >= 0 && fds[at_channel].revents) take_command();
      if (at_signals >= 0 && fds[at_signals].revents) {
        signalfd_siginfo info[8];
        const ssize_t got = ::read(signals, info, sizeof info);
        for (ssize_t i = 0; got > 0 && i < got / static_cast<ssize_t>(sizeof info[0]); ++i)
          if (info[i].ssi_signo == SIGTERM) begin(1);
      }
    }
  }

 private:
  void begin(int phase) {
    if (phase_ >= phase) return;
    phase_ = phase;
    since_ = now_ms();
  }

  void take_command() {
    char cmd[16];
    const ssize_t got = ::recv(channel_, cmd, sizeof cmd, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {  // the process that started us has ended
      channel_open_ = false;
      if (s_.terminal) hand_back_terminal();
      begin(1);
      return;
    }
    if (cmd[0] == kEnd) begin(1);
    if (cmd[0] == kKill) begin(2);
    if (cmd[0] == kContinue && child_alive_) {
      ::kill(-child_, SIGCONT);
      ::kill(child_, SIGCONT);  // it may have left its group
    }
  }

  // The process that started us, stopped by a process of the child's (its `kill -STOP`), would
  // hold the install for good where no shell's job control resumes it: it is continued. A stop
  // that job control sees (Ctrl-Z, or its own stop for a stopped child) is the shell's to end;
  // it is judged once while it lasts. The rest of a job stopped with it may take a moment to stop:
  // a stop is judged unseen only at a second look.
  void continue_parent() {
    if (!channel_open_ || origin_.parent_fd < 0) return;
    const auto stopped = [&] {
      Proc p{};
      return read_stat(origin_.parent, p) && p.state == 'T';
    };
    if (!stopped()) {
      parent_stop_seen_ = false;
      return;
    }
    if (parent_stop_seen_) return;
    for (int look = 0; look < 2; ++look) {
      if (look > 0) {
        const timespec settle{0, 50000000};
        ::nanosleep(&settle, nullptr);
      }
      if (!stopped()) return;
      if (stop_seen_by_job_control(origin_.parent)) {
        parent_stop_seen_ = true;
        return;
      }
    }
    ::syscall(SYS_pidfd_send_signal, origin_.parent_fd, SIGCONT, nullptr, 0);
  }

  // True when `pid` runs below the guard.
  bool below_us(pid_t pid) const {
    Proc p{};
    for (int depth = 0; depth < 256 && pid > 1; ++depth) {
      if (!read_stat(pid, p)) return false;
      if (p.ppid == self_) return true;
      pid = p.ppid;
    }
    return false;
  }

  // The process that started us has ended without taking the terminal back from the child (it
  // was killed): the terminal goes back to the group it came from, or to the session's leader
  // when that group is gone, unless someone else holds it now; with the modes it had before the
  // child, which a launcher that is no shell would not put back.
  void hand_back_terminal() {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    const pid_t holder = ::tcgetpgrp(tty);
    const bool ours = holder > 0 && holder != group_ &&
                      (holder == child_ || (::kill(-holder, 0) != 0 && errno == ESRCH) || below_us(holder));
    if (ours && origin_.have_modes) ::tcsetattr(tty, TCSANOW, &origin_.modes);
    if (ours && ::tcsetpgrp(tty, group_) != 0) {
      const pid_t leader = ::tcgetsid(tty);
      if (leader > 0) ::tcsetpgrp(tty, leader);
    }
    ::close(tty);
  }

  void reap() {
    for (;;) {
      siginfo_t info{};
      const int r = ::waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WNOHANG);
      // A subreaper's tree is empty exactly when it has no child left.
      tree_empty_ = r != 0 && errno == ECHILD;
      if (r != 0 || info.si_pid == 0) return;
      if (info.si_pid != child_) continue;
      if (info.si_code == CLD_STOPPED) {
        stopped(info.si_status);
      } else if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        status_ = info.si_code == CLD_EXITED ? info.si_status : kSignalled | info.si_status;
        child_alive_ = false;
        count_left_ = phase_ == 0;  // it ended by itself: what it left running is counted
        begin(1);
      }
    }
  }

  // A child stopped by job control: one that does not read our terminal can never be given it,
  // so one stopped on a terminal is ended; any other stop is the process that started us to
  // judge (see on_child_stopped), which continues it.
  void stopped(int sig) {
    if (sig != SIGTSTP && sig != SIGSTOP && sig != SIGTTIN && sig != SIGTTOU) return;
    if (!s_.terminal && (sig == SIGTTIN || sig == SIGTTOU)) {
      begin(2);
      return;
    }
    if (channel_open_) send_message(channel_, static_cast<std::int32_t>(Report::stopped), sig);
  }

  // SIGKILL to the guard's own children, read from the kernel's list of them: quick enough to
  // catch a process that forks its successor and exits every few milliseconds (each successor
  // comes back to us), which a scan of every process would find gone. An unreaped child keeps
  // its pid, so the signal reaches no other process.
  void kill_children() {
    char path[64] = "/proc/";
    char* at = put_decimal(path + 6, self_);
    std::memcpy(at, "/task/", 6);
    at = put_decimal(at + 6, self_);
    std::memcpy(at, "/children", 10);
    for (int round = 0; round < 100 && !tree_empty_; ++round) {
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      char buf[4096];
      ssize_t got;
      while ((got = ::read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
      }
      ::close(fd);
      if (got <= 0) return;
      long pid = 0;
      bool any = false;
      for (ssize_t i = 0; i <= got; ++i) {
        if (i < got && buf[i] >= '0' && buf[i] <= '9') {
          pid = pid * 10 + (buf[i] - '0');
          continue;
        }
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0) any = true;
        pid = 0;
      }
      reap();
      if (!any) return;  // only processes that refuse it
    }
  }

  // One round of the end: true once nothing of the tree is left to wait for, or the kill time is
  // over.
  bool end_step() {
    const long now = now_ms();
    if (phase_ == 1 && now - since_ >= kTermFor) begin(2);
    if (phase_ == 2) kill_children();
    Table& t = tables_[turn_];
    const Table& before = tables_[1 - turn_];
    size_t signalled = 0, gone = 0, refused = 0;
    if (scan(t, before, self_)) {
      turn_ = 1 - turn_;
      for (size_t i = 0; i < t.size; ++i) {
        Proc& p = t.items[i];
        if (!p.member || p.state == 'Z') continue;
        Sent r = Sent::sent;
        if (phase_ == 2) {
          r = signal_process(p, SIGKILL);
        } else if (!p.termed) {
          r = signal_process(p, SIGTERM);
          if (r == Sent::sent) signal_process(p, SIGCONT);  // a stopped process takes SIGTERM once running
          p.termed = true;
        }
        ++(r == Sent::sent ? signalled : r == Sent::gone ? gone : refused);
      }
    }
    if (child_alive_) return false;
    if (count_left_) left_behind_ = static_cast<std::int32_t>(signalled + refused);
    count_left_ = false;
    reap();
    if (tree_empty_) return true;
    // Only processes that refuse our signals are left (another user's): they are not waited for.
    if (signalled == 0 && gone == 0 && refused > 0) {
      survived_ = static_cast<std::int32_t>(refused);
      return true;
    }
    // A process that SIGKILL does not end (blocked in the kernel) holds nothing up for long.
    if (phase_ == 2 && now_ms() - since_ >= kKillFor) {
      survived_ = static_cast<std::int32_t>(std::max<size_t>(1, signalled + refused));
      return true;
    }
    return false;
  }

  const Setup& s_;
  int channel_;
  pid_t child_;
  pid_t self_;
  pid_t group_;  // the process group of the process that started us
  Origin origin_;
  long parent_seen_ = 0;
  bool parent_stop_seen_ = false;  // the stop of the process that started us is job control's
  bool channel_open_ = true;
  bool tree_empty_ = false;
  bool child_alive_ = true;
  std::int32_t status_ = 0;
  bool count_left_ = false;
  std::int32_t left_behind_ = 0;
  std::int32_t survived_ = 0;
  int phase_ = 0;  // 1: ending with SIGTERM, 2: with SIGKILL
  long since_ = 0;
  Table tables_[2];
  int turn_ = 0;
};

[[noreturn]] void become_guard(const Setup& s, int channel, pid_t group) {
  Origin origin{group, ::getppid(), -1, false, {}};
  default_signals();
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  // Only the process that started us, or its end, tells the guard when to end the tree.
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2})
    ::sigaction(sig, &ign, nullptr);
  sigset_t taken;
  sigemptyset(&taken);
  sigaddset(&taken, SIGCHLD);
  sigaddset(&taken, SIGTERM);
  ::sigprocmask(SIG_SETMASK, &taken, nullptr);
  ::setpgid(0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::prctl(PR_SET_NAME, "plugin-guard");  // how `ps` shows it
  int keep[] = {0, 1, 2, s.stdin_fd, s.stdout_fd, s.stderr_fd, channel};
  close_all_but(keep, static_cast<int>(sizeof keep / sizeof keep[0]));
  // Should the process that started us have ended already, the guard is another's child now.
  origin.parent_fd = static_cast<int>(::syscall(SYS_pidfd_open, origin.parent, 0));
  if (::getppid() != origin.parent && origin.parent_fd >= 0) {
    ::close(origin.parent_fd);
    origin.parent_fd = -1;
  }
  origin.have_modes = s.terminal && ::tcgetattr(STDIN_FILENO, &origin.modes) == 0;

  int failed[2];
  if (::pipe2(failed, O_CLOEXEC) != 0) {
    send_message(channel, kStartFailed, errno);
    ::_exit(0);
  }
  const pid_t self = ::getpid();
  const pid_t child = ::_Fork();
  if (child == 0) become_child(s, self, group, failed[1]);
  const int fork_error = errno;
  ::close(failed[1]);
  // The guard keeps nothing of the child's streams or of our terminal.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd < 3 && null >= 0; ++fd) ::dup3(null, fd, 0);
  if (null > 2) ::close(null);
  for (int fd : {s.stdin_fd, s.stdout_fd, s.stderr_fd})
    if (fd > 2) ::close(fd);
  if (child < 0) {
    send_message(channel, kStartFailed, fork_error);
    ::_exit(0);
  }
  int err = 0;
  ssize_t got;
  while ((got = ::read(failed[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(failed[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    int st;
    while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    send_message(channel, kStartFailed, err);
    ::_exit(0);
  }
  send_message(channel, kStarted, child);
  const int signals = ::signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK);
  Guard(s, channel, child, origin).run(signals);
}

}  // namespace

IoResult<Started> start(const Setup& setup, const std::string& name) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
    return std::unexpected(IoError::from_errno(errno, "cannot start " + name));
  UniqueFd ours(sv[0]);
  const pid_t group = ::getpgrp();
  const pid_t guard = ::_Fork();
  if (guard == 0) become_guard(setup, sv[1], group);
  const int fork_error = errno;
  ::close(sv[1]);
  if (guard < 0) return std::unexpected(IoError::from_errno(fork_error, "cannot start " + name));
  unsigned long long since = ~0ULL;  // an unreaped child keeps its pid: this is the guard's start
  if (Proc p{}; read_stat(guard, p)) since = p.start;
  // The child runs before the guard says so: it may stop the guard meanwhile, which then says
  // nothing, and is ended.
  bool stopped = false;
  for (;;) {
    pollfd p{ours.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, kParentEvery);
    if (r > 0 || (r < 0 && errno != EINTR)) break;
    if (stopped || !is_stopped(guard)) continue;
    stopped = true;
    ::kill(guard, SIGKILL);
  }
  Message first{};
  ssize_t got;
  while ((got = ::recv(ours.get(), &first, sizeof first, 0)) < 0 && errno == EINTR) {
  }
  const auto kind = static_cast<std::int32_t>(first.kind);
  if (got == static_cast<ssize_t>(sizeof first) && kind == kStarted)
    return Started{guard, static_cast<pid_t>(first.value), std::move(ours), since};
  // Ended before its first word, which it says unless it is killed: the child may have run (and
  // ended it) already. Its run goes on as one whose guard was lost.
  if (got == 0) return Started{guard, -1, std::move(ours), since, stopped};
  int st;
  while (::waitpid(guard, &st, 0) < 0 && errno == EINTR) {
  }
  const int err = got == static_cast<ssize_t>(sizeof first) && kind == kStartFailed ? first.value : ECHILD;
  return std::unexpected(IoError::from_errno(err, "cannot start " + name));
}

bool is_stopped(pid_t guard) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(guard), &info, WSTOPPED | WNOHANG) == 0 && info.si_pid == guard &&
         info.si_code == CLD_STOPPED;
}

bool resumed_by_job_control(pid_t pid, bool foreground, pid_t or_group) {
  Proc p{}, parent{};
  if (!read_stat(pid, p) || !is_job(p, parent)) return false;
  return !foreground || p.foreground == p.group || (or_group > 0 && p.foreground == or_group);
}

Adopted end_adopted(unsigned long long since, bool (*ours)(pid_t), pid_t child) {
  const pid_t self = ::getpid();
  Adopted out;
  Table t;
  Table counted;  // the processes signalled, by pid and start: each is counted once
  const long until = now_ms() + kKillFor;
  for (;;) {
    if (!list_processes(t)) break;
    bool zombies = false;
    for (size_t i = 0; i < t.size; ++i) {
      Proc& p = t.items[i];
      p.member = p.ppid == self && p.start >= since && !ours(p.pid);
    }
    mark_below(t);
    size_t running = 0, refused = 0;
    for (size_t i = 0; i < t.size; ++i) {
      const Proc& p = t.items[i];
      if (!p.member) continue;
      if (p.state == 'Z') {
        if (p.ppid == self) {
          int status = 0;
          ::waitpid(p.pid, &status, WNOHANG);
          zombies = true;  // what it had started is ours now: one more look
        }
        continue;
      }
      ++running;
      const Sent r = signal_process(p, SIGKILL);
      if (r == Sent::refused) ++refused;
      if (r != Sent::sent || p.pid == child || counted.find(p.pid) || !counted.push(p)) continue;
      std::sort(counted.items, counted.items + counted.size,
                [](const Proc& a, const Proc& b) { return a.pid < b.pid; });
      ++out.ended;
    }
    if (running == 0 && !zombies) break;
    // Only processes that refuse our signals are left (another user's), or SIGKILL does not end
    // them in time: they are not waited for.
    if ((running > 0 && running == refused) || now_ms() >= until) {
      out.survived = static_cast<int>(running);
      break;
    }
    const timespec pause{0, 2000000};
    ::nanosleep(&pause, nullptr);
  }
  if (t.items) ::munmap(t.items, t.cap * sizeof(Proc));
  if (counted.items) ::munmap(counted.items, counted.cap * sizeof(Proc));
  return out;
}

std::optional<int> exit_of(std::int32_t value) {
  if (value & kSignalled) return std::nullopt;
  return value;
}

std::optional<int> signal_of(std::int32_t value) {
  if (!(value & kSignalled)) return std::nullopt;
  return value & ~kSignalled;
}

}  // namespace qv_base::guard
