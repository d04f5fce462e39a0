#pragma once
// Text KeyValues as Steam writes it (config.vdf, installscript.vdf): tokens that know their byte
// ranges, and a tree over them, so a caller can read a file or edit it token by token.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv_core::kv_text {

struct Token {
  enum class Kind { Text, Open, Close };
  Kind kind = Kind::Text;
  std::string text;  // for Text: the unescaped text
  size_t begin = 0;  // byte range in the source, quotes included
  size_t end = 0;
};

struct LexError {
  std::string message;
  size_t at = 0;
};

// Quoted texts (backslash escapes), braces, `//` comments to the line's end and white space.
// Unquoted words become Text tokens with `words`, otherwise they are skipped like white space.
std::expected<std::vector<Token>, LexError> tokenize(std::string_view text, bool words = true);

struct Node {
  std::string key;
  size_t key_token = 0;
  bool is_block = false;
  std::string text;        // a pair's value
  size_t value_token = 0;  // a pair's value, or a block's opening brace
  size_t close_token = 0;  // a block's closing brace
  std::vector<Node> children;
};

// Blocks inside blocks past this depth are refused: no Steam file or install script comes near
// it, and the tree is built (and freed) by recursion.
inline constexpr size_t kMaxDepth = 64;

struct ParseError {
  enum class Kind { Unclosed, KeyWithoutValue, StrayBrace, TooDeep };
  Kind kind = Kind::StrayBrace;
  std::string message;
  std::vector<std::string> open_keys;  // the blocks the fault lies in, outermost first
  std::string key;                     // the key left without a value
};

// The top-level entries. Strict: every block closed, no brace out of place. Tolerant: a stray
// closing brace ends the file, an open block ends with it, as lenient readers do.
std::expected<std::vector<Node>, ParseError> parse(const std::vector<Token>& tokens, bool strict);

// The first child whose key equals `key` ignoring ASCII case, or null.
const Node* child(const std::vector<Node>& nodes, std::string_view key);

}  // namespace qv_core::kv_text
