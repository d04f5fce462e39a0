#pragma once
// An opened modular package: the head metadata, the module folders that belong to this game,
// one joined archive map over their manifests and the place of every chunk file. It is the
// install engine's UnpackSource.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_selfextract/header.h"
#include "qv_selfextract/modular.h"
#include "qv_source/chunk_delivery.h"
#include "qv_source/module_discovery.h"
#include "qv_source/payload.h"
#include "qv_source/tar_extract.h"
#include "qv_source/unpack_source.h"

namespace qv_source::modular_run {

class ModularRun final : public UnpackSource, public PayloadSource {
 public:
  // Reads the head, discovers the module folders (depth 4), drops modules of another game,
  // checks the expected modules and joins the manifests. Format faults are invalid data, a
  // missing expected module is not found; warnings never fail the open.
  static qv_base::IoResult<ModularRun> open(const std::filesystem::path& run_path);

  ModularRun(ModularRun&&) noexcept;
  ModularRun& operator=(ModularRun&&) noexcept;
  ~ModularRun() override;

  // Attaches the streaming delivery (a previous one is dropped). From then on every read first
  // makes the chunk file present through it, and consumed chunk files are released.
  ModularRun with_delivery(std::shared_ptr<ChunkDelivery> delivery) &&;
  bool has_delivery() const { return delivery_ != nullptr; }

  // ---- UnpackSource --------------------------------------------------------------------------
  const qv_selfextract::header::ArchiveMap& archive_map() const override { return archive; }
  qv_base::IoResult<std::string> decompress_chunk(const ChunkId& id) const override;
  qv_base::IoResult<void> extract_chunk_to(const ChunkId& id, const std::filesystem::path& dest) const override;
  qv_base::IoResult<void> extract_chunk_keep(const ChunkId& id, const std::filesystem::path& dest) const override;
  std::vector<ChunkId> chunk_ids() const override;
  uint64_t fetch_weight(const ChunkId& id) const override;
  qv_base::IoResult<void> read_chunk_compressed(const ChunkId& id, const ByteSink& sink) const override;
  void set_chunk_verification(bool on) override { verify_chunks_ = on; }
  ChunkOrigin chunk_origin(const ChunkId& id) const override;
  qv_base::IoResult<void> decompress_chunk_streaming(const ChunkId& id, const ByteSink& sink) const override;
  qv_base::IoResult<void> extract_chunk_to_progress(const ChunkId& id, const std::filesystem::path& dest,
                                                    const ProgressFn& progress) const override;
  qv_base::IoResult<void> extract_chunk_stoppable(const ChunkId& id, const std::filesystem::path& dest,
                                                  const ProgressFn& progress, const StopFlag& stop) const override;

  // ---- PayloadSource (modular_payload.cpp) ------------------------------------------------
  qv_base::IoResult<ChunkPayload> open_chunk(const ChunkId& id) const override;
  // The stored bytes of the chunk files on disk now; unreadable paths count nothing.
  uint64_t total_compressed_bytes() const override;

  void skip_chunk_verification() { verify_chunks_ = false; }
  bool verify_chunks() const { return verify_chunks_; }

  // ---- pieces of the reading operations ---------------------------------------------------
  // The recorded path; not found "chunk {id} not found in any module".
  qv_base::IoResult<std::filesystem::path> chunk_path(const ChunkId& id) const;
  // Makes the chunk file present (through the delivery, when there is one) and gives its path.
  qv_base::IoResult<std::filesystem::path> ensure(const ChunkId& id) const;
  // Compares a computed hex digest with the record, ignoring ASCII case; invalid data on a difference.
  qv_base::IoResult<void> check_digest(const ChunkId& id, std::string_view computed) const;
  // Gives files that a tar archive stored under their first 100 bytes their full names back.
  void restore_name_tails(const ChunkId& id, const std::filesystem::path& dest) const;
  // With a delivery, releases a consumed chunk file; without one, nothing.
  void exhausted(const ChunkId& id, const std::filesystem::path& path) const;
  std::optional<std::string> chunk_module(const ChunkId& id) const;

