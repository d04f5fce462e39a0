/*
 * Serves the chunks of a thin package by pairing the archive map in its head with the container
 * that holds the stored bytes. Opening fails unless the container has each chunk the map lists.
 * After that a chunk goes one of two ways by size: small ones are read whole under the mutex,
 * large ones are streamed by offset and hashed on the way. Decoding runs through with_decoded,
 * which hands a size-checked reader to a callback that must read it to the end. A streamed chunk
 * can fail after part of it was used, so output counts only once the call has succeeded.
 */
#include "qv_source/qvpack_run.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "qv_base/sha256.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_source/chunk_stream.h"
#include "qv_source/listed_entries.h"
#include "qv_source/read_ahead.h"
#include "qv_source/tar_extract.h"

namespace qv_source::qvpack_run {

namespace fs = std::filesystem;
using qv_base::IoError;
using qv_base::IoResult;
using PackId = qv_qvpack::format::ChunkId;
using qv_qvpack::format::QvPackError;

IoError qvpack_to_io(const QvPackError& e) {
  if (e.is<qv_qvpack::format::err::Io>()) return e.as<qv_qvpack::format::err::Io>().error;
  return IoError::other(e.display());
}

// The mutex and the reader sit on the heap so that the run can be moved: a mutex itself cannot
// move, and regions being read hold a reference to the reader that must stay valid when the run
// changes place.
QvPackRun::QvPackRun(qv_selfextract::extract::ThinRunFile head, qv_qvpack::reader::QvPackReader reader)
    : head_(std::move(head)),
      mu_(std::make_unique<std::mutex>()),
      reader_(std::make_unique<qv_qvpack::reader::QvPackReader>(std::move(reader))) {}
QvPackRun::QvPackRun(QvPackRun&&) noexcept = default;
QvPackRun& QvPackRun::operator=(QvPackRun&&) noexcept = default;
QvPackRun::~QvPackRun() = default;

IoResult<QvPackRun> QvPackRun::open(const fs::path& run_path) {
  auto head = QV_TRY(qv_selfextract::extract::ThinRunFile::open(run_path));
  auto reader = qv_qvpack::reader::QvPackReader::open(head.qvpack_path);
  if (!reader) return std::unexpected(qvpack_to_io(reader.error()));
  std::unordered_map<std::string, uint64_t> sizes;
  std::unordered_set<PackId> held;
  for (const auto& e : reader->entries()) {
    sizes.emplace(e.id().to_hex(), e.size);
    held.insert(e.id());
  }
  for (const auto& [key, meta] : head.map.chunks) {
    auto id = PackId::from_hex(key);
    if (!id) {
      return std::unexpected(IoError::invalid_data("archive_map chunk id " + qv_base::quoted(key) +
                                                   " is not valid hex: " + id.error().display()));
    }
    // Checked at open so that an incomplete container is refused before any chunk is used. The
    // reverse is allowed: a chunk in the container that the map does not list passes.
    if (!held.contains(*id)) {
      return std::unexpected(IoError::not_found("chunk " + key + " listed in archive_map but missing from .qvpack"));
    }
  }
  QvPackRun run(std::move(head), std::move(*reader));
  run.sizes_ = std::move(sizes);
  return run;
}

IoResult<std::string> QvPackRun::compressed_chunk(const ChunkId& id) const {
  auto cid = qv_qvpack::format::ChunkId::from_hex(id);
  if (!cid) return std::unexpected(qvpack_to_io(cid.error()));
  qv_qvpack::format::Result<std::vector<uint8_t>> bytes = [&] {
    std::lock_guard lock(*mu_);
    return reader_->read_chunk(*cid);
  }();
  if (!bytes) return std::unexpected(qvpack_to_io(bytes.error()));
  return std::string(bytes->begin(), bytes->end());
}

namespace {

// Empty when the container holds a chunk that the map does not list; with_decoded then takes the
// streaming way whatever the size.
std::optional<uint64_t> declared_in(const qv_selfextract::header::ArchiveMap& map, const ChunkId& id) {
  auto meta = map.chunks.find(id);
  if (meta == map.chunks.end()) return std::nullopt;
  return meta->second.size_decompressed;
}

// The stored bytes decoded and held to the recorded size.
IoResult<std::unique_ptr<Reader>> decoded(std::unique_ptr<Reader> stored, const ChunkId& id,
                                          std::optional<uint64_t> declared) {
  auto dec = QV_TRY(ZstdReader::make(std::move(stored)));
  return std::make_unique<DeclaredSize>(std::move(dec), id, declared);
}

// One chunk's stored bytes read where they lie, without moving the shared reader's position.
class StoredRegion final : public Reader {
 public:
  StoredRegion(const qv_qvpack::reader::QvPackReader& pack, const qv_qvpack::format::ChunkMeta& meta)
      : pack_(pack), at_(meta.offset), left_(meta.size) {}
  IoResult<size_t> read(char* buf, size_t n) override {
    // The minimum is taken in 64 bits, so the cast cannot cut off a large remainder. With 10 bytes
    // left and n of 4 the reads give 4, 4, 2 and then 0, and do not run into the bytes after the
    // chunk.
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, left_));
    if (k == 0) return 0;
    QV_TRY(pack_.read_at(at_, std::span(reinterpret_cast<uint8_t*>(buf), k)));
    at_ += k;
    left_ -= k;
    return k;
  }

