#pragma once
// Chunk making in parallel. A plan is first laid out as a list of chunk jobs in hand-over order
// (the layout depends only on the scanned sizes); the jobs then run on worker threads (as many at
// once as memory allows, parallel_chunks()), each streaming its input through the compressor into
// an output while hashing it, and the finished chunks are handed over one at a time, in order, on
// the caller's thread. Compression contexts are kept for the next job of the run. The jobs read
// their input in turn, so the next chunk fills its compressor while the one before drains.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_qvpack/file.h"
#include "qv_selfextract/pack.h"
#include "qv_selfextract/pack_compress.h"

namespace qv_selfextract::pack::pipeline {

// Where one chunk's compressed bytes go while the chunk is made.
class ChunkOutput {
 public:
  virtual ~ChunkOutput() = default;
  // The most bytes the chunk can take.
  virtual void expect(uint64_t bound) { (void)bound; }
  virtual qv_base::IoResult<void> write(std::span<const uint8_t> bytes) = 0;
  // Drops everything written; the chunk is made again from its start.
  virtual qv_base::IoResult<void> rewind() = 0;
  // After the last write.
  virtual qv_base::IoResult<void> close() { return {}; }
};

class MemoryOutput final : public ChunkOutput {
 public:
  void expect(uint64_t bound) override;
  qv_base::IoResult<void> write(std::span<const uint8_t> bytes) override;
  qv_base::IoResult<void> rewind() override;
  std::vector<uint8_t> bytes;
};

// The pieces of one split file feed its whole-file digest in file order.
struct SplitState;
std::shared_ptr<SplitState> new_split();

struct ChunkJob {
  enum class Kind { Tar, Medium, Piece, Refused };
  Kind kind = Kind::Tar;
  std::vector<const FileEntry*> files;  // tar: the entries in order; others: the one file
  uint64_t offset = 0;                  // piece
  uint64_t length = 0;                  // piece
  size_t piece = 0;                     // piece: its number within the file
  bool last_piece = false;
  std::shared_ptr<SplitState> split;
  qv_base::IoError refusal{};  // refused: the error the job ends with
};

struct MadeChunk {
  ChunkFacts facts;
  std::unique_ptr<ChunkOutput> output;
  std::string whole_sha256;  // the last piece of a split file: the digest of the whole file
  // A mid-size file or the last piece of a split one: its mode when not 0o644, from what was read.
  std::optional<uint32_t> unix_mode;
};

// Opens a file of a plan for reading: never through a link in its place, never waiting on a
// FIFO, and only the regular file the scan saw (its device and inode). Failures name the file.
qv_base::IoResult<qv_qvpack::File> open_scanned(const FileEntry& file);
// The error with the file's path in front, as every failure of chunk making has it.
qv_base::IoError naming(const FileEntry& file, qv_base::IoError error);

// Shared by the jobs of one run: the stop flag, and the turn to read input. Jobs read one after
// another in job order (a job passes the turn on before its frame's last jobs are compressed),
// so only one chunk fills its compressor's buffers while the one before drains.
struct RunControl {
  std::atomic<bool> cancel{false};
  CompressorPool contexts;                // at most one per chunk in flight
  std::optional<uint32_t> frame_workers;  // zstd workers of each frame; none: the configured count
  std::mutex m;
  std::condition_variable cv;
  size_t reading = 0;  // the job that may read now
};

// Makes one chunk into `out` on the calling thread; within a run, job `index` of `run`.
qv_base::IoResult<MadeChunk> make_chunk(const ChunkJob& job, int32_t level,
                                        qv_base::IoResult<std::unique_ptr<ChunkOutput>> out, RunControl* run = nullptr,
                                        size_t index = 0);

// The record form of a chunk made into memory.
ChunkRecord to_record(MadeChunk made);

using OutputMaker = std::function<qv_base::IoResult<std::unique_ptr<ChunkOutput>>(size_t job)>;
using Deliver = std::function<PackResult<void>(size_t job, MadeChunk made)>;

// How many chunks are made at once, and the zstd workers of each frame. The configured workers
// are shared out between the frames in flight, so their job buffers together stay those of one
// `zstd -T` context, while one frame's last jobs drain the next frame keeps the others busy.
// Single-threaded compression makes two chunks at a time.
struct Parallelism {
  size_t chunks = 1;
  std::optional<uint32_t> frame_workers;
};
Parallelism parallel_chunks();

// Makes every job and hands each to `deliver` in job order. The first failure in that order
// (of a job or of `deliver`) ends the run; the later chunks are dropped with their outputs.
PackResult<void> run(const std::vector<ChunkJob>& jobs, int32_t level, const OutputMaker& make_output,
                     const Deliver& deliver);

// The smart plan: lays out its jobs, runs them, fills the file table and the facts list as each
// chunk is handed over, then `hand_over` takes the chunk; finally the map check.
PackResult<SmartPlan> run_smart(const std::vector<FileEntry>& files, const SmartChunkOptions& options,
                                const OutputMaker& make_output,
                                const std::function<PackResult<void>(MadeChunk)>& hand_over);

// Refuses a file list in which two files have one archive path: one of them would be lost.
PackResult<void> refuse_shared_paths(const std::vector<FileEntry>& files);

// The fixed plan's groups as jobs.
std::vector<ChunkJob> fixed_plan_jobs(const std::vector<FileEntry>& files, uint64_t chunk_size);

}  // namespace qv_selfextract::pack::pipeline
