#pragma once
// Installing a runtime the package carries (a folder, or a .tar.gz / .tar.xz of one) into the
// Steam root's compatibilitytools.d, staged in a hidden folder and renamed into place.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "qv_core/install/types.h"

namespace qv_core::proton {

// The runtime's name in compatibilitytools.d, or why it could not be installed.
std::expected<std::string, CoreError> install_bundled(const std::filesystem::path& source,
                                                      const std::filesystem::path& steam_root);
std::expected<std::string, CoreError> install_bundled_public(const std::filesystem::path& source,
                                                             const std::filesystem::path& steam_root);

// The first usable archive in a folder or one level below it.
std::optional<std::filesystem::path> archive_inside(const std::filesystem::path& dir);
// A file whose name ends in ".tar.gz" or ".tar.xz".
bool usable(const std::filesystem::path& file);

std::expected<std::string, CoreError> extract_tar_gz(const std::filesystem::path& archive,
                                                     const std::filesystem::path& tools);
std::expected<std::string, CoreError> extract_tar_xz(const std::filesystem::path& archive,
                                                     const std::filesystem::path& tools);

// A running `xz --decompress --stdout <archive>` with its output on a pipe.
struct XzProcess {
  int pid = -1;
  int out = -1;  // read end; -1 when there is none
};
std::expected<XzProcess, CoreError> spawn_xz(const std::filesystem::path& archive);

std::expected<void, CoreError> put_in_place(const std::filesystem::path& staging, const std::filesystem::path& tools,
                                            const std::string& name);

}  // namespace qv_core::proton
