/*
 * Computes the components screen from a set of ticked ids. build makes the first set from
 * defaults, click derives a new one from the current model and relabel reuses the old one; all
 * three end in resolve, which runs the resolver and then lays out the groups. The only shared
 * state is the set of installed ids behind a mutex: remember_installed replaces it and resolve
 * copies it, so it must be called before the resolve that should take it into account. Models
 * already built do not change.
 */
#include "qv_installer/wizard/components.h"

#include <algorithm>
#include <mutex>

#include "qv_base/log.h"
#include "qv_base/text.h"
#include "qv_installer/i18n.h"
#include "qv_source/resolver.h"

namespace qv_installer::components {
namespace {

using qv_config::module::ModuleType;
using qv_source::DiscoveredModule;
using Members = std::vector<const DiscoveredModule*>;
namespace mr = qv_source::modular_run;

// Held only while the set is replaced or copied, so the resolver runs without the lock.
std::mutex g_on_disk_mu;
Ids g_on_disk;

bool ungrouped(const DiscoveredModule& m) { return qv_base::is_blank(m.config.display.group); }

// The members are pointers into modules, so that vector must stay alive and unchanged while they
// are in use.
Members ungrouped_base_games(const Modules& modules) {
  Members out;
  for (const auto& m : modules)
    if (m.config.module.type == ModuleType::basegame && ungrouped(m)) out.push_back(&m);
  return out;
}

// Lowest version first, with equal versions left in the order of modules; build takes the last one
// as the default. Unlike of_type, this also takes modules that belong to a named group.
Members by_version(const Modules& modules, ModuleType type) {
  Members out;
  for (const auto& m : modules)
    if (m.config.module.type == type) out.push_back(&m);
  std::stable_sort(out.begin(), out.end(),
                   [](auto* a, auto* b) { return a->config.module.version < b->config.module.version; });
  return out;
}

// The type groups, then the named groups: the blocks that get a default and a "group:" id.
std::vector<Members> choice_groups(const Modules& modules) {
  std::vector<Members> out;
  // This order is the order of the blocks on the screen. A type without modules still adds an
  // empty block, so callers must test for that before using front().
  for (auto t : {ModuleType::localization, ModuleType::voiceover, ModuleType::proton, ModuleType::prefix})
    out.push_back(of_type(modules, t));
  for (auto& [name, members] : mr::named_groups(modules)) out.push_back(std::move(members));
  return out;
}

// One optional member is enough to make the whole group optional.
bool any_optional(const Members& members) {
  return std::any_of(members.begin(), members.end(), [](auto* m) { return m->config.display.group_optional; });
}

std::string type_title(ModuleType t, bool ru) {
  switch (t) {
    case ModuleType::basegame:
      return i18n::text("group.basegame", ru);
    case ModuleType::localization:
      return i18n::text("group.localization", ru);
    case ModuleType::voiceover:
      return i18n::text("group.voiceover", ru);
    case ModuleType::proton:
      return "Proton";
    case ModuleType::prefix:
      return i18n::text("group.prefix", ru);
    default:
      return "";
  }
}

// An id that matches no module is shown as it is, so a message can still name a requirement the
// package does not hold.
std::string display_name(const Modules& modules, const std::string& id, bool ru) {
  for (const auto& m : modules)
    if (m.id() == id) return module_title(m, ru);
  return id;
}

std::string refusal(const Modules& modules, const mr::ResolverError& e, bool ru) {
  using K = mr::ResolverError::Kind;
  auto a = display_name(modules, e.module, ru), b = display_name(modules, e.other, ru);
  if (e.kind == K::MissingRequirement)
    return qv_base::fill(i18n::text("resolve.needs", ru), {{"module", a}, {"required", b}});
  if (e.kind == K::Conflict) return qv_base::fill(i18n::text("resolve.conflict", ru), {{"first", a}, {"second", b}});
  // The resolver's own texts for these name the command line's options.
  if (e.kind == K::EmptyList) return i18n::text("resolve.empty", ru);
  if (e.kind == K::NoBasegame) return i18n::text("resolve.no-base", ru);
  return e.display();
}

template <class Range>
std::string quoted_list(const Range& items, char open, char close) {
  std::string out(1, open);
  for (const auto& s : items) {
    // The opening bracket is already there, so a length above 1 means that an item came before.
    if (out.size() > 1) out += ", ";
    out += qv_base::quoted(s);
  }
  return out + close;
}

void log_resolution(const Model& m, const Ids& installed, const Modules& active) {
  auto log = qv_base::log::get("qv_installer::components");
  // Leaves before the strings are built when the level would discard them.
  if (!log->should_log(spdlog::level::info)) return;
  std::string flags = "[";
  for (const auto& a : active) {
    if (flags.size() > 1) flags += ", ";
    flags += "(" + qv_base::quoted(a.id()) + ", " + (a.config.module.needs_steam_closed ? "true" : "false") + ")";
  }
  flags += "]";
  log->info("steam_work = {}; active {}; already installed {}; flags {}", m.steam_work, quoted_list(m.active, '[', ']'),
            quoted_list(installed, '{', '}'), flags);
}

}  // namespace

// Counts modules the resolver added as well as the user's own, since choice shows both as ticked.
std::vector<std::string> Model::selected_ids() const {
  std::vector<std::string> out;
  for (const auto& g : groups) {
    if (!g.enabled) continue;
    for (const auto& c : g.choices)
      if (c.ticked) out.push_back(c.id);
  }
  return out;
}

std::vector<const DiscoveredModule*> of_type(const Modules& modules, ModuleType type) {
  Members out;
  for (const auto& m : modules)
    if (m.config.module.type == type && ungrouped(m)) out.push_back(&m);
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->id() < b->id(); });
  return out;
}

