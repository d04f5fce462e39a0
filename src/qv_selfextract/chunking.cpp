/*
 * Turns files into compressed chunk records held in memory, in three ways: many small files in one
 * tar, one file in one chunk, or a large file cut into pieces. Each way fills in a ChunkJob and
 * leaves the work to the pack pipeline. TarBundleBuilder gathers files until the next would pass
 * its target size, so its user must call flush after the last add.
 */
#include "qv_selfextract/chunking.h"

#include <algorithm>
#include <limits>

#include "qv_base/sha256.h"
#include "qv_base/try.h"
#include "qv_selfextract/pack_pipeline.h"

namespace qv_selfextract::chunking {

using qv_base::IoError;
using qv_base::IoResult;

namespace {
// Stops at the largest value instead of wrapping, so huge sizes still compare as over the target.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}
}  // namespace

// The digest is taken over the compressed bytes, not the file's content. Its first 16 hex digits
// are the same eight bytes that a container's ChunkId takes.
void name_chunk(ChunkRecord& record) {
  record.sha256 = qv_base::sha256_hex(
      std::string_view(reinterpret_cast<const char*>(record.compressed.data()), record.compressed.size()));
  record.id = record.sha256.substr(0, 16);
}

namespace {

using pack::pipeline::ChunkJob;

IoResult<ChunkRecord> make_in_memory(const ChunkJob& job, int32_t level) {
  return pack::pipeline::to_record(
      QV_TRY(pack::pipeline::make_chunk(job, level, std::make_unique<pack::pipeline::MemoryOutput>())));
}

}  // namespace

IoResult<ChunkRecord> make_tar_chunk(const std::vector<FileEntry>& files, int32_t level) {
  ChunkJob job;
  job.kind = ChunkJob::Kind::Tar;
  // The job holds pointers into `files`, so the vector must stay unchanged until the chunk is
  // made.
  for (const auto& f : files) job.files.push_back(&f);
  return make_in_memory(job, level);
}

// A returned record holds the files added earlier, never `file` itself. With a target of 100 and
// 80 bytes pending, adding 30 flushes the 80 and leaves 30 pending. If that flush fails, `file` is
// not added.
IoResult<std::optional<ChunkRecord>> TarBundleBuilder::add(const FileEntry& file) {
  std::optional<ChunkRecord> flushed;
  // The test for emptiness lets a file larger than the target start a bundle instead of flushing
  // nothing.
  if (!entries_.empty() && saturating_add(pending_bytes_, file.size) > target_) {
    flushed = QV_TRY(flush());
  }
  entries_.push_back(file);
  pending_bytes_ = saturating_add(pending_bytes_, file.size);
  return flushed;
}

IoResult<std::optional<ChunkRecord>> TarBundleBuilder::flush() {
  if (entries_.empty()) return std::optional<ChunkRecord>{};
  ChunkRecord rec = QV_TRY(make_tar_chunk(entries_, level_));
  // Cleared only once the chunk is made, so a failure keeps the pending files.
  entries_.clear();
  pending_bytes_ = 0;
  return std::optional<ChunkRecord>(std::move(rec));
}

IoResult<ChunkRecord> make_medium_chunk(const FileEntry& file, int32_t level) {
  ChunkJob job;
  job.kind = ChunkJob::Kind::Medium;
  job.files = {&file};
  return make_in_memory(job, level);
}

// Hands the pieces to `sink` in file order, one at a time, and returns the SHA-256 of the whole
// file. An error from `sink` stops the split, with earlier pieces already delivered.
IoResult<std::string> split_large_file_streaming(const FileEntry& file, uint64_t block_size, int32_t level,
                                                 const PieceSink& sink) {
  if (block_size == 0)
    return std::unexpected(IoError{qv_base::IoKind::invalid_input, "block_size must be positive", std::nullopt});
  // Opened once up front so a missing file fails before any piece, also when it is empty.
  QV_TRY(pack::pipeline::open_scanned(file));
  // An empty file yields no pieces, just the digest of no bytes; returning here also keeps
  // `file.size - 1` below from wrapping.
  if (file.size == 0) return qv_base::Sha256().finish_hex();
  auto split = pack::pipeline::new_split();
  // Rounds up without a sum that could overflow: 250 bytes in blocks of 100 give 249 / 100 + 1 =
  // 3, and 200 bytes give 2.
  const uint64_t pieces = (file.size - 1) / block_size + 1;
  std::string whole;
  for (uint64_t k = 0; k < pieces; ++k) {
    ChunkJob job;
    job.kind = ChunkJob::Kind::Piece;
    job.files = {&file};
    job.offset = k * block_size;
    // The last piece takes what is left, 50 bytes of those 250.
    job.length = std::min(block_size, file.size - job.offset);
    job.piece = static_cast<size_t>(k);
    job.last_piece = k + 1 == pieces;
    // The same split object goes into every job of this file.
    job.split = split;
    auto made = QV_TRY(pack::pipeline::make_chunk(job, level, std::make_unique<pack::pipeline::MemoryOutput>()));
    // Taken before `made` is moved into the record on the next line.
    if (job.last_piece) whole = made.whole_sha256;
    QV_TRY(sink(pack::pipeline::to_record(std::move(made))));
  }
  return whole;
}

IoResult<std::pair<std::vector<ChunkRecord>, std::string>> split_large_file(const FileEntry& file, uint64_t block_size,
                                                                            int32_t level) {
  std::vector<ChunkRecord> pieces;
  // Keeps every piece, so all the compressed data is in memory at once; after an error the pieces
  // gathered so far are dropped.
  auto collect = [&](ChunkRecord r) -> IoResult<void> {
    pieces.push_back(std::move(r));
    return {};
  };
  std::string sha = QV_TRY(split_large_file_streaming(file, block_size, level, collect));
  return std::pair{std::move(pieces), std::move(sha)};
}

}  // namespace qv_selfextract::chunking
