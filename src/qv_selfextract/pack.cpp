#include "qv_selfextract/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "qv_base/text.h"
#include "qv_qvpack/format.h"
#include "qv_selfextract/chunking.h"

namespace qv_selfextract::pack {

namespace fs = std::filesystem;
using qv_base::IoError;

const std::string_view kModuleCollisionDetail =
    "Two distinct chunks share the first 8 bytes of their sha256. Chunk files and archive-map entries are named "
    "by that prefix, so one module cannot hold both, and no manifest was written. Change the chunk boundaries "
    "(for example another block size or bundle target) and pack again.";

ChunkFacts ChunkRecord::facts() const {
  return ChunkFacts{id, sha256, files, compressed.size(), size_decompressed, container};
}

PackError PackError::from_container(const qv_qvpack::format::QvPackError& e) {
  if (e.is<qv_qvpack::format::err::Io>()) return PackError(e.as<qv_qvpack::format::err::Io>().error);
  return PackError(pack_err::Container{e.display()});
}

std::string PackError::display() const {
  struct V {
    std::string operator()(const pack_err::Io& e) const { return "I/O error: " + e.error.display(); }
    std::string operator()(const pack_err::Walk& e) const { return "walking source directory failed: " + e.text; }
    std::string operator()(const pack_err::Container& e) const { return ".qvpack writer error: " + e.text; }
    std::string operator()(const pack_err::PrefixCollision& e) const {
      return "chunk id prefix collision: prefix=" + e.prefix + " (sha A: " + e.sha_a + ", sha B: " + e.sha_b + "). " +
             e.detail;
    }
    std::string operator()(const pack_err::InvalidMap& e) const {
      return "build_chunks_smart produced an invalid archive map: " + e.text;
    }
    std::string operator()(const pack_err::InvalidSha& e) const { return "invalid chunk sha256: " + e.text; }
  };
  return std::visit(V{}, value);
}

uint32_t mode_of(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0644;
  unsigned char buf[4];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n == 4 && buf[0] == 0x7F && buf[1] == 'E' && buf[2] == 'L' && buf[3] == 'F') return 0755;
  if (n >= 2 && buf[0] == '#' && buf[1] == '!') return 0755;
  return 0644;
}

std::optional<uint32_t> unusual_mode(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  uint32_t m = mode_of(path);
  if (m == 0644) return std::nullopt;
  return m;
}

namespace {

std::string walk_error_text(const fs::path& where, const std::error_code& ec) {
  std::string text = qv_base::IoError::from_error_code(ec).display();
  return where.empty() ? text : where.string() + ": " + text;
}

}  // namespace

PackResult<std::vector<FileEntry>> scan_files(const fs::path& root) {
  std::vector<FileEntry> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) {
    // A root that is a plain file has nothing below it.
    std::error_code sec;
    if (fs::is_regular_file(fs::symlink_status(root, sec))) return out;
    return std::unexpected(PackError(pack_err::Walk{walk_error_text(root, ec)}));
  }
  const auto root_parts = std::distance(root.begin(), root.end());
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(PackError(pack_err::Walk{walk_error_text({}, ec)}));
    const fs::directory_entry& entry = *it;
    auto st = entry.symlink_status(ec);
    if (ec) return std::unexpected(PackError(pack_err::Walk{walk_error_text(entry.path(), ec)}));
    if (!fs::is_regular_file(st)) continue;
    const fs::path& p = entry.path();
    auto pit = p.begin();
    for (auto i = 0; i < root_parts && pit != p.end(); ++i) ++pit;
    std::string rel;
    for (; pit != p.end(); ++pit) {
      if (pit->empty()) continue;
      if (!rel.empty()) rel += '/';
      rel += qv_base::utf8_lossy(pit->string());
    }
    if (rel.empty()) {
      return std::unexpected(PackError(IoError::other("strip_prefix: prefix not found in " + p.string())));
    }
    uint64_t size = entry.file_size(ec);
    if (ec) return std::unexpected(PackError(pack_err::Walk{walk_error_text(p, ec)}));
    out.push_back({std::move(rel), p, size});
  }
  if (ec) return std::unexpected(PackError(pack_err::Walk{walk_error_text({}, ec)}));
  std::sort(out.begin(), out.end(), [](const FileEntry& a, const FileEntry& b) { return a.rel_path < b.rel_path; });
  return out;
}

PackResult<std::vector<ChunkRecord>> build_chunks(const std::vector<FileEntry>& files, uint64_t chunk_size) {
  std::vector<std::vector<FileEntry>> groups;
  std::vector<FileEntry> current;
  uint64_t sum = 0;
  for (const auto& f : files) {
    uint64_t next;
    bool over = __builtin_add_overflow(sum, f.size, &next) || next > chunk_size;
    if (!current.empty() && over) {
      groups.push_back(std::move(current));
      current.clear();
      sum = 0;
    }
    current.push_back(f);
    sum += f.size;
  }
  if (!current.empty()) groups.push_back(std::move(current));

  std::vector<ChunkRecord> out;
  for (const auto& g : groups) {
    auto rec = chunking::make_tar_chunk(g, 3, true);
    if (!rec) return std::unexpected(PackError(rec.error()));
    out.push_back(std::move(*rec));
  }
  return out;
}

