// bench_source_read RUN SCRATCH: reads every chunk of the package through ModularRun
// (read, SHA-256 check, zstd decompression, tar unpack to SCRATCH/out), against `zstd -dc`
// plus `openssl dgst -sha256` of the same chunk files measured in the same run.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv_source/modular_run.h"

namespace fs = std::filesystem;
using qv_source::modular_run::ModularRun;

namespace {

// A raw chunk is one file, or one piece of it at the recorded offset: decompressed blocks
// written in place, as the installer does.
qv_base::IoResult<void> write_raw(const ModularRun& run, const std::string& id, const fs::path& out, uint64_t& bytes) {
  std::string rel;
  // The archive maps files to chunks, not the reverse, so each lookup scans the file table; if
  // several files list the id, the last one visited wins.
  for (const auto& [path, entry] : run.archive.files)
    if (std::find(entry.chunks.begin(), entry.chunks.end(), id) != entry.chunks.end()) rel = path;
  if (rel.empty()) return std::unexpected(qv_base::IoError::invalid_data("raw chunk " + id + " belongs to no file"));
  const fs::path dest = out / rel;
  fs::create_directories(dest.parent_path());
  // No O_TRUNC: a file may be split over several raw chunks, each written by its own call, and
  // truncating here would wipe the pieces already in place.
  const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(qv_base::IoError::from_errno(errno, dest.string()));
  // The write position lives outside the callback, so it carries on from block to block: with
  // offset 100 and blocks of 30 and 20 bytes, the writes land at 100 and 130.
  off_t at = static_cast<off_t>(run.archive.chunks.at(id).offset);
  auto r = run.decompress_chunk_streaming(id, [&](std::string_view block) -> qv_base::IoResult<void> {
    // pwrite may take less than it was given; the loop goes on with the rest of the block at the
    // advanced position.
    for (size_t done = 0; done < block.size();) {
      const ssize_t n = ::pwrite(fd, block.data() + done, block.size() - done, at);
      if (n < 0) return std::unexpected(qv_base::IoError::from_errno(errno, dest.string()));
      done += static_cast<size_t>(n);
      at += n;
    }
    bytes += block.size();
    return {};
  });
  ::close(fd);
  // A failed write comes back through r as a value, so the descriptor is closed on that path too.
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_source_read RUN SCRATCH\n");
    return 2;
  }
  const fs::path run_path = argv[1], scratch = argv[2];
  fs::create_directories(scratch);

  std::vector<fs::path> chunk_files;
  uint64_t largest_stored = 0, largest_raw = 0;
  {
    // This instance only collects paths and sizes and is gone before the rounds start; each round
    // opens its own.
    auto probe = ModularRun::open(run_path);
    if (!probe) {
      std::fprintf(stderr, "cannot open %s: %s\n", run_path.c_str(), probe.error().message.c_str());
      return 1;
    }
    for (const auto& id : probe->chunk_ids()) {
      auto p = probe->chunk_path(id);
      if (!p) {
        std::fprintf(stderr, "chunk %s has no file\n", id.c_str());
        return 1;
      }
      chunk_files.push_back(*p);
      const auto& meta = probe->archive.chunks.at(id);
      largest_stored = std::max(largest_stored, meta.size_compressed);
      largest_raw = std::max(largest_raw, meta.size_decompressed);
    }
  }
  std::printf("package read: %zu chunks, largest %.1f MiB stored / %.1f MiB decompressed, blocks of %.0f MiB\n",
              chunk_files.size(), largest_stored / 1048576.0, largest_raw / 1048576.0,
              qv_source::kBlockSize / 1048576.0);

  const fs::path out = scratch / "out";
  qv_bench::Baseline base;
  qv_bench::Measured ours;
  uint64_t bytes = 0;
  for (int round = 0; round < qv_bench::repeat_count(); ++round) {
    const auto b = qv_bench::zstd_sha256_baseline(chunk_files, scratch / "baseline.out");
    if (!b.ok) return 1;
    qv_bench::keep_best(base, b);

    // Counted afresh each round, because the total is compared with that round's baseline.
    bytes = 0;
    ::sync();
    // The clocks start before the package is opened and are read after the inner scope ends, so
    // opening and destroying it both count.
    const double t0 = qv_bench::now_seconds(), c0 = qv_bench::self_cpu_seconds();
    {
      auto run = ModularRun::open(run_path);
      if (!run) return 1;
      // The baseline hashes the same chunk files, so the check has to be on for the two sides to
      // do comparable work.
      run->set_chunk_verification(true);
      for (const auto& id : run->chunk_ids()) {
        const auto& meta = run->archive.chunks.at(id);
        auto ok = meta.container == qv_selfextract::header::ChunkContainer::Tar
                      ? run->extract_chunk_to_progress(id, out, [&](uint64_t n) { bytes += n; })
                      : write_raw(*run, id, out, bytes);
        if (!ok) {
          std::fprintf(stderr, "chunk %s: %s\n", id.c_str(), ok.error().message.c_str());
          return 1;
        }
      }
    }
    qv_bench::keep_best(
        ours, {qv_bench::now_seconds() - t0, qv_bench::self_cpu_seconds() - c0, qv_bench::self_peak_rss_kib()});
    if (bytes != b.decompressed) {
      std::fprintf(stderr, "decompressed %" PRIu64 " bytes, zstd gave %" PRIu64 "\n", bytes, b.decompressed);
      return 1;
    }
    // Removed after the clocks are read, so the deletion is not timed and the next round creates
    // its files anew.
    std::error_code ec;
    fs::remove_all(out, ec);
  }
  qv_bench::print_result("source_read", bytes, ours, base, 0.8);
  return 0;
}
