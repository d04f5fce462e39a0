#include "qv_source/modular_run.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/sha256.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_config/record.h"
#include "qv_source/chunk_stream.h"
#include "qv_source/listed_entries.h"
#include "qv_source/read_ahead.h"
#include "qv_source/resolver.h"
#include "qv_source/tar_extract.h"

namespace qv_source::modular_run {

namespace fs = std::filesystem;
using qv_base::IoError;
using qv_base::IoResult;
static std::string q(std::string_view s) { return qv_base::quoted(s); }
using qv_selfextract::header::ArchiveMap;

struct ModularRun::Cells {
  mutable std::mutex mu;
  std::optional<std::set<std::string>> active;
  std::optional<std::vector<ChunkId>> order;
  bool order_final = false;  // made with the active modules
  bool choosing = false;     // the modules to install are still being chosen
  bool reads_known = false;  // and which of their chunks the run skips
  std::set<std::string> skipped_modules;
  std::set<ChunkId> kept_chunks;
  // Per chunk, the cut names that tell exactly one expected name: cut name -> full name.
  std::optional<std::unordered_map<ChunkId, std::vector<std::pair<std::string, std::string>>>> tails;
  // Per chunk, every cut name of an expected name, told apart or not.
  std::unordered_map<ChunkId, std::unordered_set<std::string>> cuts;
};

ModularRun::ModularRun() : cells_(std::make_unique<Cells>()) {}
ModularRun::ModularRun(ModularRun&&) noexcept = default;
ModularRun& ModularRun::operator=(ModularRun&&) noexcept = default;
ModularRun::~ModularRun() = default;

namespace {

// A chunk file that cannot be opened or read is named by its id and path, in the error and the log.
IoError chunk_error(const std::string& id, const fs::path& path, IoError e) {
  e.message = "chunk " + id + (e.kind == qv_base::IoKind::not_found ? " is missing: " : " cannot be read: ") +
              path.string() + ": " + e.message;
  qv_base::log::get("qv_source")->warn("[unpack] {}", e.message);
  return e;
}

// The digest of a stored chunk, read a block at a time so a large chunk never sits in memory, and
// never past the size the package records (a link to a device in its place would never end).
IoResult<std::string> hash_file(const fs::path& path, std::optional<uint64_t> recorded) {
  auto f = QV_TRY(FileReader::open(path));
  return sha256_of(*f, recorded);
}

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// An expected module that is not there. A module.toml that discovery refused may be that module
// (its id cannot be read): then the package is damaged, and the refusals say where and why.
IoError expected_missing(const std::string& id, const std::vector<DiscoveryWarning>& warnings) {
  std::string message = "expected module " + q(id) +
                        " not found next to .run (place its folder alongside the .run or under <run_basename>/)";
  bool refused = false;
  for (const auto& w : warnings) {
    if (!w.message.starts_with(module_discovery::kInvalidModuleToml)) continue;
    message += "; " + w.path.string() + ": " + w.message;
    refused = true;
  }
  return refused ? IoError::invalid_data(std::move(message)) : IoError::not_found(std::move(message));
}

}  // namespace

bool aimed_at(const qv_config::module::ModuleConfig& module, std::string_view game) {
  const std::string& target = module.compat.target_game;
  return target.empty() || target == game || module.game_id() == game;
}

IoResult<ModularRun> ModularRun::open(const fs::path& run_path) {
  auto head = QV_TRY(qv_selfextract::modular::ModularRunFile::open(run_path));
  const std::string game = head.meta.run.game_id;
  const std::vector<std::string> expected = head.meta.modules.expected;

  auto found = module_discovery::discover_modules(run_path, 4, &head.meta);
  ModularRun run;
  run.warnings = std::move(found.warnings);
  for (auto& m : found.modules) {
    if (aimed_at(m.config, game)) {
      run.modules.push_back(std::move(m));
    } else {
      run.warnings.push_back({m.dir, "module " + q(m.id()) + " targets game " + q(m.config.compat.target_game) +
                                         "; skipping for " + q(game)});
    }
  }
  for (const auto& id : expected) {
    bool present = std::any_of(run.modules.begin(), run.modules.end(), [&](const auto& m) { return m.id() == id; });
    if (!present) return std::unexpected(expected_missing(id, run.warnings));
  }

  run.archive.version = 3;
  for (const auto& m : run.modules) {
    const std::string name = m.config.content.manifest_path();
    // "./manifest.toml" and "sub//m.toml" name files inside the folder; only ".." or a root leaves it.
    const auto inside = qv_base::normal_relative_path(name);
    if (!inside) {
      return std::unexpected(IoError::invalid_data("module " + m.id() + " manifest.toml: manifest path " + q(name) +
                                                   " leaves the module folder"));
    }
    const fs::path manifest = m.dir / *inside;
    std::error_code ec;
    // Anything else in its place is read, and refused there: a FIFO is never waited on.
    const auto found = fs::status(manifest, ec);
    if (!fs::exists(found) || fs::is_directory(found)) {
      run.warnings.push_back({manifest, "module " + q(m.id()) + " has no manifest.toml (content-less module)"});
      continue;
    }
    auto bytes = qv_base::read_file(manifest, qv_config::record::kFileLimit);
    if (!bytes) {
      if (bytes.error().kind == qv_base::IoKind::invalid_data)
        bytes.error().message = manifest.string() + ": " + bytes.error().message;
      return std::unexpected(std::move(bytes).error());
    }
    auto map = ArchiveMap::from_bytes(*bytes);
    if (!map) return std::unexpected(IoError::invalid_data("module " + m.id() + " manifest.toml: " + map.error()));
    ArchiveMap::remember_totals(std::move(*bytes), *map);
    if (auto names = map->check_names(); !names) {
      return std::unexpected(IoError::invalid_data("module " + m.id() + " manifest.toml: " + names.error()));
    }
    const fs::path chunk_dir = m.dir / "chunks";
    if (run.archive.files.empty()) {
      run.archive.files = std::move(map->files);  // the first map: nothing to join, nothing declared twice
    } else {
      for (auto& [path, entry] : map->files) {
        if (run.archive.files.contains(path)) {
          run.warnings.push_back({m.dir, "file " + q(path) + " declared by multiple active modules"});
        }
        run.archive.files.insert_or_assign(path, std::move(entry));
      }
    }
    for (auto& [id, meta] : map->chunks) {
      run.archive.chunks.insert_or_assign(id, std::move(meta));
      const fs::path chunk_file = chunk_dir / (id + ".zst");
      auto recorded = run.chunk_paths.find(id);
      if (recorded == run.chunk_paths.end()) {
        run.chunk_paths.emplace(id, chunk_file);
        run.chunk_modules.insert_or_assign(id, m.id());
      } else if (!file_exists(recorded->second) && file_exists(chunk_file)) {
        recorded->second = chunk_file;
        run.chunk_modules.insert_or_assign(id, m.id());
      }
    }
  }
  if (auto ok = run.archive.validate(); !ok) {
    return std::unexpected(IoError::invalid_data("aggregated archive map invalid: " + ok.error()));
  }
  run.base_dir = run_path.has_parent_path() ? run_path.parent_path() : fs::path(".");
  run.file = std::move(head);
  return run;
}

ModularRun ModularRun::with_delivery(std::shared_ptr<ChunkDelivery> delivery) && {
  delivery_ = std::move(delivery);
  return std::move(*this);
}

std::vector<ChunkId> ModularRun::chunk_ids() const {
  std::vector<ChunkId> ids;
  ids.reserve(archive.chunks.size());
  for (const auto& [id, _] : archive.chunks) ids.push_back(id);
  return ids;
}

IoResult<fs::path> ModularRun::chunk_path(const ChunkId& id) const {
  auto it = chunk_paths.find(id);
  if (it == chunk_paths.end()) return std::unexpected(IoError::not_found("chunk " + id + " not found in any module"));
  return it->second;
}

std::optional<std::string> ModularRun::chunk_module(const ChunkId& id) const {
  auto it = chunk_modules.find(id);
  if (it == chunk_modules.end()) return std::nullopt;
  return it->second;
}

IoResult<fs::path> ModularRun::ensure(const ChunkId& id) const {
  auto path = chunk_path(id);
  if (!path || !delivery_) return path;
  // What the package records of the stored bytes, so that no other bytes are taken up.
  auto recorded = [&](const ChunkId& c, const fs::path& p) {
    ChunkFile f{c, p};
    if (auto meta = archive.chunks.find(c); meta != archive.chunks.end()) {
      f.size = meta->second.size_compressed;
      if (verify_chunks_) f.sha256 = meta->second.sha256;
    }
    return f;
  };
  std::optional<ChunkFile> next;
  if (prefetching()) {
    if (auto after = next_read(id))
      if (auto p = chunk_path(*after)) next = recorded(*after, *p);
  }
  QV_TRY(delivery_->ensure(base_dir, recorded(id, *path), next));
  return path;
}

void ModularRun::exhausted(const ChunkId& id, const fs::path& path) const {
  if (!delivery_) return;
  // Only ever release files inside the package folder.
  if (!qv_base::is_confined(base_dir, path)) return;
  delivery_->after_use(ChunkFile{id, path});
}

IoResult<void> ModularRun::check_digest(const ChunkId& id, std::string_view computed) const {
  if (!verify_chunks_) return {};
  auto it = archive.chunks.find(id);
  if (it == archive.chunks.end()) return {};
  return check_chunk_digest(id, it->second.sha256, computed);
}

// A chunk that fails to decode is reported by its digest when the digest shows the stored
// bytes are not what the package recorded; otherwise the decoder's own error stands.
IoResult<void> ModularRun::corrupt_or(const ChunkId& id, const fs::path& path, IoError error) const {
  if (verify_chunks_ && error.kind == qv_base::IoKind::invalid_data) {
    std::optional<IoError> corrupt = oversized(id, path);
    if (!corrupt && stored_size(id)) {
      if (auto hex = hash_file(path, stored_size(id))) {
        if (auto digest = check_digest(id, *hex); !digest) corrupt = digest.error();
      }
    }
    if (corrupt) {
      qv_base::log::get("qv_source")->warn("[unpack] chunk {} does not decode: {}", id, error.message);
      return std::unexpected(std::move(*corrupt));
    }
  }
  return std::unexpected(std::move(error));
}

std::optional<IoError> ModularRun::oversized(const ChunkId& id, const fs::path& path) const {
  const auto recorded = stored_size(id);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!recorded || ec || size <= *recorded) return std::nullopt;
  return IoError::invalid_data("chunk " + id + " is corrupt: the package records sha256 " +
                               archive.chunks.at(id).sha256 + " of " + std::to_string(*recorded) +
                               " stored bytes, the file holds " + std::to_string(size));
}

