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

namespace {

// The modules of another package's folder (`other/` beside `other.run`), never taken: each is
// named in a warning instead.
struct Foreign {
  DiscoveredModule module;
  fs::path head;
};

// What one discovery knows beyond its result: this package's own folder and the head's file
// extension, which tell another package's folder from a plain one.
struct Around {
  fs::path own_folder;
  std::string head_ext;
  std::vector<Foreign> others;
};

std::optional<fs::path> other_head(const Around& around, const fs::path& dir) {
  if (dir == around.own_folder) return std::nullopt;
  fs::path head = dir;
  head += around.head_ext;
  std::error_code ec;
  if (!fs::is_regular_file(head, ec)) return std::nullopt;
  return head;
}

void walk_in(const fs::path& dir, size_t depth, size_t limit, uint8_t priority, const std::optional<fs::path>& avoid,
             DiscoveryResult& result, IdMap& ids, Around* around) {
  if (avoid && dir == *avoid) return;
  if (around && depth > 0)
    if (auto head = other_head(*around, dir)) {
      DiscoveryResult theirs;
      IdMap their_ids;
      walk_in(dir, depth, limit, priority, avoid, theirs, their_ids, nullptr);
      for (auto& m : theirs.modules) around->others.push_back({std::move(m), *head});
      return;
    }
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
  for (const auto& sub : subdirs) walk_in(sub, depth + 1, limit, priority, avoid, result, ids, around);
}

}  // namespace

void walk(const fs::path& dir, size_t depth, size_t limit, uint8_t priority, const std::optional<fs::path>& avoid,
          DiscoveryResult& result, IdMap& ids) {
  walk_in(dir, depth, limit, priority, avoid, result, ids, nullptr);
}

DiscoveryResult discover_modules(const fs::path& run_path, size_t depth_limit) {
  DiscoveryResult result;
  IdMap ids;
  const bool has_parent = run_path.has_parent_path();
  const fs::path own = has_parent ? run_path.parent_path() : fs::path(".");
  fs::path named = run_path;
  named.replace_extension();
  Around around;
  around.own_folder = named.parent_path() == run_path.parent_path() ? own / named.filename() : named;
  around.head_ext = run_path.has_extension() ? run_path.extension().string() : std::string(".run");
  // Root 1 does not reach into root 2, whose modules outrank those beside the head.
  std::optional<fs::path> avoid;
  if (named.parent_path() == run_path.parent_path()) avoid = own / named.filename();
  walk_in(own, 0, depth_limit, 1, avoid, result, ids, &around);
  std::error_code ec;
  if (fs::is_directory(named, ec) && (!has_parent || named != own)) {
    walk_in(named, 0, depth_limit, 0, std::nullopt, result, ids, &around);
  }
  for (const auto& [m, head] : around.others) {
    const std::string whose = "the folder of another package, " + head.filename().string();
    const std::string id = qv_base::quoted(m.id());
    if (ids.count(m.id()))
      result.warnings.push_back({m.dir, "duplicate module " + id + " ignored (" + whose + ")"});
    else
      result.warnings.push_back({m.dir, "module " + id + " not taken: it lies in " + whose});
  }
  return result;
}

}  // namespace qv_source::module_discovery
