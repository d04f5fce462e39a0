#pragma once
// Compatibility prefixes: where a package's prefix comes from, copying folder trees, and the
// preparation of a prefix inside Steam's compatibility-data folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv_base/process.h"
#include "qv_core/error.h"

namespace qv_core::prefix {

struct PrefixSource {
  enum class Kind { BundledTarball, Wineboot, None };
  Kind kind = Kind::None;
  std::filesystem::path archive;                 // BundledTarball
  std::vector<std::filesystem::path> reg_files;  // Wineboot

  static PrefixSource bundled(std::filesystem::path p) { return {Kind::BundledTarball, std::move(p), {}}; }
  static PrefixSource wineboot(std::vector<std::filesystem::path> files) {
    return {Kind::Wineboot, {}, std::move(files)};
  }
  static PrefixSource none() { return {}; }
  // "BundledTarball", "Wineboot" or "None"
  std::string_view display() const;
  bool operator==(const PrefixSource&) const = default;
};

// prefix.tar.gz in <dir>/.prefix, in <dir>, then in each module folder's .prefix and itself.
PrefixSource detect_prefix_source(const std::filesystem::path& dir, const std::vector<std::string>& module_dirs,
                                  const std::vector<std::filesystem::path>& reg_files);

struct CopyTreeOptions {
  // Off: a destination that exists is left as it is.
  bool overwrite = true;
  // Each file reaches the disk before it is renamed into place.
  bool sync = true;
  // Where to say what was left out (also logged as a warning).
  std::vector<std::string>* left_out = nullptr;
  // Looked at before each entry: once it is true the copy ends as cancelled, part way.
  std::function<bool()> stop = nullptr;
};
// Copies the tree at `from` (a folder, not a link to one) into `to`, never following a link: a
// link whose target stays inside the tree is recreated as that link; one that leads out of it,
// and anything that is neither file, folder nor link, is left out, and said so. Files keep their
// permission bits (without the special ones) and are written beside and renamed into place.
std::expected<void, CoreError> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                                         const CopyTreeOptions& opts);
std::expected<void, CoreError> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to,
                                                  bool overwrite);
std::expected<void, CoreError> copy_dir_all(const std::filesystem::path& from, const std::filesystem::path& to);

// ---- preparation inside steamapps/compatdata ------------------------------------------------

inline constexpr std::string_view kIncompleteMarker = "quorvex-prefix-incomplete";
inline constexpr std::string_view kFromPackageMarker = "quorvex-prefix-from-package";

std::filesystem::path path_for(std::uint32_t appid, const std::filesystem::path& steam_root);
bool prefix_ready(const std::filesystem::path& compat_data);
std::expected<void, CoreError> initialize(const std::filesystem::path& runtime, std::uint32_t appid,
                                          const std::filesystem::path& steam_root,
                                          qv_base::CommandRunner& runner = qv_base::system_runner());
std::expected<void, CoreError> wineboot_init(const std::filesystem::path& runtime,
                                             const std::filesystem::path& compat_data,
                                             const std::filesystem::path& steam_root,
                                             qv_base::CommandRunner& runner = qv_base::system_runner());
void complete_drives(const std::filesystem::path& prefix);
qv_base::IoResult<void> extract_archive(const std::filesystem::path& archive, std::uint32_t appid,
                                        const std::filesystem::path& steam_root);
std::expected<void, CoreError> extract_bundled_prefix(const std::filesystem::path& archive,
                                                      const std::filesystem::path& compat_data);
std::expected<void, CoreError> import_reg_files(const std::filesystem::path& runtime,
                                                const std::filesystem::path& compat_data,
                                                const std::vector<std::filesystem::path>& files,
                                                qv_base::CommandRunner& runner = qv_base::system_runner());
std::expected<void, CoreError> apply_reg(const std::filesystem::path& runtime, const std::filesystem::path& prefix,
                                         const std::filesystem::path& file,
                                         qv_base::CommandRunner& runner = qv_base::system_runner());
// "C:\users\Public" -> "drive_c/users/Public"
std::string win_to_prefix_path(std::string_view windows_path);

struct CopyFileOp {
  std::string source;
  std::string target;  // a Windows path
  bool overwrite = false;
  bool required = false;
  std::string note;
};
struct CopyDirOp {
  std::string source;
  std::string target;
  bool overwrite = false;
  bool required = false;
  std::string note;
};
struct TextReplaceOp {
  std::string target;
  std::string find;
  std::string replace;
  bool backup = false;
  bool required = false;
  std::string note;
  bool regex = false;  // not read: replacements are plain text
};
using PrefixOp = std::variant<CopyFileOp, CopyDirOp, TextReplaceOp>;
using OpsManifest = std::vector<PrefixOp>;

// (applied, skipped)
std::expected<std::pair<std::size_t, std::size_t>, CoreError> apply_ops(const std::filesystem::path& prefix,
                                                                        const std::filesystem::path& source_dir,
                                                                        const OpsManifest& manifest);

}  // namespace qv_core::prefix
