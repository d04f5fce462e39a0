/*
 * Decides which of a package's discovered modules are active, and in what order their chunks and
 * launch options are used. A filter is first checked against the known ids, then a starting set is
 * built from defaults or from the ids asked for, and required modules are added until none is left
 * out. Conflicts, skips and the need for a basegame are tested on that finished set, because a
 * requirement can bring in a module nobody named. The result is copied out sorted by module order.
 */
#include "qv_source/resolver.h"

#include <algorithm>

#include "qv_base/text.h"
#include "qv_base/try.h"

namespace qv_source::modular_run {

static std::string q(std::string_view s) { return qv_base::quoted(s); }
using qv_config::module::ModuleType;

std::string ResolverError::display() const {
  switch (kind) {
    case Kind::NotDiscovered:
      return "module " + q(module) + " is active but not discovered (internal bug)";
    case Kind::MissingRequirement:
      return "module " + q(module) + " requires " + q(other) + ", which is not installed";
    case Kind::Conflict:
      return "module " + q(module) + " conflicts with " + q(other) + "; both cannot be active at the same time";
    case Kind::PrefixOwnerNotActive:
      return "module " + q(module) + " shortcut.shared_prefix_owner " + q(other) +
             " is not an active module; cannot share its prefix";
    case Kind::PrefixOwnerWithoutShortcut:
      return "module " + q(module) + " shortcut.shared_prefix_owner " + q(other) +
             " is active but has no [shortcut] section of its own";
    case Kind::EmptyList:
      return module + " requires at least one module ID";
    case Kind::NotFound:
      return "module " + q(module) + " not found in this package";
    case Kind::CannotSkip:
      return "cannot skip module " + q(module) + ": required by " + other;
    case Kind::NoBasegame:
      return "--modules must include at least one basegame module";
  }
  return {};
}

namespace {

using Map = std::map<std::string, const DiscoveredModule*>;

ResolverError err(ResolverError::Kind k, std::string module = {}, std::string other = {}) {
  return ResolverError{k, std::move(module), std::move(other)};
}

std::string group_of(const DiscoveredModule& m) { return std::string(qv_base::trim(m.config.display.group)); }

using qv_base::contains;

void add_group_defaults(const std::vector<DiscoveredModule>& modules, std::set<std::string>& active,
                        const std::vector<std::string>& excluded) {
  for (const auto& [name, members] : named_groups(modules)) {
    bool optional =
        std::any_of(members.begin(), members.end(), [](auto* m) { return m->config.display.group_optional; });
    bool any_active = std::any_of(members.begin(), members.end(), [&](auto* m) { return active.contains(m->id()); });
    if (optional || any_active) continue;
    // Skipped members are dropped before the pick, so skipping the default moves the choice on:
    // with a at order 1 and b at order 2, skipping a activates b. If all are skipped the group
    // stays empty.
    std::vector<const DiscoveredModule*> left;
    for (auto* m : members)
      if (!contains(excluded, m->id())) left.push_back(m);
    if (auto pick = default_in_group(left)) active.insert(*pick);
  }
}

}  // namespace

// Groups come out in name order and members in id order, whatever the discovery order. The
// pointers lead into `modules`, which must stay alive and unchanged while they are used.
std::vector<std::pair<std::string, std::vector<const DiscoveredModule*>>> named_groups(
    const std::vector<DiscoveredModule>& modules) {
  std::map<std::string, std::vector<const DiscoveredModule*>> groups;
  for (const auto& m : modules) {
    std::string g = group_of(m);
    if (!g.empty()) groups[g].push_back(&m);
  }
  std::vector<std::pair<std::string, std::vector<const DiscoveredModule*>>> out;
  for (auto& [name, members] : groups) {
    std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->id() < b->id(); });
    out.emplace_back(name, std::move(members));
  }
  return out;
}

// The lowest order wins and the strict comparison keeps the first on a tie: orders 5, 3, 3 give
// the second member. For members sorted by id, as named_groups returns them, that is the smaller
// id.
std::optional<std::string> default_in_group(const std::vector<const DiscoveredModule*>& members) {
  const DiscoveredModule* best = nullptr;
  for (auto* m : members)
    if (!best || m->config.module.order < best->config.module.order) best = m;
  if (!best) return std::nullopt;
  return best->id();
}

