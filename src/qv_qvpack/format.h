/*
 * Fixes the sizes and limits that the writer lays out and the reader checks, so a change here
 * changes the file format for both. Chunks lie between the header and the table of contents, and a
 * trailer closes the file. Table entries carry the full digest, and the id is derived from it when
 * asked for.
 */
#pragma once
// The single-file chunk container: its chunk id, table-of-contents entry and error.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qv_base/io_error.h"
#include "qv_base/one_of.h"

namespace qv_qvpack {

inline constexpr std::string_view kMagic = "QvPack01";
// Eight bytes of magic, eight left zero, then the table's offset at 16 and its size at 24.
inline constexpr uint64_t kHeaderSize = 32;
// The table's offset again, then the magic again.
inline constexpr uint64_t kTrailerSize = 16;
// Offset 8, size 8 and digest 32 bytes.
inline constexpr uint64_t kEntrySize = 48;
// Header plus trailer, 32 + 16. A container without chunks is 52 bytes, as its table still holds a
// four-byte count.
inline constexpr uint64_t kMinFileSize = 48;
inline constexpr uint32_t kMaxChunks = 10'000'000;

using Digest = std::array<uint8_t, 32>;

// SHA-256 of a byte slice in one call; the writer's digests and the reader's check use it.
Digest compute_sha256(std::span<const uint8_t> data);

namespace format {

// Declared ahead because ChunkId::from_hex returns it, while the error itself holds ChunkIds.
struct QvPackError;

// The first eight digest bytes; a container holds at most one chunk per id.
struct ChunkId {
  std::array<uint8_t, 8> bytes{};

  static ChunkId from_sha256(const Digest& digest);
  static std::expected<ChunkId, QvPackError> from_hex(std::string_view text);
  std::string to_hex() const;
  friend bool operator==(const ChunkId&, const ChunkId&) = default;
};

// The offset counts from the start of the file, not from the end of the header.
struct ChunkMeta {
  uint64_t offset = 0;
  uint64_t size = 0;
  Digest sha256{};
  ChunkId id() const { return ChunkId::from_sha256(sha256); }
};

namespace err {
struct Io {
  qv_base::IoError error;
};
struct TooSmall {
  uint64_t size;
};
struct BadMagic {};
struct BadTrailerMagic {};
struct TocOffsetMismatch {
  uint64_t header, trailer;
};
// Here `end` is where the trailer starts, the limit for the table.
struct TocOutOfRange {
  uint64_t toc_offset, toc_size, end;
};
struct TooManyChunks {
  uint32_t count;
};
struct TocSizeMismatch {
  uint64_t toc_size, expected;
  uint32_t count;
};
struct DuplicateChunkId {
  ChunkId id;
};
struct ChunkOutOfRange {
  uint64_t index, offset, size, toc_offset;
};
struct ChunkNotFound {
  ChunkId id;
};
struct DigestMismatch {
  ChunkId id;
  std::string expected, actual;
};
struct InvalidChunkId {
  std::string text;
};
}  // namespace err

struct QvPackError
    : qv_base::OneOf<err::Io, err::TooSmall, err::BadMagic, err::BadTrailerMagic, err::TocOffsetMismatch,
                     err::TocOutOfRange, err::TooManyChunks, err::TocSizeMismatch, err::DuplicateChunkId,
                     err::ChunkOutOfRange, err::ChunkNotFound, err::DigestMismatch, err::InvalidChunkId> {
  using OneOf::OneOf;
  // Implicit, so that a failed file call can be passed straight out of a function returning
  // Result.
  QvPackError(qv_base::IoError e) : OneOf(err::Io{std::move(e)}) {}  // NOLINT
  std::string display() const;
};

template <class T>
using Result = std::expected<T, QvPackError>;

}  // namespace format
}  // namespace qv_qvpack

template <>
struct std::hash<qv_qvpack::format::ChunkId> {
  size_t operator()(const qv_qvpack::format::ChunkId& id) const noexcept {
    // All eight bytes fit in the 64-bit value, so different ids give different values before the
    // final hash.
    uint64_t v = 0;
    for (uint8_t b : id.bytes) v = (v << 8) | b;
    return std::hash<uint64_t>{}(v);
  }
};
