#pragma once
// Free space at a destination, whether it is enough with a margin, what a folder already holds,
// and the one size format of the engine's and the front ends' messages.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv_core::preflight {

struct DiskSpaceResult {
  std::filesystem::path path;  // the folder actually measured
  uint64_t required = 0;       // with the margin applied
  uint64_t available = 0;
  bool sufficient = false;

  // "need {required}, have {available}"
  std::string shortfall_message() const;
};

struct PreflightError {
  std::filesystem::path path;
  int32_t errno_value = 0;
  std::string message;
  // "statvfs({path}) failed (errno={errno}): {message}"
  std::string display() const;
};

// "0 B", "1.2 KB", "953.7 MB", "6.9 GB", "1.0 TB": powers of 1024, one decimal, ties to even.
std::string format_bytes(uint64_t n);

// The path itself when it exists, else its nearest existing ancestor, else $HOME, $USERPROFILE
// or "/".
std::filesystem::path closest_existing_ancestor(const std::filesystem::path& path);

std::optional<uint64_t> free_bytes(const std::filesystem::path& path);

std::expected<DiskSpaceResult, PreflightError> check_disk_space(const std::filesystem::path& path, uint64_t needed);
std::expected<DiskSpaceResult, PreflightError> check_disk_space_with_margin(const std::filesystem::path& path,
                                                                            uint64_t needed, double margin);

// Whether an install can write at `path`: the folder itself when it exists, else its nearest
// existing ancestor, which must be a folder this user may create files in. The folder checked,
// and the system's refusal when it cannot.
struct WriteCheck {
  std::filesystem::path folder;
  std::optional<std::string> refusal;  // "Permission denied (os error 13)", ...
};
WriteCheck check_writable(const std::filesystem::path& path);

// Total size of the regular files in a folder tree; links and unreadable parts count nothing.
uint64_t bytes_in(const std::filesystem::path& folder);
// The same over several folders, of their first `budget` entries and of what `time` allows: a
// bounded cost for a tree of any size, a lower bound beyond it.
uint64_t bytes_within(const std::vector<std::filesystem::path>& folders, size_t budget, std::chrono::milliseconds time);

// The margin arithmetic alone: needed * margin, rounded half away from zero, saturating;
// `needed` unchanged for a product that is negative or not finite.
uint64_t apply_margin(uint64_t needed, double margin);

}  // namespace qv_core::preflight
