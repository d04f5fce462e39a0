/*
 * Turns errno values and std::error_code into the shared IoError. The errno picks the kind, the
 * system supplies the text, and the number itself is kept, so that callers can branch on the kind
 * or on the exact errno. An errno without a kind of its own becomes `other` but still carries its
 * number and text.
 */
#include "qv_base/io_error.h"

#include <cstring>

namespace qv_base {

std::string_view io_kind_name(IoKind kind) {
  switch (kind) {
    case IoKind::not_found:
      return "not_found";
    case IoKind::permission_denied:
      return "permission_denied";
    case IoKind::already_exists:
      return "already_exists";
    case IoKind::invalid_data:
      return "invalid_data";
    case IoKind::invalid_input:
      return "invalid_input";
    case IoKind::unexpected_eof:
      return "unexpected_eof";
    case IoKind::interrupted:
      return "interrupted";
    case IoKind::storage_full:
      return "storage_full";
    case IoKind::quota_exceeded:
      return "quota_exceeded";
    case IoKind::is_directory:
      return "is_directory";
    case IoKind::not_directory:
      return "not_directory";
    case IoKind::unsupported:
      return "unsupported";
    case IoKind::other:
      return "other";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new kind is left out.
  return "other";
}

IoKind io_kind_from_errno(int err) {
  switch (err) {
    case ENOENT:
      return IoKind::not_found;
    case EACCES:
    case EPERM:
      return IoKind::permission_denied;
    case EEXIST:
      return IoKind::already_exists;
    case EINTR:
      return IoKind::interrupted;
    case ENOSPC:
      return IoKind::storage_full;
    case EDQUOT:
      return IoKind::quota_exceeded;
    case EISDIR:
      return IoKind::is_directory;
    case ENOTDIR:
      return IoKind::not_directory;
    case EINVAL:
      return IoKind::invalid_input;
    case ENOTSUP:
      return IoKind::unsupported;
    default:
      return IoKind::other;
  }
}

// Wider than is_out_of_space(): EIO, EFBIG and EROFS count here too, though their kind is just
// `other`.
bool is_disk_failure(int err) { return err == ENOSPC || err == EDQUOT || err == EIO || err == EFBIG || err == EROFS; }

std::string os_error_text(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which may be a constant string and not `buf`, so the
  // returned pointer is the one to use.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

IoError IoError::from_errno(int err) { return {io_kind_from_errno(err), os_error_text(err), err}; }

IoError IoError::from_errno(int err, std::string_view context) {
  return {io_kind_from_errno(err), std::string(context) + ": " + os_error_text(err), err};
}

IoError IoError::from_error_code(const std::error_code& ec) {
  // Only these two categories hold errno values on Linux; a number from another category would be
  // read as an unrelated errno, so just its message is kept.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return from_errno(ec.value());
  }
  return other(ec.message());
}

}  // namespace qv_base
