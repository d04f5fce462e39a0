#pragma once
// Text helpers every layer needs. All texts are UTF-8.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv_base {

// Trims Unicode white space (the White_Space property) from both ends.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Nothing left after trimming Unicode white space.
bool is_blank(std::string_view s);

// Double quotes around the text with backslash escapes. For messages: '"', '\\', tab, CR, LF
// and NUL, "\u{hex}" for other non-printable characters. As a TOML basic string: '"', '\\', BS,
// tab, LF, FF, CR, "\uXXXX" for the other control characters.
enum class QuoteStyle { message, toml };
std::string quoted(std::string_view s, QuoteStyle style = QuoteStyle::message);

// The text with its control characters (C0, DEL, C1, the separators U+2028/U+2029 and the bidirectional controls)
// shown as escapes in the message style of `quoted` (\n, \r, \t, \0, "\u{1b}"), so that a text from outside cannot
// break, colour or reorder a line; everything else, backslashes included, stays as it is.
std::string visible_controls(std::string_view s);

// Full Unicode lower-casing (ASCII-only texts stay byte-wise lower-cased).
std::string to_lower(std::string_view s);
std::string ascii_lower(std::string_view s);

bool is_valid_utf8(std::string_view s);
// The first invalid UTF-8 sequence: where it starts, the length of its maximal invalid subpart
// (at least 1), and whether the text ends inside a sequence that had begun well.
struct Utf8Fault {
  size_t at = 0;
  size_t length = 1;
  bool cut_short = false;
};
std::optional<Utf8Fault> first_utf8_fault(std::string_view s);
// Invalid sequences replaced by U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);

// Decodes the code points of valid UTF-8; invalid bytes become U+FFFD.
std::u32string utf8_to_u32(std::string_view s);
std::string u32_to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t cp);

std::vector<std::string> split(std::string_view s, char sep);
// Lines split at LF with one CR before it dropped; an empty remainder after the last LF is no line.
std::vector<std::string_view> split_lines(std::string_view text);
bool starts_with_ci_ascii(std::string_view s, std::string_view prefix);

// The items with `sep` between each two.
std::string join(const std::vector<std::string>& items, std::string_view sep);
// Plain text, left to right, without overlap; an empty `find` changes nothing.
std::string replace_all(std::string_view text, std::string_view find, std::string_view replacement);
bool contains(const std::vector<std::string>& items, std::string_view item);

// Every "{name}" of the text replaced by its value in one pass: a value put in is never scanned
// again, and braces naming no given value stay as they are.
using Fills = std::initializer_list<std::pair<std::string_view, std::string_view>>;
std::string fill(std::string_view text, Fills values);

}  // namespace qv_base
