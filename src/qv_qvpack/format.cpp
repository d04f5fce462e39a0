/*
 * Turns digests into short chunk ids, ids to and from hex text, and container errors into
 * messages. An id keeps the leading digest bytes in order, so its hex form is the start of the
 * digest's own hex. Errors travel as typed values holding raw numbers and become text only in
 * display().
 */
#include "qv_qvpack/format.h"

#include <cstdio>

#include "qv_base/sha256.h"
#include "qv_base/text.h"

namespace qv_qvpack {

Digest compute_sha256(std::span<const uint8_t> data) {
  qv_base::Sha256 h;
  h.update(data.data(), data.size());
  return h.finish();
}

namespace format {

// Copies 8 of the 32 bytes, so two different digests may share an id; the full digest has to be
// compared where content matters.
ChunkId ChunkId::from_sha256(const Digest& digest) {
  ChunkId id;
  for (size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = digest[i];
  return id;
}

std::string ChunkId::to_hex() const { return qv_base::to_hex(bytes.data(), bytes.size()); }

// Gives 0 to 15, or -1 for a character that is no hex digit; callers test the sign before using
// it.
static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length is checked first, so the pair indexes below, up to 15, stay inside the text. On
// failure the error carries the whole text, not just the bad pair.
std::expected<ChunkId, QvPackError> ChunkId::from_hex(std::string_view text) {
  if (text.size() != 16) return std::unexpected(QvPackError(err::InvalidChunkId{std::string(text)}));
  ChunkId id;
  for (size_t i = 0; i < 8; ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(QvPackError(err::InvalidChunkId{std::string(text)}));
    // The first character of a pair is the high half: "3f" gives 3 * 16 + 15 = 63.
    id.bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return id;
}

std::string QvPackError::display() const {
  using std::to_string;
  // One overload for each kind in QvPackError's list: std::visit does not compile when a kind has
  // none, so a new kind needs its message here.
  struct V {
    std::string operator()(const err::Io& e) const { return "I/O error: " + e.error.display(); }
    std::string operator()(const err::TooSmall& e) const {
      return "file too small to be a .qvpack: " + to_string(e.size) + " bytes (minimum " + to_string(kMinFileSize) +
             ")";
    }
    std::string operator()(const err::BadMagic&) const { return "invalid magic — not a .qvpack file"; }
    std::string operator()(const err::BadTrailerMagic&) const {
      return "trailing magic mismatch — file may be truncated or corrupt";
    }
    std::string operator()(const err::TocOffsetMismatch& e) const {
      return "toc_offset in header (" + to_string(e.header) + ") differs from trailer (" + to_string(e.trailer) + ")";
    }
    std::string operator()(const err::TocOutOfRange& e) const {
      return "TOC range (offset " + to_string(e.toc_offset) + ", size " + to_string(e.toc_size) +
             ") exceeds data region end " + to_string(e.end);
    }
    std::string operator()(const err::TooManyChunks& e) const {
      return "chunk count " + to_string(e.count) + " exceeds maximum " + to_string(kMaxChunks);
    }
    std::string operator()(const err::TocSizeMismatch& e) const {
      return "toc_size " + to_string(e.toc_size) + " does not match expected size " + to_string(e.expected) + " for " +
             to_string(e.count) + " chunks";
    }
    std::string operator()(const err::DuplicateChunkId& e) const {
      return "duplicate chunk prefix " + e.id.to_hex() + " in TOC";
    }
    // Offset and size are printed apart, not as a sum, because this error also covers a sum that
    // does not fit in 64 bits.
    std::string operator()(const err::ChunkOutOfRange& e) const {
      return "chunk " + to_string(e.index) + " has offset " + to_string(e.offset) + " + size " + to_string(e.size) +
             " exceeding toc_offset " + to_string(e.toc_offset);
    }
    std::string operator()(const err::ChunkNotFound& e) const {
      return "chunk " + e.id.to_hex() + " not found in .qvpack";
    }
    // Both digests arrive already as hex text, while the id is still bytes and is converted here.
    std::string operator()(const err::DigestMismatch& e) const {
      return "chunk " + e.id.to_hex() + " sha256 mismatch: expected " + e.expected + ", got " + e.actual;
    }
    std::string operator()(const err::InvalidChunkId& e) const {
      return "invalid chunk id " + qv_base::quoted(e.text) + ": expected 16 lowercase hex characters";
    }
  };
  return std::visit(V{}, value);
}

}  // namespace format
}  // namespace qv_qvpack
