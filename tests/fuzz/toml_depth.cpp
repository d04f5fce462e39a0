// The TOML nesting guard against the parser: whatever text the guard lets through, the tree the
// parser built from it is no deeper than the limit. Text the guard reads otherwise than the
// parser shows here as a tree too deep, or as the parser's own stack overflow.
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz.h"
#include "qv_base/toml_read.h"

namespace {

// Every table, array and value counts one level below the one holding it; the root is at 0.
size_t depth_of(const toml::table& root) {
  size_t deepest = 0;
  std::vector<std::pair<const toml::node*, size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    const auto [node, depth] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, depth);
    if (const auto* table = node->as_table()) {
      for (const auto& [_, child] : *table) todo.emplace_back(&child, depth + 1);
    } else if (const auto* array = node->as_array()) {
      for (const auto& child : *array) todo.emplace_back(&child, depth + 1);
    }
  }
  return deepest;
}

}  // namespace

// Most mutated inputs are no TOML; the lines before the parser's fault mostly are. So where the
// parser (or the guard) refuses the text, the lines before its fault are tried in turn, and the
// promise is tested on text the parser takes.
QV_FUZZ_TARGET(toml_depth) {
  std::string_view text = data;
  for (int tries = 0; tries < 4 && !text.empty(); ++tries) {
    try {
      const toml::table root = qv_base::parse_toml(text);
      QV_FUZZ_CHECK(depth_of(root) <= qv_base::kTomlMaxDepth);
      return;
    } catch (const toml::parse_error& e) {
      size_t cut = 0;
      for (size_t line = 1; line < e.source().begin.line; ++line) {
        const size_t end = text.find('\n', cut);
        if (end == std::string_view::npos) return;
        cut = end + 1;
      }
      if (cut >= text.size()) return;
      text = text.substr(0, cut);
    }
  }
}
