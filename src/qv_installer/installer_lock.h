#pragma once
// The per-user installer lock: one install at a time for a user.
#include <expected>
#include <filesystem>
#include <string>

#include "qv_installer/app_error.h"

namespace qv_installer {

class InstallerLock {
 public:
  // Takes the lock in `folder` (install.lock), then writes install.who with `holder` and our pid.
  static std::expected<InstallerLock, AppError> take(const std::filesystem::path& folder, const std::string& holder);
  InstallerLock(InstallerLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  InstallerLock& operator=(InstallerLock&&) = delete;
  ~InstallerLock();

 private:
  explicit InstallerLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The folder of install.lock and install.who.
std::filesystem::path lock_folder();

}  // namespace qv_installer
