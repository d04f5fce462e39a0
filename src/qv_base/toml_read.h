#pragma once
// The one way this program hands text to toml++. The library builds and frees a table per part of
// a dotted key or header by recursion, with no limit of its own there: `[a.a.….a]` with tens of
// thousands of parts overflows the stack. Such text is refused here before the parser sees it.
#include <toml++/toml.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace qv_base {

// Tables, arrays and inline tables inside one another, counting every part of a dotted key or
// header. Our files nest a handful of levels; toml++ itself stops nested values at 256.
inline constexpr size_t kTomlMaxDepth = 64;

// The byte offset where the text first nests deeper than kTomlMaxDepth, or none. Text that is not
// TOML is scanned as far as it goes: the parser reports its faults itself.
std::optional<size_t> toml_too_deep(std::string_view text);

// toml::parse, except that text nesting past kTomlMaxDepth throws toml::parse_error (with its
// line and column) like any syntax fault, so every reader reports it in its usual way.
toml::table parse_toml(std::string_view text, std::string_view source_path = {});

}  // namespace qv_base
