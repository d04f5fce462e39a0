#include "qv_base/json_read.h"

namespace qv_base {

std::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
  using nlohmann::json;
  bool too_deep = false;
  // `depth` is the number of open arrays and objects around the one that starts; refusing it
  // keeps nothing of it, so the parse goes on with nothing deep held.
  auto bound = [&too_deep](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kJsonMaxDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  const auto refused = [] { return "JSON nested deeper than " + std::to_string(kJsonMaxDepth) + " levels"; };
  try {
    json value = json::parse(text, bound);
    if (too_deep) return std::unexpected(refused());
    return value;
  } catch (const json::exception& e) {
    // Nesting found before the text broke off is the fault worth naming.
    return std::unexpected(too_deep ? refused() : std::string(e.what()));
  }
}

}  // namespace qv_base
