#pragma once
// The one way this program reads JSON from outside (the Steam client's debugger and collections
// file, the file share's answers). nlohmann/json parses without recursion, but copies, compares
// and writes values recursively: text nested deep enough overflows the stack later on. Such text
// is refused while it is parsed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qv_base {

// Arrays and objects inside one another. Our peers send a few levels; a script exception's
// stack trace, with its chain of async parents, stays well below this.
inline constexpr int kJsonMaxDepth = 256;

// The parsed value, or the reason it was refused: the parser's own message for a syntax fault,
// "JSON nested deeper than 256 levels" for text nested past kJsonMaxDepth.
// The parse takes time in proportion to the text.
std::expected<nlohmann::json, std::string> parse_json(std::string_view text);
// The same, refusing ("JSON holds more than N items") a top-level array or object of more than
// `most_items` items, and ("JSON holds more than N values") one holding more than `most_values`
// values at any depth, while it is parsed, so a long list is never built.
std::expected<nlohmann::json, std::string> parse_json(std::string_view text, std::size_t most_items,
                                                      std::size_t most_values = SIZE_MAX);

}  // namespace qv_base
