#pragma once
// The per-user installer lock: one install at a time for a user.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "qv_base/fd.h"
#include "qv_installer/app_error.h"

namespace qv_installer {

class InstallerLock {
 public:
  // Takes the lock in `folder` (install.lock), then writes install.who with `holder` and our pid.
  static std::expected<InstallerLock, AppError> take(const std::filesystem::path& folder, const std::string& holder);
  InstallerLock(InstallerLock&&) noexcept = default;
  InstallerLock& operator=(InstallerLock&&) = delete;

 private:
  explicit InstallerLock(qv_base::UniqueFd fd) : fd_(std::move(fd)) {}
  qv_base::UniqueFd fd_;  // the lock goes with the descriptor
};

// The folder of install.lock and install.who.
std::filesystem::path lock_folder();

}  // namespace qv_installer
