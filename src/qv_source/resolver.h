#pragma once
// Which modules of an opened package are active: the base game, the default members of the
// choice groups, what the user named or excluded, and everything those require; refuses sets
// that break the package's own rules. Pure functions over borrowed module lists.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_selfextract/header.h"
#include "qv_source/module_discovery.h"

namespace qv_source::modular_run {

struct ModuleFilter {
  enum class Kind { Defaults, Only, Skip };
  Kind kind = Kind::Defaults;
  std::vector<std::string> ids;

  static ModuleFilter defaults() { return {}; }
  static ModuleFilter only(std::vector<std::string> ids) { return {Kind::Only, std::move(ids)}; }
  static ModuleFilter skip(std::vector<std::string> ids) { return {Kind::Skip, std::move(ids)}; }
};

struct ResolverError {
  enum class Kind {
    NotDiscovered,               // id
    MissingRequirement,          // module, other = requires
    Conflict,                    // module, other
    PrefixOwnerNotActive,        // module, other = owner
    PrefixOwnerWithoutShortcut,  // module, other = owner
    EmptyList,                   // flag in `module`
    NotFound,                    // id in `module`
    CannotSkip,                  // module, who in `other`
    NoBasegame,
  };
  Kind kind;
  std::string module;
  std::string other;

  std::string display() const;
  bool operator==(const ResolverError&) const = default;
};

template <class T>
using ResolveResult = std::expected<T, ResolverError>;

// The active modules (copies), in package order stably sorted by `order`.
// `installed`: module ids an earlier install put in the folder; a shortcut may share the prefix
// of such an owner without installing it again.
ResolveResult<std::vector<DiscoveredModule>> resolve_active_filtered(const std::vector<DiscoveredModule>& modules,
                                                                     const ModuleFilter& filter,
                                                                     const std::set<std::string>& installed = {});
ResolveResult<std::vector<DiscoveredModule>> resolve_active(const std::vector<DiscoveredModule>& modules);

// Every choice group (trimmed `display.group`), by name; members sorted by id.
std::vector<std::pair<std::string, std::vector<const DiscoveredModule*>>> named_groups(
    const std::vector<DiscoveredModule>& modules);
// The groups point into the list: a temporary list would leave them dangling.
std::vector<std::pair<std::string, std::vector<const DiscoveredModule*>>> named_groups(
    std::vector<DiscoveredModule>&& modules) = delete;
// The member with the lowest `order` (first on ties); none for an empty list.
std::optional<std::string> default_in_group(const std::vector<const DiscoveredModule*>& members);
// Who keeps `id` active: the first active module requiring it, else "basegame (always required)"
// for a base game, else "(unknown)".
std::string find_required_by(const std::vector<DiscoveredModule>& modules, const std::set<std::string>& active,
                             const std::string& id);
ResolveResult<void> validate_shortcut_owners(const std::vector<DiscoveredModule>& active,
                                             const std::set<std::string>& installed = {});
// launch_options replaces what was gathered, launch_options_append is added after one blank.
std::string compose_launch_options(const std::vector<const qv_config::module::ModuleConfig*>& configs);
std::string compose_launch_options(const std::vector<DiscoveredModule>& active);

// The chunk ids in the order the install needs them: files in path order, each file's chunks in
// order, each id once. With an active set, chunks owned by an inactive module are left out.
std::vector<std::string> chunk_order(const std::map<std::string, qv_selfextract::header::FileMappingEntry>& files,
                                     const std::map<std::string, std::string>& chunk_modules,
                                     const std::optional<std::set<std::string>>& active);

}  // namespace qv_source::modular_run
