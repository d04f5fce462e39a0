#pragma once
// Steam's binary KeyValues encoding, as far as the shortcut file uses it: texts, 32-bit integers
// and nested maps, with maps kept in byte order of their keys.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "qv_base/io_error.h"

namespace qv_core::steam::vdf_binary {

struct VdfValue;
using VdfMap = std::map<std::string, VdfValue>;  // std::less<std::string> compares bytes

struct VdfValue {
  std::variant<std::string, std::int32_t, VdfMap> value;

  VdfValue() : value(VdfMap{}) {}
  VdfValue(std::string s) : value(std::move(s)) {}
  VdfValue(const char* s) : value(std::string(s)) {}
  VdfValue(std::int32_t i) : value(i) {}
  VdfValue(VdfMap m) : value(std::move(m)) {}

  bool is_string() const { return std::holds_alternative<std::string>(value); }
  bool is_int() const { return std::holds_alternative<std::int32_t>(value); }
  bool is_map() const { return std::holds_alternative<VdfMap>(value); }
  const std::string* as_string() const { return std::get_if<std::string>(&value); }
  const std::int32_t* as_int() const { return std::get_if<std::int32_t>(&value); }
  const VdfMap* as_map() const { return std::get_if<VdfMap>(&value); }
  VdfMap* as_map() { return std::get_if<VdfMap>(&value); }
  bool operator==(const VdfValue&) const = default;
};

using VdfRoot = VdfMap;

// Deepest nesting of maps accepted when reading; deeper files are refused as invalid data.
inline constexpr int kMaxDepth = 64;

// Decodes file bytes. Bytes after the root's end byte are ignored.
qv_base::IoResult<VdfRoot> parse(std::string_view data);
// Encodes a root; refuses (invalid input) a key or text holding a NUL, which the format cannot carry.
qv_base::IoResult<std::string> encode(const VdfRoot& root);

// A missing file reads as a root holding an empty "shortcuts" map.
qv_base::IoResult<VdfRoot> read_file(const std::filesystem::path& path);
// Replaces the file atomically; the folder must exist. Nothing is written when encoding fails.
qv_base::IoResult<void> write_file(const std::filesystem::path& path, const VdfRoot& root);

}  // namespace qv_core::steam::vdf_binary
