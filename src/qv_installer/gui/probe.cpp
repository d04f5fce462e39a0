/*
 * Runs the input check against an abstract window that `open` supplies: list and handler are
 * attached first, then `run` blocks while each reported name is logged and put on top of the list.
 */
#include "qv_installer/gui/probe.h"

#include "qv_base/log.h"

namespace qv_installer::gui {

void probe_logged(RowModel<std::string>& log, const std::string& name) {
  qv_base::log::get("qv_installer::gui")->info("probe: {}", name);
  std::vector<std::string> rows;
  rows.reserve(kProbeRows);
  rows.push_back(name);
  for (const auto& r : log.rows()) {
    // The new name takes one place, so at most 13 older rows are copied.
    if (int(rows.size()) >= kProbeRows) break;
    rows.push_back(r);
  }
  log.reset(std::move(rows));
}

std::expected<void, std::string> run_probe(const ProbeOpener& open) {
  auto window = open ? open() : std::unexpected(std::string("the input-check window is not part of this build"));
  if (!window) return std::unexpected("failed to create the probe window: " + window.error());
  (*window)->set_fullscreen(true);
  auto log = RowModel<std::string>::make();
  (*window)->set_log(log);
  (*window)->on_logged([log](std::string name) { probe_logged(*log, name); });
  const int rc = (*window)->run();
  if (rc != 0) return std::unexpected("probe event loop failed: exit status " + std::to_string(rc));
  return {};
}

}  // namespace qv_installer::gui
