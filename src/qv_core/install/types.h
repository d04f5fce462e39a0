#pragma once
// The values the install engine shares with its callers and between its phases: phases,
// progress events, questions and answers, the outcome, and the two input
// records a front end fills before an install (GameInfo, InstallTarget).
#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qv_base/channel.h"
#include "qv_base/io_error.h"
#include "qv_config/game.h"
#include "qv_config/module.h"
#include "qv_core/error.h"
#include "qv_core/proton/proton.h"

namespace qv_core::install {

using qv_core::CoreError;
using qv_core::CoreResult;

// ---- phases ------------------------------------------------------------------------------------

// The numbers are part of the contract: front ends map them to their stage lists.
enum class InstallPhase : uint8_t {
  SteamShutdown = 0,  // never sent by the engine
  Preflight = 1,
  PreInstallPlugins = 2,
  Verify = 3,
  Unpack = 4,
  PostUnpackPlugins = 5,
  ProtonAcquire = 6,
  PrefixSetup = 7,
  PostPrefixSetupPlugins = 8,
  SteamIntegration = 9,
  PostSteamIntegrationPlugins = 10,
  SidecarWrite = 11,
  PostAllPlugins = 12,
  Done = 13,
};

// The variant name exactly ("PreInstallPlugins").
std::string_view phase_name(InstallPhase phase);

// ---- records -----------------------------------------------------------------------------------

// One shortcut resolved for Steam and the sidecar manifest.
struct ShortcutInfo {
  std::string key;
  std::string name;
  std::string exe;  // relative to the game folder (install folder + subpath)
  std::string launch_options;
  std::string prefix = "default";
  std::string start_dir;  // relative to the game folder, no leading or trailing '/'
  uint32_t appid = 0;
  bool is_owner = false;

  bool operator==(const ShortcutInfo&) const = default;
};

struct InstallOutcome {
  std::string game_id;
  std::filesystem::path install_dir;
  std::vector<std::string> modules;
  std::vector<uint32_t> appids;
  std::vector<std::string> warnings;

  bool operator==(const InstallOutcome&) const = default;
};

// What the package says about the game; read-only to the engine.
struct GameInfo {
  std::string id;
  std::string name;
  std::string version;
  std::string exe;      // relative to subpath
  std::string subpath;  // may be empty
  std::string runtime;
  std::string launch_options;
  std::string collection;
  // Shortcut definitions in recipe order.
  qv_config::game::ShortcutMap shortcuts;
  // Module id -> its registry files (relative to the install folder), for non-empty lists.
  std::vector<std::pair<std::string, std::vector<std::string>>> reg_files;
  std::string steam_input;
};

// Where and how to install; read-only to the engine.
struct InstallTarget {
  std::filesystem::path install_dir;
  std::string language;  // "en" selects English, anything else Russian
  std::vector<std::string> modules;
  std::vector<std::string> depots;
  std::vector<ShortcutInfo> shortcuts;  // empty: resolved from GameInfo::shortcuts
  std::vector<qv_config::module::Operation> operations;
  std::vector<std::string> installed;         // modules already in the folder: not unpacked
  std::vector<std::string> carried_runtimes;  // modules whose content is a runtime to install
  std::optional<std::filesystem::path> steam_root;
  std::optional<std::string> runtime_override;
  std::optional<std::filesystem::path> library_db;
  std::optional<uint32_t> over_steam_app;
  std::map<std::string, std::string> module_dirs;  // module id -> sub-folder of the install folder
  std::map<std::string, std::vector<std::string>> module_chunks;
  std::set<std::string> installed_chunks;
  bool steam_integration = true;
  bool is_fix = false;
  bool close_steam = false;
  bool needs_steam_closed = false;

  // True unless `language` is exactly "en".
  bool russian() const { return language != "en"; }
};

// ---- progress events ---------------------------------------------------------------------------

struct InstallProgress {
  struct Stage {
    InstallPhase phase;
    bool operator==(const Stage&) const = default;
  };
  struct Bytes {
    uint64_t done = 0;
    uint64_t total = 0;
    bool operator==(const Bytes&) const = default;
  };
  struct Plugin {
    std::string id;
    std::string message;
    std::string status;  // "ok"/"error" for an outcome; "info"/"warn"/"error"/"ok" for a line
    bool operator==(const Plugin&) const = default;
  };
  struct Warning {
    std::string text;
    bool after_stop = false;  // from the delete of a stopped run: what it could not take away
    bool operator==(const Warning&) const = default;
  };
  struct Chunk {
    std::string chunk;
    std::string label;
    uint64_t bytes = 0;
    bool operator==(const Chunk&) const = default;
  };
  struct Note {
    std::string text;
    bool operator==(const Note&) const = default;
  };
  struct Finished {
    InstallOutcome outcome;
    bool operator==(const Finished&) const = default;
  };
  struct Error {
    std::string message;
    std::string code;  // machine error code, or empty
    bool operator==(const Error&) const = default;
  };

  using Value = std::variant<Stage, Bytes, Plugin, Warning, Chunk, Note, Finished, Error>;
  Value value;

