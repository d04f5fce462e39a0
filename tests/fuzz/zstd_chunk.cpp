// Chunk decoding: the zstd reader behind the declared-size guard. A first byte below 128 makes
// the rest plain bytes, packed here as one or two frames: they come back whole when the size
// declared is theirs (or none is), and fail when it is one off. From 128 up the rest is a stored
// chunk after a 3-byte declared size: what it gives, read in any piece sizes, is the same, and
// it ends at the declared size exactly, never past it.
#include <zstd.h>

#include "fuzz.h"
#include "qv_source/chunk_stream.h"

namespace {

std::string pack(std::string_view plain, size_t frames) {
  std::string out;
  const size_t half = frames > 1 ? plain.size() / 2 : plain.size();
  for (std::string_view piece : {plain.substr(0, half), plain.substr(half)}) {
    if (piece.empty() && !out.empty()) continue;
    std::string frame(ZSTD_compressBound(piece.size()), '\0');
    const size_t n = ZSTD_compress(frame.data(), frame.size(), piece.data(), piece.size(), 1);
    if (ZSTD_isError(n)) std::abort();
    out.append(frame, 0, n);
  }
  return out;
}

qv_base::IoResult<std::string> decode(std::string_view stored, std::optional<uint64_t> declared, size_t piece) {
  auto zstd = qv_source::ZstdReader::make(std::make_unique<qv_source::MemoryReader>(stored));
  if (!zstd) return std::unexpected(zstd.error());
  qv_source::DeclaredSize reader(std::move(*zstd), "0123456789abcdef", declared);
  std::string out;
  std::string buf(piece, '\0');
  for (;;) {
    auto n = reader.read(buf.data(), buf.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    QV_FUZZ_CHECK(*n <= piece);
    out.append(buf, 0, *n);
    if (out.size() > (64u << 20)) return std::unexpected(qv_base::IoError::other("too much for a fuzz input"));
  }
}

}  // namespace

QV_FUZZ_TARGET(zstd_chunk) {
  if (data.empty()) return;
  const auto mode = static_cast<unsigned char>(data[0]);
  data.remove_prefix(1);
  if (mode < 128) {
    const std::string stored = pack(data, mode % 2 + 1);
    const size_t piece = mode % 7 == 0 ? 1 : 1 + mode * 997u % 70000u;
    QV_FUZZ_CHECK(decode(stored, std::nullopt, piece) == std::string(data));
    QV_FUZZ_CHECK(decode(stored, data.size(), piece) == std::string(data));
    QV_FUZZ_CHECK(!decode(stored, data.size() + 1, piece));
    if (!data.empty()) QV_FUZZ_CHECK(!decode(stored, data.size() - 1, piece));
    return;
  }
  if (data.size() < 3) return;
  const uint64_t declared = static_cast<unsigned char>(data[0]) | static_cast<unsigned char>(data[1]) << 8 |
                            static_cast<uint64_t>(static_cast<unsigned char>(data[2])) << 16;
  const std::string_view stored = data.substr(3);
  const auto whole = decode(stored, declared, 1 << 20);
  const auto small = decode(stored, declared, 1 + (mode & 0x7F) * 31u);
  QV_FUZZ_CHECK(whole.has_value() == small.has_value());
  if (whole) {
    QV_FUZZ_CHECK(whole->size() == declared);
    QV_FUZZ_CHECK(*whole == *small);
    // With no size declared the same stream gives the same bytes.
    const auto open = decode(stored, std::nullopt, 4096);
    QV_FUZZ_CHECK(open && *open == *whole);
  }
}
