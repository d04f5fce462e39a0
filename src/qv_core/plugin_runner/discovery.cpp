/*
 * Builds a registry of plugins from a folder, keyed by the id in each description rather than by
 * the folder's name. Both ways of building it share one walk over the sub-folders and differ in
 * the callback: the strict one returns a parse error, which ends the walk, and the tolerant one
 * passes over it.
 */
#include "qv_core/plugin_runner/discovery.h"

#include <system_error>

#include "qv_base/text.h"
#include "qv_base/try.h"

namespace fs = std::filesystem;

namespace qv_core::plugin_runner::discovery {
namespace {

// Calls `each(child, description path)` for every candidate plugin folder; listing errors end it.
template <class F>
std::expected<void, CoreError> for_each_candidate(const fs::path& dir, F&& each) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return std::unexpected(CoreError::io(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(CoreError::io(ec));
    std::error_code dec;
    // is_directory follows links, so a link to a folder counts; an entry whose type cannot be read
    // is passed over.
    if (!fs::is_directory(it->path(), dec)) continue;
    if (it->path().filename().string().starts_with('_')) continue;
    const fs::path toml = it->path() / "plugin.toml";
    std::error_code sec;
    if (!fs::exists(fs::status(toml, sec)) || sec) continue;
    QV_TRY(each(it->path(), toml));
  }
  return {};
}

}  // namespace

std::expected<PluginRegistry, CoreError> PluginRegistry::discover(const fs::path& dir) {
  PluginRegistry reg;
  auto add = [&](const fs::path& child, const fs::path& toml) -> std::expected<void, CoreError> {
    auto cfg = qv_config::plugin::PluginConfig::from_file(toml);
    if (!cfg)
      return std::unexpected(
          CoreError::other("failed to parse " + qv_base::utf8_lossy(toml.string()) + ": " + cfg.error().display()));
    std::string id = cfg->plugin.id;
    // The id was copied out first because the description is moved here. When two folders carry
    // the same id, the one listed later wins, and the listing order is unspecified.
    reg.plugins_.insert_or_assign(std::move(id), DiscoveredPlugin{std::move(*cfg), child});
    return {};
  };
  QV_TRY(for_each_candidate(dir, add));
  return reg;
}

// The pointer refers into the map, so it is good only while this registry lives unchanged.
const DiscoveredPlugin* PluginRegistry::get(const std::string& id) const {
  auto it = plugins_.find(id);
  return it == plugins_.end() ? nullptr : &it->second;
}

// The walk's result is dropped: a folder that cannot be opened gives an empty registry.
PluginRegistry PluginRegistry::discover_readable(const fs::path& dir) {
  PluginRegistry reg;
  (void)for_each_candidate(dir, [&](const fs::path& child, const fs::path& toml) -> std::expected<void, CoreError> {
    if (auto cfg = qv_config::plugin::PluginConfig::from_file(toml)) {
      std::string id = cfg->plugin.id;
      reg.plugins_.insert_or_assign(std::move(id), DiscoveredPlugin{std::move(*cfg), child});
    }
    return {};
  });
  return reg;
}

}  // namespace qv_core::plugin_runner::discovery
