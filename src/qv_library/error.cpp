#include "qv_library/error.h"

#include <sqlite3.h>

namespace qv_library {

std::string LibraryError::display() const {
  switch (kind) {
    case Kind::Io:
      return "I/O error: " + io.display();
    case Kind::Sqlite:
      return "SQLite error: " + text;
    case Kind::Toml:
      return "TOML parse error: " + text;
    case Kind::Message:
      return text;
  }
  return text;
}

bool LibraryError::damaged() const {
  if (kind != Kind::Sqlite) return false;
  switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_MISMATCH:
    case SQLITE_SCHEMA:
    // The library's own statements are fixed and sound: a table they do not fit is another shape.
    case SQLITE_ERROR:
    case SQLITE_CONSTRAINT:
      return true;
    default:
      return false;
  }
}

}  // namespace qv_library
