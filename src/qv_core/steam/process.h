#pragma once
// Telling whether the Steam client runs, and starting, restarting or stopping it, only through
// external programs run by one replaceable command runner (argv arrays, never a shell line).
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_base/clock.h"
#include "qv_base/io_error.h"
#include "qv_base/process.h"

namespace qv_core::steam::process {

inline constexpr std::string_view kFlatpakApp = "com.valvesoftware.Steam";

struct SessionEnv {
  std::map<std::string, std::string> vars;

  // Every variable whose name and value are valid UTF-8; others are left out.
  static SessionEnv from_process();
  // The variable that shows a gamescope session (Steam is then the session itself).
  std::optional<std::string> session_signal() const;
  bool is_steam_session() const { return session_signal().has_value(); }
  std::string debug() const;
};

enum class SteamFlavour { Native, Flatpak };
std::string_view flavour_text(SteamFlavour f);  // "native", "Flatpak"

struct SteamProcess {
  std::uint32_t pid = 0;
  std::string command;
  bool flatpak = false;
  bool operator==(const SteamProcess&) const = default;
};

struct RunningClient {
  std::vector<std::uint32_t> pids;
  SteamFlavour flavour = SteamFlavour::Native;
  bool operator==(const RunningClient&) const = default;
};

struct NotRunning {};
struct Running {
  RunningClient client;
};
struct Session {
  std::string signal;
};
using SteamPresence = std::variant<NotRunning, Running, Session>;

struct Exited {
  std::chrono::milliseconds after{0};
  SteamFlavour flavour = SteamFlavour::Native;
  bool signalled = false;
};
struct StillRunning {
  std::vector<std::uint32_t> pids;
  std::chrono::milliseconds waited{0};
};
using StopOutcome = std::variant<Exited, StillRunning>;

struct CannotRun {
  std::string command;
  qv_base::IoError error;
};
struct CannotStop {
  std::string detail;
};
struct ProcessError {
  std::variant<CannotRun, CannotStop> kind;
  std::string display() const;
};

template <class T>
using ProcessResult = std::expected<T, ProcessError>;

// The command text used in messages: program and arguments joined by blanks, unquoted.
std::string describe(std::string_view program, const std::vector<std::string>& args);
std::vector<SteamProcess> parse_steam_processes(std::string_view pgrep_output);
bool flatpak_ps_lists_steam(std::string_view output);

class SteamControl {
 public:
  SteamControl(qv_base::CommandRunner& runner, qv_base::Clock& clock, SessionEnv session,
               std::chrono::milliseconds poll_interval = std::chrono::milliseconds(250))
      : runner_(&runner), clock_(&clock), session_(std::move(session)), poll_interval_(poll_interval) {}

  // The real runner and clock, a fresh environment snapshot, 250 ms between stop probes.
  static SteamControl system();

  ProcessResult<SteamPresence> survey() const;
  ProcessResult<std::optional<RunningClient>> probe() const;
  // The flavour started, none when no client is installed.
  ProcessResult<std::optional<SteamFlavour>> start_client() const;
  ProcessResult<void> restart(SteamFlavour flavour) const;
  ProcessResult<StopOutcome> stop(RunningClient running, std::chrono::milliseconds timeout) const;
  // Ends a running client through its own shutdown command and waits up to `bound` for it to go.
  // The flavour to start again afterwards, none when no client ran; CannotStop when it is the
  // session itself or still runs at the bound.
  ProcessResult<std::optional<SteamFlavour>> close(std::chrono::milliseconds bound) const;

  const SessionEnv& session() const { return session_; }
  std::chrono::milliseconds poll_interval() const { return poll_interval_; }
  std::string debug() const;

 private:
  struct Output {
    std::string stdout_text;
    bool success = false;
  };
  qv_base::IoResult<Output> run(const std::string& program, const std::vector<std::string>& args) const;
  qv_base::IoResult<void> spawn(const std::string& program, const std::vector<std::string>& args) const;

  qv_base::CommandRunner* runner_;
  qv_base::Clock* clock_;
  SessionEnv session_;
  std::chrono::milliseconds poll_interval_;
};

// Restarts the client when destroyed while armed; take `restart_as` out to disarm it.
class SteamComesBack {
 public:
  explicit SteamComesBack(SteamControl control, std::optional<SteamFlavour> restart_as = std::nullopt)
      : control_(std::move(control)), restart_as_(restart_as) {}
  SteamComesBack(const SteamComesBack&) = delete;
  SteamComesBack& operator=(const SteamComesBack&) = delete;
  ~SteamComesBack();
  std::optional<SteamFlavour> take() { return std::exchange(restart_as_, std::nullopt); }
  bool armed() const { return restart_as_.has_value(); }

 private:
  SteamControl control_;
  std::optional<SteamFlavour> restart_as_;
};

}  // namespace qv_core::steam::process
