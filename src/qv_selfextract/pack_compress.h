#pragma once
// One chunk into one zstd frame in memory.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qv_base/io_error.h"

struct ZSTD_CCtx_s;

namespace qv_selfextract::pack {

// Compresses `data` at `level` with the worker count of zstd_worker_count().
qv_base::IoResult<std::vector<uint8_t>> compress(std::span<const uint8_t> data, int32_t level);

// Compression contexts kept between the frames of one build: a multi-threaded context holds
// its worker threads and job buffers (about a hundred MiB at eight workers), which a new
// context would start and fault in again for every chunk. A context taken again is reset to a
// fresh frame with the same parameters, so its frames are byte for byte those of a new one.
class CompressorPool {
 public:
  CompressorPool() = default;
  CompressorPool(const CompressorPool&) = delete;
  CompressorPool& operator=(const CompressorPool&) = delete;
  ~CompressorPool();

  // An idle context made for `level` and `workers`, or none.
  ZSTD_CCtx_s* take(int32_t level, uint32_t workers);
  // Back for the next frame; the pool frees it when it is gone.
  void give(ZSTD_CCtx_s* ctx, int32_t level, uint32_t workers);

 private:
  struct Idle {
    ZSTD_CCtx_s* ctx;
    int32_t level;
    uint32_t workers;
  };
  std::mutex m_;
  std::vector<Idle> idle_;
};

// The frame of compress() made from input that arrives in pieces. zstd sees a stream of unknown
// length that is ended by finish(), so the bytes are those of compress() over the whole input,
// however it is cut into pieces. `total` is the length the caller promises: more input is
// refused, and finish() before all of it arrived fails; zstd itself is never told it.
class FrameCompressor {
 public:
  using Out = std::function<qv_base::IoResult<void>(std::span<const uint8_t>)>;

  // Worker count as compress() takes it, read now, unless `workers` gives it. With a pool, the
  // context comes from it when one fits and goes back to it when this compressor is dropped.
  // Any count of one or more makes the same bytes (zstd cuts the frame into the same jobs);
  // only 0, compression on the calling thread, makes other ones.
  static qv_base::IoResult<FrameCompressor> start(uint64_t total, int32_t level, CompressorPool* pool = nullptr,
                                                  std::optional<uint32_t> workers = std::nullopt);

  FrameCompressor(FrameCompressor&&) noexcept = default;
  FrameCompressor& operator=(FrameCompressor&&) noexcept = default;
  ~FrameCompressor();

  // Compressed bytes go to `out` as zstd hands them back; more input than `total` is refused.
  qv_base::IoResult<void> feed(std::span<const uint8_t> data, const Out& out);
  // Ends the frame once all `total` bytes were fed.
  qv_base::IoResult<void> finish(const Out& out);

  uint64_t total() const { return total_; }
  uint64_t fed() const { return fed_; }
  bool ended() const { return ended_; }

 private:
  struct CtxFree {
    void operator()(ZSTD_CCtx_s* c) const;
  };
  FrameCompressor() = default;
  std::unique_ptr<ZSTD_CCtx_s, CtxFree> ctx_;
  CompressorPool* pool_ = nullptr;
  int32_t level_ = 0;
  uint32_t workers_ = 0;
  std::vector<uint8_t> buf_;
  uint64_t total_ = 0;
  uint64_t fed_ = 0;
  bool ended_ = false;
};

// QV_ZSTD_THREADS (read on every call) when it is a number, capped at 64; else the processor
// count capped at 8, or 1 when the system cannot tell.
uint32_t zstd_worker_count();
// The same rule over given inputs: the variable's raw value (none when unset) and the
// processor count (0 when unknown).
uint32_t zstd_worker_count_for(std::optional<std::string_view> env_value, uint64_t processors);

}  // namespace qv_selfextract::pack
