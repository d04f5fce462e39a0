#pragma once
// Running programs: always an argv array, never a shell string built from data.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv_base/io_error.h"

namespace qv_base {

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no '/'
  std::optional<std::filesystem::path> cwd;
  bool inherit_env = true;                           // start from this process's environment
  std::map<std::string, std::string> env;            // set on top of it
  std::vector<std::string> env_remove;               // removed from it
  std::optional<std::string> stdin_data;             // written to the child's standard input, then closed
  bool inherit_stdin = false;                        // the child reads our standard input (stdin_data unused)
  bool capture_output = true;                        // false: the child shares our stdout/stderr
  std::optional<std::chrono::milliseconds> timeout;  // the child is killed when it runs longer
  // Called for each complete line of standard output as it arrives (captured text still collected).
  std::function<void(const std::string&)> on_stdout_line;
  std::function<void(const std::string&)> on_stderr_line;
  bool keep_stdout = true;            // false: standard output reaches only on_stdout_line
  std::optional<size_t> stderr_tail;  // keep only the last bytes of standard error
  size_t line_limit = 0;              // longer lines are cut there, the rest of them dropped; 0: no limit
  // The child runs under a guard (see process_guard.h): when it ends, is ended by a stop (see
  // signal_child_groups) or this process ends in any way, everything it started ends too; should
  // the guard be stopped or ended, this process ends what is left (see guard_lost). It leads a
  // process group of its own. When it reads our controlling terminal it runs as a shell's
  // foreground job: its group holds the terminal's foreground while it runs (when ours held it),
  // ours takes it back after it, when it is stopped and when this process is ended (the guard
  // does so when nothing else could), and the terminal's modes are put back. A stop of the child
  // stops this process's job too only where a shell's job control resumes them; elsewhere the child is
  // continued.
  bool guarded = false;
};

struct ProcessResult {
  int exit_code = -1;         // -1 when killed by a signal
  std::optional<int> signal;  // the signal that ended it
  bool timed_out = false;
  // The child ended while a process it left behind still held its output open: what the pipes
  // held then was read, and the rest is not waited for.
  bool output_held = false;
  // A guarded child: how many processes it left running when it ended (they were ended then).
  int left_running = 0;
  // A guarded child: how many of its processes still ran when the guard gave up ending them (they
  // refuse our signals, or outlasted the time to end them).
  int survived = 0;
  // A guarded child whose guard was stopped or ended before it said how the child ended (a process
  // of the child's can signal it): that end is unknown (exit_code -1, no signal), and what was left
  // of the child's processes was ended here instead (left_running, survived).
  struct GuardLost {
    bool stopped = false;  // it was stopped, and then ended here
    int signal = 0;        // else the signal that ended it; 0 when it exited
  };
  std::optional<GuardLost> guard_lost;
  std::string stdout_text;
  std::string stderr_text;
  bool success() const { return exit_code == 0; }
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Fails only when the program could not be started (not found, not executable).
  virtual IoResult<ProcessResult> run(const ProcessSpec& spec) = 0;
  // Starts a program and does not wait for it (a client that keeps running after we exit).
  virtual IoResult<int> spawn_detached(const ProcessSpec& spec) = 0;
};

class SystemCommandRunner final : public CommandRunner {
 public:
  IoResult<ProcessResult> run(const ProcessSpec& spec) override;
  IoResult<int> spawn_detached(const ProcessSpec& spec) override;
};

// Ends every running guarded child with everything it started: SIGKILL, or for any other `sig`
// SIGTERM first and SIGKILL a moment later. From then on such a child is ended as soon as it
// starts. Nothing that no guarded child started is signalled.
void signal_child_groups(int sig);

// Takes the terminal's foreground back from a child that reads our terminal and puts its modes
// back as they were before it started (for an end of the process while such a child still runs).
void restore_terminal();

// What is done when a child that held the terminal's foreground was ended by SIGINT, SIGQUIT or
// SIGHUP (the terminal's signals reached only its group): by default the signal is sent to this
// process, as to a shell whose foreground job they ended.
void on_terminal_signal(void (*handler)(int));

// The process-wide real runner.
CommandRunner& system_runner();

// Looks a program up on PATH (or the given PATH value); empty when not found.
std::optional<std::filesystem::path> find_program(std::string_view name, const char* path_env = nullptr);

}  // namespace qv_base
