// The recipe editor's own TOML tree: an unedited recipe renders back byte for byte; setting a
// key the recipe has (or a new one below it) leaves a recipe that still reads, where the key
// holds the text set, and setting it again changes nothing; clearing it leaves a recipe that
// reads, without the key. A refused edit changes nothing.
#include <toml++/toml.h>

#include <algorithm>

#include "fuzz.h"
#include "qv_base/text.h"
#include "qv_config/edit.h"

namespace {

void paths(const toml::table& t, const std::string& prefix, int depth, std::vector<std::string>& out) {
  for (const auto& [key, node] : t) {
    const std::string k(key.str());
    if (k.empty() || k.find('.') != std::string::npos) continue;
    const std::string path = prefix.empty() ? k : prefix + "." + k;
    out.push_back(path);
    if (depth < 4 && out.size() < 64)
      if (const auto* sub = node.as_table()) paths(*sub, path, depth + 1, out);
  }
}

std::optional<std::string> toml_string(std::string_view text, const std::string& path) {
  toml::table t = toml::parse(text);
  toml::node* n = &t;
  for (const auto& seg : qv_base::split(path, '.')) {
    auto* tab = n->as_table();
    n = tab ? tab->get(seg) : nullptr;
    if (!n) return std::nullopt;
  }
  if (auto* s = n->as_string()) return s->get();
  return std::nullopt;
}

}  // namespace

QV_FUZZ_TARGET(recipe_edit) {
  namespace edit = qv_config::edit;
  auto recipe = edit::Recipe::from_text(data);
  if (!recipe) return;
  QV_FUZZ_CHECK(recipe->text() == data);

  std::vector<std::string> keys;
  try {
    paths(toml::parse(data), "", 0, keys);
  } catch (const toml::parse_error&) {
    QV_FUZZ_CHECK(!"the editor took a text toml++ refuses");
  }
  keys.push_back("game.name");
  const std::string& key = keys[data.size() % keys.size()];
  const std::string value = "Ёлка \"2\"\n\\";
  for (const std::string& path : {key, key + ".qv_new"}) {
    const std::string before = recipe->text();
    if (!recipe->set(path, value)) {
      QV_FUZZ_CHECK(recipe->text() == before);
      continue;
    }
    const std::string once = recipe->text();
    auto again = edit::Recipe::from_text(once);
    QV_FUZZ_CHECK(again.has_value());
    QV_FUZZ_CHECK(again->get(path) == value);
    QV_FUZZ_CHECK(toml_string(once, path) == value);
    QV_FUZZ_CHECK(recipe->set(path, value).has_value());
    QV_FUZZ_CHECK(recipe->text() == once);

    recipe->clear(path);
    auto cleared = edit::Recipe::from_text(recipe->text());
    QV_FUZZ_CHECK(cleared.has_value());
    QV_FUZZ_CHECK(!cleared->get(path).has_value());
    recipe = std::move(again);
  }
}
