/*
 * Compresses bytes into single zstd frames, either from one span in memory or from pieces that
 * arrive over time. Both ways run through stream_in and then end_frame, and the compressed bytes
 * leave through a callback whose error stops the work. A FrameCompressor must be fed exactly its
 * promised total before finish() ends the frame. Contexts can be borrowed from a pool that several
 * threads may share; a borrowed context belongs to the compressor until its destructor gives it
 * back.
 */
#include "qv_selfextract/pack_compress.h"

#include <zstd.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

#include "qv_base/text.h"
#include "qv_base/try.h"

namespace qv_selfextract::pack {

namespace {

// Sums in 64 bits and checks the range after each digit, so the sum cannot wrap: 4294967295
// passes, 4294967296 gives none. One leading plus is dropped, so "+8" is 8, while "+" and "-1"
// give none.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

struct CctxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

qv_base::IoError zstd_error(size_t code) {
  return qv_base::IoError::other(std::string("zstd: ") + ZSTD_getErrorName(code));
}

}  // namespace

uint32_t zstd_worker_count_for(std::optional<std::string_view> env_value, uint64_t processors) {
  // A value that is no number falls through to the processor count instead of failing. "0" is a
  // number and is kept, and "100" becomes 64.
  if (env_value && qv_base::is_valid_utf8(*env_value)) {
    if (auto n = parse_u32(qv_base::trim(*env_value))) return std::min<uint32_t>(*n, 64);
  }
  if (processors == 0 || processors > std::numeric_limits<uint32_t>::max()) return 1;
  return static_cast<uint32_t>(std::min<uint64_t>(processors, 8));
}

uint32_t zstd_worker_count() {
  const char* v = std::getenv("QV_ZSTD_THREADS");
  std::optional<std::string_view> value;
  if (v) value = std::string_view(v);
  return zstd_worker_count_for(value, std::thread::hardware_concurrency());
}

namespace {

struct CctxHolder {
  std::unique_ptr<ZSTD_CCtx, CctxFree> ctx;
  uint32_t workers = 0;  // what zstd took: 0 when it refused worker threads
};

qv_base::IoResult<CctxHolder> make_cctx(int32_t level, uint32_t workers) {
  CctxHolder h;
  h.ctx.reset(ZSTD_createCCtx());
  if (!h.ctx) return std::unexpected(qv_base::IoError::other("zstd: cannot create compression context"));
  size_t r = ZSTD_CCtx_setParameter(h.ctx.get(), ZSTD_c_compressionLevel, level);
  if (ZSTD_isError(r)) return std::unexpected(zstd_error(r));
  // A library without worker support refuses this; it then compresses on this thread.
  r = ZSTD_CCtx_setParameter(h.ctx.get(), ZSTD_c_nbWorkers, static_cast<int>(workers));
  h.workers = ZSTD_isError(r) ? 0 : workers;
  return h;
}

// Hands `in` to zstd without ending the frame, so no content size is declared; compressed
// bytes go to `out` through `buf` as zstd releases them.
qv_base::IoResult<void> stream_in(ZSTD_CCtx* cctx, std::span<const uint8_t> data, std::vector<uint8_t>& buf,
                                  const FrameCompressor::Out& out) {
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  // zstd may take input without releasing anything, hence the test of ob.pos. The next round
  // writes over `buf`, so `out` has to use or copy its span before it returns.
  while (in.pos < in.size) {
    ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
    size_t r = ZSTD_compressStream2(cctx, &ob, &in, ZSTD_e_continue);
    if (ZSTD_isError(r)) return std::unexpected(zstd_error(r));
    if (ob.pos > 0) QV_TRY(out(std::span<const uint8_t>(buf.data(), ob.pos)));
  }
  return {};
}

// Calls zstd with no further input until it reports 0 bytes left to flush. One call is not enough
// when the rest of the frame is larger than `buf`.
qv_base::IoResult<void> end_frame(ZSTD_CCtx* cctx, std::vector<uint8_t>& buf, const FrameCompressor::Out& out) {
  ZSTD_inBuffer in{nullptr, 0, 0};
  for (;;) {
    ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
    size_t remaining = ZSTD_compressStream2(cctx, &ob, &in, ZSTD_e_end);
    if (ZSTD_isError(remaining)) return std::unexpected(zstd_error(remaining));
    if (ob.pos > 0) QV_TRY(out(std::span<const uint8_t>(buf.data(), ob.pos)));
    if (remaining == 0) return {};
  }
}

// A smaller buffer only costs more rounds, so it need not hold a whole frame. The total is cut to
// 1 MiB before the cast, which keeps a huge total from being truncated where size_t is narrow.
size_t out_buffer_size(uint64_t total) {
  return static_cast<size_t>(std::min<uint64_t>(
      std::max<size_t>(ZSTD_CStreamOutSize(), 1u << 20),
      std::max<uint64_t>(ZSTD_compressBound(static_cast<size_t>(std::min<uint64_t>(total, 1u << 20))), 64)));
}

}  // namespace

qv_base::IoResult<std::vector<uint8_t>> compress(std::span<const uint8_t> data, int32_t level) {
  auto h = QV_TRY(make_cctx(level, zstd_worker_count()));
  std::vector<uint8_t> out;
  out.reserve(ZSTD_compressBound(data.size()));
  std::vector<uint8_t> buf(out_buffer_size(data.size()));
  auto append = [&](std::span<const uint8_t> b) -> qv_base::IoResult<void> {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  };
  // The input goes in before the frame is ended, as a stream of unknown length: the frame
  // declares no content size, and zstd picks its parameters for a stream.
  QV_TRY(stream_in(h.ctx.get(), data, buf, append));
  QV_TRY(end_frame(h.ctx.get(), buf, append));
  return out;
}

CompressorPool::~CompressorPool() {
  // Lent contexts are not in `idle_`. The pool has to outlive the compressors that borrowed from
  // it, because their destructors call give().
  for (const Idle& i : idle_) ZSTD_freeCCtx(i.ctx);
}

ZSTD_CCtx* CompressorPool::take(int32_t level, uint32_t workers) {
  std::lock_guard lk(m_);
  for (auto it = idle_.begin(); it != idle_.end(); ++it) {
    if (it->level != level || it->workers != workers) continue;
    ZSTD_CCtx* c = it->ctx;
    // Taken off the list under the lock, so two threads cannot get the same context; the caller
    // owns it now.
    idle_.erase(it);
    return c;
  }
  return nullptr;
}

void CompressorPool::give(ZSTD_CCtx* ctx, int32_t level, uint32_t workers) {
  // A frame left unfinished is dropped here; the parameters stay.
  if (ZSTD_isError(ZSTD_CCtx_reset(ctx, ZSTD_reset_session_only))) {
    ZSTD_freeCCtx(ctx);
    return;
  }
  std::lock_guard lk(m_);
  idle_.push_back({ctx, level, workers});
}

void FrameCompressor::CtxFree::operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }

