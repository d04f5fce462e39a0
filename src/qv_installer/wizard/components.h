#pragma once
// The components screen's model: the package's modules in groups of choices with their ticks,
// locks and sizes, the modules the resolver makes active from the user's ticks, and the
// resolver's complaint when the ticks do not go together. Every operation returns a new value.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qv_config/module.h"
#include "qv_source/module_discovery.h"

namespace qv_installer::components {

using Modules = std::vector<qv_source::DiscoveredModule>;
using Sizes = std::map<std::string, uint64_t>;
using Ids = std::set<std::string>;

struct Choice {
  std::string id;
  std::string title;
  std::string description;
  uint64_t bytes = 0;
  bool ticked = false;
  bool locked = false;
  bool recommended = false;
  bool operator==(const Choice&) const = default;
};

struct Group {
  std::string title;
  std::vector<Choice> choices;
  std::string id;  // "group:<type>" for type and named groups, empty for the fixed ones
  bool multi = false;
  bool switchable = false;
  bool enabled = true;
  bool operator==(const Group&) const = default;
};

struct Model {
  std::vector<Group> groups;
  std::vector<std::string> active;
  std::optional<std::string> error;
  bool steam_work = false;
  // What the resolver was given: the user's ticks, without the modules it added to them.
  Ids ticked;

  // The ticked choices of the enabled groups, group by group; duplicates kept.
  std::vector<std::string> selected_ids() const;
  bool operator==(const Model&) const = default;
};

Model build(const Modules& modules, const Sizes& sizes, bool ru);
Model click(const Modules& modules, const Sizes& sizes, const Model& current, const std::string& id, bool ru);
Model resolve(const Modules& modules, const Sizes& sizes, const Ids& ticked, bool ru);
// The same ticks, resolved again with the texts of the other language.
Model relabel(const Modules& modules, const Sizes& sizes, const Model& current, bool ru);
// A module's name in the wizard's language: the English one when it has one, else its own.
std::string module_title(const qv_source::DiscoveredModule& m, bool ru);
Choice choice(const qv_source::DiscoveredModule& m, const Sizes& sizes, const Ids& ticked, const Ids& added, bool lock,
              bool ru);
// The modules of the type outside every named group, sorted by id.
std::vector<const qv_source::DiscoveredModule*> of_type(const Modules& modules, qv_config::module::ModuleType type);
// The modules already installed in the chosen folder; they no longer count as Steam work.
void remember_installed(const std::vector<std::string>& ids);

}  // namespace qv_installer::components
