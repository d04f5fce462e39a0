#pragma once
// One spdlog logger per module target ("qv_core", "qv_source::fetched", ...).
// The filter uses spdlog's SPDLOG_LEVEL syntax: "level" or "target=level", comma separated;
// a target's level comes from its longest matching "::" prefix.
#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace qv_base::log {

inline constexpr std::string_view kDefaultFilter = "qv_installer=info,qv_core=info,qv_source=info";

// Sends every logger's output to `sink` with `filter` applied. Loggers made earlier follow.
void init(spdlog::sink_ptr sink, std::string_view filter);
// The filter in force: SPDLOG_LEVEL when set and not empty, else the default.
std::string filter_from_env();
// The level a target gets under a filter (off when nothing matches and no bare level is given).
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target);

std::shared_ptr<spdlog::logger> get(std::string_view target);

// Writes out everything the loggers hold.
void flush();

}  // namespace qv_base::log
