/*
 * Opens the two older package heads and hands out the stored bytes of chunks. Both open functions
 * read the footer, take the map's offset from its first eight bytes and let read_map_block fetch
 * and parse the map; they differ in footer length, 16 or 17 bytes. The results hold paths and the
 * parsed map only, so each chunk read opens the file again by its path and relies on it being
 * unchanged since.
 */
#include "qv_selfextract/extract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qv_base/fd.h"
#include "qv_base/try.h"
#include "qv_selfextract/modular.h"

namespace qv_selfextract::extract {

namespace fs = std::filesystem;
using header::ArchiveMap;
using qv_base::IoError;
using qv_base::IoResult;

namespace {

// Lowest byte first: 01 02 followed by six zeros gives 0x0201, that is 513.
uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The caller must have at least magic.size() bytes behind p; no length is passed.
bool same(const uint8_t* p, std::string_view magic) { return std::memcmp(p, magic.data(), magic.size()) == 0; }

IoResult<void> read_at(qv_qvpack::File& f, uint64_t offset, std::span<uint8_t> out) {
  QV_TRY(f.seek(offset));
  return f.read_exact(out);
}

// The file's last `footer.size()` bytes; yields the file's length.
IoResult<uint64_t> read_footer(qv_qvpack::File& file, std::span<uint8_t> footer, const char* too_small) {
  const uint64_t len = QV_TRY(file.seek_end());
  if (len < footer.size()) return std::unexpected(IoError::invalid_data(too_small));
  QV_TRY(read_at(file, len - footer.size(), footer));
  return len;
}

std::string out_of_range(uint64_t m, uint64_t f) {
  return "footer offset " + std::to_string(m) + " out of range (file_len=" + std::to_string(f) + ")";
}

// Magic, length and map text at `m`; `footer` is the footer's length, which the map must not reach.
IoResult<ArchiveMap> read_map_block(qv_qvpack::File& file, uint64_t m, uint64_t len, uint64_t footer) {
  // Reading these 16 bytes leaves the file position at the map text, which the later read_exact
  // continues from without a seek.
  uint8_t head[16];
  QV_TRY(read_at(file, m, head));
  if (!same(head, modular::kMetaMagic))
    return std::unexpected(IoError::invalid_data("MAGIC not found at footer-reported offset"));
  // The length comes from the file, so it is bounded before any memory is taken for it.
  const uint64_t n = le64(head + 8);
  if (n == 0 || n > kMapLimit)
    return std::unexpected(IoError::invalid_data("archive map size suspicious: " + std::to_string(n)));
  // The sum cannot wrap, since callers have bounded m by the file length and n is at most
  // kMapLimit. With len 1000, a 16-byte footer and m 900, the text may have up to 68 bytes, ending
  // at 984.
  if (m + 16 + n > len - footer) return std::unexpected(IoError::invalid_data("archive map would overlap footer"));
  std::string text(n, '\0');
  QV_TRY(file.read_exact({reinterpret_cast<uint8_t*>(text.data()), text.size()}));
  auto map = ArchiveMap::from_bytes(text);
  if (!map) return std::unexpected(IoError::invalid_data("bad archive map: " + map.error()));
  if (auto names = map->check_names(); !names)
    return std::unexpected(IoError::invalid_data("bad archive map: " + names.error()));
  return std::move(*map);
}

// The pointer leads into the given map and is good only while that map lives and keeps the entry.
IoResult<const header::ChunkMeta*> find_chunk(const ArchiveMap& map, std::string_view id) {
  auto it = map.chunks.find(std::string(id));
  if (it == map.chunks.end()) return std::unexpected(IoError::not_found("chunk not found: " + std::string(id)));
  return &it->second;
}

}  // namespace

// Only what really arrived is taken off left_, so a short read leaves the rest for the next call.
// A result of 0 does not prove that the whole range was read: callers compare their sum with the
// expected count.
IoResult<size_t> LimitedReader::read(char* buf, size_t n) {
  if (left_ == 0 || n == 0) return size_t{0};
  const size_t want = static_cast<size_t>(std::min<uint64_t>(n, left_));
  const size_t got = QV_TRY(qv_base::read_some(file_.fd(), buf, want));
  left_ -= got;
  return got;
}

// Only the last extension is replaced: game.v2.run becomes game.v2.qvpack.
fs::path companion_of(const fs::path& run_path) {
  fs::path p = run_path;
  p.replace_extension("qvpack");
  return p;
}

// Checks the map's names but does not call validate, so an entry naming an absent chunk still
// opens and shows up later as not_found from find_chunk.
IoResult<RunFile> RunFile::open(const fs::path& path) {
  auto file = QV_TRY(qv_qvpack::File::open_read(path));
  uint8_t footer[16];
  const uint64_t f = QV_TRY(read_footer(file, footer, "file too small to contain footer"));
  if (!same(footer + 8, modular::kFooterMagic)) {
    return std::unexpected(IoError::invalid_data("not a QuorVex package (footer magic mismatch)"));
  }
  const uint64_t m = le64(footer);
  // 32 is the 16 bytes of magic and length plus the 16-byte footer; the condition keeps the
  // subtraction from wrapping in shorter files. A file of 1000 bytes allows offsets up to 968.
  if (m > (f < 32 ? 0 : f - 32)) return std::unexpected(IoError::invalid_data(out_of_range(m, f)));
  return RunFile{path, QV_TRY(read_map_block(file, m, f, 16))};
}

// Returns the bytes as stored, still compressed and not compared with the chunk's sha256.
IoResult<std::vector<uint8_t>> RunFile::read_chunk(std::string_view id) const {
  const header::ChunkMeta* meta = QV_TRY(find_chunk(map, id));
  const uint64_t size = meta->size_compressed;
  if (size > kChunkLimit) {
    return std::unexpected(IoError::invalid_data("chunk " + std::string(id) + " size " + std::to_string(size) +
                                                 " exceeds max " + std::to_string(kChunkLimit)));
  }
  auto file = QV_TRY(qv_qvpack::File::open_read(path));
  // No more is allocated than the file still holds from the chunk's offset.
  const uint64_t len = QV_TRY(file.seek_end());
  // Written as a subtraction because offset plus size could wrap. With a file of 1000 bytes and
  // offset 900, sizes up to 100 pass.
  if (meta->offset > len || size > len - meta->offset) {
    return std::unexpected(IoError::invalid_data("chunk " + std::string(id) + " of " + std::to_string(size) +
                                                 " bytes at offset " + std::to_string(meta->offset) +
                                                 " lies past the end of the file (" + std::to_string(len) + " bytes)"));
  }
  std::vector<uint8_t> out(size);
  QV_TRY(read_at(file, meta->offset, out));
  return out;
}

// The reader owns its own open file, so several can run side by side and outlive this record. The
// range is not compared with the file length here; a file that is too short shows up while
// reading.
IoResult<std::pair<LimitedReader, uint64_t>> RunFile::chunk_reader(std::string_view id) const {
  const header::ChunkMeta* meta = QV_TRY(find_chunk(map, id));
  auto file = QV_TRY(qv_qvpack::File::open_read(path));
  QV_TRY(file.seek(meta->offset));
  const uint64_t size = meta->size_compressed;
  return std::pair{LimitedReader(std::move(file), size), size};
}

IoResult<ArchiveMap> read_archive_map_at(qv_qvpack::File& file, uint64_t offset, uint64_t file_len) {
  // 33 is 16 bytes of magic and length plus the 17-byte footer: a file of 100 bytes allows offsets
  // up to 67.
  if (offset > (file_len < 33 ? 0 : file_len - 33)) {
    return std::unexpected(IoError::invalid_data(out_of_range(offset, file_len)));
  }
  auto map = QV_TRY(read_map_block(file, offset, file_len, 17));
  // Runs after the name checks in read_map_block, so a caller gets a map whose files and chunks
  // agree.
  if (auto ok = map.validate(); !ok) {
    return std::unexpected(IoError::invalid_data("archive map failed validation: " + ok.error()));
  }
  return map;
}

IoResult<ThinRunFile> ThinRunFile::open(const fs::path& path) {
  auto file = QV_TRY(qv_qvpack::File::open_read(path));
  uint8_t footer[17];
  const uint64_t f = QV_TRY(read_footer(file, footer, "file too small to contain alpha.12 footer"));
  // In a 17-byte footer the magic starts at 8 and the flag is the last byte.
  if (same(footer + 8, modular::kFooterMagic)) {
    const unsigned flag = footer[16];
    if (flag != kExternalFlag) {
      return std::unexpected(IoError::invalid_data("unsupported package format flag " + std::to_string(flag) +
                                                   ". This installer requires alpha.12+ external chunks (flag=1)."));
    }
    auto map = QV_TRY(read_archive_map_at(file, le64(footer), f));
    fs::path companion = companion_of(path);
    // Only the companion's existence is checked; it is not opened. The map was read first, so a
    // damaged head is reported ahead of a missing companion.
    struct stat st;
    if (::stat(companion.c_str(), &st) != 0) {
      return std::unexpected(IoError::not_found("companion .qvpack not found at " + companion.string() +
                                                ". Keep the .run and .qvpack next to each other (same directory, "
                                                "same basename)."));
    }
    return ThinRunFile{path, std::move(companion), std::move(map)};
  }
  // A 16-byte footer ends with its magic, which in the last 17 bytes starts one later, at 9. This
  // tells an older package from a file that is no package.
  if (same(footer + 9, modular::kFooterMagic)) {
    return std::unexpected(IoError::invalid_data(
        "Unsupported package format. This installer requires alpha.12+ external chunks format. Legacy .run files "
        "(alpha.11.6 and earlier) are not supported. Use an alpha.11.6 installer build to install --monolithic "
        "output, or re-pack with current qv-cli (which defaults to external format)."));
  }
  return std::unexpected(IoError::invalid_data("not a QuorVex package (no recognised footer magic)"));
}

}  // namespace qv_selfextract::extract
