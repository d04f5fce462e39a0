#pragma once
// The package source of an older thin package: a head carrying only an archive map, with every
// chunk in the .qvpack container beside it. It serves the engine's chunk interface; the
// installer's own package opening still refuses thin heads. Every read checks the chunk's full
// digest; there is no switch to turn that off.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_qvpack/format.h"
#include "qv_qvpack/reader.h"
#include "qv_selfextract/extract.h"
#include "qv_source/payload.h"
#include "qv_source/unpack_source.h"

namespace qv_source::qvpack_run {

// A container error as an I/O error: its own I/O error unchanged, else kind other with its text.
qv_base::IoError qvpack_to_io(const qv_qvpack::format::QvPackError& e);

class QvPackRun final : public UnpackSource, public PayloadSource {
 public:
  static qv_base::IoResult<QvPackRun> open(const std::filesystem::path& run_path);

  QvPackRun(QvPackRun&&) noexcept;
  QvPackRun& operator=(QvPackRun&&) noexcept;
  ~QvPackRun() override;

  // The stored bytes, digest-checked; any id the container holds, listed in the map or not.
  qv_base::IoResult<std::string> compressed_chunk(const ChunkId& id) const;

  // ---- UnpackSource --------------------------------------------------------------------------
  const qv_selfextract::header::ArchiveMap& archive_map() const override { return head_.map; }
  // Bounded by the chunk's declared size: a chunk that inflates past it is invalid data.
  qv_base::IoResult<std::string> decompress_chunk(const ChunkId& id) const override;
  qv_base::IoResult<void> extract_chunk_to(const ChunkId& id, const std::filesystem::path& dest) const override;
  qv_base::IoResult<void> extract_chunk_keep(const ChunkId& id, const std::filesystem::path& dest) const override {
    return extract_chunk_to(id, dest);
  }
  std::vector<ChunkId> chunk_ids() const override;
  uint64_t fetch_weight(const ChunkId&) const override { return 0; }
  qv_base::IoResult<void> read_chunk_compressed(const ChunkId& id, const ByteSink& sink) const override;
  void set_chunk_verification(bool) override {}
  ChunkOrigin chunk_origin(const ChunkId& id) const override;
  qv_base::IoResult<void> decompress_chunk_streaming(const ChunkId& id, const ByteSink& sink) const override;
  qv_base::IoResult<void> extract_chunk_to_progress(const ChunkId& id, const std::filesystem::path& dest,
                                                    const ProgressFn& progress) const override;
  qv_base::IoResult<void> extract_chunk_stoppable(const ChunkId& id, const std::filesystem::path& dest,
                                                  const ProgressFn& progress, const StopFlag& stop) const override;

  // ---- PayloadSource -------------------------------------------------------------------------
  qv_base::IoResult<ChunkPayload> open_chunk(const ChunkId& id) const override;
  // Every chunk of the container, listed in the map or not.
  uint64_t total_compressed_bytes() const override;

  const std::filesystem::path& path() const { return head_.path; }
  const std::filesystem::path& qvpack_path() const { return head_.qvpack_path; }
  // "QvPackRun { path: \"...\", qvpack_path: \"...\", chunk_count: N, .. }"
  std::string debug_string() const;

 private:
  QvPackRun(qv_selfextract::extract::ThinRunFile head, qv_qvpack::reader::QvPackReader reader);

  // Takes the decoded chunk and reads it to its end.
  using UseDecoded = std::function<qv_base::IoResult<void>(std::unique_ptr<Reader> decoded)>;
  // The container's entry for `id`; not found when it holds no such chunk.
  qv_base::IoResult<const qv_qvpack::format::ChunkMeta*> entry(const ChunkId& id) const;
  // The container's digest mismatch when `hex` is not the entry's digest.
  qv_base::IoResult<void> digest_is(const qv_qvpack::format::ChunkMeta& meta, const std::string& hex) const;
  // The chunk decoded and held to its recorded size, checked before `use` gets a byte of it.
  qv_base::IoResult<void> with_decoded(const ChunkId& id, const UseDecoded& use) const;

  qv_selfextract::extract::ThinRunFile head_;
  std::unordered_map<std::string, uint64_t> sizes_;  // lower-case id text -> stored size
  // The reader moves its file position on every read; held only for one read.
  std::unique_ptr<std::mutex> mu_;
  std::unique_ptr<qv_qvpack::reader::QvPackReader> reader_;
};

}  // namespace qv_source::qvpack_run

namespace qv_source {
using qvpack_run::QvPackRun;
}
