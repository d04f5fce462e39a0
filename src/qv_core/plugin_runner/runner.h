#pragma once
// Runs one plugin as a child process: picks its interpreter, readies sudo when asked, collects
// its "[level] message" lines and its exit code.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/process.h"
#include "qv_core/error.h"
#include "qv_core/plugin_runner/env.h"

namespace qv_core::plugin_runner::runner {

using env::EnvMap;

enum class ProgressLevel { Info, Warn, Error, Ok };
// "info", "warn", "error", "ok"
std::string_view level_word(ProgressLevel level);

struct PluginProgress {
  std::string message;
  ProgressLevel level = ProgressLevel::Info;
  bool operator==(const PluginProgress&) const = default;
};

struct PluginRunOutcome {
  std::vector<PluginProgress> progress;  // empty when the lines went to a callback as they came
  std::int32_t exit_code = 0;
  std::optional<int> signal;    // the signal that ended it (exit_code is then -1)
  std::string stderr_tail;      // the last of its standard error, for the log
  bool helper_running = false;  // it ended while a process it started still held its output
  int left_running = 0;         // processes it left running when it ended, ended then
  int survived = 0;             // processes of it that still ran when no more could be done to end them
  bool skipped = false;         // not started: sudo would have asked for a password
  // Its guard was stopped or ended by one of its processes: how it ended is unknown.
  std::optional<qv_base::ProcessResult::GuardLost> guard_lost;
};

using ProgressCallback = std::function<void(const PluginProgress&)>;

enum class Interpreter { Auto, Bash, Python3, Sh, Direct };

// A line "[level] message"; nothing for any other line.
std::optional<PluginProgress> parse_progress_line(std::string_view line);

// The program and arguments that run `entry` (the entry path itself comes last).
std::vector<std::string> command_for(const std::filesystem::path& entry, Interpreter interpreter);

class PluginRunner {
 public:
  explicit PluginRunner(qv_base::CommandRunner& runner = qv_base::system_runner()) : runner_(runner) {}

  std::expected<PluginRunOutcome, CoreError> execute(const std::filesystem::path& plugin_dir,
                                                     std::string_view entrypoint, Interpreter interpreter,
                                                     const EnvMap& vars, bool needs_sudo,
                                                     const std::optional<std::string>& sudo_password,
                                                     const ProgressCallback& on_progress = {});
  // True when sudo runs without asking for a password.
  bool check_sudo();

 private:
  qv_base::CommandRunner& runner_;
};

}  // namespace qv_core::plugin_runner::runner
