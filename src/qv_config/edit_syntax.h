#pragma once
// The recipe editor's lossless syntax tree: every byte of the text lives in exactly one piece,
// so rendering an unedited tree gives the text back byte for byte. Only the recipe editor uses it.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv_config::edit::syntax {

struct KeyVal;

struct Val {
  enum class Kind { String, Array, Inline, Other };
  Kind kind = Kind::Other;
  std::string raw;              // as written; for an edited inline table, stale
  std::vector<KeyVal> entries;  // inline table
  std::string inner;            // inline table without entries: the text between the braces
  bool edited = false;          // inline table: render from the entries

  std::string render() const;
};

// `lead key eq value trail`: in a section the lead is the indentation and the trail runs to and
// including the line end; in an inline table they are the blanks around the pair.
struct KeyVal {
  std::string lead;
  std::string key_raw;
  std::vector<std::string> key;  // decoded parts of a dotted key
  std::string eq;
  Val value;
  std::string trail;
  bool dead = false;

  std::string render() const { return lead + key_raw + eq + value.render() + trail; }
};

struct Item {
  bool is_kv = false;
  std::string trivia;  // blank and comment lines
  KeyVal kv;

  std::string render() const { return is_kv ? kv.render() : trivia; }
};

// The root section has no header; every other one starts at a `[table]` or `[[array]]` line.
// Blank and comment lines after a section's last pair belong to the next header's prefix.
struct Section {
  std::string prefix;
  std::string header;
  std::vector<std::string> path;
  bool array = false;
  std::vector<Item> body;
  bool dead = false;
};

struct Document {
  std::vector<Section> sections;  // sections[0] is the root
  std::string trailing;           // blank and comment lines after the last pair or header
  std::string newline = "\n";     // "\r\n" when the text uses it

  std::string render() const;
};

// The text must already have passed a TOML reader; a piece this parser cannot place is an error.
std::expected<Document, std::string> parse(std::string_view text);
// One value and nothing else.
std::expected<Val, std::string> parse_value(std::string_view text);

// A key part as written in a new line: bare when it can be, else a basic string.
std::string render_key(std::string_view key);
std::string render_keys(const std::vector<std::string>& parts);

}  // namespace qv_config::edit::syntax
