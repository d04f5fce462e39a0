#pragma once
// The one error value of the installed-games library: database, sidecar manifest, reconciliation.
#include <expected>
#include <string>

#include "qv_base/io_error.h"

namespace qv_library {

struct LibraryError {
  enum class Kind { Io, Sqlite, Toml, Message };

  Kind kind = Kind::Message;
  qv_base::IoError io;  // only for Kind::Io
  std::string text;     // the database's, the TOML reader's or the plain message text

  static LibraryError from_io(qv_base::IoError e) { return {Kind::Io, std::move(e), {}}; }
  static LibraryError sqlite(std::string t) { return {Kind::Sqlite, {}, std::move(t)}; }
  static LibraryError toml(std::string t) { return {Kind::Toml, {}, std::move(t)}; }
  static LibraryError message(std::string t) { return {Kind::Message, {}, std::move(t)}; }

  // "I/O error: ...", "SQLite error: ...", "TOML parse error: ..." or the message alone.
  std::string display() const;
};

template <class T>
using LibraryResult = std::expected<T, LibraryError>;

}  // namespace qv_library
