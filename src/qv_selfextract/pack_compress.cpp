#include "qv_selfextract/pack_compress.h"

#include <zstd.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

#include "qv_base/text.h"

namespace qv_selfextract::pack {

namespace {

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

qv_base::IoResult<std::vector<uint8_t>> compress_with(std::span<const uint8_t> data, int32_t level, uint32_t workers) {
  std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
  if (!cctx) return std::unexpected(qv_base::IoError::other("zstd: cannot create compression context"));
  size_t r = ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
  if (ZSTD_isError(r)) return std::unexpected(zstd_error(r));
  // A library without worker support refuses this; it then compresses on this thread.
  (void)ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, static_cast<int>(workers));

  // Room for the worst case is reserved once, so the output never moves; only the part that
  // is written gets touched, so memory follows the compressed size, not the bound.
  std::vector<uint8_t> out;
  out.reserve(ZSTD_compressBound(data.size()));
  const size_t step = std::max<size_t>(ZSTD_CStreamOutSize(), 8u << 20);
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      size_t next = out.size() + step;
      if (next > out.capacity() && out.size() < out.capacity()) next = out.capacity();
      out.resize(next);
    }
    ZSTD_outBuffer ob{out.data() + used, out.size() - used, 0};
    size_t remaining = ZSTD_compressStream2(cctx.get(), &ob, &in, ZSTD_e_end);
    if (ZSTD_isError(remaining)) return std::unexpected(zstd_error(remaining));
    used += ob.pos;
    if (remaining == 0) break;
  }
  out.resize(used);
  return out;
}

}  // namespace

qv_base::IoResult<std::vector<uint8_t>> compress(std::span<const uint8_t> data, int32_t level) {
  return compress_with(data, level, zstd_worker_count());
}

void FrameCompressor::CtxFree::operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }

qv_base::IoResult<FrameCompressor> FrameCompressor::start(uint64_t total, int32_t level) {
  ZSTD_CCtx* raw = ZSTD_createCCtx();
  if (!raw) return std::unexpected(qv_base::IoError::other("zstd: cannot create compression context"));
  FrameCompressor fc;
  fc.ctx_.reset(raw);
  fc.total_ = total;
  fc.level_ = level;
  fc.workers_ = zstd_worker_count();
  size_t r = ZSTD_CCtx_setParameter(raw, ZSTD_c_compressionLevel, level);
  if (ZSTD_isError(r)) return std::unexpected(zstd_error(r));
  // A single-threaded frame depends on how its input arrives (zstd compresses a whole input in
  // place, but a streamed one through its window buffer), so it is made from the whole input.
  if (r = ZSTD_CCtx_setParameter(raw, ZSTD_c_nbWorkers, static_cast<int>(fc.workers_)); ZSTD_isError(r)) fc.workers_ = 0;
  if (fc.workers_ == 0) {
    if (total > std::numeric_limits<size_t>::max()) return std::unexpected(qv_base::IoError::other("zstd: input too large"));
    fc.whole_.reserve(static_cast<size_t>(total));
    return fc;
  }
  // compress() ends the frame in its first call, which makes zstd take the whole length as
  // the declared size; declaring it here gives the same parameters and frame header.
  r = ZSTD_CCtx_setPledgedSrcSize(raw, total);
  if (ZSTD_isError(r)) return std::unexpected(zstd_error(r));
  fc.buf_.resize(std::min<uint64_t>(std::max<size_t>(ZSTD_CStreamOutSize(), 1u << 20),
                                    std::max<uint64_t>(ZSTD_compressBound(std::min<uint64_t>(total, 1u << 20)), 64)));
  return fc;
}

qv_base::IoResult<void> FrameCompressor::feed(std::span<const uint8_t> data, const Out& out) {
  if (ended_ || data.size() > total_ - fed_) {
    return std::unexpected(qv_base::IoError{qv_base::IoKind::invalid_input, "more input than the frame declared", std::nullopt});
  }
  const bool last = data.size() == total_ - fed_;
  if (workers_ == 0) {
    whole_.insert(whole_.end(), data.begin(), data.end());
    fed_ += data.size();
    if (!last) return {};
    auto z = compress_with(whole_, level_, 0);
    std::vector<uint8_t>().swap(whole_);
    if (!z) return std::unexpected(z.error());
    ended_ = true;
    return out(*z);
  }
  ZSTD_CCtx* cctx = ctx_.get();
  const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  for (;;) {
    ZSTD_outBuffer ob{buf_.data(), buf_.size(), 0};
    size_t remaining = ZSTD_compressStream2(cctx, &ob, &in, mode);
    if (ZSTD_isError(remaining)) return std::unexpected(zstd_error(remaining));
    if (ob.pos > 0) {
      if (auto r = out(std::span<const uint8_t>(buf_.data(), ob.pos)); !r) return r;
    }
    if (last ? remaining == 0 : in.pos == in.size) break;
  }
  fed_ += data.size();
  ended_ = last;
  return {};
}

qv_base::IoResult<void> FrameCompressor::finish(const Out& out) {
  if (ended_) return {};
  if (fed_ != total_) {
    return std::unexpected(qv_base::IoError{qv_base::IoKind::invalid_input, "frame input is incomplete", std::nullopt});
  }
  return feed({}, out);
}

}  // namespace qv_selfextract::pack
