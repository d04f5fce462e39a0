/*
 * Writes a container front to back, then returns to the header to fill in where the table lies.
 * Call create, then write_chunk for each chunk, then finalize once. The cursor counts the body
 * bytes from the header's end, so it gives each chunk's offset and, at the end, the table's.
 */
#include "qv_qvpack/writer.h"

#include <cstdio>
#include <cstdlib>

namespace qv_qvpack::writer {

using namespace qv_qvpack::format;

namespace {
void put_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
std::span<const uint8_t> magic_bytes() { return {reinterpret_cast<const uint8_t*>(kMagic.data()), kMagic.size()}; }
}  // namespace

Result<QvPackWriter> QvPackWriter::create(File file) {
  QvPackWriter w(std::move(file));
  // The first error is the one reported, so the result of this close is dropped.
  auto fail = [&](qv_base::IoError e) {
    (void)w.file_.close();
    return std::unexpected(QvPackError(err::Io{std::move(e)}));
  };
  if (auto r = w.file_.seek(0); !r) return fail(r.error());
  if (auto r = w.file_.write_all(magic_bytes()); !r) return fail(r.error());
  // Fills bytes 8 to 31 of the header; finalize later overwrites 16 to 31.
  const uint8_t zeros[24] = {};
  if (auto r = w.file_.write_all(zeros); !r) return fail(r.error());
  return w;
}

// Ids must differ between calls, since the reader refuses a table that repeats one.
Result<void> QvPackWriter::write_chunk(const Digest& sha256, std::span<const uint8_t> bytes) {
  // The reader's own limit, which also keeps the count within the 32 bits finalize writes.
  if (entries_.size() >= kMaxChunks) return std::unexpected(QvPackError(err::TooManyChunks{kMaxChunks}));
  if (auto r = file_.write_all(bytes); !r) return std::unexpected(QvPackError(err::Io{r.error()}));
  // Takes the cursor before it advances: a first chunk of 100 bytes is at 32, the next at 132.
  entries_.push_back(ChunkMeta{cursor_, bytes.size(), sha256});
  if (__builtin_add_overflow(cursor_, bytes.size(), &cursor_)) {
    std::fputs("body cursor overflowed u64 — chunk total > 16 EiB\n", stderr);
    std::abort();
  }
  return {};
}

// Callable on an rvalue only, as it moves the file out and leaves the writer unfit for more
// chunks.
Result<void> QvPackWriter::finalize() && {
  File file = std::move(file_);
  auto io = [](qv_base::IoError e) { return std::unexpected(QvPackError(err::Io{std::move(e)})); };
  const uint32_t n = static_cast<uint32_t>(entries_.size());
  const uint8_t count[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  if (auto r = file.write_all(count); !r) return io(r.error());
  uint8_t field[8];
  for (const auto& m : entries_) {
    put_u64(field, m.offset);
    if (auto r = file.write_all(field); !r) return io(r.error());
    put_u64(field, m.size);
    if (auto r = file.write_all(field); !r) return io(r.error());
    if (auto r = file.write_all(m.sha256); !r) return io(r.error());
  }
  // No chunk moved the cursor since the body ended, so it still names the place where the count
  // was written.
  put_u64(field, cursor_);
  if (auto r = file.write_all(field); !r) return io(r.error());
  if (auto r = file.write_all(magic_bytes()); !r) return io(r.error());
  // The header is completed last: until then its table offset is zero, which the reader refuses.
  if (auto r = file.seek(16); !r) return io(r.error());
  put_u64(field, cursor_);
  if (auto r = file.write_all(field); !r) return io(r.error());
  put_u64(field, kEntrySize * n + 4);
  if (auto r = file.write_all(field); !r) return io(r.error());
  if (auto r = file.close(); !r) return io(r.error());
  return {};
}

}  // namespace qv_qvpack::writer