std::optional<uint64_t> ModularRun::stored_size(const ChunkId& id) const {
  auto meta = archive.chunks.find(id);
  if (meta == archive.chunks.end() || meta->second.size_compressed == 0) return std::nullopt;
  return meta->second.size_compressed;
}

std::optional<uint64_t> ModularRun::declared_size(const ChunkId& id) const {
  auto meta = archive.chunks.find(id);
  if (meta == archive.chunks.end()) return std::nullopt;
  return meta->second.size_decompressed;
}

bool ModularRun::fits_in_memory(const ChunkId& id, const fs::path& path) const {
  const auto declared = declared_size(id);
  std::error_code ec;
  const auto stored = fs::file_size(path, ec);
  if (ec) return true;  // the whole-chunk road reports the file as before
  return declared && *declared <= kWholeChunkLimit && stored <= kWholeChunkLimit;
}

IoResult<uint64_t> ModularRun::recorded_stored_size(const ChunkId& id) const {
  auto size = stored_size(id);
  if (!size)
    return std::unexpected(
        IoError::invalid_data("chunk " + id + " is damaged: the package records no stored size for it"));
  return *size;
}

namespace {

// A chunk file whose failed read names the chunk and the file, whichever thread reads it.
class NamedChunkFile final : public Reader {
 public:
  NamedChunkFile(std::unique_ptr<Reader> inner, std::string id, fs::path path)
      : inner_(std::move(inner)), id_(std::move(id)), path_(std::move(path)) {}
  IoResult<size_t> read(char* buf, size_t n) override {
    auto r = inner_->read(buf, n);
    if (!r) return std::unexpected(chunk_error(id_, path_, r.error()));
    return r;
  }