void remember_installed(const std::vector<std::string>& ids) {
  std::lock_guard lock(g_on_disk_mu);
  g_on_disk = Ids(ids.begin(), ids.end());
}

// With ru the module's own name is used even when there is an English one.
std::string module_title(const DiscoveredModule& m, bool ru) {
  const auto& d = m.config.display;
  return ru || qv_base::is_blank(d.name_en) ? m.config.module.name : d.name_en;
}

Choice choice(const DiscoveredModule& m, const Sizes& sizes, const Ids& ticked, const Ids& added, bool lock, bool ru) {
  const auto& d = m.config.display;
  Choice c;
  c.id = m.id();
  c.title = module_title(m, ru);
  c.description = std::string(qv_base::trim(ru ? d.description_ru : d.description_en));
  if (auto it = sizes.find(c.id); it != sizes.end()) c.bytes = it->second;
  // A module the resolver added shows as ticked and is locked, because the ticked modules brought
  // it in. A module without a known size keeps 0 bytes.
  c.ticked = ticked.contains(c.id) || added.contains(c.id);
  c.locked = lock || added.contains(c.id);
  c.recommended = d.recommended;
  return c;
}

// The resolver runs first because the choices need to know which modules it added. When it
// refuses, the groups are still built from the ticks, with the error set and active left empty, so
// the user can change the selection.
Model resolve(const Modules& modules, const Sizes& sizes, const Ids& ticked, bool ru) {
  Ids installed;
  {
    std::lock_guard lock(g_on_disk_mu);
    installed = g_on_disk;
  }
  Model model;
  model.ticked = ticked;
  Ids added;
  auto resolved = mr::resolve_active_filtered(modules, mr::ModuleFilter::only({ticked.begin(), ticked.end()}));
  if (resolved) {
    for (const auto& m : *resolved) {
      model.active.push_back(m.id());
      if (!ticked.contains(m.id())) added.insert(m.id());
      // One active module that needs Steam closed and is not yet installed is enough to set the
      // flag.
      if (m.config.module.needs_steam_closed && !installed.contains(m.id())) model.steam_work = true;
    }
    log_resolution(model, installed, *resolved);
  } else {
    model.error = refusal(modules, resolved.error(), ru);
    // Without an active list there is nothing to judge by, so Steam work is assumed.
    model.steam_work = true;
  }

  auto group_of = [&](const Members& members, bool lock_single) {
    Group g;
    for (auto* m : members) g.choices.push_back(choice(*m, sizes, ticked, added, lock_single, ru));
    return g;
  };

  // A single base game offers no choice and gets no group; click puts its id back into the ticks
  // instead.
  if (auto games = ungrouped_base_games(modules); games.size() >= 2) {
    std::stable_sort(games.begin(), games.end(), [](auto* a, auto* b) {
      if (a->config.module.order != b->config.module.order) return a->config.module.order < b->config.module.order;
      return a->id() < b->id();
    });
    auto g = group_of(games, false);
    g.title = i18n::text("group.games", ru);
    g.multi = true;
    model.groups.push_back(std::move(g));
  }
  for (const auto& members : choice_groups(modules)) {
    if (members.empty()) continue;
    // Optionality and size decide how a block behaves. A required block of one is locked; a
    // required block of several allows one pick. An optional block of one is a free tick; an
    // optional block of several gets a switch. Two optional voiceovers with neither ticked thus
    // give switchable true, multi false and enabled false.
    const bool optional = any_optional(members);
    auto g = group_of(members, !optional && members.size() == 1);
    const auto type = members.front()->config.module.type;
    g.title = type_title(type, ru);
    g.id = "group:" + std::string(qv_config::module::spelling(type));
    g.multi = optional && members.size() == 1;
    g.switchable = optional && members.size() > 1;
    // The switch position is not stored but follows from the ticks, so ticking a choice of a
    // switched-off group turns it on.
    g.enabled = !g.switchable || std::any_of(g.choices.begin(), g.choices.end(), [](auto& c) { return c.ticked; });
    model.groups.push_back(std::move(g));
  }
  if (auto patches = by_version(modules, ModuleType::patch); !patches.empty()) {
    // Patches exclude one another, and a lone one is locked.
    auto g = group_of(patches, patches.size() == 1);
    g.title = i18n::text("group.patch", ru);
    model.groups.push_back(std::move(g));
  }
  // Named groups are not left out here, so a mod or fix that also sits in one appears in both
  // blocks and selected_ids lists it twice when ticked.
  Members extras;
  for (const auto& m : modules)
    if (m.config.module.type == ModuleType::mod || m.config.module.type == ModuleType::fix) extras.push_back(&m);
  std::stable_sort(extras.begin(), extras.end(), [](auto* a, auto* b) { return a->id() < b->id(); });
  if (!extras.empty()) {
    auto g = group_of(extras, false);
    g.title = i18n::text("group.extras", ru);
    g.multi = true;
    model.groups.push_back(std::move(g));
  }
  return model;
}

