#include "qv_source/module_discovery.h"

#include <algorithm>

#include "qv_base/text.h"
#include "qv_selfextract/modular.h"

namespace qv_source::module_discovery {

namespace fs = std::filesystem;
using qv_base::contains;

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
  bool beside = false;  // flat beside that head rather than in its folder
};

// What one discovery knows beyond its result: this package's own folder and the head's file
// extension, which tell another package's folder from a plain one.
struct Around {
  fs::path own_folder;
  std::string head_ext;
  std::vector<Foreign> others;
};

// A file of the head's extension that reads as a package head (footer and metadata).
std::optional<qv_selfextract::modular::ModularRunMeta> head_meta(const fs::path& file, const std::string& ext) {
  std::error_code ec;
  if (file.extension() != ext || !fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
  auto head = qv_selfextract::modular::ModularRunFile::open(file);
  if (!head) return std::nullopt;
  return std::move(head->meta);
}

// The heads that lie directly in `dir`, but `own`, in name order.
std::vector<std::pair<fs::path, qv_selfextract::modular::ModularRunMeta>> heads_in(const fs::path& dir,
                                                                                   const std::string& ext,
                                                                                   const fs::path& own = {}) {
  std::vector<std::pair<fs::path, qv_selfextract::modular::ModularRunMeta>> heads;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return heads;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (!own.empty() && it->path().filename() == own.filename()) continue;
    if (auto meta = head_meta(it->path(), ext)) heads.emplace_back(it->path(), std::move(*meta));
  }
  std::sort(heads.begin(), heads.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return heads;
}

// Another package's place: a folder named after a head beside it (`other/` next to
// `other.run`), or a folder below the roots that holds a head of its own.
std::optional<fs::path> other_head(const Around& around, const fs::path& dir) {
  if (dir == around.own_folder) return std::nullopt;
  fs::path head = dir;
  head += around.head_ext;
  std::error_code ec;
  if (fs::is_regular_file(head, ec)) return head;
  auto inside = heads_in(dir, around.head_ext);
  if (!inside.empty()) return inside.front().first;
  return std::nullopt;
}

// The head beside ours, of another game, that a module found beside the heads belongs to: the
// other head expects it (and ours does not), or its id is of that game.
std::optional<fs::path> claimed_by(
    const DiscoveredModule& m, const qv_selfextract::modular::ModularRunMeta* ours,
    const std::vector<std::pair<fs::path, qv_selfextract::modular::ModularRunMeta>>& others) {
  const std::string own_game = ours ? ours->run.game_id : std::string();
  if (ours && contains(ours->modules.expected, m.id())) return std::nullopt;
  if (!own_game.empty() && m.config.game_id() == own_game) return std::nullopt;
  for (const auto& [head, meta] : others) {
    if (meta.run.game_id == own_game) continue;  // two versions of one game share their modules
    if (contains(meta.modules.expected, m.id()) ||
        (!meta.run.game_id.empty() && m.config.game_id() == meta.run.game_id))
      return head;
  }
  return std::nullopt;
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

DiscoveryResult discover_modules(const fs::path& run_path, size_t depth_limit,
                                 const qv_selfextract::modular::ModularRunMeta* run_meta) {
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
  // Module folders that sit flat beside another game's head are that package's.
  if (auto others = heads_in(own, around.head_ext, run_path); !others.empty()) {
    std::optional<qv_selfextract::modular::ModularRunMeta> read;
    if (!run_meta)
      if (auto head = qv_selfextract::modular::ModularRunFile::open(run_path)) read = std::move(head->meta);
    const qv_selfextract::modular::ModularRunMeta* ours = run_meta ? run_meta : read ? &*read : nullptr;
    std::vector<DiscoveredModule> kept;
    for (auto& m : result.modules) {
      if (auto head = claimed_by(m, ours, others))
        around.others.push_back({std::move(m), *head, true});
      else
        kept.push_back(std::move(m));
    }
    result.modules = std::move(kept);
    ids.clear();
    for (size_t i = 0; i < result.modules.size(); ++i) ids.emplace(result.modules[i].id(), i);
  }
  std::error_code ec;
  if (fs::is_directory(named, ec) && (!has_parent || named != own)) {
    walk_in(named, 0, depth_limit, 0, std::nullopt, result, ids, &around);
  }
  for (const auto& [m, head, beside] : around.others) {
    const std::string name = head.filename().string();
    const std::string id = qv_base::quoted(m.id());
    if (ids.count(m.id()))
      result.warnings.push_back(
          {m.dir, "duplicate module " + id + " ignored (" +
                      (beside ? "it belongs to another package beside it, " : "the folder of another package, ") +
                      name + ")"});
    else
      result.warnings.push_back({m.dir, "module " + id + " not taken: " +
                                            (beside ? "it belongs to another package beside it, "
                                                    : "it lies in the folder of another package, ") +
                                            name});
  }
  return result;
}

}  // namespace qv_source::module_discovery