std::string find_required_by(const std::vector<DiscoveredModule>& modules, const std::set<std::string>& active,
                             const std::string& id) {
  for (const auto& m : modules) {
    if (active.contains(m.id()) && contains(m.config.compat.requires_, id)) return m.id();
  }
  for (const auto& m : modules) {
    if (m.id() == id) return m.config.module.type == ModuleType::basegame ? "basegame (always required)" : "(unknown)";
  }
  return "(unknown)";
}

ResolveResult<void> validate_shortcut_owners(const std::vector<DiscoveredModule>& active,
                                             const std::set<std::string>& installed) {
  Map by_id;
  for (const auto& m : active) by_id.emplace(m.id(), &m);
  for (const auto& m : active) {
    if (!m.config.shortcut || !m.config.shortcut->shared_prefix_owner) continue;
    const std::string& owner = *m.config.shortcut->shared_prefix_owner;
    auto it = by_id.find(owner);
    // An owner that is installed but not in this active set is accepted without a look at its
    // shortcut section; this has to come before the next test, which would reject it.
    if (it == by_id.end() && installed.contains(owner)) continue;
    if (it == by_id.end()) return std::unexpected(err(ResolverError::Kind::PrefixOwnerNotActive, m.id(), owner));
    if (!it->second->config.shortcut) {
      return std::unexpected(err(ResolverError::Kind::PrefixOwnerWithoutShortcut, m.id(), owner));
    }
  }
  return {};
}

ResolveResult<std::vector<DiscoveredModule>> resolve_active_filtered(const std::vector<DiscoveredModule>& modules,
                                                                     const ModuleFilter& filter,
                                                                     const std::set<std::string>& installed) {
  using K = ResolverError::Kind;
  Map by_id;
  for (const auto& m : modules) by_id.emplace(m.id(), &m);

  if (filter.kind == ModuleFilter::Kind::Only) {
    if (filter.ids.empty()) return std::unexpected(err(K::EmptyList, "--modules"));
    for (const auto& id : filter.ids)
      if (!by_id.contains(id)) return std::unexpected(err(K::NotFound, id));
  } else if (filter.kind == ModuleFilter::Kind::Skip) {
    if (filter.ids.empty()) return std::unexpected(err(K::EmptyList, "--skip-modules"));
    for (const auto& id : filter.ids) {
      auto it = by_id.find(id);
      if (it == by_id.end()) return std::unexpected(err(K::NotFound, id));
      if (it->second->config.module.type == ModuleType::basegame) {
        return std::unexpected(err(K::CannotSkip, id, "basegame (always required)"));
      }
    }
  }

  std::set<std::string> active;
  if (filter.kind == ModuleFilter::Kind::Only) {
    active.insert(filter.ids.begin(), filter.ids.end());
    // A list given by the user may leave out the prefix and proton types. For each, the module
    // with the lowest order is added unless one of that type was already chosen. A package with no
    // module of the type is no error.
    for (ModuleType type : {ModuleType::prefix, ModuleType::proton}) {
      const DiscoveredModule* lowest = nullptr;
      bool any_active = false;
      for (const auto& m : modules) {
        if (m.config.module.type != type) continue;
        if (active.contains(m.id())) any_active = true;
        if (!lowest || m.config.module.order < lowest->config.module.order) lowest = &m;
      }
      if (lowest && !any_active) active.insert(lowest->id());
    }
  } else {
    const std::vector<std::string> none;
    const std::vector<std::string>& excluded = filter.kind == ModuleFilter::Kind::Skip ? filter.ids : none;
    for (const auto& m : modules) {
      // Grouped modules are left to add_group_defaults, so their type and default flag are not
      // consulted here and a group gets at most one default.
      if (!group_of(m).empty()) continue;
      if (m.config.module.type == ModuleType::basegame || m.config.display.selected_by_default) {
        if (!contains(excluded, m.id())) active.insert(m.id());
      }
    }
    add_group_defaults(modules, active, excluded);
  }

  // Repeats until a pass adds nothing. If a requires b and b requires c, starting from a, the
  // first pass adds b, the second c, and the third ends the loop. A cycle ends too, since an id
  // already in the set adds nothing. The snapshot gives each pass a fixed list while `active`
  // grows.
  for (bool added = true; added;) {
    added = false;
    const std::vector<std::string> snapshot(active.begin(), active.end());
    for (const auto& id : snapshot) {
      auto it = by_id.find(id);
      if (it == by_id.end()) return std::unexpected(err(K::NotDiscovered, id));
      for (const auto& req : it->second->config.compat.requires_) {
        if (!by_id.contains(req)) return std::unexpected(err(K::MissingRequirement, id, req));
        if (active.insert(req).second) added = true;
      }
    }
  }

  // Each active module's list is looked at, so it is enough for one side of a pair to name the
  // other.
  for (const auto& id : active) {
    auto it = by_id.find(id);
    if (it == by_id.end()) continue;
    for (const auto& other : it->second->config.compat.conflicts_with) {
      if (active.contains(other)) return std::unexpected(err(K::Conflict, id, other));
    }
  }

  // A skipped id was kept out of the starting set, so finding it now means another active module
  // requires it; the user gets an error naming that module.
  if (filter.kind == ModuleFilter::Kind::Skip) {
    for (const auto& id : filter.ids) {
      if (active.contains(id)) return std::unexpected(err(K::CannotSkip, id, find_required_by(modules, active, id)));
    }
  }
  // Tested after requirements are added, so a basegame that was only pulled in by another module
  // satisfies it. A package that holds no basegame at all passes.
  if (filter.kind == ModuleFilter::Kind::Only) {
    bool has_base = std::any_of(modules.begin(), modules.end(),
                                [](const auto& m) { return m.config.module.type == ModuleType::basegame; });
    bool base_active = std::any_of(active.begin(), active.end(), [&](const std::string& id) {
      auto it = by_id.find(id);
      return it != by_id.end() && it->second->config.module.type == ModuleType::basegame;
    });
    if (has_base && !base_active) return std::unexpected(err(K::NoBasegame));
  }

  std::vector<DiscoveredModule> result;
  for (const auto& m : modules)
    if (active.contains(m.id())) result.push_back(m);
  // Stable, so modules of equal order stay in discovery order.
  std::stable_sort(result.begin(), result.end(),
                   [](const auto& a, const auto& b) { return a.config.module.order < b.config.module.order; });
  QV_TRY(validate_shortcut_owners(result, installed));
  return result;
}

