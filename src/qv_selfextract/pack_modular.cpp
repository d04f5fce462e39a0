/*
 * Writes a modular package to disk: a head file that ends in a trailer made from the metadata's
 * TOML, and module folders with a copied module.toml, chunk files and a manifest. A folder is
 * filled either from chunks already held in memory or by the pipeline, which compresses into
 * temporary files that are renamed to their ids on hand-over. Both routes write a chunk id once
 * and refuse an id that stands for two digests. The manifest comes last, after the map was
 * validated and its text checked, so a failed build can leave chunks behind without having written
 * one.
 */
#include "qv_selfextract/pack_modular.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <unordered_map>

#include "qv_base/toml_read.h"
#include "qv_base/toml_writer.h"
#include "qv_base/try.h"
#include "qv_qvpack/file.h"
#include "qv_selfextract/pack_pipeline.h"

namespace qv_selfextract::modular {

namespace fs = std::filesystem;
using qv_base::IoError;
using qv_base::IoResult;
using qv_base::toml_string;
using qv_base::toml_string_array;

// This and the next four take the metadata by value: a caller can move it through a chain of them,
// or pass a copy and keep its own unchanged.
ModularRunMeta with_pages(ModularRunMeta meta, std::vector<std::string> pages) {
  meta.pages = std::move(pages);
  return meta;
}
ModularRunMeta with_content(ModularRunMeta meta, std::map<std::string, std::string> content) {
  meta.content = std::move(content);
  return meta;
}
ModularRunMeta with_tips(ModularRunMeta meta, std::map<std::string, std::vector<std::string>> tips) {
  meta.tips = std::move(tips);
  return meta;
}
ModularRunMeta with_scripts(ModularRunMeta meta, std::map<std::string, std::vector<std::string>> scripts) {
  meta.run.scripts = std::move(scripts);
  return meta;
}
ModularRunMeta with_settings(ModularRunMeta meta, std::vector<AskedSetting> settings) {
  meta.run.settings = std::move(settings);
  return meta;
}

namespace {

std::span<const uint8_t> as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

IoResult<void> write_whole(const fs::path& path, std::span<const uint8_t> data) {
  auto f = QV_TRY(qv_qvpack::File::create(path));
  QV_TRY(f.write_all(data));
  // The result of closing is passed on, so an error that shows up only then still fails the write.
  return f.close();
}

IoResult<void> make_dirs(const fs::path& p) {
  std::error_code ec;
  // Missing parents are made too, and a folder that already exists is no error.
  fs::create_directories(p, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return {};
}

// Reads first, and leaves a module.toml that is already the destination alone: opening the
// destination for writing would empty the very file being copied.
IoResult<void> copy_module_toml(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // Errors are ignored in this test: if the two cannot be compared, the copy goes ahead and
  // reports what is wrong when it opens the source.
  if (fs::exists(to, ec) && fs::equivalent(from, to, ec)) return {};
  auto src = QV_TRY(qv_qvpack::File::open_read(from));
  // The parentheses make the length a count of bytes to allocate. seek_end leaves the position at
  // the end, so the file is wound back before reading.
  std::vector<uint8_t> data(QV_TRY(src.seek_end()));
  QV_TRY(src.seek(0));
  QV_TRY(src.read_exact(data));
  return write_whole(to, data);
}

// The installer reads a manifest within its TOML limits and refuses the module as damaged past
// them: such a manifest is never written. The fault is the packer's input, not its disk.
IoResult<void> within_reader_limits(const header::ArchiveMap& map, std::string_view text) {
  const auto fault = qv_base::toml_fault(text);
  if (!fault) return {};
  std::string what;
  switch (fault->kind) {
    case qv_base::TomlFault::too_many_values:
      what = "more than " + std::to_string(qv_base::kTomlMaxValues) + " values";
      break;
    case qv_base::TomlFault::too_long:
      what = "more than " + std::to_string(qv_base::kTomlMaxText) + " bytes";
      break;
    case qv_base::TomlFault::too_deep:
      what = "tables nested deeper than " + std::to_string(qv_base::kTomlMaxDepth) + " levels";
      break;
    case qv_base::TomlFault::too_many_searches:
      what = "tables the reader searches too often";
      break;
  }
  return std::unexpected(IoError{qv_base::IoKind::invalid_input,
                                 std::to_string(map.files.size()) + " files make a manifest.toml of " + what +
                                     ", past what the installer reads; split the game into more modules "
                                     "(--module ID=SUBDIR), each of fewer files",
                                 std::nullopt});
}

// Both checks come before the file is created, so a refused map leaves no empty or partial
// manifest.
IoResult<void> write_manifest(const fs::path& folder, const header::ArchiveMap& map) {
  if (auto v = map.validate(); !v) return std::unexpected(IoError::other("module manifest invalid: " + v.error()));
  const std::string text = map.to_toml();
  QV_TRY(within_reader_limits(map, text));
  return write_whole(folder / "manifest.toml", as_bytes(text));
}

// `a` is the digest already recorded under the id and `b` that of the newcomer.
pack::pack_err::PrefixCollision collision(const std::string& id, const std::string& a, const std::string& b) {
  return {id, a, b, std::string(pack::kModuleCollisionDetail)};
}

}  // namespace

// The order of the calls matters: in TOML a key belongs to the last table header before it. So
// schema_version and pages come before the first table, and the plain keys of run before its
// scripts and settings. Map keys are quoted with toml_string because key_raw writes them as they
// are; a key with a dot in it would otherwise be read as nested keys.
std::string meta_to_toml(const ModularRunMeta& meta) {
  qv_base::TomlWriter w;
  w.key_uint("schema_version", meta.schema_version);
  if (!meta.pages.empty()) w.key_raw("pages", toml_string_array(meta.pages));
  w.table("run");
  w.key_string("game_id", meta.run.game_id);
  if (!meta.run.game_name.empty()) w.key_string("game_name", meta.run.game_name);
  if (!meta.run.runtime.empty()) w.key_string("runtime", meta.run.runtime);
  if (!meta.run.version.empty()) w.key_string("version", meta.run.version);
  if (!meta.run.scripts.empty()) {
    w.table("run.scripts");
    for (const auto& [k, v] : meta.run.scripts) w.key_raw(toml_string(k), toml_string_array(v));
  }
  for (const auto& s : meta.run.settings) {
    w.array_table("run.settings");
    w.key_string("plugin", s.plugin);
    w.key_string("key", s.key);
    w.key_string("kind", s.kind);
    w.key_string("default", s.default_value);
    w.key_string("label_ru", s.label_ru);
    w.key_string("label_en", s.label_en);
  }
  w.table("modules");
  // Written even when the list is empty, unlike the optional fields.
  w.key_raw("expected", toml_string_array(meta.modules.expected));
  if (!meta.tips.empty()) {
    w.table("tips");
    for (const auto& [k, v] : meta.tips) w.key_raw(toml_string(k), toml_string_array(v));
  }
  if (!meta.content.empty()) {
    w.table("content");
    for (const auto& [k, v] : meta.content) w.key_raw(toml_string(k), toml_string(v));
  }
  return w.text();
}

IoResult<void> assemble_with_head(const ModularRunMeta& meta, const container::Head& head, std::string_view script,
                                  const fs::path& out) {
  auto f = QV_TRY(qv_qvpack::File::create(out));
  // The trailer is made from the number of bytes the head took, so the head has to be written
  // first.
  const uint64_t written = QV_TRY(head.write_to([&](std::span<const uint8_t> b) { return f.write_all(b); }, script));
  std::string trailer = head_trailer(written, meta_to_toml(meta));
  QV_TRY(f.write_all(as_bytes(trailer)));
  return f.close();
}

IoResult<void> assemble_run_modular(const ModularRunMeta& meta, std::vector<uint8_t> installer, const fs::path& out) {
  // The script is made for this installer, so the two have to stay together.
  auto [script, head] = container::Head::script(std::move(installer));
  return assemble_with_head(meta, head, script, out);
}

IoResult<FolderCounts> write_module_folder(const fs::path& folder, const fs::path& module_toml,
                                           const pack::ChunkSet& chunks) {
  QV_TRY(make_dirs(folder));
  QV_TRY(copy_module_toml(module_toml, folder / "module.toml"));
  QV_TRY(make_dirs(folder / "chunks"));

  header::ArchiveMap map;
  map.version = 3;
  map.files = chunks.files;
  FolderCounts counts;
  for (const auto& rec : chunks.records) {
    // Enters a blank record first, which shows in one lookup whether the id is new. It is filled
    // in below once the chunk's file is written.
    auto [it, fresh] = map.chunks.try_emplace(rec.id);
    if (!fresh) {
      // Same id, other bytes: one of them would silently stand in for the other.
      if (it->second.sha256 != rec.sha256) {
        return std::unexpected(
            IoError::other(pack::PackError(collision(rec.id, it->second.sha256, rec.sha256)).display()));
      }
      // The same digest means the same bytes, so the first file stands for both and is counted
      // once.
      continue;
    }
    QV_TRY(write_whole(folder / "chunks" / (rec.id + ".zst"), rec.compressed));
    ++counts.chunk_files;
    counts.chunk_bytes += rec.compressed.size();
    it->second = header::ChunkMeta{0, rec.compressed.size(), rec.size_decompressed, rec.sha256, {}, rec.container};
  }
  QV_TRY(write_manifest(folder, map));
  return counts;
}

namespace {

// A chunk file being written: a hidden temporary name in the chunks folder until the chunk is
// named by its digest and handed over; removed when it is dropped instead.
class TempChunkFile final : public pack::pipeline::ChunkOutput {
 public:
  TempChunkFile(fs::path path, qv_qvpack::File file) : path_(std::move(path)), file_(std::move(file)) {}
  // Also runs for a duplicate chunk and for a job that failed or was cancelled, which is how their
  // temporary files disappear.
  ~TempChunkFile() override {
    (void)file_.close();
    if (!kept_) ::unlink(path_.c_str());  // own temp: the chunk's hidden name in the build's staging
  }
  IoResult<void> write(std::span<const uint8_t> bytes) override { return file_.write_all(bytes); }
  IoResult<void> rewind() override {
    if (::ftruncate(file_.fd(), 0) != 0) return std::unexpected(IoError::from_errno(errno));
    // ftruncate leaves the file position where it was. Without the seek the next write would land
    // at the old offset, with a gap of zeros before it.
    QV_TRY(file_.seek(0));
    return {};
  }
  IoResult<void> close() override { return file_.close(); }
  // Puts the file in place under `final_path`, replacing a file of that name.
  IoResult<void> keep_as(const fs::path& final_path) {
    // own temp: both names lie in the chunks folder of the build's own staging
    if (::rename(path_.c_str(), final_path.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
    // Set only after the rename worked, so a failed one still leaves the temporary file to the
    // destructor.
    kept_ = true;
    return {};
  }

 private:
  fs::path path_;
  qv_qvpack::File file_;
  bool kept_ = false;
};

}  // namespace

pack::PackResult<FolderCounts> build_module_folder(const fs::path& folder, const fs::path& module_toml,
                                                   const std::vector<pack::FileEntry>& files,
                                                   const pack::SmartChunkOptions& options) {
  QV_TRY(make_dirs(folder));
  QV_TRY(copy_module_toml(module_toml, folder / "module.toml"));
  QV_TRY(make_dirs(folder / "chunks"));

  // Chunks stream into their files as they are compressed; each is renamed to its id when it
  // is handed over, so no chunk is ever held in memory whole.
  const fs::path chunks = folder / "chunks";
  // Called from the pipeline's worker threads, possibly at the same time. It changes no shared
  // state, and the job number keeps the names apart: job 7 writes to .incoming-7.part.
  auto make_output = [&](size_t job) -> IoResult<std::unique_ptr<pack::pipeline::ChunkOutput>> {
    fs::path temp = chunks / (".incoming-" + std::to_string(job) + ".part");
    auto f = QV_TRY(qv_qvpack::File::create(temp));
    return std::make_unique<TempChunkFile>(std::move(temp), std::move(f));
  };

  FolderCounts counts;
  std::unordered_map<std::string, std::string> written;  // id -> sha256
  // Called on the thread that called build_module_folder, one chunk after another in plan order,
  // so `counts` and `written` need no lock.
  auto hand_over = [&](pack::pipeline::MadeChunk made) -> pack::PackResult<void> {
    auto [it, fresh] = written.try_emplace(made.facts.id, made.facts.sha256);
    if (!fresh) {
      if (it->second != made.facts.sha256) {
        return std::unexpected(pack::PackError(collision(made.facts.id, it->second, made.facts.sha256)));
      }
      // `made` is dropped on return, and its temporary file with it.
      return {};
    }
    // The cast holds because make_output creates nothing but TempChunkFile. The job closed the
    // file before it was handed over, so what gets renamed is complete.
    auto* file = static_cast<TempChunkFile*>(made.output.get());
    QV_TRY(file->keep_as(chunks / (made.facts.id + ".zst")));
    ++counts.chunk_files;
    counts.chunk_bytes += made.facts.size_compressed;
    return {};
  };
  auto plan = QV_TRY(pack::pipeline::run_smart(files, options, make_output, hand_over));

  header::ArchiveMap map;
  map.version = 3;
  map.files = std::move(plan.files);
  // The facts can list a chunk more than once. Repeats simply overwrite the entry, since hand_over
  // has already refused an id with two digests.
  for (const auto& f : plan.facts) {
    map.chunks[f.id] = header::ChunkMeta{0, f.size_compressed, f.size_decompressed, f.sha256, {}, f.container};
  }
  QV_TRY(write_manifest(folder, map));
  return counts;
}

}  // namespace qv_selfextract::modular
