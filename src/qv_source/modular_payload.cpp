// ModularRun's chunk payloads: the stored bytes of a chunk file, read in place or fetched first.
#include <sys/stat.h>

#include <cstring>

#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/try.h"
#include "qv_source/chunk_stream.h"
#include "qv_source/fetched.h"
#include "qv_source/modular_run.h"
#include "qv_source/payload.h"

namespace qv_source {

namespace fs = std::filesystem;
using qv_base::IoError;
using qv_base::IoResult;

// Gives 0 once the bytes are used up. `at_` never passes the size, so the subtraction cannot wrap:
// with 10 bytes left, a request for 4096 gives 10.
IoResult<size_t> OwnedMemoryReader::read(char* buf, size_t n) {
  const size_t k = std::min(n, bytes_.size() - at_);
  std::memcpy(buf, bytes_.data() + at_, k);
  at_ += k;
  return k;
}

namespace {

// A fetched chunk file, removed from disk when the reader goes away.
class FetchedReader final : public Reader {
 public:
  explicit FetchedReader(fetched::TempFile file) : file_(std::move(file)) {}
  IoResult<size_t> read(char* buf, size_t n) override { return file_.read(buf, n); }

 private:
  fetched::TempFile file_;
};

// Follows links, so a link to a regular file counts; a failed stat gives false.
bool is_regular(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

namespace modular_run {

// A chunk already on disk is read whole into memory and its file stays; one that has to be fetched
// is read from its file, which goes with the reader. The recorded digest travels in the payload
// and is not compared here.
IoResult<ChunkPayload> ModularRun::open_chunk(const ChunkId& id) const {
  auto meta = archive.chunks.find(id);
  if (meta == archive.chunks.end()) {
    return std::unexpected(IoError::not_found("chunk " + id + " not in aggregated archive map"));
  }
  auto path = chunk_paths.find(id);
  if (path == chunk_paths.end()) return std::unexpected(IoError::other("chunk " + id + " has no on-disk path"));
  ChunkPayload payload{meta->second.sha256, nullptr, 0, meta->second.size_decompressed};
  const uint64_t recorded = QV_TRY(recorded_stored_size(id));
  // Without a delivery a missing file comes here too, and the open below reports it.
  if (!delivery_ || is_regular(path->second)) {
    if (auto corrupt = oversized(id, path->second)) return std::unexpected(std::move(*corrupt));
    const qv_base::UniqueFd fd = QV_TRY(qv_base::open_regular(path->second));
    // The recorded size is the limit, so a file that grows after the check above is still refused.
    auto read = qv_base::read_all(fd.get(), recorded);
    if (!read && read.error().kind == qv_base::IoKind::invalid_data)
      return std::unexpected(beyond_recorded(id, recorded));
    if (!read) return std::unexpected(std::move(read).error());
    std::string bytes = std::move(*read);
    // Taken before `bytes` is moved into the reader.
    payload.size_compressed = bytes.size();
    payload.reader = std::make_unique<OwnedMemoryReader>(std::move(bytes));
    return payload;
  }
  // Never fetch to, nor later delete, a place outside the package folder.
  if (!qv_base::is_confined(base_dir, path->second))
    return std::unexpected(IoError::other("чанк лежит вне папки пакета"));
  // Unlike ensure(), this names no next chunk to the delivery.
  QV_TRY(delivery_->ensure(base_dir, ChunkFile{id, path->second, recorded}, std::nullopt));
  std::error_code ec;
  const uint64_t size = fs::file_size(path->second, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  // Only a larger file is refused: 90 bytes where 100 are recorded go on, with 90 as the payload's
  // size.
  if (size > recorded) return std::unexpected(beyond_recorded(id, recorded));
  auto file = QV_TRY(fetched::TempFile::open(path->second));
  payload.size_compressed = size;
  payload.reader = std::make_unique<FetchedReader>(std::move(file));
  return payload;
}

// Counts what is on disk at the time of the call: a file whose size cannot be read adds nothing,
// so chunks of 10 and 20 bytes with the second absent give 10.
uint64_t ModularRun::total_compressed_bytes() const {
  uint64_t total = 0;
  for (const auto& [id, path] : chunk_paths) {
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (!ec) total += size;
  }
  return total;
}

}  // namespace modular_run
}  // namespace qv_source