FrameCompressor::~FrameCompressor() {
  // A moved-from compressor still has its pool_ pointer but a null ctx_, so the context is given
  // back once.
  if (pool_ && ctx_) pool_->give(ctx_.release(), level_, workers_);
}

qv_base::IoResult<FrameCompressor> FrameCompressor::start(uint64_t total, int32_t level, CompressorPool* pool,
                                                          std::optional<uint32_t> workers) {
  const uint32_t wanted = workers ? *workers : zstd_worker_count();
  FrameCompressor fc;
  if (pool) {
    if (ZSTD_CCtx* c = pool->take(level, wanted)) fc.ctx_.reset(c);
  }
  if (!fc.ctx_) {
    auto h = QV_TRY(make_cctx(level, wanted));
    fc.ctx_.reset(h.ctx.release());
  }
  fc.pool_ = pool;
  fc.level_ = level;
  // The count asked for, not the one zstd took: take() compares with the count asked for, so a
  // context whose workers were refused is still found again.
  fc.workers_ = wanted;
  fc.total_ = total;
  fc.buf_.resize(out_buffer_size(total));
  return fc;
}

qv_base::IoResult<void> FrameCompressor::feed(std::span<const uint8_t> data, const Out& out) {
  // Subtracting cannot wrap, as fed_ never passes total_, while adding the size to fed_ could.
  // With a total of 10 and 7 fed, a piece of 4 is refused before zstd sees any of it.
  if (ended_ || data.size() > total_ - fed_) {
    return std::unexpected(
        qv_base::IoError{qv_base::IoKind::invalid_input, "more input than the frame declared", std::nullopt});
  }
  QV_TRY(stream_in(ctx_.get(), data, buf_, out));
  // Counted once the whole piece went in, so a piece that failed partway does not count towards
  // the total.
  fed_ += data.size();
  return {};
}

qv_base::IoResult<void> FrameCompressor::finish(const Out& out) {
  if (ended_) return {};
  if (fed_ != total_) {
    return std::unexpected(qv_base::IoError{qv_base::IoKind::invalid_input, "frame input is incomplete", std::nullopt});
  }
  QV_TRY(end_frame(ctx_.get(), buf_, out));
  ended_ = true;
  return {};
}

}  // namespace qv_selfextract::pack
