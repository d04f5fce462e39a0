/*
 * Reads nested key and value text with braces into a tree in two steps: `tokenize` cuts the text
 * into quoted texts, bare words and braces, and `parse` builds nodes from them, which `child` then
 * searches. Tokens carry byte offsets and nodes carry token indices, so a node can be traced back
 * to its place in the text. The first error ends either step and is returned in place of a result.
 */
#include "qv_core/kv_text.h"

#include "qv_base/text.h"

namespace qv_core::kv_text {

namespace {

// Takes a fixed set of characters, so the locale has no influence and bytes above 127 are ordinary
// text.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Holds the tokens by reference, so they must outlive the parser. The recursive calls share `pos`,
// and `open` lists the keys of the blocks entered so far, which an error copies to say where it
// happened.
struct Parser {
  const std::vector<Token>& tokens;
  bool strict;
  size_t pos = 0;
  std::vector<std::string> open;

  std::unexpected<ParseError> fail(ParseError::Kind kind, std::string message, std::string key = {}) const {
    return std::unexpected(ParseError{kind, std::move(message), open, std::move(key)});
  }

  // Entries up to the closing brace of the current block (consumed), or the end at the top.
  // `closed_at` gets the closing brace's token, or the token count when the end came first.
  std::expected<std::vector<Node>, ParseError> block(bool top, size_t& closed_at) {
    std::vector<Node> out;
    while (pos < tokens.size()) {
      const Token& t = tokens[pos];
      if (t.kind == Token::Kind::Close) {
        // When not strict, a stray brace at the top ends the reading without an error: `a 1 } b 2`
        // gives just a.
        if (top && strict)
          return fail(ParseError::Kind::StrayBrace, "closing brace without a block at byte " + std::to_string(t.begin));
        closed_at = pos++;
        return out;
      }
      if (t.kind == Token::Kind::Open)
        return fail(ParseError::Kind::StrayBrace, "opening brace without a key at byte " + std::to_string(t.begin));
      Node n;
      n.key = t.text;
      n.key_token = pos++;
      // An error in both modes: in `a { b }`, the key b meets the closing brace.
      if (pos >= tokens.size() || tokens[pos].kind == Token::Kind::Close)
        return fail(ParseError::Kind::KeyWithoutValue, "key " + qv_base::quoted(n.key) + " has no value", n.key);
      if (tokens[pos].kind == Token::Kind::Text) {
        n.text = tokens[pos].text;
        n.value_token = pos++;
      } else {
        n.is_block = true;
        // Checked before the block is entered, so kMaxDepth levels are accepted and one more is
        // refused. This bounds the recursion on deeply nested input.
        if (open.size() >= kMaxDepth) {
          return fail(ParseError::Kind::TooDeep, "blocks nested deeper than " + std::to_string(kMaxDepth) +
                                                     " levels at byte " + std::to_string(tokens[pos].begin));
        }
        n.value_token = pos++;
        open.push_back(n.key);
        auto inner = block(false, n.close_token);
        if (!inner) return std::unexpected(std::move(inner.error()));
        open.pop_back();
        n.children = std::move(*inner);
      }
      out.push_back(std::move(n));
    }
    if (!top && strict) return fail(ParseError::Kind::Unclosed, "block left open at the end of the file");
    // An index equal to the token count tells the caller that no closing brace was found.
    closed_at = tokens.size();
    return out;
  }
};

}  // namespace

// With `words` false, characters outside quotes, braces and comments are skipped: `"a" b {` gives
// a and the brace, and with `words` true also b.
std::expected<std::vector<Token>, LexError> tokenize(std::string_view text, bool words) {
  std::vector<Token> out;
  // A byte-order mark some editors put first is no part of the text; offsets stay the file's own.
  size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{' || c == '}') {
      out.push_back({c == '{' ? Token::Kind::Open : Token::Kind::Close, {}, i, i + 1});
      ++i;
    } else if (c == '"') {
      const size_t start = i++;
      std::string s;
      bool closed = false;
      while (i < text.size()) {
        const char d = text[i];
        if (d == '\\' && i + 1 < text.size()) {
          // The backslash is dropped and the next character kept as it is, so \" gives a quote and
          // \n gives the letter n.
          s += text[i + 1];
          i += 2;
        } else if (d == '"') {
          ++i;
          closed = true;
          break;
        } else {
          s += d;
          ++i;
        }
      }
      if (!closed) return std::unexpected(LexError{"quoted text left open at byte " + std::to_string(start), start});
      // The offsets include the quotes and the text does not: `"ab"` at byte 0 has begin 0 and end
      // 4.
      out.push_back({Token::Kind::Text, std::move(s), start, i});
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const size_t nl = text.find('\n', i);
      i = nl == std::string_view::npos ? text.size() : nl + 1;
    } else if (is_space(c)) {
      ++i;
    } else if (!words) {
      ++i;
    } else {
      // A slash does not end a word, so a//b is one word; a comment is recognised where a new
      // token could start.
      const size_t start = i;
      while (i < text.size() && !is_space(text[i]) && text[i] != '"' && text[i] != '{' && text[i] != '}') ++i;
      out.push_back({Token::Kind::Text, std::string(text.substr(start, i - start)), start, i});
    }
  }
  return out;
}

std::expected<std::vector<Node>, ParseError> parse(const std::vector<Token>& tokens, bool strict) {
  Parser p{tokens, strict, 0, {}};
  size_t end = 0;
  return p.block(true, end);
}

// Searches this level alone, ignoring ASCII case, and returns the first match, so a later
// duplicate is not seen. The pointer goes into `nodes` and lasts as long as that vector is
// unchanged.
const Node* child(const std::vector<Node>& nodes, std::string_view key) {
  const std::string want = qv_base::ascii_lower(key);
  for (const auto& n : nodes)
    if (qv_base::ascii_lower(n.key) == want) return &n;
  return nullptr;
}

}  // namespace qv_core::kv_text
