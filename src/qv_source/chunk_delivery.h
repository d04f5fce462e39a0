#pragma once
// The seam through which a package's chunk files are made present before they are read and
// released after use (streamed from a file share). Without one, chunk files are read in place
// and never deleted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv_base/io_error.h"

namespace qv_source {

// A chunk and the place of its file on disk (inside a module's "chunks" folder), with what
// the package records of its stored bytes.
struct ChunkFile {
  ChunkFile(std::string chunk_id, std::filesystem::path file, std::uint64_t recorded_size = 0,
            std::string recorded_sha256 = {})
      : id(std::move(chunk_id)), path(std::move(file)), size(recorded_size), sha256(std::move(recorded_sha256)) {}
  std::string id;
  std::filesystem::path path;
  std::uint64_t size = 0;  // 0: not recorded
  std::string sha256;      // empty: not to be checked
};

// The digest of a chunk's stored bytes against the recorded one, ASCII case ignored; invalid
// data naming both on a difference.
qv_base::IoResult<void> check_chunk_digest(std::string_view id, std::string_view recorded, std::string_view computed);

class ChunkDelivery {
 public:
  virtual ~ChunkDelivery() = default;
  // Called by the reading thread before every read of a chunk. Returns once the file is
  // present and complete at `chunk.path`, of the recorded size and digest where `chunk` names
  // them, or the error that ends the read. `next` is the chunk
  // that follows in the package's chunk order (none for the last chunk or one outside the
  // order), for fetching ahead. `package_dir` is the folder chunk paths are relative to on the
  // share.
  virtual qv_base::IoResult<void> ensure(const std::filesystem::path& package_dir, const ChunkFile& chunk,
                                         const std::optional<ChunkFile>& next) = 0;
  // Called once a read has consumed the chunk file (never after a failed digest check, never
  // for the operations that keep the file). Only called for paths inside the package folder.
  virtual void after_use(const ChunkFile& chunk) = 0;
  // Called once a run has completed: the files this delivery fetched that no read consumed (a
  // recipe's chunk whose files the run found written already) go as used ones do.
  virtual void release_fetched() {}
};

}  // namespace qv_source
