#pragma once
// Writes a .qvpack container: chunks as they come, then the table of contents and the trailer.
#include <vector>

#include "qv_qvpack/file.h"
#include "qv_qvpack/format.h"

namespace qv_qvpack::writer {

class QvPackWriter {
 public:
  // `file` is open for writing and seekable; the container starts at offset 0.
  static format::Result<QvPackWriter> create(File file);
  // The digest is recorded as given; it must be the SHA-256 of exactly these bytes.
  format::Result<void> write_chunk(const Digest& sha256, std::span<const uint8_t> bytes);
  // Writes the table and trailer and closes the file; without it no reader accepts the file.
  format::Result<void> finalize() &&;
  const std::vector<format::ChunkMeta>& entries() const { return entries_; }

 private:
  explicit QvPackWriter(File f) : file_(std::move(f)) {}
  File file_;
  std::vector<format::ChunkMeta> entries_;
  uint64_t cursor_ = kHeaderSize;
};

}  // namespace qv_qvpack::writer