 private:
  const qv_qvpack::reader::QvPackReader& pack_;
  uint64_t at_;
  uint64_t left_;
};

// The stored bytes where they lie, checked against the container's digest once they are all read.
class CheckedRegion final : public Reader {
 public:
  CheckedRegion(const qv_qvpack::reader::QvPackReader& pack, const qv_qvpack::format::ChunkMeta& meta)
      : stored_(pack, meta), meta_(meta) {}
  IoResult<size_t> read(char* buf, size_t n) override {
    // Bytes go out before they are verified: a mismatch appears only on the read that would report
    // the end. A caller that stops earlier has checked nothing, so it must read until 0 or an
    // error.
    const size_t k = QV_TRY(stored_.read(buf, n));
    if (k > 0) {
      sha_.update(buf, k);
      return k;
    }
    if (!checked_) {
      checked_ = true;
      const std::string expected = qv_base::to_hex(meta_.sha256.data(), meta_.sha256.size());
      const std::string actual = sha_.finish_hex();
      if (actual != expected)
        return std::unexpected(
            qvpack_to_io(QvPackError(qv_qvpack::format::err::DigestMismatch{meta_.id(), expected, actual})));
    }
    return 0;
  }

 private:
  StoredRegion stored_;
  const qv_qvpack::format::ChunkMeta& meta_;
  qv_base::Sha256 sha_;
  bool checked_ = false;
};

IoError too_large_to_hold(const ChunkId& id, uint64_t size) {
  return IoError::other("chunk " + id + " of " + std::to_string(size) +
                        " bytes is too large to hold in memory (at most " + std::to_string(kHeldChunkLimit) +
                        "); it is read as a stream");
}

}  // namespace

IoResult<const qv_qvpack::format::ChunkMeta*> QvPackRun::entry(const ChunkId& id) const {
  auto cid = PackId::from_hex(id);
  if (!cid) return std::unexpected(qvpack_to_io(cid.error()));
  const auto* meta = reader_->find(*cid);
  if (!meta) return std::unexpected(qvpack_to_io(QvPackError(qv_qvpack::format::err::ChunkNotFound{*cid})));
  return meta;
}

IoResult<void> QvPackRun::digest_is(const qv_qvpack::format::ChunkMeta& meta, const std::string& hex) const {
  const std::string expected = qv_base::to_hex(meta.sha256.data(), meta.sha256.size());
  if (hex == expected) return {};
  return std::unexpected(qvpack_to_io(QvPackError(qv_qvpack::format::err::DigestMismatch{meta.id(), expected, hex})));
}

