#pragma once
// Windows shell link (.lnk) writer: a fixed subset of the format, every byte built here, so the
// same file comes out on any host.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/io_error.h"

namespace qv_core::lnk {

struct Shortcut {
  std::string target;       // full path of the file the link starts
  std::string working_dir;  // empty: not set
  std::string description;
  std::string arguments;
  std::string icon_location;

  qv_base::IoResult<std::vector<uint8_t>> to_bytes() const;
  // Creates the parent folder, then writes the file (created or truncated).
  qv_base::IoResult<void> write_to(const std::filesystem::path& path) const;
};

// Appends a counted UTF-16LE string (16-bit count of code units, no terminator).
qv_base::IoResult<void> line(std::vector<uint8_t>& buf, std::string_view text);

}  // namespace qv_core::lnk