 private:
  std::unique_ptr<Reader> inner_;
  std::string id_;
  fs::path path_;
};

}  // namespace

IoResult<std::unique_ptr<Reader>> ModularRun::open_stored(const ChunkId& id, const fs::path& path) const {
  const uint64_t recorded = QV_TRY(recorded_stored_size(id));
  auto f = FileReader::open(path);
  if (!f) return std::unexpected(chunk_error(id, path, f.error()));
  return std::unique_ptr<Reader>(
      std::make_unique<RecordedSize>(std::make_unique<NamedChunkFile>(std::move(*f), id, path), id, recorded));
}

IoResult<std::string> ModularRun::read_and_decompress(const ChunkId& id, const fs::path& path) const {
  const uint64_t recorded = QV_TRY(recorded_stored_size(id));
  if (auto corrupt = oversized(id, path)) return std::unexpected(std::move(*corrupt));
  auto fd = qv_base::open_regular(path);
  if (!fd) return std::unexpected(chunk_error(id, path, fd.error()));
  auto stored = qv_base::read_all(fd->get(), recorded);
  if (!stored) {
    if (stored.error().kind == qv_base::IoKind::invalid_data) return std::unexpected(beyond_recorded(id, recorded));
    return std::unexpected(chunk_error(id, path, stored.error()));
  }
  if (verify_chunks_) {
    QV_TRY(check_digest(id, qv_base::sha256_hex(*stored)));
  }
  auto dec = QV_TRY(ZstdReader::make(std::make_unique<MemoryReader>(*stored)));
  DeclaredSize bounded(std::move(dec), id, declared_size(id));
  return read_to_string(bounded);
}

