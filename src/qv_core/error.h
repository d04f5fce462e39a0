#pragma once
// The install engine's error, shared by every room of qv_core (steam/, plugin_runner/, proton/,
// regedit/, prefix) and by the front ends: the bottom of the layer, so nothing includes upward for it.
#include <expected>
#include <optional>
#include <string>
#include <system_error>

#include "qv_base/io_error.h"

namespace qv_core {

// A corrupt package as the verification found it: the verification error's own display text,
// the chunk and both digests (empty when the failure was not a mismatch), and the read error
// underneath when the chunk could not be read.
struct CorruptPackage {
  std::string display;
  std::string chunk;
  std::string expected;
  std::string actual;
  std::optional<qv_base::IoError> cause;
};

class CoreError {
 public:
  enum class Kind {
    SteamNotFound,
    SteamRunning,
    ProtonUnavailable,
    Io,
    Cancelled,
    PackCorrupt,
    PickAnotherMedium,
    PluginCycle,
    PluginFailed,
    Other,
  };

  // An I/O error converts into Io wherever a step propagates it.
  CoreError(qv_base::IoError error);  // NOLINT(google-explicit-constructor)

  static CoreError steam_not_found();
  static CoreError steam_running();
  static CoreError proton_unavailable(std::string text);
  static CoreError io(qv_base::IoError error);
  static CoreError io(const std::error_code& ec);
  static CoreError cancelled();
  static CoreError pack_corrupt(CorruptPackage corrupt);
  static CoreError pick_another_medium();
  static CoreError plugin_cycle(std::string text);
  static CoreError plugin_failed(std::string plugin_id, std::string message);
  static CoreError other(std::string text);
  // Other with the I/O error it came from kept as its cause (the text is shown alone).
  static CoreError other(std::string text, qv_base::IoError cause);

  Kind kind() const { return kind_; }
  // "Steam not found", "I/O error: {error}", "plugin {id} failed: {message}", ...
  std::string display() const;
  // Variant name and payload: Io(...), PluginFailed { plugin_id: "x", message: "y" }.
  std::string debug() const;
  // The payload text of ProtonUnavailable, PluginCycle, Other; the message of PluginFailed.
  const std::string& text() const { return text_; }
  const std::string& plugin_id() const { return plugin_id_; }
  const CorruptPackage* corrupt() const { return kind_ == Kind::PackCorrupt ? &corrupt_ : nullptr; }
  // The underlying I/O error: the payload of Io, the cause kept by Other or by PackCorrupt.
  const qv_base::IoError* io_cause() const;
  // A damaged package, whichever road found it: PackCorrupt, or an I/O error of the
  // invalid-data kind from reading the package (per-chunk digest, broken stream, bad tar).
  bool is_pack_corrupt() const;

 private:
  CoreError() = default;
  CoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_ = Kind::Other;
  std::string text_;
  std::string plugin_id_;
  std::optional<qv_base::IoError> io_;
  CorruptPackage corrupt_;
};

using CoreResult = std::expected<void, CoreError>;

}  // namespace qv_core
