#include "qv_selfextract/pack_assembly.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_map>

#include "qv_base/try.h"
#include "qv_qvpack/format.h"
#include "qv_qvpack/writer.h"
#include "qv_selfextract/extract.h"
#include "qv_selfextract/modular.h"
#include "qv_selfextract/pack_head.h"

namespace qv_selfextract::pack {

namespace fs = std::filesystem;
using header::ChunkMeta;
using qv_base::IoError;

const std::string_view kCollisionReportUrl = "https://quorvex.invalid/issues/new?template=chunk-collision.md";

const std::string kExternalCollisionDetail =
    std::string(
        "Two distinct chunks share the first 8 bytes of their sha256. This is an alpha.12 limitation: the .qvpack "
        "container format (ADR 0017) uses the 8-byte prefix as the chunk id in archive_map, so two different chunks "
        "cannot share one prefix. Alpha.13+ module-folder layout adds a suffix-counter (e.g. `<prefix>-1`, "
        "`<prefix>-2`) that resolves these collisions automatically without aborting the pack; until that ships, "
        "this pack must abort.") +
    "\n\n" +
    "This is NOT user error. Mathematically the event is negligible at realistic scales: approximately 10^-10 for "
    "a few million chunks, rising to ~50% only around 2^32 = 4 billion chunks (birthday bound). Please report at" +
    "\n  " + std::string(kCollisionReportUrl) + "\n" +
    "along with both full sha256 values above — we want to know if something non-random is biasing the chunk "
    "hashes." +
    "\n\n" +
    "Workaround for this pack: call `build_chunks` with a `chunk_size` that differs from `DEFAULT_CHUNK_SIZE` by "
    "at least 10-20% (e.g. 40 MB or 60 MB instead of the default 50 MB). Any non-trivial boundary shift changes "
    "the compressed content and breaks the prefix collision; the resulting package installs identically.";

namespace {

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::array<uint8_t, 8> le64(uint64_t v) {
  std::array<uint8_t, 8> out{};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

PackResult<void> io(qv_base::IoResult<void> r) {
  if (!r) return std::unexpected(PackError(r.error()));
  return {};
}

// The metadata block: magic, length, text.
PackResult<void> write_map_block(qv_qvpack::File& f, const std::string& text) {
  QV_TRY(io(f.write_all(bytes_of(modular::kMetaMagic))));
  QV_TRY(io(f.write_all(le64(text.size()))));
  return io(f.write_all(bytes_of(text)));
}

// The texts the hex decoding of the builder's first tool gave; packers' scripts match on them.
PackResult<qv_qvpack::Digest> digest_of(const std::string& hex) {
  auto fail = [](std::string text) { return std::unexpected(PackError(pack_err::InvalidSha{std::move(text)})); };
  if (hex.size() % 2 != 0) return fail("not valid hex: Odd number of digits");
  std::vector<uint8_t> out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    for (size_t j = i; j < i + 2; ++j) {
      if (nibble(hex[j]) < 0) {
        return fail("not valid hex: Invalid character '" + std::string(1, hex[j]) + "' at position " +
                    std::to_string(j));
      }
    }
    out.push_back(static_cast<uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  }
  if (out.size() != 32) return fail("length is " + std::to_string(out.size() * 2) + " hex chars, expected 64");
  qv_qvpack::Digest d{};
  std::copy(out.begin(), out.end(), d.begin());
  return d;
}

PackResult<qv_qvpack::File> create(const fs::path& path) {
  auto f = qv_qvpack::File::create(path);
  if (!f) return std::unexpected(PackError(f.error()));
  return std::move(*f);
}

}  // namespace

ArchiveMap build_initial_map(const std::vector<ChunkRecord>& records) {
  ArchiveMap map;
  map.version = 1;
  for (const auto& r : records) {
    ChunkMeta m;
    m.size_compressed = r.compressed.size();
    m.size_decompressed = r.size_decompressed;
    m.sha256 = r.sha256;
    m.files = r.files;
    m.container = r.container;
    map.chunks.insert_or_assign(r.id, std::move(m));
  }
  return map;
}

PackResult<void> stabilize_offsets(ArchiveMap& map, uint64_t base, unsigned max_passes) {
  auto pass = [&](bool apply) {
    bool changed = false;
    uint64_t cursor = base + 16 + map.to_toml().size();
    for (auto& [id, meta] : map.chunks) {
      if (meta.offset != cursor) {
        changed = true;
        if (apply) meta.offset = cursor;
      }
      cursor += meta.size_compressed;
    }
    return changed;
  };
  for (unsigned i = 0; i < max_passes; ++i)
    if (!pass(true)) return {};
  if (pass(false)) {
    return std::unexpected(
        PackError(IoError::other("archive map offsets still changed after " + std::to_string(max_passes) + " passes")));
  }
  return {};
}

PackResult<void> write_data_section(qv_qvpack::File& file, const ArchiveMap& map,
                                    const std::vector<ChunkRecord>& records) {
  const off_t at = ::lseek(file.fd(), 0, SEEK_CUR);
  if (at < 0) return std::unexpected(PackError(IoError::from_errno(errno)));
  QV_TRY(write_map_block(file, map.to_toml()));
  for (const auto& [id, meta] : map.chunks) {
    auto rec = std::find_if(records.begin(), records.end(), [&](const ChunkRecord& r) { return r.id == id; });
    if (rec == records.end()) continue;  // the map was made from the records
    QV_TRY(io(file.write_all(rec->compressed)));
  }
  QV_TRY(io(file.write_all(le64(static_cast<uint64_t>(at)))));
  return io(file.write_all(bytes_of(modular::kFooterMagic)));
}

PackResult<ArchiveMap> assemble_run(const std::vector<ChunkRecord>& records, const fs::path& out) {
  ArchiveMap map = build_initial_map(records);
  QV_TRY(stabilize_offsets(map, 0));
  auto f = QV_TRY(create(out));
  QV_TRY(write_data_section(f, map, records));
  QV_TRY(io(f.close()));
  return map;
}

PackResult<ArchiveMap> assemble_run_monolithic(const std::vector<ChunkRecord>& records,
                                               std::span<const uint8_t> installer, const fs::path& out) {
  const std::string head = header::generate_bash_header(installer.size());
  ArchiveMap map = build_initial_map(records);
  QV_TRY(stabilize_offsets(map, head.size() + installer.size()));
  auto f = QV_TRY(create(out));
  QV_TRY(io(f.write_all(bytes_of(head))));
  QV_TRY(io(f.write_all(installer)));
  QV_TRY(write_data_section(f, map, records));
  QV_TRY(io(f.close()));
  return map;
}

PackResult<std::pair<ArchiveMap, fs::path>> assemble_run_external(const ChunkSet& chunk_set,
                                                                  std::span<const uint8_t> installer,
                                                                  const fs::path& run_path,
                                                                  const fs::path& container_path) {
  // Identical chunks are stored once; two different chunks under one id cannot be.
  std::vector<const ChunkRecord*> kept;
  std::unordered_map<std::string, const ChunkRecord*> by_id;
  for (const auto& r : chunk_set.records) {
    auto [it, fresh] = by_id.emplace(r.id, &r);
    if (fresh) {
      kept.push_back(&r);
    } else if (it->second->sha256 != r.sha256) {
      return std::unexpected(
          PackError(pack_err::PrefixCollision{r.id, it->second->sha256, r.sha256, kExternalCollisionDetail}));
    }
  }

  ArchiveMap map;
  map.version = chunk_set.files.empty() ? 2 : 3;
  map.files = chunk_set.files;
  for (const ChunkRecord* r : kept) {
    ChunkMeta m;
    m.size_decompressed = r->size_decompressed;
    m.sha256 = r->sha256;
    if (chunk_set.files.empty()) m.files = r->files;
    m.container = r->container;
    map.chunks.emplace(r->id, std::move(m));
  }
  if (auto ok = map.validate(); !ok) return std::unexpected(PackError(pack_err::InvalidMap{ok.error()}));

  auto container = QV_TRY(create(container_path));
  auto writer = qv_qvpack::writer::QvPackWriter::create(std::move(container));
  if (!writer) return std::unexpected(PackError::from_container(writer.error()));
  for (const ChunkRecord* r : kept) {
    const auto digest = QV_TRY(digest_of(r->sha256));
    if (auto ok = writer->write_chunk(digest, r->compressed); !ok) {
      return std::unexpected(PackError::from_container(ok.error()));
    }
  }
  if (auto ok = std::move(*writer).finalize(); !ok) return std::unexpected(PackError::from_container(ok.error()));

  const std::string head = header::generate_bash_header(installer.size());
  auto run = QV_TRY(create(run_path));
  QV_TRY(io(run.write_all(bytes_of(head))));
  QV_TRY(io(run.write_all(installer)));
  QV_TRY(write_map_block(run, map.to_toml()));
  QV_TRY(io(run.write_all(le64(head.size() + installer.size()))));
  QV_TRY(io(run.write_all(bytes_of(modular::kFooterMagic))));
  const uint8_t flag = extract::kExternalFlag;
  QV_TRY(io(run.write_all({&flag, 1})));
  QV_TRY(io(run.close()));
  return std::pair{std::move(map), container_path};
}

PackResult<ArchiveMap> pack_directory(const fs::path& source, const fs::path& out) {
  const auto files = QV_TRY(scan_files(source));
  const auto records = QV_TRY(build_chunks(files, DEFAULT_CHUNK_SIZE));
  return assemble_run(records, out);
}

}  // namespace qv_selfextract::pack