IoResult<std::string> ModularRun::decompress_chunk(const ChunkId& id) const {
  const fs::path path = QV_TRY(ensure(id));
  std::string bytes = QV_TRY(read_and_decompress(id, path));
  exhausted(id, path);
  return bytes;
}

IoResult<void> ModularRun::extract_chunk_to(const ChunkId& id, const fs::path& dest) const {
  const fs::path path = QV_TRY(ensure(id));
  if (!fits_in_memory(id, path)) {
    // Too large to hold: checked where it lies before any byte is used, then streamed (and
    // hashed once more, so a file that changed in between fails before the chunk counts).
    const uint64_t recorded = QV_TRY(recorded_stored_size(id));
    if (verify_chunks_) {
      if (auto corrupt = oversized(id, path)) return std::unexpected(std::move(*corrupt));
      auto hex = hash_file(path, recorded);
      if (!hex) return std::unexpected(chunk_error(id, path, hex.error()));
      QV_TRY(check_digest(id, *hex));
    }
    QV_TRY(stream_tar(id, dest, listed(id), nullptr));
    exhausted(id, path);
    return {};
  }
  const std::string bytes = QV_TRY(decompress_chunk(id));
  MemoryReader reader(bytes);
  TarWriting kept;
  kept.kept_below = module_folder(id);
  QV_TRY(extract_tar(reader, dest, listed(id), "chunk " + id, kept));
  restore_name_tails(id, dest);
  exhausted(id, path);
  return {};
}

