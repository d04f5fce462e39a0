#pragma once
// The one way this program hands text to toml++. The library builds and frees a table per part of
// a dotted key or header by recursion, with no limit of its own there: `[a.a.….a]` with tens of
// thousands of parts overflows the stack. Such text is refused here before the parser sees it, as
// is text whose tables would cost the parser time by the square of its size.
#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv_base {

// Tables, arrays and inline tables inside one another, counting every part of a dotted key or
// header. Our files nest a handful of levels; toml++ itself stops nested values at 256.
inline constexpr size_t kTomlMaxDepth = 64;

// toml++ finds the table a header or dotted key goes back to by walking lists of the tables made
// so far, so text that goes back to many of many tables costs it time by the square of its size
// (seconds for a few MB). The lengths of the lists walked, added up over the text, are held to
// this: real files stay thousands of times below it, and it costs the parser well under a second.
inline constexpr uint64_t kTomlMaxTableSearch = uint64_t{1} << 27;

// The parsed document takes some 100 to 300 bytes a value (a key's value, a table, an array's
// element), many times its text. Documents are held to this many values and this much text, so
// one parsed document stays within a few hundred MB; a package's largest file, the archive map,
// needs about four values a file and so stays far below for any real game.
inline constexpr uint64_t kTomlMaxValues = 1'000'000;
inline constexpr size_t kTomlMaxText = size_t{64} << 20;

// Text of at least twice this many bytes is parsed in pieces of at least this size side by side, at
// most this many at once, wherever that gives what parsing it whole would (see parse_toml).
inline constexpr size_t kTomlPieceMin = size_t{256} << 10;
inline constexpr size_t kTomlMaxPieces = 8;

// Where and why the text is refused before the parser sees it.
struct TomlFault {
  size_t at;  // byte offset
  enum Kind { too_deep, too_many_searches, too_many_values, too_long } kind;
};

// The first fault of the text, or none. Text that is not TOML is scanned as far as it goes: the
// parser reports its faults itself.
std::optional<TomlFault> toml_fault(std::string_view text);

// toml::parse, except that text nesting past kTomlMaxDepth ("tables nested deeper than 64
// levels"), searching past kTomlMaxTableSearch ("tables reopened too often"), holding more than
// kTomlMaxValues values ("more than 1000000 values") or more than kTomlMaxText bytes ("more than
// 67108864 bytes of text") throws toml::parse_error (with its line and column) like any syntax
// fault, so every reader reports it in its usual way. A large text may be parsed in pieces at once;
// the table, every key's and value's place in the text and every fault are those of parsing it whole.
toml::table parse_toml(std::string_view text, std::string_view source_path = {});

}  // namespace qv_base
