#pragma once
// Writes small tar files for the tests that unpack runtimes, prefixes and package archives.
#include <filesystem>
#include <string>
#include <vector>

namespace qv_test {

// A name ending in '/' is a folder (its body is ignored).
struct TarEntry {
  std::string name;
  std::string body;
  unsigned perm = 0644;
};

// A link written after the entries: a hard link when `hard`.
struct TarLink {
  std::string name;
  std::string to;
  bool hard = false;
};

enum class TarFilter { None, Gzip, Xz, Zstd };

void write_tar(const std::filesystem::path& path, const std::vector<TarEntry>& entries,
               TarFilter filter = TarFilter::None, const std::vector<TarLink>& links = {});

}  // namespace qv_test