// Starts with the ungrouped base games ticked, adds a default for the required blocks and ends
// with the highest patch version. Optional blocks start without a tick of their own.
Model build(const Modules& modules, const Sizes& sizes, bool ru) {
  Ids s;
  for (auto* m : ungrouped_base_games(modules)) s.insert(m->id());
  for (const auto& members : choice_groups(modules)) {
    if (members.empty() || any_optional(members)) continue;
    // A block that already holds a chosen module gets no second pick.
    if (std::any_of(members.begin(), members.end(), [&](auto* m) { return s.contains(m->id()); })) continue;
    if (auto pick = mr::default_in_group(members)) s.insert(*pick);
  }
  if (auto patches = by_version(modules, ModuleType::patch); !patches.empty()) s.insert(patches.back()->id());
  return resolve(modules, sizes, s, ru);
}

Model relabel(const Modules& modules, const Sizes& sizes, const Model& current, bool ru) {
  // Uses the ticks and not selected_ids, so modules the resolver added are worked out as added
  // again and stay locked.
  return resolve(modules, sizes, current.ticked, ru);
}

// The id is first compared with the group switches, then with the choices; an id found in neither
// returns the model unchanged.
Model click(const Modules& modules, const Sizes& sizes, const Model& current, const std::string& id, bool ru) {
  auto selected = current.selected_ids();
  Ids t(selected.begin(), selected.end());
  bool matched = false;
  for (const auto& g : current.groups) {
    if (!g.switchable || g.id != id) continue;
    if (g.enabled) {
      for (const auto& c : g.choices) t.erase(c.id);
    } else if (!g.choices.empty()) {
      auto it = std::find_if(g.choices.begin(), g.choices.end(), [](auto& c) { return c.ticked; });
      // Switching on needs a tick, or resolve would show the group as off again; without a ticked
      // choice the first one is taken.
      t.insert(it != g.choices.end() ? it->id : g.choices.front().id);
    }
    matched = true;
    break;
  }
  if (!matched) {
    for (const auto& g : current.groups) {
      auto hit = std::find_if(g.choices.begin(), g.choices.end(), [&](auto& c) { return c.id == id; });
      if (hit == g.choices.end()) continue;
      if (g.multi) {
        // erase returns 0 when the id was not there, so this one line toggles it.
        if (!t.erase(id)) t.insert(id);
      } else {
        // Clearing the block first keeps a single pick, and clicking the picked choice leaves it
        // picked.
        for (const auto& c : g.choices) t.erase(c.id);
        t.insert(id);
      }
      matched = true;
      break;
    }
  }
  if (!matched) return current;
  // The lone base game has no choice on the screen, so selected_ids cannot supply it; without this
  // the resolver would not be given it.
  if (auto games = ungrouped_base_games(modules); games.size() == 1) t.insert(games.front()->id());
  return resolve(modules, sizes, t, ru);
}

}  // namespace qv_installer::components
