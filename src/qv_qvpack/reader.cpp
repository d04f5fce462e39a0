/*
 * Opens a container by checking its outer frame first and its table second, and only then hands
 * out a reader. Each check relies on those before it: the trailer confirms the header's table
 * offset, the offset bounds the table, and the table's start bounds the chunks. After that the
 * entries stay unchanged, and chunk content is hashed only when read_chunk fetches it.
 */
#include "qv_qvpack/reader.h"

#include <cstring>
#include <unordered_set>

#include "qv_base/sha256.h"
#include "qv_base/try.h"

namespace qv_qvpack::reader {

using namespace qv_qvpack::format;

// Goes from the last byte to the first, so the first ends up lowest: 2C 01 and six zeros give
// 0x012C = 300.
static uint64_t decode_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

qv_base::IoResult<uint64_t> read_u64_le(File& file) {
  uint8_t buf[8];
  QV_TRY(file.read_exact(buf));
  return decode_u64(buf);
}

namespace {
template <class T>
std::unexpected<QvPackError> fail(T kind) {
  return std::unexpected(QvPackError(std::move(kind)));
}
}  // namespace

Result<QvPackReader> QvPackReader::open(const std::filesystem::path& path) {
  File f = QV_TRY(File::open_read(path));

  const uint64_t s = QV_TRY(f.seek_end());
  // Keeps the subtraction of the trailer size below from wrapping.
  if (s < kMinFileSize) return fail(err::TooSmall{s});

  uint8_t magic[8];
  QV_TRY(f.seek(0));
  QV_TRY(f.read_exact(magic));
  if (std::memcmp(magic, kMagic.data(), 8) != 0) return fail(err::BadMagic{});

  // The two reads follow each other: table offset at 16, table size at 24.
  QV_TRY(f.seek(16));
  const uint64_t h = QV_TRY(read_u64_le(f));
  const uint64_t t = QV_TRY(read_u64_le(f));

  const uint64_t e = s - kTrailerSize;
  QV_TRY(f.seek(e));
  const uint64_t h2 = QV_TRY(read_u64_le(f));
  QV_TRY(f.read_exact(magic));
  if (std::memcmp(magic, kMagic.data(), 8) != 0) return fail(err::BadTrailerMagic{});
  if (h != h2) return fail(err::TocOffsetMismatch{h, h2});

  uint64_t toc_end = 0;
  // The overflow test comes first, since a wrapped sum could pass the range test. With one
  // 100-byte chunk in a 200-byte file, h = 132, t = 52 and e = 184, so the table ends exactly at
  // the trailer.
  if (__builtin_add_overflow(h, t, &toc_end) || h < kHeaderSize || toc_end > e) {
    return fail(err::TocOutOfRange{h, t, e});
  }

  QV_TRY(f.seek(h));
  uint8_t count_buf[4];
  QV_TRY(f.read_exact(count_buf));
  const uint32_t n = uint32_t(count_buf[0]) | uint32_t(count_buf[1]) << 8 | uint32_t(count_buf[2]) << 16 |
                     uint32_t(count_buf[3]) << 24;
  if (n > kMaxChunks) return fail(err::TooManyChunks{n});
  // Computed in 64 bits; three chunks give 48 * 3 + 4 = 148.
  const uint64_t expected = kEntrySize * n + 4;
  if (t != expected) return fail(err::TocSizeMismatch{t, expected, n});

  std::vector<ChunkMeta> entries;
  // The count now matches a table that fits in the file, so these reservations stay in proportion
  // to the file's size.
  entries.reserve(n);
  std::unordered_set<ChunkId> seen;
  seen.reserve(n);
  uint8_t raw[kEntrySize];
  for (uint32_t i = 0; i < n; ++i) {
    QV_TRY(f.read_exact(raw));
    ChunkMeta m;
    m.offset = decode_u64(raw);
    m.size = decode_u64(raw + 8);
    std::memcpy(m.sha256.data(), raw + 16, 32);
    uint64_t end = 0;
    // A chunk may end exactly where the table starts, and may be empty.
    if (__builtin_add_overflow(m.offset, m.size, &end) || m.offset < kHeaderSize || end > h) {
      return fail(err::ChunkOutOfRange{i, m.offset, m.size, h});
    }
    // Lookups go by id alone, so a second entry with the same id could never be found.
    if (!seen.insert(m.id()).second) return fail(err::DuplicateChunkId{m.id()});
    entries.push_back(m);
  }
  return QvPackReader(std::move(f), std::move(entries));
}

// Scans the entries in table order; the pointer goes into entries_ and must not outlive it.
const ChunkMeta* QvPackReader::find(const ChunkId& id) const {
  for (const auto& m : entries_)
    if (m.id() == id) return &m;
  return nullptr;
}

qv_base::IoResult<void> QvPackReader::read_at(uint64_t offset, std::span<uint8_t> out) const {
  return qv_base::read_exact_at(file_.fd(), reinterpret_cast<char*>(out.data()), out.size(), offset);
}

Result<std::vector<uint8_t>> QvPackReader::read_chunk(const ChunkId& id) {
  const ChunkMeta* found = find(id);
  if (!found) return fail(err::ChunkNotFound{id});
  // open() has bounded this size by the table's offset, so it cannot exceed the file size seen
  // then.
  std::vector<uint8_t> buf(found->size);
  QV_TRY(file_.seek(found->offset));
  QV_TRY(file_.read_exact(buf));
  Digest actual = compute_sha256(buf);
  // Compares all 32 bytes, as the id covers just the first eight.
  if (actual != found->sha256) {
    return fail(err::DigestMismatch{id, qv_base::to_hex(found->sha256.data(), 32), qv_base::to_hex(actual.data(), 32)});
  }
  return buf;
}

}  // namespace qv_qvpack::reader
