#pragma once
// What the folder observer and the tree inventory share: a walk that never follows links and
// passes over what it cannot read, and line files read and written through an 8 KiB buffer
// (a snapshot or inventory of a big tree can be far larger than a configuration file).
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv_base/fd.h"
#include "qv_base/io_error.h"

namespace qv_core::tree_files {

// Every entry below `root` with its path relative to it and its own attributes (lstat);
// folders are entered after they are visited. Unreadable folders and entries are skipped.
using Visit =
    std::function<void(const std::filesystem::path& rel, const std::filesystem::path& full, const struct stat& st)>;
void walk(const std::filesystem::path& root, const Visit& visit);

// Last-write time in nanoseconds since 1970; 0 for earlier times.
__int128 modified_ns(const struct stat& st);

// Each line without its line feed (and one carriage return before it), in order, until `line`
// answers false. A line that is not UTF-8 ends the read as invalid data.
qv_base::IoResult<void> for_each_line(const std::filesystem::path& path,
                                      const std::function<bool(std::string_view line)>& line);

class LineWriter {
 public:
  static qv_base::IoResult<LineWriter> create(const std::filesystem::path& path);
  LineWriter(LineWriter&&) noexcept = default;
  LineWriter(const LineWriter&) = delete;
  qv_base::IoResult<void> write(std::string_view text);
  // Writes out the buffer and closes the file.
  qv_base::IoResult<void> finish();

 private:
  explicit LineWriter(qv_base::UniqueFd fd) : fd_(std::move(fd)) {}
  qv_base::IoResult<void> drain();
  qv_base::UniqueFd fd_;
  std::string buf_;
};

std::string to_decimal(__int128 v);
// Digits only, with an optional leading "-"; none on overflow.
std::optional<__int128> parse_i128(std::string_view s);
std::optional<uint64_t> parse_u64(std::string_view s);

}  // namespace qv_core::tree_files
