/*
 * Trims lines and drops blank ones and those starting with #; a later # stays, as in "a # b".
 */
#include "qv_installer/wizard/lines.h"

#include "qv_base/text.h"

namespace qv_installer::lines {

std::vector<std::string_view> value_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto raw : qv_base::split_lines(text)) {
    auto line = qv_base::trim(raw);
    if (!line.empty() && line.front() != '#') out.push_back(line);
  }
  return out;
}

}  // namespace qv_installer::lines
