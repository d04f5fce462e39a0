#include "qv_core/plugin_runner/pipeline.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace qv_core::plugin_runner::pipeline {

std::expected<std::vector<std::string>, CoreError> PluginPipeline::sort(const std::vector<PluginNode>& nodes) {
  std::vector<std::string> result;
  for (auto phase : kPhaseOrder) {
    std::vector<const PluginNode*> members;
    for (const auto& n : nodes)
      if (n.phase == phase) members.push_back(&n);
    if (members.empty()) continue;

    std::set<std::string> ids;
    std::map<std::string, std::vector<std::string>> edges;
    std::map<std::string, int> indegree;
    for (const auto* m : members) {
      ids.insert(m->id);
      edges[m->id];
      indegree[m->id] = 0;
    }
    for (const auto* m : members) {
      for (const auto& a : m->after)
        if (ids.contains(a)) {
          edges[a].push_back(m->id);
          ++indegree[m->id];
        }
      for (const auto& b : m->before)
        if (ids.contains(b)) {
          edges[m->id].push_back(b);
          ++indegree[b];
        }
    }

    std::deque<std::string> queue;
    for (const auto& [id, deg] : indegree)  // std::map: already in byte order
      if (deg == 0) queue.push_back(id);
    std::vector<std::string> out;
    while (!queue.empty()) {
      std::string id = queue.front();
      queue.pop_front();
      out.push_back(id);
      std::vector<std::string> ready;
      for (const auto& next : edges[id])
        if (--indegree[next] == 0) ready.push_back(next);
      std::sort(ready.begin(), ready.end());
      for (auto& r : ready) queue.push_back(std::move(r));
    }
    if (out.size() != members.size()) {
      std::string stuck;
      for (const auto& [id, deg] : indegree)
        if (deg > 0) stuck += (stuck.empty() ? "" : ", ") + id;
      return std::unexpected(CoreError::plugin_cycle(stuck));
    }
    for (auto& id : out) result.push_back(std::move(id));
  }
  return result;
}

}  // namespace qv_core::plugin_runner::pipeline