IoResult<void> QvPackRun::with_decoded(const ChunkId& id, const UseDecoded& use) const {
  const auto* meta = QV_TRY(entry(id));
  const auto declared = declared_in(head_.map, id);
  // Both sizes have to be small, as a few stored bytes can decode to very many. A chunk with no
  // recorded size is streamed even when its stored size is small.
  if (meta->size <= kWholeChunkLimit && declared && *declared <= kWholeChunkLimit) {
    const std::string stored = QV_TRY(compressed_chunk(id));
    return use(QV_TRY(decoded(std::make_unique<MemoryReader>(stored), id, declared)));
  }
  // Too large to hold: checked where it lies before any byte is used, then streamed and hashed
  // once more, so a container that changed in between fails before the chunk counts.
  StoredRegion first(*reader_, *meta);
  QV_TRY(digest_is(*meta, QV_TRY(sha256_of(first))));
  HashTap tap;
  QV_TRY(use(QV_TRY(decoded(ReadAhead::start(tap, std::make_unique<StoredRegion>(*reader_, *meta)), id, declared))));
  // The callback has consumed and released its reader by now, which joins the hashing thread, so
  // the digest is complete. A callback that left bytes unread could make an intact chunk fail
  // here.
  return digest_is(*meta, tap.hex());
}

// Sizes are checked in three places: the recorded size and the stored size before anything is
// read, and the running total while decoding. For a limit of 6400 bytes the stored size may be up
// to 6500, since 6400 / 64 = 100 is allowed for overhead.
IoResult<std::string> QvPackRun::decompress_chunk(const ChunkId& id) const {
  const auto* meta = QV_TRY(entry(id));
  const auto declared = declared_in(head_.map, id);
  // The whole chunk is given in memory: what cannot be held is an error, never an exception.
  if (declared && *declared > kHeldChunkLimit) return std::unexpected(too_large_to_hold(id, *declared));
  // Stored bytes past the limit and zstd's own small overhead cannot decode to less.
  if (meta->size > kHeldChunkLimit + kHeldChunkLimit / 64) return std::unexpected(too_large_to_hold(id, meta->size));
  std::string out;
  try {
    QV_TRY(with_decoded(id, [&](std::unique_ptr<Reader> reader) -> IoResult<void> {
      std::vector<char> buf(kBlockSize);
      for (;;) {
        const size_t n = QV_TRY(reader->read(buf.data(), buf.size()));
        if (n == 0) return {};
        // Tested before the append, so `out` does not grow past the limit. This test also covers a
        // chunk without a recorded size, where the first check above had nothing to compare.
        if (out.size() + n > kHeldChunkLimit) return std::unexpected(too_large_to_hold(id, out.size() + n));
        out.append(buf.data(), n);
      }
    }));
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::other("chunk " + id + ": not enough memory to hold " +
                                          std::to_string(declared.value_or(meta->size)) + " bytes"));
  }
  return out;
}

IoResult<void> QvPackRun::extract_chunk_to(const ChunkId& id, const fs::path& dest) const {
  return with_decoded(id, [&](std::unique_ptr<Reader> reader) -> IoResult<void> {
    QV_TRY(extract_tar(*reader, dest, entries_listed_for(head_.map, id), "chunk " + id));
    // The tar can end before the decoded stream does. Draining the rest carries the reader to its
    // end, where the size and digest checks finish; without it with_decoded could report a
    // mismatch for a good chunk.
    return drain_to_end(std::move(reader));
  });
}

std::vector<ChunkId> QvPackRun::chunk_ids() const {
  std::vector<ChunkId> ids;
  ids.reserve(head_.map.chunks.size());
  for (const auto& [id, meta] : head_.map.chunks) ids.push_back(id);
  return ids;
}

IoResult<void> QvPackRun::read_chunk_compressed(const ChunkId& id, const ByteSink& sink) const {
  const auto* meta = QV_TRY(entry(id));
  if (meta->size > kWholeChunkLimit) {
    // Read where it lies and hashed a few blocks ahead of the sink; the digest of what the sink
    // got is checked once it has it all. The sink gets whole pieces, as from memory.
    HashTap tap;
    auto stored = ReadAhead::start(tap, std::make_unique<StoredRegion>(*reader_, *meta));
    std::vector<char> piece(kBlockSize);
    for (;;) {
      size_t filled = 0;
      // A read may return less than asked, so the piece is filled up in a loop. With a block size
      // of 4 a chunk of 10 bytes reaches the sink as 4, 4 and 2; the next round fills nothing and
      // ends the outer loop.
      while (filled < piece.size()) {
        const size_t n = QV_TRY(stored->read(piece.data() + filled, piece.size() - filled));
        if (n == 0) break;
        filled += n;
      }
      if (filled == 0) break;
      QV_TRY(sink(std::string_view(piece.data(), filled)));
    }
    // Destroying the read-ahead joins its thread, so nothing is still feeding the tap when its
    // digest is taken.
    stored.reset();
    return digest_is(*meta, tap.hex());
  }
  const std::string stored = QV_TRY(compressed_chunk(id));
  std::string_view rest = stored;
  while (!rest.empty()) {
    const size_t n = std::min(rest.size(), kBlockSize);
    QV_TRY(sink(rest.substr(0, n)));
    rest.remove_prefix(n);
  }
  return {};
}

