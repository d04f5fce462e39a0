#pragma once
// The file-system side of the wizard's folder browser: the sub-folders of a folder with their
// write test, writable ones first, and the install folder formed from a chosen folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv_base/io_error.h"

namespace qv_core::browse {

struct Refusal {
  enum class Kind { NoPermission, ReadOnly, Other };
  Kind kind = Kind::Other;
  std::string text;  // Other only: the error's text
  bool operator==(const Refusal&) const = default;
};

using Access = std::expected<void, Refusal>;

struct Entry {
  std::string name;
  std::filesystem::path path;
  Access access;
};

struct Listing {
  std::filesystem::path path;
  std::vector<Entry> entries;
  std::optional<std::filesystem::path> parent;
  std::optional<std::string> error;
};

using Probe = std::function<Access(const std::filesystem::path&)>;

// The folder joined with the name (an absolute name replaces the folder).
std::filesystem::path destination(const std::filesystem::path& folder, const std::string& name);
// Creates ".qv-write-probe" in the folder itself (exclusively, never through a link), writes
// "qv" and removes it again.
qv_base::IoResult<void> write_probe(const std::filesystem::path& folder);
Access probe_write(const std::filesystem::path& folder);
// Sub-folders only (links to folders count), no names beginning with "."; writable first, then
// by the Unicode lower-cased name.
Listing list(const std::filesystem::path& folder, const Probe& probe);

}  // namespace qv_core::browse
