#pragma once
// Reads a .qvpack container: the whole layout is checked on open, each chunk's digest on read.
#include <filesystem>
#include <vector>

#include "qv_qvpack/file.h"
#include "qv_qvpack/format.h"

namespace qv_qvpack::reader {

// Exactly eight bytes at the current position, little-endian.
qv_base::IoResult<uint64_t> read_u64_le(File& file);

class QvPackReader {
 public:
  static format::Result<QvPackReader> open(const std::filesystem::path& path);
  // Moves the file position, so callers sharing a reader serialise the calls.
  format::Result<std::vector<uint8_t>> read_chunk(const format::ChunkId& id);
  const std::vector<format::ChunkMeta>& entries() const { return entries_; }

 private:
  QvPackReader(File f, std::vector<format::ChunkMeta> e) : file_(std::move(f)), entries_(std::move(e)) {}
  File file_;
  std::vector<format::ChunkMeta> entries_;
};

}  // namespace qv_qvpack::reader
