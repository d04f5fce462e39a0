#pragma once
// Installing a runtime the package carries (a folder, or a .tar.gz / .tar.xz of one) into the
// Steam root's compatibilitytools.d, staged in a hidden folder and renamed into place.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/fd.h"
#include "qv_config/game.h"
#include "qv_core/error.h"
#include "qv_core/proton/proton.h"

namespace qv_core::proton {

// A file in each runtime folder this program put in compatibilitytools.d: the record that lets a
// later install replace that folder when it is found incomplete. A folder without it is never
// removed.
inline constexpr std::string_view kOwnRuntimeMark = ".quorvex-runtime";

// The runtime's name in compatibilitytools.d, or why it could not be installed. Only files and
// folders of the source itself are taken (links are not followed; one that leads out of the
// runtime's folder is left out and said so in `left_out`). A copied folder looks at `stop`
// between two files: once it is true nothing is installed and the result is cancelled.
std::expected<std::string, CoreError> install_bundled(const std::filesystem::path& source,
                                                      const std::filesystem::path& steam_root,
                                                      std::vector<std::string>* left_out = nullptr,
                                                      const std::function<bool()>& stop = {});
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
  qv_base::UniqueFd out;  // read end
};
std::expected<XzProcess, CoreError> spawn_xz(const std::filesystem::path& archive);

std::expected<void, CoreError> put_in_place(const std::filesystem::path& staging, const std::filesystem::path& tools,
                                            const std::string& name);

// ---- the older road: a runtime by version, from the package, the machine or a release ------

struct RuntimeSource {
  enum class Kind { Carried, Download, Installed };
  Kind kind = Kind::Installed;
  std::filesystem::path path;  // Carried
  std::string version;         // Download
  std::string asset;           // Download: the release archive's file name
  std::string repo;            // Download: owner/name on the code-hosting service
  std::string name;            // Installed

  static RuntimeSource carried(std::filesystem::path p) { return {Kind::Carried, std::move(p), {}, {}, {}, {}}; }
  static RuntimeSource download(std::string version, std::string asset, std::string repo) {
    return {Kind::Download, {}, std::move(version), std::move(asset), std::move(repo), {}};
  }
  static RuntimeSource installed(std::string name) { return {Kind::Installed, {}, {}, {}, {}, std::move(name)}; }
};

// Where a runtime of `version` comes from: a carried archive or tool folder, a release download
// named by the recipe's [proton.download], or a runtime already on the machine.
std::expected<RuntimeSource, CoreError> resolve_proton(const std::optional<qv_config::game::ProtonTableConfig>& section,
                                                       std::string_view version,
                                                       const std::filesystem::path& carried_dir,
                                                       const std::filesystem::path& steam_root);
// Installs (or names) the runtime of a source; a download goes to the temporary folder first.
std::expected<std::string, CoreError> install_proton(const RuntimeSource& source,
                                                     const std::filesystem::path& steam_root);
// The installed runtime of `version`, installing `<canonical>.tar.gz` from `carried_dir` when needed.
std::expected<InstalledRuntime, CoreError> acquire(std::string_view version, const std::filesystem::path& steam_root,
                                                   const std::optional<std::filesystem::path>& carried_dir);

// The release address of an asset: base + repo + "/releases/download/" + tag + "/" + asset.
std::string release_url(std::string_view repo, std::string_view asset);

}  // namespace qv_core::proton
