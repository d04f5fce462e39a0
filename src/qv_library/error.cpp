#include "qv_library/error.h"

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

}  // namespace qv_library
