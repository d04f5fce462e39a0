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
  int code = 0;         // the database's extended result code, for Kind::Sqlite

  static LibraryError from_io(qv_base::IoError e) { return {Kind::Io, std::move(e), {}}; }
  static LibraryError sqlite(std::string t, int code = 0) { return {Kind::Sqlite, {}, std::move(t), code}; }
  static LibraryError toml(std::string t) { return {Kind::Toml, {}, std::move(t), 0}; }
  static LibraryError message(std::string t) { return {Kind::Message, {}, std::move(t), 0}; }

  // "I/O error: ...", "SQLite error: ...", "TOML parse error: ..." or the message alone.
  std::string display() const;
  // The database file is no usable library (not a database, corrupt, tables of another shape),
  // as against one that is busy, read-only or cannot be opened at all.
  bool damaged() const;
};

template <class T>
using LibraryResult = std::expected<T, LibraryError>;

}  // namespace qv_library
