/*
 * Stands in for an unpack source where a test needs one to pass along but has no archive data.
 * Calls that would deliver chunk bytes share one private helper and come back as errors, while
 * questions about chunks get empty, zero or default answers, so a phase that does reach for data
 * fails visibly.
 */
#pragma once
// A package with no chunks, for phases that never read one: known by its map alone, when given one.
#include <filesystem>
#include <utility>

#include "qv_source/unpack_source.h"

namespace qv_core_test {

class NoSource final : public qv_source::UnpackSource {
 public:
  NoSource() = default;
  // The map is taken by value and moved in, so the object owns it and the reference from
  // archive_map() holds as long as the object lives.
  explicit NoSource(qv_selfextract::header::ArchiveMap map) : map_(std::move(map)) {}
  const qv_selfextract::header::ArchiveMap& archive_map() const override { return map_; }
  qv_base::IoResult<std::string> decompress_chunk(const qv_source::ChunkId&) const override { return fail(); }
  qv_base::IoResult<void> extract_chunk_to(const qv_source::ChunkId&, const std::filesystem::path&) const override {
    return fail();
  }
  qv_base::IoResult<void> extract_chunk_keep(const qv_source::ChunkId&, const std::filesystem::path&) const override {
    return fail();
  }
  // Stays empty even when the given map lists chunks.
  std::vector<qv_source::ChunkId> chunk_ids() const override { return {}; }
  uint64_t fetch_weight(const qv_source::ChunkId&) const override { return 0; }
  qv_base::IoResult<void> read_chunk_compressed(const qv_source::ChunkId&, const qv_source::ByteSink&) const override {
    return fail();
  }
  void set_chunk_verification(bool) override {}
  qv_source::ChunkOrigin chunk_origin(const qv_source::ChunkId&) const override { return {}; }
  qv_base::IoResult<void> decompress_chunk_streaming(const qv_source::ChunkId&,
                                                     const qv_source::ByteSink&) const override {
    return fail();
  }
  qv_base::IoResult<void> extract_chunk_to_progress(const qv_source::ChunkId&, const std::filesystem::path&,
                                                    const qv_source::ProgressFn&) const override {
    return fail();
  }

 private:
  // The bare std::unexpected names no value type, so one helper serves results of std::string and
  // of void alike.
  static std::unexpected<qv_base::IoError> fail() { return std::unexpected(qv_base::IoError::other("no package")); }
  qv_selfextract::header::ArchiveMap map_;
};

}  // namespace qv_core_test
