#include "qv_core/steam/vdf_text.h"

#include <sys/stat.h>

#include <system_error>

#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/kv_text.h"
#include "qv_core/steam/fsutil.h"

namespace qv_core::steam::vdf_text {
namespace fs = std::filesystem;

std::optional<size_t> find_matching_brace(std::string_view text, size_t open) {
  int depth = 0;
  bool quoted = false;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\')
        ++i;  // the escaped character is part of the text
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 1) return i;
      --depth;
    }
  }
  return std::nullopt;
}

std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string mapping_entry(std::uint32_t appid, std::string_view tool, std::uint32_t priority) {
  const std::string t5(5, '\t'), t6(6, '\t');
  return t5 + "\"" + std::to_string(appid) + "\"\n" + t5 + "{\n" + t6 + "\"name\"\t\t\"" + escape(tool) + "\"\n" + t6 +
         "\"config\"\t\t\"\"\n" + t6 + "\"priority\"\t\t\"" + std::to_string(priority) + "\"\n" + t5 + "}";
}

namespace {

using kv_text::Node;
using kv_text::Token;

bool key_is(const Node& n, std::string_view key) { return qv_base::ascii_lower(n.key) == qv_base::ascii_lower(key); }

// The first entry keyed `key` at the smallest depth, in file order at that depth.
const Node* shallowest(const std::vector<Node>& top, std::string_view key) {
  std::vector<const std::vector<Node>*> level{&top};
  while (!level.empty()) {
    std::vector<const std::vector<Node>*> next;
    for (const auto* nodes : level) {
      for (const auto& n : *nodes) {
        if (key_is(n, key)) return &n;
        if (n.is_block) next.push_back(&n.children);
      }
    }
    level = std::move(next);
  }
  return nullptr;
}

// The client's own place for its settings, else the shallowest "Steam" entry.
const Node* steam_section(const std::vector<Node>& top) {
  const std::vector<Node>* at = &top;
  const Node* n = nullptr;
  for (std::string_view key : {"InstallConfigStore", "Software", "Valve", "Steam"}) {
    n = kv_text::child(*at, key);
    if (!n || !n->is_block) break;
    at = &n->children;
  }
  if (n && n->is_block && key_is(*n, "Steam")) return n;
  return shallowest(top, "Steam");
}

// The source bytes between a quoted token's quotes (a bare word as it stands).
std::string_view raw(std::string_view text, const Token& t) {
  std::string_view r = text.substr(t.begin, t.end - t.begin);
  if (r.size() >= 2 && r.front() == '"') r = r.substr(1, r.size() - 2);
  return r;
}

// The entry already names this tool with this priority, in the layout we write.
bool same_entry(std::string_view text, const std::vector<Token>& tokens, const Node& entry, std::string_view tool,
                std::uint32_t priority) {
  const std::pair<std::string_view, std::string> want[] = {
      {"name", escape(tool)}, {"config", ""}, {"priority", std::to_string(priority)}};
  if (entry.children.size() != std::size(want)) return false;
  for (size_t i = 0; i < std::size(want); ++i) {
    const Node& c = entry.children[i];
    if (c.is_block || c.key != want[i].first || raw(text, tokens[c.value_token]) != want[i].second) return false;
  }
  return true;
}

CoreError refused(std::string why) {
  return CoreError::other("config.vdf is not valid KeyValues text (" + std::move(why) + "); it was left unchanged");
}

// The faults that the brace-matching texts have always named keep their texts.
CoreError parse_refusal(const kv_text::ParseError& e) {
  using K = kv_text::ParseError::Kind;
  auto ieq = [](std::string_view a, std::string_view b) { return qv_base::ascii_lower(a) == qv_base::ascii_lower(b); };
  auto inside = [&](std::string_view key) {
    for (const auto& k : e.open_keys)
      if (ieq(k, key)) return true;
    return false;
  };
  if (e.kind == K::KeyWithoutValue && ieq(e.key, "CompatToolMapping"))
    return CoreError::other("malformed CompatToolMapping section");
  if (e.kind == K::KeyWithoutValue && ieq(e.key, "Steam")) return CoreError::other("malformed Steam section");
  if (e.kind == K::Unclosed && inside("CompatToolMapping"))
    return CoreError::other("unmatched brace in CompatToolMapping");
  if (e.kind == K::Unclosed && inside("Steam")) return CoreError::other("unmatched brace in Steam section");
  return refused(e.message);
}

// A backup that reads as the client's whole file; an empty or cut one (a copy that was stopped
// or ran out of space) keeps nothing worth keeping.
bool whole_backup(const fs::path& backup) {
  // The backup is this program's own file: a link at its name is not it, whatever it leads to.
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(backup, ec))) return false;
  auto text = qv_base::read_text_file(backup);
  if (!text || qv_base::trim(*text).empty()) return false;
  auto tokens = kv_text::tokenize(*text);
  return tokens && kv_text::parse(*tokens, true).has_value();
}

