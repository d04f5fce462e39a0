#pragma once
// The input-check window's controller: the newest key or click names on top, fourteen at most.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "qv_installer/gui/row_model.h"

namespace qv_installer::gui {

// What the controller needs of the input-check window.
class ProbeWindow {
 public:
  virtual ~ProbeWindow() = default;
  virtual void set_log(std::shared_ptr<RowModel<std::string>> log) = 0;
  virtual void on_logged(std::function<void(std::string)> handler) = 0;
  virtual void set_fullscreen(bool on) = 0;
  // Shows the window and runs the event loop until it closes; its exit status.
  virtual int run() = 0;
};
using ProbeOpener = std::function<std::expected<std::unique_ptr<ProbeWindow>, std::string>()>;

inline constexpr int kProbeRows = 14;

// The `logged` handler: the name goes on top, the oldest go beyond fourteen rows.
void probe_logged(RowModel<std::string>& log, const std::string& name);

std::expected<void, std::string> run_probe(const ProbeOpener& open);

}  // namespace qv_installer::gui
