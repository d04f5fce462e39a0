#pragma once
// Reading typed records out of parsed TOML with the messages package authors know from the
// builder's tools: "missing field `x`", "invalid type: string \"a\", expected u32",
// "unknown variant `x`, expected `a` or `b`". Keys a record does not name are ignored.
#include <toml++/toml.h>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv_selfextract::toml_read {

using Error = std::string;
template <class T>
using Result = std::expected<T, Error>;

// The found value in the wording of the messages ("integer `5`", "string \"a\"", "map").
std::string describe(const toml::node& node);
Error invalid_type(const toml::node& node, std::string_view expected);
Error missing_field(std::string_view key);

// Unsigned integer no larger than `max`; `expected` names the width ("u32", "u64").
Result<uint64_t> read_uint(const toml::node& node, uint64_t max, std::string_view expected);
Result<std::string> read_string(const toml::node& node);
Result<std::vector<std::string>> read_string_list(const toml::node& node);
Result<std::map<std::string, std::string>> read_string_map(const toml::node& node);
Result<std::map<std::string, std::vector<std::string>>> read_string_list_map(const toml::node& node);
// One of `variants`; returns its index.
Result<size_t> read_variant(const toml::node& node, std::initializer_list<std::string_view> variants,
                            std::string_view enum_name);

// Parses a whole document; toml++'s own message on failure.
Result<toml::table> parse(std::string_view text);

}  // namespace qv_selfextract::toml_read
