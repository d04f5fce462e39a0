#pragma once
// Readers of the two older package heads, which carry an archive map where the current head
// carries its metadata: the single-file head (chunks inside the .run, 16-byte footer) and the
// thin head (chunks in a .qvpack beside it, 17-byte footer with flag 1). The installer's own
// package opening refuses both. Neither record keeps a file open.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_qvpack/file.h"
#include "qv_selfextract/header.h"

namespace qv_selfextract::extract {

inline constexpr uint8_t kExternalFlag = 1;
inline constexpr uint64_t kMapLimit = 268435456;     // 256 MiB
inline constexpr uint64_t kChunkLimit = 1073741824;  // 1 GiB, for chunks read whole

// At most `limit` bytes of an open file from its position.
class LimitedReader {
 public:
  LimitedReader(qv_qvpack::File file, uint64_t limit) : file_(std::move(file)), left_(limit) {}
  // Up to n bytes; 0 at the end of the range.
  qv_base::IoResult<size_t> read(char* buf, size_t n);

 private:
  qv_qvpack::File file_;
  uint64_t left_;
};

struct RunFile {
  std::filesystem::path path;
  header::ArchiveMap map;

  static qv_base::IoResult<RunFile> open(const std::filesystem::path& path);
  qv_base::IoResult<std::vector<uint8_t>> read_chunk(std::string_view id) const;
  // A reader over the chunk's stored bytes and their count; no size limit.
  qv_base::IoResult<std::pair<LimitedReader, uint64_t>> chunk_reader(std::string_view id) const;
};

struct ThinRunFile {
  std::filesystem::path path;
  std::filesystem::path qvpack_path;
  header::ArchiveMap map;

  static qv_base::IoResult<ThinRunFile> open(const std::filesystem::path& path);
};

// The metadata block of a thin head at `offset`, checked with ArchiveMap::validate.
qv_base::IoResult<header::ArchiveMap> read_archive_map_at(qv_qvpack::File& file, uint64_t offset, uint64_t file_len);

// The companion container of a thin head: the same folder and base name, extension "qvpack".
std::filesystem::path companion_of(const std::filesystem::path& run_path);

}  // namespace qv_selfextract::extract
