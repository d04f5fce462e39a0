#include "qv_source/module_discovery.h"

#include <algorithm>

#include "qv_base/text.h"

namespace qv_source::module_discovery {

namespace fs = std::filesystem;

void add_or_dedup(qv_config::module::ModuleConfig config, const fs::path& dir, uint8_t priority,
                  DiscoveryResult& result, IdMap& ids) {
  const std::string id = config.module.id;
  auto it = ids.find(id);
  if (it == ids.end()) {
    ids.emplace(id, result.modules.size());
    result.modules.push_back(DiscoveredModule{std::move(config), dir, priority});
    return;
  }
  DiscoveredModule& seen = result.modules[it->second];
  if (seen.priority > priority) {
    fs::path replaced = seen.dir;
    seen = DiscoveredModule{std::move(config), dir, priority};
    result.warnings.push_back(
        {replaced, "duplicate module " + qv_base::quoted(id) + " replaced by higher-priority source"});
  } else {
    result.warnings.push_back({dir, "duplicate module " + qv_base::quoted(id) + " ignored (lower-priority source)"});
  }
}

void walk(const fs::path& dir, size_t depth, size_t limit, uint8_t priority, const std::optional<fs::path>& avoid,
          DiscoveryResult& result, IdMap& ids) {
  if (avoid && dir == *avoid) return;
  std::error_code ec;
  const fs::path manifest = dir / "module.toml";
  if (fs::exists(manifest, ec)) {
    auto config = qv_config::module::ModuleConfig::from_file(manifest);
    if (!config) {
      result.warnings.push_back({manifest, std::string(kInvalidModuleToml) + config.error().display()});
      return;
    }
    add_or_dedup(std::move(*config), dir, priority, result, ids);
    return;
  }
  if (depth >= limit) return;
  std::vector<fs::path> subdirs;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    if (name.empty() || name.front() == '.' || !qv_base::is_valid_utf8(name)) continue;
    std::error_code dec;
    if (!fs::is_directory(p, dec)) continue;  // follows links
    subdirs.push_back(p);
  }
  std::sort(subdirs.begin(), subdirs.end());
  for (const auto& sub : subdirs) walk(sub, depth + 1, limit, priority, avoid, result, ids);
}

DiscoveryResult discover_modules(const fs::path& run_path, size_t depth_limit) {
  DiscoveryResult result;
  IdMap ids;
  const bool has_parent = run_path.has_parent_path();
  const fs::path own = has_parent ? run_path.parent_path() : fs::path(".");
  fs::path named = run_path;
  named.replace_extension();
  // Root 1 does not reach into root 2.
  std::optional<fs::path> avoid;
  if (named.parent_path() == run_path.parent_path()) avoid = own / named.filename();
  walk(own, 0, depth_limit, 0, avoid, result, ids);
  std::error_code ec;
  if (fs::is_directory(named, ec) && (!has_parent || named != own)) {
    walk(named, 0, depth_limit, 1, std::nullopt, result, ids);
  }
  return result;
}

}  // namespace qv_source::module_discovery
