#pragma once
// Finding a package's module folders on disk: every folder holding a module.toml beside the head
// file or inside the folder named after it, at most `depth_limit` levels down. The folder named
// after the head wins over the head's; another package's folder beside it (`other/` next to
// `other.run`) gives nothing. Never fails; what it skips or questions becomes a warning.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_config/module.h"

namespace qv_selfextract::modular {
struct ModularRunMeta;
}

namespace qv_source::module_discovery {

struct DiscoveredModule {
  qv_config::module::ModuleConfig config;
  std::filesystem::path dir;
  uint8_t priority = 0;  // 0: under the folder named after the head, 1: found from the head's folder

  const std::string& id() const { return config.module.id; }
};

struct DiscoveryWarning {
  std::filesystem::path path;
  std::string message;
};

struct DiscoveryResult {
  std::vector<DiscoveredModule> modules;
  std::vector<DiscoveryWarning> warnings;
};

using IdMap = std::map<std::string, size_t>;

// How the warning about a module.toml that was refused begins; the reader's fault follows.
inline constexpr std::string_view kInvalidModuleToml = "invalid module.toml: ";

// `run_meta`: the head's metadata when the caller has read it already; otherwise it is read here
// if another head lies beside it.
DiscoveryResult discover_modules(const std::filesystem::path& run_path, size_t depth_limit,
                                 const qv_selfextract::modular::ModularRunMeta* run_meta = nullptr);

void walk(const std::filesystem::path& dir, size_t depth, size_t limit, uint8_t priority,
          const std::optional<std::filesystem::path>& avoid, DiscoveryResult& result, IdMap& ids);

void add_or_dedup(qv_config::module::ModuleConfig config, const std::filesystem::path& dir, uint8_t priority,
                  DiscoveryResult& result, IdMap& ids);

}  // namespace qv_source::module_discovery

namespace qv_source {
using module_discovery::DiscoveredModule;
using module_discovery::DiscoveryResult;
using module_discovery::DiscoveryWarning;
}  // namespace qv_source
