#include "qv_selfextract/chunking.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

#include "qv_base/sha256.h"
#include "qv_qvpack/file.h"
#include "qv_selfextract/pack_tar.h"

namespace qv_selfextract::chunking {

using qv_base::IoError;
using qv_base::IoResult;
using qv_qvpack::File;

namespace {
uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}
}  // namespace

void name_chunk(ChunkRecord& record) {
  record.sha256 = qv_base::sha256_hex(
      std::string_view(reinterpret_cast<const char*>(record.compressed.data()), record.compressed.size()));
  record.id = record.sha256.substr(0, 16);
}

IoResult<ChunkRecord> make_tar_chunk(const std::vector<FileEntry>& files, int32_t level, bool label_open_errors) {
  pack::TarWriter tar;
  uint64_t expect = 1024;
  for (const auto& f : files) expect += f.size + 512 + 1023 + (f.rel_path.size() > 100 ? 1024 + f.rel_path.size() : 0);
  tar.bytes().reserve(expect);
  ChunkRecord rec;
  for (const auto& f : files) {
    auto opened = File::open_read(f.abs_path);
    if (!opened) {
      IoError e = opened.error();
      if (label_open_errors) e.message = f.abs_path.string() + ": " + e.message;
      return std::unexpected(e);
    }
    const uint32_t mode = pack::mode_of(f.abs_path);
    if (auto r = tar.append_file(f.rel_path, mode, f.size, *opened); !r) return std::unexpected(r.error());
    rec.files.push_back(f.rel_path);
  }
  tar.finish();
  auto& raw = tar.bytes();
  rec.size_decompressed = raw.size();
  auto z = pack::compress(raw, level);
  if (!z) return std::unexpected(z.error());
  std::vector<uint8_t>().swap(raw);
  rec.compressed = std::move(*z);
  rec.container = pack::ChunkContainer::Tar;
  name_chunk(rec);
  return rec;
}

IoResult<std::optional<ChunkRecord>> TarBundleBuilder::add(const FileEntry& file) {
  std::optional<ChunkRecord> flushed;
  if (!entries_.empty() && saturating_add(pending_bytes_, file.size) > target_) {
    auto r = flush();
    if (!r) return std::unexpected(r.error());
    flushed = std::move(*r);
  }
  entries_.push_back({file.rel_path, file.abs_path, file.size});
  pending_bytes_ = saturating_add(pending_bytes_, file.size);
  return flushed;
}

IoResult<std::optional<ChunkRecord>> TarBundleBuilder::flush() {
  if (entries_.empty()) return std::optional<ChunkRecord>{};
  std::vector<FileEntry> files;
  files.reserve(entries_.size());
  for (const auto& p : entries_) files.push_back({p.rel_path, p.abs_path, p.size});
  auto rec = make_tar_chunk(files, level_, false);
  if (!rec) return std::unexpected(rec.error());
  entries_.clear();
  pending_bytes_ = 0;
  return std::optional<ChunkRecord>(std::move(*rec));
}

IoResult<ChunkRecord> make_medium_chunk(const FileEntry& file, int32_t level) {
  auto opened = File::open_read(file.abs_path);
  if (!opened) return std::unexpected(opened.error());
  // The whole file as it is now: up to the scanned size in place, anything it grew by after.
  std::vector<uint8_t> data(file.size);
  size_t got = 0;
  uint8_t extra[65536];
  for (;;) {
    const bool in_place = got < data.size();
    uint8_t* at = in_place ? data.data() + got : extra;
    const size_t room = in_place ? data.size() - got : sizeof extra;
    ssize_t n = ::read(opened->fd(), at, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    if (!in_place) data.insert(data.end(), extra, extra + n);
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  ChunkRecord rec;
  rec.files = {file.rel_path};
  rec.size_decompressed = got;
  auto z = pack::compress(data, level);
  if (!z) return std::unexpected(z.error());
  rec.compressed = std::move(*z);
  rec.container = pack::ChunkContainer::Raw;
  name_chunk(rec);
  return rec;
}

IoResult<std::string> split_large_file_streaming(const FileEntry& file, uint64_t block_size, int32_t level,
                                                 const PieceSink& sink) {
  if (block_size == 0) return std::unexpected(IoError{qv_base::IoKind::invalid_input, "block_size must be positive", std::nullopt});
  auto opened = File::open_read(file.abs_path);
  if (!opened) return std::unexpected(opened.error());
  qv_base::Sha256 whole;
  for (uint64_t offset = 0; offset < file.size; offset += block_size) {
    const uint64_t len = std::min(block_size, file.size - offset);
    ChunkRecord rec;
    {
      std::vector<uint8_t> buf(len);
      if (auto r = opened->seek(offset); !r) return std::unexpected(r.error());
      if (auto r = opened->read_exact(buf); !r) return std::unexpected(r.error());
      whole.update(buf.data(), buf.size());
      auto z = pack::compress(buf, level);
      if (!z) return std::unexpected(z.error());
      rec.compressed = std::move(*z);
    }
    rec.size_decompressed = len;
    rec.container = pack::ChunkContainer::Raw;
    name_chunk(rec);
    if (auto r = sink(std::move(rec)); !r) return std::unexpected(r.error());
    if (offset > std::numeric_limits<uint64_t>::max() - block_size) break;
  }
  return whole.finish_hex();
}

IoResult<std::pair<std::vector<ChunkRecord>, std::string>> split_large_file(const FileEntry& file, uint64_t block_size,
                                                                            int32_t level) {
  std::vector<ChunkRecord> pieces;
  auto sha = split_large_file_streaming(file, block_size, level, [&](ChunkRecord r) -> IoResult<void> {
    pieces.push_back(std::move(r));
    return {};
  });
  if (!sha) return std::unexpected(sha.error());
  return std::pair{std::move(pieces), std::move(*sha)};
}

}  // namespace qv_selfextract::chunking
