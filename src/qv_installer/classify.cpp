/*
 * Maps a failure to one machine code, trying the most reliable evidence first. classify_core looks
 * at the error's own kind, then at the I/O error that caused it, and passes only what is still
 * undecided to classify_text, which searches the message for known words.
 */
#include "qv_installer/classify.h"

#include "qv_base/text.h"

namespace qv_installer {
using qv_core::output::ErrorCode;

ErrorCode classify_io(const qv_base::IoError& e) {
  if (e.kind == qv_base::IoKind::invalid_data) return ErrorCode::PackCorrupt;
  if (e.is_out_of_space()) return ErrorCode::DiskSpaceInsufficient;
  return ErrorCode::IoError;
}

ErrorCode classify_text(std::string_view text) {
  // Lowercased once, so the words searched for below must be lower case. The first match wins: a
  // text with both "proton" and "plugin" gets ProtonUnavailable.
  std::string t = qv_base::ascii_lower(text);
  auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
  if (has("disk space") || has("disk_space")) return ErrorCode::DiskSpaceInsufficient;
  if (has("steam is running")) return ErrorCode::SteamRunning;
  if (has("proton")) return ErrorCode::ProtonUnavailable;
  if (has("plugin")) return ErrorCode::PluginFailed;
  if (has("i/o") || has("io error")) return ErrorCode::IoError;
  return ErrorCode::InternalError;
}

ErrorCode classify_core(const qv_core::CoreError& e) {
  using K = qv_core::CoreError::Kind;
  // Asked before the kind is looked at, so damaged data keeps its own code even when the kind is
  // Io.
  if (e.is_pack_corrupt()) return ErrorCode::PackCorrupt;
  switch (e.kind()) {
    case K::SteamRunning:
      return ErrorCode::SteamRunning;
    case K::ProtonUnavailable:
      return ErrorCode::ProtonUnavailable;
    case K::PluginCycle:
    case K::PluginFailed:
      return ErrorCode::PluginFailed;
    case K::Io:
      // An I/O failure stays IO_ERROR whatever path it names (a runtime's folder included).
      if (const auto* io = e.io_cause(); io && io->is_out_of_space()) return ErrorCode::DiskSpaceInsufficient;
      return ErrorCode::IoError;
    default:
      // A step that could not write a file whole keeps the disk's error as its cause.
      if (const auto* io = e.io_cause(); io && io->is_out_of_space()) return ErrorCode::DiskSpaceInsufficient;
      if (const auto* io = e.io_cause(); io && io->os_error && qv_base::is_disk_failure(*io->os_error))
        return ErrorCode::IoError;
      return classify_text(e.display());
  }
}

}  // namespace qv_installer
