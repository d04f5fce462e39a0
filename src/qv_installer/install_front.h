#pragma once
// The install front shared by the command line and the wizard's install worker.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "qv_installer/app_error.h"
#include "qv_installer/cli.h"
#include "qv_installer/cli_output.h"

namespace qv_core::install {
struct InstallProgress;
class Asker;
}  // namespace qv_core::install

namespace qv_installer {

// What a caller hands the headless front: the wizard fills all of it, the command line none.
struct InstallHooks {
  std::function<bool(const qv_core::install::InstallProgress&)> progress;  // false: the receiver is gone
  std::map<std::string, std::string> settings;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<std::atomic<bool>> delete_on_cancel;
  std::shared_ptr<qv_core::install::Asker> asker;
  bool start_steam = false;
  // The run is the window's: its texts name the window's own ways, not the options of the command line.
  bool in_window = false;
};

// What a refused folder's text tells the user to do instead.
std::string_view choose_another(const InstallHooks& hooks);

// Opens and resolves the package, then installs it or prints/emits the dry-run plan.
std::expected<void, AppError> run(const Cli& cli, const std::optional<std::filesystem::path>& pack,
                                  const cli_output::OutputMode& output, const InstallHooks& hooks);

}  // namespace qv_installer
