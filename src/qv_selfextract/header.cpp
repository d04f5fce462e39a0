/*
 * Reads the archive map from TOML, checks it and writes it back. The static record tables describe
 * the fields for from_bytes, which judges only the form; callers run check_names for
 * hostile-looking paths and ids, and validate for agreement between files and chunks. totals_of
 * avoids a second parse through a short list of recent maps, shared by all threads under one
 * mutex. A new field needs a place in its struct, its record table and to_toml.
 */
#include "qv_selfextract/header.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/toml_writer.h"
#include "qv_config/record.h"

namespace qv_selfextract::header {

std::string_view to_string(FileMode mode) { return mode == FileMode::Batch ? "batch" : "stream"; }
std::string_view to_string(ChunkContainer c) { return c == ChunkContainer::Raw ? "raw" : "tar"; }

namespace {

namespace rec = qv_config::record;

// Built on the first call and kept until the program ends, like the other tables here; C++ makes
// that first call safe between threads.
const rec::EnumSpec<FileMode>& mode_spec() {
  static const rec::EnumSpec<FileMode> spec{"enum FileMode",
                                            {{"stream", FileMode::Stream}, {"batch", FileMode::Batch}}};
  return spec;
}

const rec::EnumSpec<ChunkContainer>& container_spec() {
  static const rec::EnumSpec<ChunkContainer> spec{"enum ChunkContainer",
                                                  {{"tar", ChunkContainer::Tar}, {"raw", ChunkContainer::Raw}}};
  return spec;
}

const rec::Record<FileMappingEntry>& entry_record() {
  static const rec::Record<FileMappingEntry> r(
      "FileMappingEntry",
      {
          rec::required("chunks", &FileMappingEntry::chunks),
          rec::optional("mode", &FileMappingEntry::mode, rec::enum_reader(mode_spec())),
          rec::optional("final_sha256", &FileMappingEntry::final_sha256),
          rec::optional("unix_mode", &FileMappingEntry::unix_mode),
      },
      rec::Form::table_or_array);
  return r;
}

// offset and size_compressed are optional, which matches to_toml: it leaves them out when they are
// zero.
const rec::Record<ChunkMeta>& chunk_record() {
  static const rec::Record<ChunkMeta> r(
      "ChunkMeta",
      {
          rec::optional("offset", &ChunkMeta::offset),
          rec::optional("size_compressed", &ChunkMeta::size_compressed),
          rec::required("size_decompressed", &ChunkMeta::size_decompressed),
          rec::required("sha256", &ChunkMeta::sha256),
          rec::optional("files", &ChunkMeta::files),
          rec::optional("container", &ChunkMeta::container, rec::enum_reader(container_spec())),
      },
      rec::Form::table_or_array);
  return r;
}

// files may be missing but chunks may not, so a map without chunks still needs an empty chunks
// table.
const rec::Record<ArchiveMap>& map_record() {
  static const rec::Record<ArchiveMap> r(
      "ArchiveMap", {
                        rec::required("version", &ArchiveMap::version),
                        rec::optional("files", &ArchiveMap::files, rec::map_of(entry_record().reader())),
                        rec::required("chunks", &ArchiveMap::chunks, rec::map_of(chunk_record().reader())),
                    });
  return r;
}

// A path that would leave the folder it is joined to: absolute, a drive prefix, a ".."
// component or a NUL. "." components are harmless and allowed.
bool leaves_folder(std::string_view path) {
  // relative_components' rules, walked in place: a map of many files checks every path.
  if (path.empty() || path.find('\0') != std::string_view::npos) return true;
  // Backslashes and drive prefixes count on every platform. The drive test looks only at the
  // second character, so a name like "a:b" is refused too.
  if (path.front() == '/' || path.front() == '\\' || (path.size() >= 2 && path[1] == ':')) return true;
  // Whole components are compared: "a/.." is caught at its second component, while "a..b" passes.
  // After the last component start becomes size + 1, which ends the loop.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string records_offence(const std::string& path) {
  return "file " + qv_base::quoted(path) + " lies in .quorvex/, the installer's own records";
}

}  // namespace

std::expected<ArchiveMap, std::string> ArchiveMap::from_bytes(std::string_view bytes) {
  // Valid text is read where it lies; a copy is made only to replace what is not UTF-8.
  auto map = qv_base::is_valid_utf8(bytes) ? rec::read_document(bytes, map_record())
                                           : rec::read_document(qv_base::utf8_lossy(bytes), map_record());
  if (!map) return std::unexpected(map.error().message);
  return std::move(*map);
}

namespace {

// A few maps' bytes at most: a package's modules, not every map ever read.
constexpr size_t kRememberedMaps = 4;
// Guards the list below; hold it for every access.
std::mutex remembered_mu;
std::deque<std::pair<std::string, ChunkTotals>> remembered;

// Compares the full bytes, not a digest, so a hit means the very same map text. The totals are
// returned as a copy, since the entry may be dropped once the lock is released.
std::optional<ChunkTotals> remembered_totals(std::string_view bytes) {
  std::lock_guard lock(remembered_mu);
  for (const auto& [kept, totals] : remembered)
    if (kept == bytes) return totals;
  return std::nullopt;
}

}  // namespace

// Counts every chunk in the table, including those that no file entry names.
ChunkTotals ArchiveMap::totals() const {
  ChunkTotals t;
  t.count = chunks.size();
  for (const auto& [id, chunk] : chunks) {
    t.compressed += chunk.size_compressed;
    t.decompressed += chunk.size_decompressed;
  }
  return t;
}

// Looks first, so that bytes already kept are not copied for nothing.
void ArchiveMap::remember_totals(std::string_view bytes, const ArchiveMap& map) {
  if (remembered_totals(bytes)) return;
  remember_totals(std::string(bytes), map);
}

void ArchiveMap::remember_totals(std::string&& bytes, const ArchiveMap& map) {
  // This lookup takes and releases the mutex itself; it must stay outside the lock below, as a
  // std::mutex cannot be locked twice by one thread.
  if (remembered_totals(bytes)) return;
  // Summed before locking to keep the lock short. Two threads may both get here with the same
  // bytes; the second entry then costs a slot but gives equal totals.
  const ChunkTotals t = map.totals();
  std::lock_guard lock(remembered_mu);
  // The oldest entry added goes first, and a hit does not renew it: after A, B, C and D, adding E
  // drops A even if A was just asked for.
  if (remembered.size() == kRememberedMaps) remembered.pop_front();
  remembered.emplace_back(std::move(bytes), t);
}

// Failures are not kept, so bytes that do not parse are parsed again on each call.
std::expected<ChunkTotals, std::string> ArchiveMap::totals_of(std::string_view bytes) {
  if (auto kept = remembered_totals(bytes)) return *kept;
  auto map = from_bytes(bytes);
  if (!map) return std::unexpected(std::move(map).error());
  remember_totals(bytes, *map);
  return map->totals();
}

// Checks only what file entries say about chunks. A chunk that no file uses is no fault, and
// offsets, sizes and a chunk's own file list are not looked at.
std::expected<void, std::string> ArchiveMap::validate() const {
  // The entry's name is quoted only once a fault is found: a map of many files is all checks.
  auto fault = [](const std::string& path, const auto&... rest) -> std::unexpected<std::string> {
    std::string text = "file " + qv_base::quoted(path);
    ((text += rest), ...);
    return std::unexpected(std::move(text));
  };
  for (const auto& [path, entry] : files) {
    // Without this, a batch entry with no chunks would pass, as its loop below would have nothing
    // to check.
    if (entry.chunks.empty()) return fault(path, " has an empty chunks list");
    if (entry.mode == FileMode::Batch) {
      if (!entry.final_sha256) return fault(path, " has mode=batch without final_sha256");
      for (const auto& id : entry.chunks) {
        auto it = chunks.find(id);
        if (it == chunks.end()) return fault(path, " references missing chunk ", qv_base::quoted(id));
        // Batch files are made by joining decompressed chunks; a tar chunk would put archive
        // headers and perhaps other files into the result.
        if (it->second.container == ChunkContainer::Tar) {
          return fault(path, " has mode=batch but chunk ", qv_base::quoted(id),
                       " is container=tar; batch files can only reassemble raw-container chunks");
        }
      }
    } else {
      if (entry.chunks.size() != 1) {
        return fault(path, " has mode=stream but ", std::to_string(entry.chunks.size()),
                     " chunks; stream mode requires exactly 1 chunk");
      }
      if (entry.final_sha256)
        return fault(path, " has mode=stream with final_sha256; final_sha256 is only valid for mode=batch");
      if (!chunks.contains(entry.chunks.front()))
        return fault(path, " references missing chunk ", qv_base::quoted(entry.chunks.front()));
    }
  }
  return {};
}

// Needs no earlier validate. Ids are therefore checked in both tables: a file entry may name an id
// that the chunk table lacks.
std::expected<void, std::string> ArchiveMap::check_names() const {
  for (const auto& [path, entry] : files) {
    if (leaves_folder(path)) return std::unexpected("unsafe file path " + qv_base::quoted(path));
    if (qv_base::reaches_records_folder(path)) return std::unexpected(records_offence(path));
    for (const auto& id : entry.chunks) {
      if (!qv_base::is_plain_file_name(id)) {
        return std::unexpected("file " + qv_base::quoted(path) + " names chunk id " + qv_base::quoted(id) +
                               ", which is not a plain file name");
      }
    }
  }
  for (const auto& [id, meta] : chunks) {
    if (!qv_base::is_plain_file_name(id))
      return std::unexpected("chunk id " + qv_base::quoted(id) + " is not a plain file name");
    // A chunk's list holds file paths of its own, which need not appear in the files table, so
    // they get the same two checks.
    for (const auto& path : meta.files) {
      if (leaves_folder(path)) {
        return std::unexpected("chunk " + qv_base::quoted(id) + " lists unsafe file path " + qv_base::quoted(path));
      }
      if (qv_base::reaches_records_folder(path))
        return std::unexpected("chunk " + qv_base::quoted(id) + ": " + records_offence(path));
    }
  }
  return {};
}

std::string ArchiveMap::to_toml() const {
  qv_base::TomlWriter w;
  // Must precede the tables: in TOML a key after a table header belongs to that table.
  w.key_uint("version", version);
  for (const auto& [path, e] : files) {
    // The path is written as a quoted key, because a bare dot in it would split the key into
    // nested tables.
    w.table("files." + qv_base::toml_string(path));
    w.key_raw("chunks", qv_base::toml_string_array(e.chunks));
    w.key_string("mode", to_string(e.mode));
    if (e.final_sha256) w.key_string("final_sha256", *e.final_sha256);
    if (e.unix_mode) w.key_uint("unix_mode", *e.unix_mode);
  }
  // Without this header an empty map could not be read back, since from_bytes requires chunks.
  if (chunks.empty()) w.table("chunks");
  for (const auto& [id, c] : chunks) {
    w.table("chunks." + qv_base::toml_string(id));
    if (c.offset != 0) w.key_uint("offset", c.offset);
    if (c.size_compressed != 0) w.key_uint("size_compressed", c.size_compressed);
    w.key_uint("size_decompressed", c.size_decompressed);
    w.key_string("sha256", c.sha256);
    w.key_raw("files", qv_base::toml_string_array(c.files));
    w.key_string("container", to_string(c.container));
  }
  return w.text();
}

}  // namespace qv_selfextract::header