// Keeps the file as it was before the first change as `config.vdf.bak`, then writes `updated`.
// The backup is made like every write here, beside and renamed, so it is whole or absent.
std::expected<void, CoreError> replace_with_backup(const fs::path& config, std::string_view current,
                                                   std::string_view updated) {
  fs::path backup = config;
  backup.replace_extension("vdf.bak");
  if (!whole_backup(backup)) {
    // A new backup is as private as the file it copies (config.vdf holds the client's login cache).
    struct stat st {};
    const mode_t mode = ::stat(config.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
    if (auto b = detail::replace_file(backup, current, mode, true); !b)
      return std::unexpected(CoreError::io(b.error()));
  }
  if (auto w = detail::replace_file(config, updated); !w) return std::unexpected(CoreError::io(w.error()));
  return {};
}

// config.vdf as read: its text, its tokens and the tree parsed strictly from them.
struct Parsed {
  std::string text;
  std::vector<kv_text::Token> tokens;
  std::vector<Node> tree;
};

std::expected<Parsed, CoreError> read_config(const fs::path& config) {
  auto read = qv_base::read_text_file(config);
  if (!read) return std::unexpected(CoreError::io(read.error()));
  auto tokens = kv_text::tokenize(*read);
  if (!tokens) return std::unexpected(refused(tokens.error().message));
  auto tree = kv_text::parse(*tokens, true);
  if (!tree) return std::unexpected(parse_refusal(tree.error()));
  return Parsed{std::move(*read), std::move(*tokens), std::move(*tree)};
}

// The game's block in CompatToolMapping, or null.
const Node* app_entry(const Node& mapping, std::uint32_t appid) {
  const std::string id = std::to_string(appid);
  for (const auto& c : mapping.children) {
    if (c.is_block && c.key == id) return &c;
  }
  return nullptr;
}

}  // namespace

// The file is edited by its structure: only the bytes of the entry (or block) that changes are
// touched, whatever the layout of the rest.
std::expected<void, CoreError> apply_compat_tool_mapping(const fs::path& config, std::uint32_t appid,
                                                         std::string_view tool, std::uint32_t priority) {
  if (tool.find('\0') != std::string_view::npos)
    return std::unexpected(CoreError::other("compatibility tool name contains a NUL byte"));
  auto parsed = read_config(config);
  if (!parsed) return std::unexpected(parsed.error());
  const std::string& text = parsed->text;
  const auto& tok = parsed->tokens;
  const auto& tree = parsed->tree;
  const std::string entry = mapping_entry(appid, tool, priority);
  std::string updated;

  const Node* steam = steam_section(tree);
  if (steam && !steam->is_block) return std::unexpected(CoreError::other("malformed Steam section"));
  const Node* mapping =
      steam ? kv_text::child(steam->children, "CompatToolMapping") : shallowest(tree, "CompatToolMapping");
  if (mapping && !mapping->is_block) return std::unexpected(CoreError::other("malformed CompatToolMapping section"));

  if (mapping) {
    const Node* old = app_entry(*mapping, appid);
    if (old) {
      if (same_entry(text, tok, *old, tool, priority)) return {};
      // The key's own indentation stays where it is; the entry replaces key to closing brace.
      const size_t from = tok[old->key_token].begin, to = tok[old->close_token].end;
      updated = text.substr(0, from) + entry.substr(entry.find_first_not_of('\t')) + text.substr(to);
    } else {
      const size_t close = tok[mapping->close_token].begin;
      updated = text.substr(0, close) + entry + "\n" + text.substr(close);
    }
  } else {
    if (!steam) return std::unexpected(CoreError::other("cannot find \"Steam\" section in config.vdf"));
    const size_t close = tok[steam->close_token].begin;
    const std::string t4(4, '\t');
    const std::string block = t4 + "\"CompatToolMapping\"\n" + t4 + "{\n" + entry + "\n" + t4 + "}\n";
    updated = text.substr(0, close) + block + text.substr(close);
  }

  QV_TRY(replace_with_backup(config, text, updated));
  return {};
}

std::expected<bool, CoreError> remove_compat_tool_mapping(const fs::path& config, std::uint32_t appid) {
  auto parsed = read_config(config);
  if (!parsed) return std::unexpected(parsed.error());
  const std::string& text = parsed->text;
  const auto& tok = parsed->tokens;
  const auto& tree = parsed->tree;
  const Node* steam = steam_section(tree);
  const Node* mapping = steam && steam->is_block ? kv_text::child(steam->children, "CompatToolMapping")
                                                 : shallowest(tree, "CompatToolMapping");
  if (!mapping || !mapping->is_block) return false;
  const Node* old = app_entry(*mapping, appid);
  if (!old) return false;
  // The entry's whole lines go: its indentation before the key and the line end after its brace.
  size_t from = tok[old->key_token].begin, to = tok[old->close_token].end;
  const size_t line = text.rfind('\n', from == 0 ? 0 : from - 1);
  const size_t line_start = line == std::string::npos || from == 0 ? 0 : line + 1;
  if (text.find_first_not_of(" \t", line_start) == from) from = line_start;
  if (to < text.size() && text[to] == '\r') ++to;
  if (to < text.size() && text[to] == '\n') ++to;
  QV_TRY(replace_with_backup(config, text, text.substr(0, from) + text.substr(to)));
  return true;
}

}  // namespace qv_core::steam::vdf_text
