#pragma once
// The install engine's only view of a package: the joined archive map, the chunk ids, and the
// operations that read, decompress, verify and unpack one chunk. Implemented by ModularRun.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_selfextract/header.h"

namespace qv_source {

using ChunkId = std::string;

// Takes one piece of bytes (at most 4 MiB); an error stops the operation feeding it and becomes
// that operation's result unchanged.
using ByteSink = std::function<qv_base::IoResult<void>(std::string_view bytes)>;
// Takes the count of bytes just read.
using ProgressFn = std::function<void(uint64_t bytes)>;
// Set from another thread to stop an unpack.
using StopFlag = std::shared_ptr<const std::atomic<bool>>;

inline constexpr size_t kBlockSize = 4 * 1024 * 1024;

// Where a chunk comes from, for messages.
struct ChunkOrigin {
  std::optional<uint64_t> size;  // length of the chunk file, when its path is known and readable
  std::string module;            // owning module id, or "(unknown module)"
  std::string location;          // the chunk file's path, or "{id} (not found in any module)"
};

class UnpackSource {
 public:
  virtual ~UnpackSource() = default;

  // 0: the joined archive map, valid as long as the source.
  virtual const qv_selfextract::header::ArchiveMap& archive_map() const = 0;
  // 1: the whole decompressed chunk in memory.
  virtual qv_base::IoResult<std::string> decompress_chunk(const ChunkId& id) const = 0;
  // 2: decompress whole, unpack the tar into `dest`, restore long names; the chunk is consumed.
  virtual qv_base::IoResult<void> extract_chunk_to(const ChunkId& id, const std::filesystem::path& dest) const = 0;
  // 3: as 2, but the chunk file always stays in place.
  virtual qv_base::IoResult<void> extract_chunk_keep(const ChunkId& id, const std::filesystem::path& dest) const = 0;
  // 4: every chunk id of the map, ascending byte order.
  virtual std::vector<ChunkId> chunk_ids() const = 0;
  // 5: bytes still to download before the chunk can be read; 0 without a delivery.
  virtual uint64_t fetch_weight(const ChunkId& id) const = 0;
  // 6: the stored (compressed) bytes in pieces of at most 4 MiB; no digest check.
  virtual qv_base::IoResult<void> read_chunk_compressed(const ChunkId& id, const ByteSink& sink) const = 0;
  // 7: the one switch of the per-chunk digest check made while reading.
  virtual void set_chunk_verification(bool on) = 0;
  // 8: never fails.
  virtual ChunkOrigin chunk_origin(const ChunkId& id) const = 0;
  // 9: decompressed bytes in pieces of at most 4 MiB, the stored bytes hashed in the same pass;
  // the digest is checked at the end (unless switched off).
  virtual qv_base::IoResult<void> decompress_chunk_streaming(const ChunkId& id, const ByteSink& sink) const = 0;
  // 10: stream-unpack the tar entries that belong to this chunk into `dest`, reporting every
  // decompressed byte to `progress`, then check the digest (unless switched off). The disk
  // writes of the files are started as they are written: qv_base::settle_writebacks() before
  // anything runs one of them.
  virtual qv_base::IoResult<void> extract_chunk_to_progress(const ChunkId& id, const std::filesystem::path& dest,
                                                            const ProgressFn& progress) const = 0;
  // 11: as 10, ending once `stop` is set, between entries or between the blocks of a large one,
  // with an error of the interrupted kind; a file not begun is not made. A source that cannot
  // stop inside a chunk unpacks it whole.
  virtual qv_base::IoResult<void> extract_chunk_stoppable(const ChunkId& id, const std::filesystem::path& dest,
                                                          const ProgressFn& progress, const StopFlag& stop) const {
    (void)stop;
    return extract_chunk_to_progress(id, dest, progress);
  }
};

}  // namespace qv_source
