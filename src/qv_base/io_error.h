#pragma once
// The I/O error value every layer shares: a kind callers can branch on, the text, and the errno.
#include <cerrno>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

namespace qv_base {

enum class IoKind {
  not_found,
  permission_denied,
  already_exists,
  invalid_data,
  invalid_input,
  unexpected_eof,
  interrupted,
  storage_full,
  quota_exceeded,
  is_directory,
  not_directory,
  unsupported,
  other,
};

std::string_view io_kind_name(IoKind kind);

struct IoError {
  IoKind kind = IoKind::other;
  std::string message;
  std::optional<int> os_error;  // errno where the failure came from the system

  const std::string& display() const { return message; }
  bool operator==(const IoError&) const = default;

  static IoError invalid_data(std::string msg) { return {IoKind::invalid_data, std::move(msg), std::nullopt}; }
  static IoError not_found(std::string msg) { return {IoKind::not_found, std::move(msg), std::nullopt}; }
  static IoError other(std::string msg) { return {IoKind::other, std::move(msg), std::nullopt}; }
  static IoError permission_denied(std::string msg) {
    return {IoKind::permission_denied, std::move(msg), std::nullopt};
  }
  // From an errno value: the kind follows the errno, the text is the system's ("No such file or directory (os error
  // 2)").
  static IoError from_errno(int err);
  // Same, with a context prefix: "{context}: {system text}".
  static IoError from_errno(int err, std::string_view context);
  static IoError from_error_code(const std::error_code& ec);

  // True for ENOSPC and EDQUOT: the callers ask the user for space instead of failing.
  bool is_out_of_space() const { return kind == IoKind::storage_full || kind == IoKind::quota_exceeded; }
};

IoKind io_kind_from_errno(int err);
// An errno by which the disk failed a write: full, over quota, an I/O error, a file too large or
// a read-only file system. The file written is then not whole.
bool is_disk_failure(int err);
// The system's text for an errno, in the form "No such file or directory (os error 2)".
std::string os_error_text(int err);

template <class T>
using IoResult = std::expected<T, IoError>;

}  // namespace qv_base
