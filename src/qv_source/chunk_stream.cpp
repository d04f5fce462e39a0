/*
 * Reads a chunk's bytes through a chain of readers, each wrapping the next and adding one concern:
 * size limits, hashing, byte counts or zstd decoding. Data is pulled from the outer end, and an
 * empty result means the end of the stream, so a reader that has nothing yet must keep going
 * rather than return 0. Size and frame faults surface as errors during the reads, after earlier
 * bytes have already been handed on. The functions at the end drive such a chain into a sink, a
 * digest, a string or nothing.
 */
#include "qv_source/chunk_stream.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <zstd.h>

#include <cstring>
#include <vector>

#include "qv_base/read_file.h"
#include "qv_base/sha256.h"
#include "qv_base/try.h"

namespace qv_source {

using qv_base::IoError;
using qv_base::IoResult;

// ---- files and memory ---------------------------------------------------------------------------

IoResult<std::unique_ptr<FileReader>> FileReader::open(const std::filesystem::path& path) {
  qv_base::UniqueFd fd = QV_TRY(qv_base::open_regular(path));
  return std::unique_ptr<FileReader>(new FileReader(std::move(fd)));
}

IoResult<size_t> FileReader::read(char* buf, size_t n) { return qv_base::read_some(fd_.get(), buf, n); }

IoResult<size_t> MemoryReader::read(char* buf, size_t n) {
  // Once the view is used up this is 0, which readers of the chain take as the end.
  size_t k = std::min(n, rest_.size());
  std::memcpy(buf, rest_.data(), k);
  rest_.remove_prefix(k);
  return k;
}

// ---- declared sizes -----------------------------------------------------------------------------

IoError beyond_declared(const std::string& id, uint64_t declared) {
  return IoError::invalid_data("chunk " + id + " decompresses to more than the " + std::to_string(declared) +
                               " bytes the package records");
}

IoError short_of_declared(const std::string& id, uint64_t got, uint64_t declared) {
  return IoError::invalid_data("chunk " + id + " decompresses to " + std::to_string(got) +
                               " bytes, the package records " + std::to_string(declared));
}

IoResult<size_t> DeclaredSize::read(char* buf, size_t n) {
  auto r = inner_->read(buf, n);
  if (!r || !declared_) return r;
  // Written as a subtraction so the sum cannot overflow; seen_ never passes the declared size, so
  // it cannot wrap either. With 100 declared and 90 seen, a read of 20 fails because only 10 are
  // left.
  if (*r > *declared_ - seen_) return std::unexpected(beyond_declared(id_, *declared_));
  seen_ += *r;
  // Too few bytes can only be told at the end, so a caller that stops early never gets this check.
  // A zero counts as the end, so `n` must be above 0.
  if (*r == 0 && seen_ != *declared_) return std::unexpected(short_of_declared(id_, seen_, *declared_));
  return r;
}

IoError beyond_recorded(const std::string& id, uint64_t recorded) {
  return IoError::invalid_data("chunk " + id + " is corrupt: the file holds more than the " + std::to_string(recorded) +
                               " stored bytes the package records");
}

// With 100 recorded and 90 seen, a request for 64 is cut to 11; if all 11 come, seen_ is 101 and
// the read fails. After that seen_ stays beyond the limit, where std::min keeps the subtraction
// from wrapping, and later successful inner reads fail too. A file that ends early is not an error
// here.
IoResult<size_t> RecordedSize::read(char* buf, size_t n) {
  // One byte past the recorded size is enough to know there is more.
  if (recorded_ - std::min(seen_, recorded_) < n) n = static_cast<size_t>(recorded_ - std::min(seen_, recorded_)) + 1;
  const size_t got = QV_TRY(inner_->read(buf, n));
  seen_ += got;
  if (seen_ > recorded_) return std::unexpected(beyond_recorded(id_, recorded_));
  return got;
}

// ---- hashing ------------------------------------------------------------------------------------

struct HashTap::State {
  // One running digest, held through a shared_ptr: copies of a HashTap feed and read the same
  // context. Copying the State itself is barred because both destructors would free it.
  EVP_MD_CTX* ctx = nullptr;
  State() {
    ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  }
  ~State() { EVP_MD_CTX_free(ctx); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

HashTap::HashTap() : state_(std::make_shared<State>()) {}

std::unique_ptr<TappedReader> HashTap::wrap(std::unique_ptr<Reader> inner) const {
  return std::make_unique<TappedReader>(*this, std::move(inner));
}

void HashTap::update(const char* data, size_t n) const { EVP_DigestUpdate(state_->ctx, data, n); }

std::string HashTap::hex() const {
  // Finishing a digest ends its context, so a copy is finished instead; the running one can take
  // more bytes and hex() can be called again.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, state_->ctx);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(copy, out, &len);
  EVP_MD_CTX_free(copy);
  return qv_base::to_hex(out, len);
}

IoResult<size_t> TappedReader::read(char* buf, size_t n) {
  auto r = inner_->read(buf, n);
  // Only bytes actually delivered are hashed, so the digest covers a whole file only after the
  // reader has been read to its end.
  if (r && *r > 0) tap_.update(buf, *r);
  return r;
}

IoResult<size_t> CountingReader::read(char* buf, size_t n) {
  auto r = inner_->read(buf, n);
  if (r && *r > 0 && on_bytes_) on_bytes_(*r);
  return r;
}

// Lent blocks bypass read(), so they have to be counted here as well.
IoResult<std::string_view> CountingReader::lend() {
  auto r = inner_->lend();
  if (r && !r->empty() && on_bytes_) on_bytes_(r->size());
  return r;
}

// ---- zstd ---------------------------------------------------------------------------------------

struct ZstdReader::Impl {
  std::unique_ptr<Reader> inner;
  ZSTD_DStream* ds = nullptr;
  std::vector<char> in;
  // Points into `in` or into a block lent by the inner reader; new input is fetched only once this
  // is used up, because fetching may overwrite it.
  ZSTD_inBuffer ib{nullptr, 0, 0};
  bool input_ended = false;
  bool any_input = false;
  bool frame_open = false;  // inside a frame: more output or input is due
  // The open frame's first bytes (enough for its header) and what it decoded to so far: the
  // streaming decoder does not always hold a frame to the content size its header names.
  std::string frame_head;
  uint64_t frame_out = 0;
  ~Impl() { ZSTD_freeDStream(ds); }

  // One decoder step; false in `frame_open` once a frame has ended.
  IoResult<void> step(ZSTD_outBuffer& ob) {
    constexpr size_t kHeaderMax = 18;
    const size_t in_before = ib.pos, out_before = ob.pos;
    const size_t r = ZSTD_decompressStream(ds, &ob, &ib);
    if (ZSTD_isError(r)) return std::unexpected(IoError::invalid_data(std::string("zstd: ") + ZSTD_getErrorName(r)));
    // A header may be split over several inputs, so its bytes are gathered from what each step
    // consumed, up to the limit.
    if (frame_head.size() < kHeaderMax)
      frame_head.append(static_cast<const char*>(ib.src) + in_before,
                        std::min(ib.pos - in_before, kHeaderMax - frame_head.size()));
    frame_out += ob.pos - out_before;
    // The decoder returns 0 once a frame is fully decoded and flushed, and otherwise a nonzero
    // hint. It stops at a frame's end, so the counts never mix two frames.
    frame_open = r != 0;
    if (frame_open) return {};
    // A header naming 1000 bytes over a frame that gave 900 is an error; a header without a size
    // is let through.
    const unsigned long long named = ZSTD_getFrameContentSize(frame_head.data(), frame_head.size());
    const bool differs = named != ZSTD_CONTENTSIZE_UNKNOWN && named != ZSTD_CONTENTSIZE_ERROR && named != frame_out;
    // Cleared before the verdict so that a following frame starts from nothing.
    frame_head.clear();
    frame_out = 0;
    if (differs)
      return std::unexpected(IoError::invalid_data("zstd: a frame holds other than the size its header names"));
    return {};
  }
  // The next stored bytes: lent by the inner reader where it can, read into our buffer otherwise.
  IoResult<std::string_view> next_input() {
    if (inner->lends()) return inner->lend();
    const size_t got = QV_TRY(inner->read(in.data(), in.size()));
    return std::string_view(in.data(), got);
  }
};

ZstdReader::ZstdReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZstdReader::~ZstdReader() = default;

IoResult<std::unique_ptr<ZstdReader>> ZstdReader::make(std::unique_ptr<Reader> inner) {
  auto impl = std::make_unique<Impl>();
  impl->inner = std::move(inner);
  impl->ds = ZSTD_createDStream();
  if (!impl->ds) return std::unexpected(IoError::other("zstd: cannot create a decoder"));
  size_t r = ZSTD_initDStream(impl->ds);
  if (ZSTD_isError(r)) return std::unexpected(IoError::other(std::string("zstd: ") + ZSTD_getErrorName(r)));
  impl->in.resize(ZSTD_DStreamInSize());
  // Starts out empty, so the first read() fetches input before it decodes.
  impl->ib = {impl->in.data(), 0, 0};
  return std::unique_ptr<ZstdReader>(new ZstdReader(std::move(impl)));
}

IoResult<size_t> ZstdReader::read(char* buf, size_t n) {
  Impl& s = *impl_;
  if (n == 0) return 0;
  ZSTD_outBuffer ob{buf, n, 0};
  // A step may consume input, such as a bare header, without giving output. Returning 0 then would
  // look like the end, so the loop goes on until there are bytes, an error or the real end.
  for (;;) {
    if (s.ib.pos == s.ib.size && !s.input_ended) {
      const std::string_view got = QV_TRY(s.next_input());
      if (got.empty()) {
        // Remembered, so the inner reader is not asked again after its end.
        s.input_ended = true;
      } else {
        s.any_input = true;
        s.ib = {got.data(), got.size(), 0};
      }
    }
    if (s.ib.pos == s.ib.size && s.input_ended) {
      // Flush whatever the decoder still holds for the open frame.
      if (s.frame_open) {
        QV_TRY(s.step(ob));
        if (ob.pos > 0) return ob.pos;
        // No input is left, the flush gave nothing and the frame is still open: the rest of it is
        // missing.
        if (s.frame_open)
          return std::unexpected(IoError::invalid_data("zstd: the stream ends inside a frame (truncated chunk)"));
      }
      // Even empty content is stored as a frame, so a source without a single byte is an error,
      // not an empty chunk.
      if (!s.any_input) return std::unexpected(IoError::invalid_data("zstd: empty stream (no frame)"));
      return ob.pos;
    }
    QV_TRY(s.step(ob));
    if (ob.pos > 0) return ob.pos;
  }
}

// The sink gets blocks before the stream is known to be whole; on an error it has to discard what
// it took.
IoResult<void> stream_zstd(std::unique_ptr<Reader> stored, const ByteSink& sink) {
  auto dec = QV_TRY(ZstdReader::make(std::move(stored)));
  return pump(*dec, sink);
}

IoResult<std::string> sha256_of(Reader& reader, std::optional<uint64_t> recorded) {
  qv_base::Sha256 sha;
  std::vector<char> buf(1u << 20);
  uint64_t seen = 0;
  for (;;) {
    // One byte past the recorded size is enough to know there is more.
    size_t room = buf.size();
    // With 10 recorded and none seen, 11 bytes are asked for. `seen` never exceeds the recorded
    // size here, so the subtraction cannot wrap. A shorter stream is not refused; its digest is
    // returned as usual.
    if (recorded && *recorded - seen < room) room = static_cast<size_t>(*recorded - seen) + 1;
    const size_t n = QV_TRY(reader.read(buf.data(), room));
    if (n == 0) return sha.finish_hex();
    seen += n;
    if (recorded && seen > *recorded) {
      return std::unexpected(
          IoError::invalid_data("more than the " + std::to_string(*recorded) + " bytes the package records"));
    }
    sha.update(buf.data(), n);
  }
}

IoResult<std::string> read_to_string(Reader& reader) {
  std::string out;  // grows with what the reader gives, never by a recorded size
  std::vector<char> buf(kBlockSize);
  for (;;) {
    const size_t n = QV_TRY(reader.read(buf.data(), buf.size()));
    if (n == 0) return out;
    out.append(buf.data(), n);
  }
}

IoResult<void> pump(Reader& reader, const ByteSink& sink) {
  if (reader.lends()) {
    // Its own blocks go to the sink as they are, never copied.
    for (;;) {
      const std::string_view block = QV_TRY(reader.lend());
      if (block.empty()) return {};
      QV_TRY(sink(block));
    }
  }
  std::vector<char> buf(kBlockSize);
  for (;;) {
    const size_t n = QV_TRY(reader.read(buf.data(), buf.size()));
    if (n == 0) return {};
    // The view points into `buf`, which the next read overwrites, so a sink that needs the bytes
    // later must copy them. The first sink error ends the pump.
    QV_TRY(sink(std::string_view(buf.data(), n)));
  }
}

// The bytes are thrown away; the reads matter for the wrapped readers, whose digests, counts and
// size checks then cover the rest of the stream.
IoResult<void> drain_to_end(std::unique_ptr<Reader> reader) {
  std::vector<char> buf(256 * 1024);
  // A read cut short by a signal is tried again, a few times: a reader that keeps its failure
  // (the read-ahead) gives the same one on every read, and ends the drain with it.
  for (int interrupted = 0;;) {
    auto r = reader->read(buf.data(), buf.size());
    if (!r) {
      // Three interruptions in a row are retried and the fourth is returned; a successful read
      // resets the count.
      if (r.error().kind == qv_base::IoKind::interrupted && ++interrupted < 4) continue;
      return std::unexpected(r.error());
    }
    interrupted = 0;
    if (*r == 0) return {};
  }
}

}  // namespace qv_source
