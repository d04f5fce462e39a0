#pragma once
// Orders the plugins of an install: by phase, then by their after/before constraints, ties by id.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qv_core/error.h"

namespace qv_core::plugin_runner::pipeline {

// The plugin phases in the order the engine runs them.
inline constexpr std::string_view kPhaseOrder[] = {
    "pre_install", "post_unpack", "post_prefix_setup", "post_reg_import", "post_steam_integration", "post_all"};

struct PluginNode {
  std::string id;
  std::vector<std::string> after;
  std::vector<std::string> before;
  std::string phase;  // one of kPhaseOrder
};

struct PluginPipeline {
  // Ids grouped by phase in phase order; inside a phase a topological order released in
  // id-sorted batches. A cycle (or a shared id) in any phase fails the whole sort.
  static std::expected<std::vector<std::string>, CoreError> sort(const std::vector<PluginNode>& nodes);
};

}  // namespace qv_core::plugin_runner::pipeline
