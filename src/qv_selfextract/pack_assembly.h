#pragma once
// The two older package forms: the single-file package (archive map and chunk bytes in the .run
// file, 16-byte footer) and the external package (archive map in the .run file, chunks in a
// .qvpack container beside it, 17-byte footer with flag 1).
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "qv_qvpack/file.h"
#include "qv_selfextract/header.h"
#include "qv_selfextract/pack.h"

namespace qv_selfextract::pack {

using header::ArchiveMap;

// Where the collision text sends people.
extern const std::string_view kCollisionReportUrl;
extern const std::string kExternalCollisionDetail;

// Version 1, no file table, one entry per record (a later record with an id replaces the
// earlier entry), offsets 0.
ArchiveMap build_initial_map(const std::vector<ChunkRecord>& records);

// Gives every chunk its absolute offset when the magic is written at `base`. The offsets are
// part of the map text, so the two are iterated; offsets still moving after the last pass fail
// instead of producing a package whose offsets are wrong.
PackResult<void> stabilize_offsets(ArchiveMap& map, uint64_t base, unsigned max_passes = 5);

// Magic, map length, map text, the chunks in id order, the magic's position and "QVRUNEND",
// written at the file's current position.
PackResult<void> write_data_section(qv_qvpack::File& file, const ArchiveMap& map,
                                    const std::vector<ChunkRecord>& records);

PackResult<ArchiveMap> assemble_run(const std::vector<ChunkRecord>& records, const std::filesystem::path& out);
// Shell-script head, installer, data section: one file that is a script, a program and a package.
PackResult<ArchiveMap> assemble_run_monolithic(const std::vector<ChunkRecord>& records,
                                               std::span<const uint8_t> installer, const std::filesystem::path& out);
// The .run file carries the head, the installer and the map; the chunks go to `container_path`,
// which readers look for beside the .run under the same base name with the extension "qvpack".
PackResult<std::pair<ArchiveMap, std::filesystem::path>> assemble_run_external(
    const ChunkSet& chunk_set, std::span<const uint8_t> installer, const std::filesystem::path& run_path,
    const std::filesystem::path& container_path);

// Scan, fixed chunk plan with DEFAULT_CHUNK_SIZE, single-file package.
PackResult<ArchiveMap> pack_directory(const std::filesystem::path& source, const std::filesystem::path& out);

}  // namespace qv_selfextract::pack
