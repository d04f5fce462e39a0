#pragma once
// A child that ends with everything it started. It runs under a guard: a process of ours that
// is the child's parent and a child subreaper, so that whatever the child starts, by any road
// (a new session, a new group, a double fork), stays below the guard until it ends. The guard
// ends that whole tree when the child ends, when it is told to, and when this process ends,
// however it ends: its end of the channel then reads as closed.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "qv_base/fd.h"
#include "qv_base/io_error.h"

namespace qv_base::guard {

// From the guard, one message each.
enum class Report : std::int32_t {
  stopped = 3,   // the child was stopped by a job-control signal (value); it waits for kContinue
  ended = 4,     // the child and everything it started have ended (value: see exit_of / signal_of)
  left = 5,      // before `ended`: how many processes the child left running when it ended
  survived = 6,  // before `ended`: how many were still running when the guard gave up on them
};
struct Message {
  Report kind;
  std::int32_t value;
};

// To the guard, one byte each.
constexpr char kEnd = 't';       // SIGTERM to the tree, SIGKILL a moment later
constexpr char kKill = 'k';      // SIGKILL to the tree
constexpr char kContinue = 'c';  // SIGCONT to the child's group after a stop it reported

struct Setup {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // nullptr: ours
  int stdin_fd = -1;          // -1: our own
  int stdout_fd = -1;
  int stderr_fd = -1;
  // The child reads our controlling terminal: it is handed the terminal's foreground (when our
  // group holds it) and reports a stop on the terminal instead of being ended for it.
  bool terminal = false;
};

struct Started {
  pid_t guard = -1;
  pid_t child = -1;
  UniqueFd channel;                  // messages from the guard, commands to it; closed once the guard has ended
  unsigned long long since = ~0ULL;  // the guard's start, in the kernel's ticks (see end_adopted)
  bool stopped = false;              // the guard was found stopped before it said the child runs, and ended
};

// Starts the guard and, from it, the child; returns once the child runs its program, or with
// the reason it could not ("cannot start <name>").
IoResult<Started> start(const Setup& setup, const std::string& name);

// True when the guard, a child of ours, has been stopped (by a process of its child's: it takes no
// stop signal of the terminal).
bool is_stopped(pid_t guard);

// Whether the job control of a shell would see a stop of process `pid` and could resume it: its
// parent made it a job (a process group of its own in the parent's session, which has a
// terminal). With `foreground`, also the terminal's foreground is with that group or `or_group`.
bool resumed_by_job_control(pid_t pid, bool foreground, pid_t or_group = 0);

// A process of the guarded child can stop or end the guard; then what is left of its tree comes to
// us, as it came to the guard, provided we hold the subreaper attribute. Ends our children that
// started at `since` or later and that `ours` does not name (the children we started ourselves),
// with everything below them; counts those it ended (but `child`) and those that still ran when it
// gave up on them.
struct Adopted {
  int ended = 0;
  int survived = 0;
};
Adopted end_adopted(unsigned long long since, bool (*ours)(pid_t), pid_t child);

// The child's end, from an `ended` message's value.
std::optional<int> exit_of(std::int32_t value);
std::optional<int> signal_of(std::int32_t value);

}  // namespace qv_base::guard