// Streamed like the unpack, so a large chunk never sits whole in memory.
IoResult<void> ModularRun::extract_chunk_keep(const ChunkId& id, const fs::path& dest) const {
  QV_TRY(stream_tar(id, dest, listed(id), nullptr));
  return {};
}

uint64_t ModularRun::fetch_weight(const ChunkId& id) const {
  if (!delivery_) return 0;
  auto path = chunk_paths.find(id);
  if (path == chunk_paths.end() || file_exists(path->second)) return 0;
  auto meta = archive.chunks.find(id);
  if (meta == archive.chunks.end()) return 0;
  return meta->second.size_compressed != 0 ? meta->second.size_compressed : meta->second.size_decompressed;
}

IoResult<void> ModularRun::read_chunk_compressed(const ChunkId& id, const ByteSink& sink) const {
  const fs::path path = QV_TRY(ensure(id));
  auto f = QV_TRY(open_stored(id, path));
  if (auto read = pump(*f, sink); !read) {
    if (auto corrupt = oversized(id, path)) return std::unexpected(std::move(*corrupt));
    return read;
  }
  return {};
}

ChunkOrigin ModularRun::chunk_origin(const ChunkId& id) const {
  ChunkOrigin o;
  auto path = chunk_paths.find(id);
  if (path != chunk_paths.end()) {
    o.location = path->second.string();
    std::error_code ec;
    auto size = fs::file_size(path->second, ec);
    if (!ec) o.size = size;
  } else {
    o.location = id + " (not found in any module)";
  }
  auto mod = chunk_modules.find(id);
  o.module = mod != chunk_modules.end() ? mod->second : "(unknown module)";
  return o;
}

IoResult<void> ModularRun::decompress_chunk_streaming(const ChunkId& id, const ByteSink& sink) const {
  const fs::path path = QV_TRY(ensure(id));
  auto file = QV_TRY(open_stored(id, path));
  HashTap tap;
  bool sink_failed = false;
  ByteSink watched = [&](std::string_view block) -> IoResult<void> {
    auto ok = sink(block);
    if (!ok) sink_failed = true;
    return ok;
  };
  // The decoder and the read-ahead under it are released before the digest is read.
  auto streamed = [&]() -> IoResult<void> {
    auto decoder = QV_TRY(ZstdReader::make(ReadAhead::start(tap, std::move(file))));
    // Decoded on a thread of its own while the sink writes what came before.
    auto bounded = ReadAhead::ahead(std::make_unique<DeclaredSize>(std::move(decoder), id, declared_size(id)));
    return pump(*bounded, watched);
  }();
  if (!streamed) {
    if (sink_failed) return streamed;
    return corrupt_or(id, path, streamed.error());
  }
  QV_TRY(check_digest(id, tap.hex()));
  exhausted(id, path);
  return {};
}

IoResult<void> ModularRun::extract_chunk_to_progress(const ChunkId& id, const fs::path& dest,
                                                     const ProgressFn& progress) const {
  return extract_chunk_stoppable(id, dest, progress, nullptr);
}

IoResult<void> ModularRun::extract_chunk_stoppable(const ChunkId& id, const fs::path& dest, const ProgressFn& progress,
                                                   const StopFlag& stop) const {
  auto path = stream_tar(id, dest, listed(id), progress, {.start_writeback = true, .stop = stop});
  exhausted(id, QV_TRY(std::move(path)));
  return {};
}

std::string ModularRun::module_folder(const ChunkId& id) const {
  // A chunk's paths that begin with its module's name are staged in that folder, and stay there.
  auto m = chunk_modules.find(id);
  return m != chunk_modules.end() && qv_base::is_plain_file_name(m->second) ? m->second : std::string();
}

EntryFilter ModularRun::listed(const ChunkId& id) const {
  // A long name stored shortened is one of the chunk's, given its full name back afterwards.
  return entries_listed_for(archive, id, [this, id](const std::string& name) {
    (void)name_tails(id);  // builds the index
    std::lock_guard lock(cells_->mu);
    auto it = cells_->cuts.find(id);
    return it != cells_->cuts.end() && it->second.count(name) > 0;
  });
}