namespace {

bool is_support_file(std::string_view rel) {
  return rel.find(".meta/") != std::string_view::npos || rel.find(".media/") != std::string_view::npos ||
         rel.find(".plugins/") != std::string_view::npos;
}

}  // namespace

PackResult<SmartPlan> build_chunks_smart_streaming(const std::vector<FileEntry>& files, const SmartChunkOptions& options,
                                                   const ChunkSink& sink) {
  std::vector<const FileEntry*> order;
  order.reserve(files.size());
  for (const auto& f : files)
    if (is_support_file(f.rel_path)) order.push_back(&f);
  const size_t support_count = order.size();
  for (const auto& f : files)
    if (!is_support_file(f.rel_path)) order.push_back(&f);

  chunking::TarBundleBuilder bundler(options.bundle_target, options.level);
  std::vector<std::string> pending;
  SmartPlan plan;

  auto emit_bundle = [&](ChunkRecord rec) -> PackResult<void> {
    for (auto& name : pending) plan.files[std::move(name)] = FileMappingEntry{{rec.id}, FileMode::Stream, {}, {}};
    pending.clear();
    plan.facts.push_back(rec.facts());
    return sink(std::move(rec));
  };
  auto emit_if = [&](qv_base::IoResult<std::optional<ChunkRecord>> r) -> PackResult<void> {
    if (!r) return std::unexpected(PackError(r.error()));
    if (*r) return emit_bundle(std::move(**r));
    return {};
  };

  for (size_t i = 0; i < order.size(); ++i) {
    const FileEntry& f = *order[i];
    if (support_count > 0 && i == support_count) {
      if (auto r = emit_if(bundler.flush()); !r) return std::unexpected(r.error());
    }
    if (f.size < options.small_file_limit) {
      if (auto r = emit_if(bundler.add(f)); !r) return std::unexpected(r.error());
      pending.push_back(f.rel_path);
    } else if (f.size > options.block_size) {
      std::vector<std::string> ids;
      std::optional<PackError> refused;
      auto sha = chunking::split_large_file_streaming(f, options.block_size, options.level,
                                                      [&](ChunkRecord piece) -> qv_base::IoResult<void> {
                                                        ids.push_back(piece.id);
                                                        plan.facts.push_back(piece.facts());
                                                        if (auto r = sink(std::move(piece)); !r) {
                                                          refused = r.error();
                                                          return std::unexpected(IoError::other(r.error().display()));
                                                        }
                                                        return {};
                                                      });
      if (refused) return std::unexpected(*refused);
      if (!sha) return std::unexpected(PackError(sha.error()));
      plan.files[f.rel_path] = FileMappingEntry{std::move(ids), FileMode::Batch, *sha, unusual_mode(f.abs_path)};
    } else {
      auto rec = chunking::make_medium_chunk(f, options.level);
      if (!rec) return std::unexpected(PackError(rec.error()));
      plan.files[f.rel_path] = FileMappingEntry{{rec->id}, FileMode::Stream, {}, unusual_mode(f.abs_path)};
      plan.facts.push_back(rec->facts());
      if (auto r = sink(std::move(*rec)); !r) return std::unexpected(r.error());
    }
  }
  if (auto r = emit_if(std::move(bundler).finish()); !r) return std::unexpected(r.error());

  // The map the package will carry must be one the installer accepts.
  header::ArchiveMap check;
  check.version = 3;
  check.files = plan.files;
  for (const auto& f : plan.facts) {
    auto [it, fresh] = check.chunks.try_emplace(f.id);
    if (!fresh && it->second.sha256 != f.sha256) {
      return std::unexpected(
          PackError(pack_err::PrefixCollision{f.id, it->second.sha256, f.sha256, std::string(kModuleCollisionDetail)}));
    }
    it->second = header::ChunkMeta{0, f.size_compressed, f.size_decompressed, f.sha256, {}, f.container};
  }
  if (auto v = check.validate(); !v) return std::unexpected(PackError(pack_err::InvalidMap{v.error()}));
  return plan;
}

PackResult<ChunkSet> build_chunks_smart_with(const std::vector<FileEntry>& files, const SmartChunkOptions& options) {
  ChunkSet set;
  auto plan = build_chunks_smart_streaming(files, options, [&](ChunkRecord r) -> PackResult<void> {
    set.records.push_back(std::move(r));
    return {};
  });
  if (!plan) return std::unexpected(plan.error());
  set.files = std::move(plan->files);
  return set;
}

PackResult<ChunkSet> build_chunks_smart(const std::vector<FileEntry>& files) {
  return build_chunks_smart_with(files, SmartChunkOptions{});
}

}  // namespace qv_selfextract::pack
