#pragma once
// Volume shadow copies through Windows PowerShell: the checks (administrator, NTFS), making,
// recording, finding files in and deleting a copy. Drive prefixes ("C:", "\\?\C:") are read by
// hand, so the same code runs, and is tested against a recording runner, on any host; on a
// host whose paths carry no drive letter, `allowed` refuses before anything is started.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/io_error.h"
#include "qv_base/process.h"

namespace qv_core::shadow {

struct Shadow {
  std::string id;      // "{...}"
  std::string device;  // "\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN"
  std::string volume;  // the drive as written, ":" and a backslash: "C:\"
  bool operator==(const Shadow&) const = default;
};

using Text = std::expected<std::string, std::string>;

// The drive letter of a path whose first component is "X:" or "\\?\X:", X in [A-Za-z].
std::optional<char> drive_letter(std::string_view path);

Text powershell(std::string_view script, qv_base::CommandRunner& runner = qv_base::system_runner());
// The drive ("C:") when a shadow copy of the folder's volume can be made.
Text allowed(const std::filesystem::path& folder, qv_base::CommandRunner& runner = qv_base::system_runner());
std::expected<Shadow, std::string> take_snapshot(const std::filesystem::path& folder,
                                                 qv_base::CommandRunner& runner = qv_base::system_runner());
qv_base::IoResult<void> record(const std::filesystem::path& file, const Shadow& shadow);
std::optional<Shadow> read_back(const std::filesystem::path& file);
// Deletes the copy; the outcome is not reported.
void remove(const Shadow& shadow, qv_base::CommandRunner& runner = qv_base::system_runner());
// The file's place inside the copy, when it lies on the copied volume.
std::optional<std::filesystem::path> file_path(const Shadow& shadow, const std::filesystem::path& path);

// A PowerShell single-quoted literal; every kind of single quote PowerShell knows is doubled.
std::string ps_quoted(std::string_view text);

}  // namespace qv_core::shadow
