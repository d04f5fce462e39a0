#pragma once
// Where the wizard stands: its language, pages and screens, the component model, the modules
// already in the chosen folder, the chosen settings and the current step.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qv_installer/wizard/components.h"
#include "qv_installer/wizard/pages.h"

namespace qv_installer::wizard {

struct WizardState {
  std::string lang;
  std::vector<pages::Page> pages;
  std::vector<pages::Screen> screens;
  components::Model components;
  std::vector<std::string> installed;
  std::map<std::string, std::string> settings;
  size_t step = 0;
  size_t page_at = 0;  // the controller's own counter

  static WizardState create(std::string_view lang);
  // All screen titles, Russian for the code "ru" exactly.
  std::vector<std::string> step_names() const;
  // The kind of the screen at `step`; "language" past the end.
  std::string_view kind() const;
};

}  // namespace qv_installer::wizard
