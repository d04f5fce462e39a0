#pragma once
// The package builder: folder scan, chunk plans and the records they produce.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_base/one_of.h"
#include "qv_selfextract/header.h"
#include "qv_selfextract/pack_compress.h"

namespace qv_qvpack::format {
struct QvPackError;
}

namespace qv_selfextract::pack {

using header::ChunkContainer;
using header::FileMappingEntry;
using header::FileMode;

// Path to chunk list, ascending by path in byte order.
using FileTable = std::map<std::string, FileMappingEntry>;

inline constexpr uint64_t DEFAULT_CHUNK_SIZE = 52'428'800;

struct FileEntry {
  std::string rel_path;            // "/"-joined, lossily converted to UTF-8
  std::filesystem::path abs_path;  // root joined with the walked path, used to open the file
  uint64_t size = 0;               // from the scan; the folder must not change while packing
  // The file the scan saw; the chunk makers read only that file. 0 and 0: any regular file
  // (an entry made by hand).
  uint64_t device = 0;
  uint64_t inode = 0;
};

struct ChunkFacts {
  std::string id;
  std::string sha256;
  std::vector<std::string> files;
  uint64_t size_compressed = 0;
  uint64_t size_decompressed = 0;
  ChunkContainer container = ChunkContainer::Tar;
};

struct ChunkRecord {
  std::string id;                   // first 16 hex digits of sha256
  std::vector<uint8_t> compressed;  // the chunk file's content
  std::string sha256;               // of `compressed`
  std::vector<std::string> files;
  uint64_t size_decompressed = 0;
  ChunkContainer container = ChunkContainer::Tar;

  ChunkFacts facts() const;
};

struct SmartChunkOptions {
  uint64_t small_file_limit = 52'428'800;  // strictly smaller files go into tar bundles
  uint64_t bundle_target = 2'147'483'648;  // most raw bytes in one bundle
  uint64_t block_size = 2'147'483'648;     // strictly larger files are split into pieces of this size
  int32_t level = 3;
};

namespace pack_err {
struct Io {
  qv_base::IoError error;
};
struct Walk {
  std::string text;
};
struct Container {
  std::string text;
};
struct PrefixCollision {
  std::string prefix, sha_a, sha_b, detail;
};
struct InvalidMap {
  std::string text;
};
struct InvalidSha {
  std::string text;
};
}  // namespace pack_err

struct PackError : qv_base::OneOf<pack_err::Io, pack_err::Walk, pack_err::Container, pack_err::PrefixCollision,
                                  pack_err::InvalidMap, pack_err::InvalidSha> {
  using OneOf::OneOf;
  PackError(qv_base::IoError e) : OneOf(pack_err::Io{std::move(e)}) {}  // NOLINT
  // The container's I/O failures stay I/O errors; the rest keep their text.
  static PackError from_container(const qv_qvpack::format::QvPackError& e);
  std::string display() const;
};

template <class T>
using PackResult = std::expected<T, PackError>;

// The detail of a short-id collision found while writing a module folder.
extern const std::string_view kModuleCollisionDetail;

// 0o755 for ELF files and scripts ("#!"), else (and on any failure) 0o644.
uint32_t mode_of(const std::filesystem::path& path);
// The same for a file already open, read from its start without moving its position.
uint32_t mode_of_open(int fd);
// The mode when it is not 0o644; for a path, when the path exists.
std::optional<uint32_t> unusual_mode(uint32_t mode);
std::optional<uint32_t> unusual_mode(const std::filesystem::path& path);

// An entry below the scanned root that does not reach the package.
struct LeftOut {
  enum class Kind { link, special, empty_folder, skipped };
  std::string rel_path;  // "/"-joined; bytes that are not UTF-8 or are control bytes written \xHH
  Kind kind;
};
// What the kind of a left-out entry is called in messages: "a symbolic link", ...
std::string_view left_out_text(LeftOut::Kind kind);

struct ScanOptions {
  // Entries left out (a folder with all it holds), by (device, inode): the walk meets them
  // however they are spelled. The packing tool's own output, when it lies in the source.
  std::vector<std::pair<uint64_t, uint64_t>> skip;
  // Entries left out by what they are (asked with the entry's path as walked), whatever stands
  // at their place when the walk meets them.
  std::function<bool(const std::filesystem::path&)> skip_entry;
  // Told of every entry left out, in walk order.
  std::function<void(const LeftOut&)> left_out;
};

// Regular files below `root` (no links, no folders), sorted by rel_path in byte order.
PackResult<std::vector<FileEntry>> scan_files(const std::filesystem::path& root);
PackResult<std::vector<FileEntry>> scan_files(const std::filesystem::path& root, const ScanOptions& options);

// Tar chunks of at most `chunk_size` raw bytes each (a bigger file alone), level 3.
PackResult<std::vector<ChunkRecord>> build_chunks(const std::vector<FileEntry>& files, uint64_t chunk_size);

using ChunkSink = std::function<PackResult<void>(ChunkRecord)>;

struct SmartPlan {
  std::vector<ChunkFacts> facts;  // in hand-over order
  FileTable files;
};

struct ChunkSet {
  std::vector<ChunkRecord> records;  // in hand-over order
  FileTable files;
};

// Bundles small files, makes one raw chunk of each mid-size file and splits big ones; every
// chunk goes to `sink` as soon as it and the chunks before it exist. A few chunks are made at
// once on worker threads; `sink` runs on the caller's thread, one chunk at a time, in plan order.
PackResult<SmartPlan> build_chunks_smart_streaming(const std::vector<FileEntry>& files,
                                                   const SmartChunkOptions& options, const ChunkSink& sink);
PackResult<ChunkSet> build_chunks_smart_with(const std::vector<FileEntry>& files, const SmartChunkOptions& options);
PackResult<ChunkSet> build_chunks_smart(const std::vector<FileEntry>& files);

}  // namespace qv_selfextract::pack