ResolveResult<std::vector<DiscoveredModule>> resolve_active(const std::vector<DiscoveredModule>& modules) {
  return resolve_active_filtered(modules, ModuleFilter::defaults());
}

// A non-empty launch_options replaces all gathered so far, while launch_options_append adds to it
// after a space. Options "-a" with append "-b" give "-a -b"; a later module with options "-c"
// resets that to "-c", and one with only append "-d" makes it "-c -d".
std::string compose_launch_options(const std::vector<const qv_config::module::ModuleConfig*>& configs) {
  std::string out;
  for (const auto* c : configs) {
    if (!c->launch.launch_options.empty()) out = c->launch.launch_options;
    if (!c->launch.launch_options_append.empty()) {
      if (!out.empty()) out += ' ';
      out += c->launch.launch_options_append;
    }
  }
  return out;
}

std::string compose_launch_options(const std::vector<DiscoveredModule>& active) {
  std::vector<const qv_config::module::ModuleConfig*> configs;
  for (const auto& m : active) configs.push_back(&m.config);
  return compose_launch_options(configs);
}

// Files are walked in path order and a chunk takes its place at first use: with file a using x, y
// and file b using y, z the order is x, y, z. With `active` given, chunks of inactive modules are
// left out, while a chunk with no known owner is kept. Without it nothing is filtered.
std::vector<std::string> chunk_order(const std::map<std::string, qv_selfextract::header::FileMappingEntry>& files,
                                     const std::map<std::string, std::string>& chunk_modules,
                                     const std::optional<std::set<std::string>>& active) {
  std::vector<std::string> order;
  std::set<std::string> seen;
  for (const auto& [path, entry] : files) {
    for (const auto& id : entry.chunks) {
      if (active) {
        auto owner = chunk_modules.find(id);
        if (owner != chunk_modules.end() && !active->contains(owner->second)) continue;
      }
      if (seen.insert(id).second) order.push_back(id);
    }
  }
  return order;
}

}  // namespace qv_source::modular_run
