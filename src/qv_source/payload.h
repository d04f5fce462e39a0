#pragma once
// A chunk's stored (compressed) bytes as a stream, with what is needed to check and size them,
// without decompressing anything. Implemented by ModularRun and QvPackRun.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qv_base/io_error.h"
#include "qv_source/chunk_stream.h"
#include "qv_source/unpack_source.h"

namespace qv_source {

struct ChunkPayload {
  std::string sha256;              // as the archive map records it
  std::unique_ptr<Reader> reader;  // the stored bytes, first to last; may move to another thread
  uint64_t size_compressed = 0;    // bytes the reader yields
  uint64_t size_decompressed = 0;  // as the archive map records it
};

class PayloadSource {
 public:
  virtual ~PayloadSource() = default;
  virtual qv_base::IoResult<ChunkPayload> open_chunk(const ChunkId& id) const = 0;
  virtual uint64_t total_compressed_bytes() const = 0;
};

// Bytes owned by the reader.
class OwnedMemoryReader final : public Reader {
 public:
  explicit OwnedMemoryReader(std::string bytes) : bytes_(std::move(bytes)) {}
  qv_base::IoResult<size_t> read(char* buf, size_t n) override;

 private:
  std::string bytes_;
  size_t at_ = 0;
};

}  // namespace qv_source