IoResult<fs::path> ModularRun::stream_tar(const ChunkId& id, const fs::path& dest, const EntryFilter& want,
                                          const ProgressFn& progress, const TarWriting& writing) const {
  fs::path path = QV_TRY(ensure(id));
  auto file = QV_TRY(open_stored(id, path));
  HashTap tap;
  auto decoder = QV_TRY(ZstdReader::make(ReadAhead::start(tap, std::move(file))));
  // Decoded on a thread of its own while this one unpacks what came before; the progress is
  // counted here, as the bytes are used.
  auto counting = std::make_unique<CountingReader>(
      ReadAhead::ahead(std::make_unique<DeclaredSize>(std::move(decoder), id, declared_size(id))),
      progress ? progress : ProgressFn([](uint64_t) {}));
  TarWriting kept = writing;
  kept.kept_below = module_folder(id);
  if (auto ok = extract_tar(*counting, dest, want, "chunk " + id, kept); !ok) {
    return std::unexpected(corrupt_or(id, path, ok.error()).error());
  }
  restore_name_tails(id, dest);
  if (auto ok = drain_to_end(std::move(counting)); !ok) {
    return std::unexpected(corrupt_or(id, path, ok.error()).error());
  }
  QV_TRY(check_digest(id, tap.hex()));
  return path;
}

const std::vector<std::pair<std::string, std::string>>* ModularRun::name_tails(const ChunkId& id) const {
  {
    std::lock_guard lock(cells_->mu);
    if (!cells_->tails) {
      // Indexed once for every chunk: a walk of the file table per chunk grows with the square
      // of the chunk count.
      std::unordered_map<ChunkId, std::map<std::string, std::vector<std::string>>> by_chunk;
      for (const auto& [path, entry] : archive.files) {
        const std::string prefix = shortened_tar_name(path);
        if (prefix.empty()) continue;
        std::unordered_set<std::string_view> seen;
        for (const auto& c : entry.chunks)
          if (seen.insert(c).second) by_chunk[c][prefix].push_back(path);
      }
      std::unordered_set<std::string_view> recorded;  // names the chunk records list
      for (const auto& [chunk, meta] : archive.chunks) {
        for (const auto& f : meta.files) {
          recorded.insert(f);
          if (const std::string prefix = shortened_tar_name(f); !prefix.empty()) by_chunk[chunk][prefix].push_back(f);
        }
      }
      auto& index = cells_->tails.emplace();
      for (auto& [chunk, prefixes] : by_chunk) {
        for (auto& [prefix, full] : prefixes) {
          cells_->cuts[chunk].insert(prefix);
          if (full.size() != 1) continue;  // the shortened file cannot be told apart
          // A cut name that is itself a file of the package is that file, never a shortened one.
          if (archive.files.count(prefix) || recorded.count(prefix)) continue;
          index[chunk].emplace_back(prefix, std::move(full.front()));
        }
      }
    }
    auto it = cells_->tails->find(id);
    if (it == cells_->tails->end()) return nullptr;
    return &it->second;  // never changes once built
  }
}

void ModularRun::restore_name_tails(const ChunkId& id, const fs::path& dest) const {
  const auto* tails = name_tails(id);
  if (!tails) return;
  for (const auto& [prefix, name] : *tails) {
    if (!qv_base::is_safe_relative_path(name) || !qv_base::is_safe_relative_path(prefix)) continue;
    const fs::path target = dest / name;
    const fs::path cut_file = dest / prefix;
    if (!qv_base::is_confined(dest, target) || !qv_base::is_confined(dest, cut_file)) continue;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    if (!fs::is_regular_file(fs::symlink_status(cut_file, ec))) continue;
    if (qv_base::owned::make_folders(target.parent_path(), dest))
      (void)qv_base::owned::rename(cut_file, target, dest, false);
  }
}