  template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, InstallProgress> && std::constructible_from<Value, T&&>)
      InstallProgress(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  bool operator==(const InstallProgress&) const = default;
};

// The generic channel lives in qv_base; the engine's name for it stays.
template <class T>
using Channel = qv_base::Channel<T>;
using ProgressChannel = Channel<InstallProgress>;

// About the bytes an event holds.
size_t progress_weight(const InstallProgress& ev);
// The most a front end's progress channel holds: its sender (the engine, and through it a plugin
// whose lines it reads) waits while the front end's own output is slow, so that what a plugin
// prints never piles up in memory.
inline constexpr size_t kProgressQueueBytes = 1024 * 1024;
inline std::pair<ProgressChannel::Sender, ProgressChannel::Receiver> make_progress_channel() {
  return ProgressChannel::make(kProgressQueueBytes, progress_weight);
}

// The optional sending end handed to the engine. Empty: events are dropped. Sending never
// fails the install.
class ProgressSender {
 public:
  ProgressSender() = default;
  explicit ProgressSender(std::function<void(InstallProgress)> fn) : fn_(std::move(fn)) {}
  ProgressSender(ProgressChannel::Sender sender)  // NOLINT(google-explicit-constructor)
      : fn_([s = std::move(sender)](InstallProgress ev) { s.send(std::move(ev)); }) {}
  void send(InstallProgress ev) const {
    if (fn_) fn_(std::move(ev));
  }
  explicit operator bool() const { return static_cast<bool>(fn_); }
  void reset() { fn_ = nullptr; }

 private:
  std::function<void(InstallProgress)> fn_;
};

// ---- questions ---------------------------------------------------------------------------------

struct Interruption {
  struct OutOfSpace {
    std::filesystem::path path;
    uint64_t free = 0;
    uint64_t needed = 0;
  };
  struct ChunkCorrupt {
    std::string chunk;
    std::string expected;
    std::string actual;
  };
  struct SteamWontClose {};  // never raised by the engine
  struct RuntimeMissing {
    std::string wanted;
    std::vector<std::string> installed;
    qv_core::proton::Situation situation;
  };

  using Value = std::variant<OutOfSpace, ChunkCorrupt, SteamWontClose, RuntimeMissing>;
  Value value;

  template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, Interruption> && std::constructible_from<Value, T&&>)
      Interruption(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  // OutOfSpace { path: "/g", free: 1, needed: 2 }
  std::string debug() const;
};

struct Resolution {
  enum class Kind { Retry, Alternative, Use, Abort };
  Kind kind = Kind::Abort;
  std::string value;  // for Use

  static Resolution retry() { return {Kind::Retry, {}}; }
  static Resolution alternative() { return {Kind::Alternative, {}}; }
  static Resolution use(std::string v) { return {Kind::Use, std::move(v)}; }
  static Resolution abort() { return {Kind::Abort, {}}; }
  // "Retry", "Use(name)"
  std::string debug() const;
  bool operator==(const Resolution&) const = default;
};

// Answers the engine's questions; may block the engine's thread until an answer exists.
class Asker {
 public:
  virtual ~Asker() = default;
  virtual Resolution ask(const Interruption& question) = 0;
};

// An asker made of a function (tests, simple front ends).
class FunctionAsker final : public Asker {
 public:
  explicit FunctionAsker(std::function<Resolution(const Interruption&)> fn) : fn_(std::move(fn)) {}
  Resolution ask(const Interruption& question) override { return fn_(question); }

 private:
  std::function<Resolution(const Interruption&)> fn_;
};

// Without an asker: Abort, nothing logged. Otherwise logs the question and the answer.
Resolution ask(const std::shared_ptr<Asker>& asker, const Interruption& question);

// ---- options -----------------------------------------------------------------------------------

struct ChunkVerification {
  enum class Kind : uint8_t { WhileReading = 0, VerifyAll = 1, VerifyAllExcept = 2, SkipVerify = 3 };
  Kind kind = Kind::VerifyAll;
  std::set<std::string> except;  // VerifyAllExcept only

  static ChunkVerification while_reading() { return {Kind::WhileReading, {}}; }
  static ChunkVerification verify_all() { return {Kind::VerifyAll, {}}; }
  static ChunkVerification verify_all_except(std::set<std::string> ids) {
    return {Kind::VerifyAllExcept, std::move(ids)};
  }
  static ChunkVerification skip_verify() { return {Kind::SkipVerify, {}}; }
  bool operator==(const ChunkVerification&) const = default;
};

// A plugin outcome decided before the install, reported at its phase.
struct PipelinePlugin {
  std::string id;
  std::optional<std::string> error;  // none: it succeeded
  bool required = false;
  InstallPhase phase = InstallPhase::PostAllPlugins;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// ---- texts -------------------------------------------------------------------------------------

// Sends the Note when there is a sender.
void step_note(const ProgressSender& progress, std::string text);

// First eight characters of a chunk id (the whole id when shorter).
std::string id8(std::string_view id);

}  // namespace qv_core::install
