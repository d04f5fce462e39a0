#pragma once
// Reads a .qvpack container: the whole layout is checked on open, each chunk's digest on read.
#include <filesystem>
#include <span>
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
  // The entry of `id`; null when the container does not hold it.
  const format::ChunkMeta* find(const format::ChunkId& id) const;
  // Exactly `out.size()` bytes from `offset`, leaving the file position alone (callers need not
  // serialise these).
  qv_base::IoResult<void> read_at(uint64_t offset, std::span<uint8_t> out) const;
  const std::vector<format::ChunkMeta>& entries() const { return entries_; }

 private:
  QvPackReader(File f, std::vector<format::ChunkMeta> e) : file_(std::move(f)), entries_(std::move(e)) {}
  File file_;
  std::vector<format::ChunkMeta> entries_;
};

}  // namespace qv_qvpack::reader
