#pragma once
// Finds the plugin folders of <install folder>/.plugins and reads their descriptions.
#include <expected>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "qv_config/plugin.h"
#include "qv_core/error.h"

namespace qv_core::plugin_runner::discovery {

struct DiscoveredPlugin {
  qv_config::plugin::PluginConfig config;
  std::filesystem::path dir;
};

class PluginRegistry {
 public:
  // Every direct sub-folder with a plugin.toml, except those whose name starts with '_'.
  // One unreadable description fails the whole discovery.
  static std::expected<PluginRegistry, CoreError> discover(const std::filesystem::path& dir);

  // The descriptions that do read, bad ones skipped: tells whether a failed discovery hides a
  // required plugin.
  static PluginRegistry discover_readable(const std::filesystem::path& dir);

  const DiscoveredPlugin* get(const std::string& id) const;
  bool empty() const { return plugins_.empty(); }
  std::size_t size() const { return plugins_.size(); }
  const std::unordered_map<std::string, DiscoveredPlugin>& plugins() const { return plugins_; }

 private:
  std::unordered_map<std::string, DiscoveredPlugin> plugins_;
};

}  // namespace qv_core::plugin_runner::discovery
