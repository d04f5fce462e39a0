#pragma once
// Tree inventories: the size and SHA-256 of every file and the target of every link below a
// root, written to a text file and read back, and the comparison of two of them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv_base/io_error.h"

namespace qv_core::compare {

namespace entry {
struct File {
  uint64_t size = 0;
  bool operator==(const File&) const = default;
};
struct Link {
  std::filesystem::path target;
  bool operator==(const Link&) const = default;
};
}  // namespace entry
using Entry = std::variant<entry::File, entry::Link>;

namespace sig {
struct File {
  uint64_t size = 0;
  std::array<uint8_t, 32> sha256{};
  bool operator==(const File&) const = default;
};
struct Link {
  std::filesystem::path target;
  bool operator==(const Link&) const = default;
};
}  // namespace sig
using Sig = std::variant<sig::File, sig::Link>;

// Relative paths, ordered component by component (std::filesystem::path compares that way).
using Tree = std::map<std::filesystem::path, Entry>;
using Inventory = std::map<std::filesystem::path, Sig>;

struct Bytes {
  uint64_t only_first = 0, only_second = 0, changed_first = 0, changed_second = 0, same = 0;
  bool operator==(const Bytes&) const = default;
};

struct Diff {
  std::vector<std::filesystem::path> only_first, only_second, changed, same;
  Bytes bytes(const Tree& first, const Tree& second) const;
};

// The components joined by "/", each as text with invalid sequences replaced.
std::string forward_slashed(const std::filesystem::path& path);

Tree scan(const std::filesystem::path& root);
qv_base::IoResult<std::array<uint8_t, 32>> hash(const std::filesystem::path& file);
qv_base::IoResult<void> write_signatures(const std::filesystem::path& file, const std::filesystem::path& root,
                                         const Inventory& inventory);
qv_base::IoResult<Inventory> read_signatures(const std::filesystem::path& file);
std::optional<std::string> root_of(const std::filesystem::path& file);
Tree tree_of(const Inventory& inventory);
// The bytes a comparison of two trees would read: both copies of every same-size file pair.
uint64_t to_read(const Tree& first, const Tree& second);
Diff diff_signatures(const Inventory& first, const Inventory& second);

}  // namespace qv_core::compare
