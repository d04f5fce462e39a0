#pragma once
// The three chunk forms: tar bundles of small files, one raw chunk per mid-size file, raw
// pieces of a big file. Every chunk is named after the SHA-256 of its compressed bytes.
#include <functional>
#include <optional>
#include <utility>

#include "qv_selfextract/pack.h"

namespace qv_selfextract::chunking {

using pack::ChunkRecord;
using pack::FileEntry;

// Names a chunk from its compressed bytes: sha256 and the 16-digit id.
void name_chunk(ChunkRecord& record);

class TarBundleBuilder {
 public:
  TarBundleBuilder(uint64_t target, int32_t level) : target_(target), level_(level) {}

  // May first flush the pending files to make room; that bundle is returned.
  qv_base::IoResult<std::optional<ChunkRecord>> add(const FileEntry& file);
  // The bundle of all pending files; none when nothing is pending. On failure the files stay pending.
  qv_base::IoResult<std::optional<ChunkRecord>> flush();
  qv_base::IoResult<std::optional<ChunkRecord>> finish() && { return flush(); }

  uint64_t pending_bytes() const { return pending_bytes_; }
  size_t pending_count() const { return entries_.size(); }

 private:
  std::vector<FileEntry> entries_;
  uint64_t target_;
  uint64_t pending_bytes_ = 0;
  int32_t level_;
};

// A tar chunk of `files` in order; used by the bundles and the fixed plan.
qv_base::IoResult<ChunkRecord> make_tar_chunk(const std::vector<FileEntry>& files, int32_t level);

qv_base::IoResult<ChunkRecord> make_medium_chunk(const FileEntry& file, int32_t level);

using PieceSink = std::function<qv_base::IoResult<void>(ChunkRecord)>;

// Pieces of `block_size` bytes (the last shorter) over the scanned size, in file order; returns
// the hex SHA-256 of those bytes.
qv_base::IoResult<std::string> split_large_file_streaming(const FileEntry& file, uint64_t block_size, int32_t level,
                                                          const PieceSink& sink);
qv_base::IoResult<std::pair<std::vector<ChunkRecord>, std::string>> split_large_file(const FileEntry& file,
                                                                                     uint64_t block_size,
                                                                                     int32_t level);

}  // namespace qv_selfextract::chunking
