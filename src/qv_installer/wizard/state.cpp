/*
 * Starts a state with only its language set, and works out step names and the current kind from
 * the screen list on each call, so neither can go stale.
 */
#include "qv_installer/wizard/state.h"

namespace qv_installer::wizard {

WizardState WizardState::create(std::string_view lang) {
  WizardState s;
  s.lang = std::string(lang);
  return s;
}

std::vector<std::string> WizardState::step_names() const {
  std::vector<std::string> out;
  for (const auto& s : screens) out.push_back(s.title(lang == "ru"));
  return out;
}

std::string_view WizardState::kind() const { return step < screens.size() ? screens[step].kind() : "language"; }

}  // namespace qv_installer::wizard
