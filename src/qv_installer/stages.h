#pragma once
// The install stages as the user sees them.
#include <string>
#include <string_view>

namespace qv_installer::stages {

enum class Stage { ClosingSteam, Preparing, Verifying, Unpacking, Prefix, Scripts, Done };

std::string_view key_of(Stage s);
// The stage's catalogue title in a language ("ru" Russian, anything else English).
std::string title_in(Stage s, std::string_view lang);
inline std::string title(Stage s) { return title_in(s, "ru"); }

}  // namespace qv_installer::stages
