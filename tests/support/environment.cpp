/*
 * Splits the process environment by variable name into entries that steer the programs under test
 * and entries that do not. `steers_programs` makes that decision for all the other functions, so a
 * new switch needs only an entry in one of the two tables. The results either clean this process
 * or describe the environment of a child.
 */
#include "support/environment.h"

#include <cstdlib>

extern char** environ;

namespace qv_test {
namespace {

// What the programs read from the environment, named in full or by the start of the name.
constexpr std::string_view kNames[] = {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "XDG_DATA_HOME",
                                       "XDG_CACHE_HOME", "APPDATA", "USERPROFILE", "DISPLAY", "WAYLAND_DISPLAY",
                                       // The download library's proxies.
                                       "http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
constexpr std::string_view kPrefixes[] = {
    "QV_", "SPDLOG_", "GAMESCOPE_WAYLAND_DISPLAY", "STEAM_GAMESCOPE_", "QT_", "QML_", "QML2_", "QSG_"};

// "QT_X=1" gives "QT_X"; an entry without "=" is returned whole.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

bool steers_programs(std::string_view name) {
  for (auto n : kNames)
    if (name == n) return true;
  for (auto p : kPrefixes)
    if (name.starts_with(p)) return true;
  return false;
}

std::vector<std::string> steering_variables(const std::map<std::string, std::string>& kept) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string name(name_of(*e));
    if (steers_programs(name) && !kept.contains(name)) out.push_back(name);
  }
  return out;
}

void drop_steering_variables() {
  // The list is complete before the first `unsetenv`, so removal cannot disturb the walk over
  // `environ`.
  for (const auto& name : steering_variables()) ::unsetenv(name.c_str());
}

void give_environment(qv_base::ProcessSpec& spec, std::map<std::string, std::string> vars) {
  // Must come before the move, which empties `vars`.
  spec.env_remove = steering_variables(vars);
  spec.env = std::move(vars);
}

std::vector<std::string> program_environment(const std::map<std::string, std::string>& vars) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view name = name_of(*e);
    // Names in `vars` are skipped here, so none appears twice.
    if (!steers_programs(name) && !vars.contains(std::string(name))) out.emplace_back(*e);
  }
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

}  // namespace qv_test