  // ---- resolver cells ---------------------------------------------------------------------
  // Records the ids of the active modules once; later calls change nothing.
  void modules_to_install(const std::vector<DiscoveredModule>& active) const;
  // Says the modules to install are still being chosen: until they are recorded, reads (a
  // module's recipe) fetch nothing ahead, since the next chunk of every module's order may be
  // one of a module nobody chooses.
  void choosing_modules() const;
  // Says which of the active modules' chunks the run will not read (modules installed earlier,
  // chunks an update keeps): none of them is fetched ahead. On the road that chooses modules,
  // nothing is fetched ahead before this is known.
  void reads_known(const std::vector<std::string>& skipped_modules, const std::set<ChunkId>& kept_chunks) const;
  // After a run that completed: with a delivery, releases the chunk files it fetched that no read
  // consumed (a recipe's chunk whose files the run found written already, or one an update
  // keeps); without one, nothing.
  void release_chunks() const;
  std::optional<std::set<std::string>> active_ids() const;
  // The chunk order of the install: fixed once the active ids are recorded; before that, every
  // module's chunks (a reference taken then is not valid past modules_to_install).
  const std::vector<ChunkId>& chunk_order() const;

  // "ModularRun { path: \"...\", module_count: N, chunk_count: N, warning_count: N, .. }"
  std::string debug_string() const;

  // Read directly by callers.
  qv_selfextract::modular::ModularRunFile file;
  std::filesystem::path base_dir;
  std::vector<DiscoveredModule> modules;
  std::vector<DiscoveryWarning> warnings;
  std::map<ChunkId, std::filesystem::path> chunk_paths;
  std::map<ChunkId, std::string> chunk_modules;
  qv_selfextract::header::ArchiveMap archive;

 private:
  ModularRun();
  struct Cells;

  // The decompressed size the chunk table records; none for a chunk it does not list.
  std::optional<uint64_t> declared_size(const ChunkId& id) const;
  // The stored (compressed) size the chunk table records, when it records one.
  std::optional<uint64_t> stored_size(const ChunkId& id) const;
  // The recorded stored size; a chunk that records none is damaged (nothing would bound its read).
  qv_base::IoResult<uint64_t> recorded_stored_size(const ChunkId& id) const;
  // The chunk file, never read past its recorded size and one byte.
  qv_base::IoResult<std::unique_ptr<Reader>> open_stored(const ChunkId& id, const std::filesystem::path& path) const;
  // A stored chunk file larger than its recorded size is corrupt as it stands, without reading it.
  std::optional<qv_base::IoError> oversized(const ChunkId& id, const std::filesystem::path& path) const;
  // The entries chunk `id` may hold (see entries_listed_for), shortened long names included.
  EntryFilter listed(const ChunkId& id) const;
  std::string module_folder(const ChunkId& id) const;
  // The shortened names of chunk `id` that are one long name's each: (cut name, full name).
  const std::vector<std::pair<std::string, std::string>>* name_tails(const ChunkId& id) const;
  // Unpacks the chunk's tar archive as a stream, its digest checked at the end; the chunk's path.
  qv_base::IoResult<std::filesystem::path> stream_tar(const ChunkId& id, const std::filesystem::path& dest,
                                                      const EntryFilter& want, const ProgressFn& progress,
                                                      const TarWriting& writing = {}) const;
  // Small enough (stored and decoded) to be read whole and decoded in memory.
  bool fits_in_memory(const ChunkId& id, const std::filesystem::path& path) const;
  qv_base::IoResult<std::string> read_and_decompress(const ChunkId& id, const std::filesystem::path& path) const;
  qv_base::IoResult<void> corrupt_or(const ChunkId& id, const std::filesystem::path& path,
                                     qv_base::IoError error) const;

  // A read may fetch the next chunk ahead: not while the modules to install are being chosen.
  bool prefetching() const;
  // The chunk after `id` in the install's order that the run reads; none at the end.
  std::optional<ChunkId> next_read(const ChunkId& id) const;
  bool unread(const ChunkId& id) const;              // under cells_->mu
  const std::vector<ChunkId>& order_locked() const;  // under cells_->mu

  std::shared_ptr<ChunkDelivery> delivery_;
  std::unique_ptr<Cells> cells_;
  bool verify_chunks_ = true;
};

// A module stays in a package of `game` unless its description aims it at another game.
bool aimed_at(const qv_config::module::ModuleConfig& module, std::string_view game);

struct OpenedPackage {
  ModularRun run;
  std::vector<DiscoveredModule> active;
  std::string launch_options;
};

// Opens, resolves the defaults and joins the launch options; a resolver failure is invalid
// input "module resolution failed: {text}", an open failure passes unchanged.
qv_base::IoResult<OpenedPackage> open_and_resolve(const std::filesystem::path& run_path);

}  // namespace qv_source::modular_run

namespace qv_source {
using modular_run::ModularRun;
}
