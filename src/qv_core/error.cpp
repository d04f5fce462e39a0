#include "qv_core/error.h"

#include "qv_base/text.h"

namespace qv_core {

CoreError::CoreError(qv_base::IoError error) : kind_(Kind::Io), io_(std::move(error)) {}

CoreError CoreError::steam_not_found() { return CoreError(Kind::SteamNotFound, {}); }
CoreError CoreError::steam_running() { return CoreError(Kind::SteamRunning, {}); }
CoreError CoreError::proton_unavailable(std::string text) {
  return CoreError(Kind::ProtonUnavailable, std::move(text));
}
CoreError CoreError::io(qv_base::IoError error) { return CoreError(std::move(error)); }
CoreError CoreError::io(const std::error_code& ec) { return io(qv_base::IoError::from_error_code(ec)); }
CoreError CoreError::cancelled() { return CoreError(Kind::Cancelled, {}); }
CoreError CoreError::pack_corrupt(CorruptPackage corrupt) {
  CoreError e(Kind::PackCorrupt, {});
  e.corrupt_ = std::move(corrupt);
  return e;
}
CoreError CoreError::pick_another_medium() { return CoreError(Kind::PickAnotherMedium, {}); }
CoreError CoreError::plugin_cycle(std::string text) { return CoreError(Kind::PluginCycle, std::move(text)); }
CoreError CoreError::plugin_failed(std::string plugin_id, std::string message) {
  CoreError e(Kind::PluginFailed, std::move(message));
  e.plugin_id_ = std::move(plugin_id);
  return e;
}
CoreError CoreError::other(std::string text) { return CoreError(Kind::Other, std::move(text)); }
CoreError CoreError::other(std::string text, qv_base::IoError cause) {
  CoreError e = other(std::move(text));
  e.io_ = std::move(cause);
  return e;
}

std::string CoreError::display() const {
  switch (kind_) {
    case Kind::SteamNotFound:
      return "Steam not found";
    case Kind::SteamRunning:
      return "Steam is running; close it and retry";
    case Kind::ProtonUnavailable:
      return "Proton not available: " + text_;
    case Kind::Io:
      return "I/O error: " + (io_ ? io_->message : std::string());
    case Kind::Cancelled:
      return "install cancelled";
    case Kind::PackCorrupt:
      return corrupt_.display;
    case Kind::PickAnotherMedium:
      return "another medium was chosen";
    case Kind::PluginCycle:
      return "plugin dependency cycle: " + text_;
    case Kind::PluginFailed:
      return "plugin " + plugin_id_ + " failed: " + text_;
    case Kind::Other:
      return text_;
  }
  return text_;
}

std::string CoreError::debug() const {
  switch (kind_) {
    case Kind::SteamNotFound:
      return "SteamNotFound";
    case Kind::SteamRunning:
      return "SteamRunning";
    case Kind::ProtonUnavailable:
      return "ProtonUnavailable(" + qv_base::quoted(text_) + ")";
    case Kind::Io:
      return "Io(" + qv_base::quoted(io_ ? io_->message : std::string()) + ")";
    case Kind::Cancelled:
      return "Cancelled";
    case Kind::PackCorrupt:
      return "PackCorrupt(" + qv_base::quoted(corrupt_.display) + ")";
    case Kind::PickAnotherMedium:
      return "PickAnotherMedium";
    case Kind::PluginCycle:
      return "PluginCycle(" + qv_base::quoted(text_) + ")";
    case Kind::PluginFailed:
      return "PluginFailed { plugin_id: " + qv_base::quoted(plugin_id_) + ", message: " + qv_base::quoted(text_) + " }";
    case Kind::Other:
      return "Other(" + qv_base::quoted(text_) + ")";
  }
  return "Other";
}

const qv_base::IoError* CoreError::io_cause() const {
  if (kind_ == Kind::PackCorrupt) return corrupt_.cause ? &*corrupt_.cause : nullptr;
  return io_ ? &*io_ : nullptr;
}

bool CoreError::is_pack_corrupt() const {
  if (kind_ == Kind::PackCorrupt) return true;
  if (kind_ != Kind::Io && kind_ != Kind::Other) return false;
  return io_ && io_->kind == qv_base::IoKind::invalid_data;
}

}  // namespace qv_core