void ModularRun::modules_to_install(const std::vector<DiscoveredModule>& active) const {
  std::lock_guard lock(cells_->mu);
  if (cells_->active) return;
  std::set<std::string> ids;
  for (const auto& m : active) ids.insert(m.id());
  cells_->active = std::move(ids);
}

void ModularRun::choosing_modules() const {
  std::lock_guard lock(cells_->mu);
  cells_->choosing = true;
}

void ModularRun::reads_known(const std::vector<std::string>& skipped_modules,
                             const std::set<ChunkId>& kept_chunks) const {
  std::lock_guard lock(cells_->mu);
  cells_->skipped_modules.insert(skipped_modules.begin(), skipped_modules.end());
  cells_->kept_chunks.insert(kept_chunks.begin(), kept_chunks.end());
  cells_->reads_known = true;
}

bool ModularRun::prefetching() const {
  std::lock_guard lock(cells_->mu);
  return !cells_->choosing || (cells_->active && cells_->reads_known);
}

bool ModularRun::unread(const ChunkId& id) const {
  if (cells_->kept_chunks.contains(id)) return true;
  auto owner = chunk_modules.find(id);
  return owner != chunk_modules.end() && cells_->skipped_modules.contains(owner->second);
}

std::optional<ChunkId> ModularRun::next_read(const ChunkId& id) const {
  std::lock_guard lock(cells_->mu);
  const auto& order = order_locked();  // looked through under the lock: it may be made again
  auto at = std::find(order.begin(), order.end(), id);
  if (at == order.end()) return std::nullopt;
  for (++at; at != order.end(); ++at)
    if (!unread(*at)) return *at;
  return std::nullopt;
}

void ModularRun::release_chunks() const {
  if (delivery_) delivery_->release_fetched();
}

std::optional<std::set<std::string>> ModularRun::active_ids() const {
  std::lock_guard lock(cells_->mu);
  return cells_->active;
}

const std::vector<ChunkId>& ModularRun::chunk_order() const {
  std::lock_guard lock(cells_->mu);
  return order_locked();
}

const std::vector<ChunkId>& ModularRun::order_locked() const {
  // An order made before the active modules were recorded holds every module's chunks: it is made
  // again once they are, and then never changes.
  if (!cells_->order || (!cells_->order_final && cells_->active)) {
    cells_->order = modular_run::chunk_order(archive.files, chunk_modules, cells_->active);
    cells_->order_final = cells_->active.has_value();
  }
  return *cells_->order;
}

std::string ModularRun::debug_string() const {
  return "ModularRun { path: " + q(file.path.string()) + ", module_count: " + std::to_string(modules.size()) +
         ", chunk_count: " + std::to_string(archive.chunks.size()) +
         ", warning_count: " + std::to_string(warnings.size()) + ", .. }";
}

IoResult<OpenedPackage> open_and_resolve(const fs::path& run_path) {
  auto run = QV_TRY(ModularRun::open(run_path));
  auto active = resolve_active(run.modules);
  if (!active) {
    return std::unexpected(
        IoError{qv_base::IoKind::invalid_input, "module resolution failed: " + active.error().display(), std::nullopt});
  }
  std::string launch = compose_launch_options(*active);
  return OpenedPackage{std::move(run), std::move(*active), std::move(launch)};
}

}  // namespace qv_source::modular_run

namespace qv_source {

qv_base::IoResult<void> check_chunk_digest(std::string_view id, std::string_view recorded, std::string_view computed) {
  if (recorded.size() == computed.size() && qv_base::starts_with_ci_ascii(recorded, computed)) return {};
  return std::unexpected(
      qv_base::IoError::invalid_data("chunk " + std::string(id) + " is corrupt: the package records sha256 " +
                                     std::string(recorded) + ", the stored bytes hash to " + std::string(computed)));
}

}  // namespace qv_source