ChunkOrigin QvPackRun::chunk_origin(const ChunkId& id) const {
  ChunkOrigin o;
  if (auto it = sizes_.find(id); it != sizes_.end()) o.size = it->second;
  const fs::path name = head_.qvpack_path.filename();
  o.module = name.empty() ? "(package)" : qv_base::utf8_lossy(name.string());
  o.location = qv_base::utf8_lossy(head_.qvpack_path.string());
  return o;
}

IoResult<void> QvPackRun::decompress_chunk_streaming(const ChunkId& id, const ByteSink& sink) const {
  return with_decoded(id, [&](std::unique_ptr<Reader> reader) { return pump(*reader, sink); });
}

IoResult<void> QvPackRun::extract_chunk_to_progress(const ChunkId& id, const fs::path& dest,
                                                    const ProgressFn& progress) const {
  return extract_chunk_stoppable(id, dest, progress, nullptr);
}

IoResult<void> QvPackRun::extract_chunk_stoppable(const ChunkId& id, const fs::path& dest, const ProgressFn& progress,
                                                  const StopFlag& stop) const {
  return with_decoded(id, [&](std::unique_ptr<Reader> reader) -> IoResult<void> {
    // Counts decoded bytes, since it wraps the decoder and not the stored bytes. An empty callback
    // is replaced by one that does nothing, so the counter has something to call.
    auto counting =
        std::make_unique<CountingReader>(std::move(reader), progress ? progress : ProgressFn([](uint64_t) {}));
    QV_TRY(extract_tar(*counting, dest, entries_listed_for(head_.map, id), "chunk " + id,
                       {.start_writeback = true, .stop = stop}));
    return drain_to_end(std::move(counting));
  });
}

IoResult<ChunkPayload> QvPackRun::open_chunk(const ChunkId& id) const {
  // The id must be in both the map and the container: the recorded digest and decoded size come
  // from the map, the stored size from the container.
  auto meta = head_.map.chunks.find(id);
  if (meta == head_.map.chunks.end())
    return std::unexpected(IoError::not_found("chunk not found in archive_map: " + id));
  const auto* stored = QV_TRY(entry(id));
  ChunkPayload p;
  p.sha256 = meta->second.sha256;
  p.size_compressed = stored->size;
  p.size_decompressed = meta->second.size_decompressed;
  // A large payload refers to this run's reader and to its entry, so it must be released before
  // the run goes away; a small one owns its bytes. A bad digest also shows up differently: here
  // for a small chunk, at the end of reading for a large one.
  if (stored->size > kWholeChunkLimit) {
    // Read where it lies, as the reader is drained: a large chunk never sits whole in memory.
    p.reader = std::make_unique<CheckedRegion>(*reader_, *stored);
    return p;
  }
  p.reader = std::make_unique<OwnedMemoryReader>(QV_TRY(compressed_chunk(id)));
  return p;
}

uint64_t QvPackRun::total_compressed_bytes() const {
  uint64_t total = 0;
  for (const auto& [id, size] : sizes_) total += size;
  return total;
}

std::string QvPackRun::debug_string() const {
  return "QvPackRun { path: " + qv_base::quoted(head_.path.string()) +
         ", qvpack_path: " + qv_base::quoted(head_.qvpack_path.string()) +
         ", chunk_count: " + std::to_string(head_.map.chunks.size()) + ", .. }";
}

}  // namespace qv_source::qvpack_run
