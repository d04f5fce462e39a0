#pragma once
// The archive map of a module (`manifest.toml`): which chunks exist, how they are stored, and
// from which chunks every game file is rebuilt. The package source joins the modules' maps
// into one; the builder writes them with `to_toml`.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_selfextract::header {

enum class FileMode : uint8_t {
  Stream = 0,  // the whole file lies in one chunk (tar or raw)
  Batch = 1,   // reassembled from raw chunks in order, checked by final_sha256
};

enum class ChunkContainer : uint8_t {
  Tar = 0,  // the decompressed chunk is a tar archive of whole files
  Raw = 1,  // the decompressed chunk is a plain byte range of one file
};

std::string_view to_string(FileMode mode);             // "stream" / "batch"
std::string_view to_string(ChunkContainer container);  // "tar" / "raw"

struct FileMappingEntry {
  std::vector<std::string> chunks;  // chunk ids in file order
  FileMode mode = FileMode::Stream;
  std::optional<std::string> final_sha256;
  std::optional<uint32_t> unix_mode;  // permission bits for raw and batch files

  bool operator==(const FileMappingEntry&) const = default;
};

struct ChunkMeta {
  uint64_t offset = 0;
  uint64_t size_compressed = 0;
  uint64_t size_decompressed = 0;
  std::string sha256;  // of the stored .zst file, hex
  std::vector<std::string> files;
  ChunkContainer container = ChunkContainer::Tar;

  bool operator==(const ChunkMeta&) const = default;
};

struct ChunkTotals {
  uint64_t count = 0;
  uint64_t compressed = 0;
  uint64_t decompressed = 0;
};

struct ArchiveMap {
  uint32_t version = 0;
  // Both tables are ordered byte-wise by key (std::string compares as unsigned bytes).
  std::map<std::string, FileMappingEntry> files;
  std::map<std::string, ChunkMeta> chunks;

  bool operator==(const ArchiveMap&) const = default;

  // Bytes are decoded lossily (invalid UTF-8 replaced), then read as TOML. The error is the
  // reader's text ("missing field `version`", "unknown variant `x`, expected `tar` or `raw`", ...).
  static std::expected<ArchiveMap, std::string> from_bytes(std::string_view bytes);

  // The totals of the chunks of the map these bytes hold. The map of a game of many files takes a
  // while to parse and an install asks for its totals after the package reader has parsed it: the
  // totals of the maps parsed lately are kept and given again while the bytes are the same.
  static std::expected<ChunkTotals, std::string> totals_of(std::string_view bytes);
  // Keeps the totals of a map parsed from these bytes for totals_of.
  static void remember_totals(std::string_view bytes, const ArchiveMap& map);
  // The same, keeping these bytes themselves rather than a copy.
  static void remember_totals(std::string&& bytes, const ArchiveMap& map);
  ChunkTotals totals() const;

  // The first inconsistency between files and chunks, walking files in path order.
  std::expected<void, std::string> validate() const;

  // The written form: version, files (left out when empty), chunks; fixed key order in entries.
  std::string to_toml() const;

  // Paths and ids come from outside: no file path (nor a path a chunk lists) may be absolute,
  // carry a drive prefix or a ".." component, nor reach the installer's records folder
  // (`.quorvex/`, at the top or below a module's folder); every chunk id must be a plain file name.
  // The first offence, as a text.
  std::expected<void, std::string> check_names() const;
};

}  // namespace qv_selfextract::header
