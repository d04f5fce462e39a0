// bench_install RUN SCRATCH: installs the package end to end through InstallPipeline::run into
// SCRATCH/game (no Steam, no library database), against `zstd -dc` plus `openssl dgst -sha256` of the
// same chunk files measured in the same run, and against `tar -I zstd -xf` of the tree the first
// round installed, packed once as one .tar.zst (its records folder left out; QV_BENCH_TAR=0: no
// tar row). QV_BENCH_VERIFY=all checks every chunk in a pass
// of its own first, and that pass is also set against `openssl dgst -sha256` alone; the default
// checks while reading, as the installer does. Our side also puts
// the written files on the disk before the resume ledger counts them (the sync of its
// checkpoints); the baseline writes its output into one file that is removed unsynced.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "qv_core/install/pipeline.h"
#include "qv_source/modular_run.h"
#include "qv_source/qvpack_run.h"

namespace fs = std::filesystem;
using namespace qv_core::install;
using qv_source::modular_run::ModularRun;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_install RUN SCRATCH\n");
    return 2;
  }
  const fs::path run_path = argv[1], scratch = argv[2];
  fs::create_directories(scratch);
  const char* verify_env = std::getenv("QV_BENCH_VERIFY");
  const bool verify_all = verify_env && std::string(verify_env) == "all";

  std::vector<fs::path> chunk_files;
  uint64_t stored = 0;
  // A thin head is installed from its container; the baseline then reads the chunk files of
  // the modular packing it was made from, which lies beside it.
  const bool thin = !ModularRun::open(run_path) && qv_source::QvPackRun::open(run_path);
  if (thin) {
    for (const auto& e : fs::recursive_directory_iterator(run_path.parent_path()))
      if (e.path().extension() == ".zst") chunk_files.push_back(e.path());
    for (const auto& p : chunk_files) stored += qv_bench::file_size_or_zero(p);
  } else {
    auto probe = ModularRun::open(run_path);
    if (!probe) {
      std::fprintf(stderr, "cannot open %s: %s\n", run_path.c_str(), probe.error().message.c_str());
      return 1;
    }
    for (const auto& id : probe->chunk_ids()) {
      auto p = probe->chunk_path(id);
      if (!p) return 1;
      chunk_files.push_back(*p);
      stored += qv_bench::file_size_or_zero(*p);
    }
  }
  std::printf("install: %zu chunks, verification %s\n", chunk_files.size(),
              verify_all ? "in its own pass" : "while reading");
  const fs::path dest = scratch / "game";
  qv_bench::Baseline base;
  qv_bench::Measured ours, tar;
  const fs::path archive = scratch / "tree.tar.zst";
  // QV_BENCH_TAR=0 leaves the tar row out (the memory row needs only our peak).
  const char* tar_env = std::getenv("QV_BENCH_TAR");
  const bool have_tar =
      !(tar_env && std::string(tar_env) == "0") && qv_bench::run_child({"tar", "--version"}, scratch / "tar.out").ok;
  std::vector<std::pair<InstallPhase, double>> best_phases;
  double best_verify = 0;  // the fastest verification pass of any round
  double best_engine = 0;  // the least CPU time of the engine's own thread in any round
  for (int round = 0; round < qv_bench::repeat_count(); ++round) {
    const auto b = qv_bench::zstd_sha256_baseline(chunk_files, scratch / "baseline.out");
    if (!b.ok) return 1;
    qv_bench::keep_best(base, b);

    std::vector<std::pair<InstallPhase, double>> stages;
    double verified_at = 0;
    ::sync();
    const double t0 = qv_bench::now_seconds(), c0 = qv_bench::self_cpu_seconds();
    const double e0 = qv_bench::thread_cpu_seconds();
    {
      std::optional<ModularRun> modular;
      std::optional<qv_source::QvPackRun> container;
      if (thin) {
        auto r = qv_source::QvPackRun::open(run_path);
        if (!r) return 1;
        container.emplace(std::move(*r));
      } else {
        auto r = ModularRun::open(run_path);
        if (!r) return 1;
        modular.emplace(std::move(*r));
      }
      qv_source::UnpackSource& source = thin ? static_cast<qv_source::UnpackSource&>(*container) : *modular;
      GameInfo game;
      game.id = thin ? "bench" : modular->file.meta.run.game_id;
      game.name = "Benchmark";
      game.version = "1.0";
      InstallTarget target;
      target.install_dir = dest;
      target.language = "en";
      // No module list: every module of the package.
      target.steam_integration = false;
      auto pipeline = InstallPipeline::empty().with_chunk_verification(verify_all ? ChunkVerification::verify_all()
                                                                                  : ChunkVerification::while_reading());
      // Stage changes with their times, to show where the time goes.
      auto sender = ProgressSender([&](InstallProgress ev) {
        if (auto st = ev.get_if<InstallProgress::Stage>()) stages.emplace_back(st->phase, qv_bench::now_seconds());
        // The closing note of the verification pass: "All {k} chunk(s) matched their recorded digests".
        if (auto note = ev.get_if<InstallProgress::Note>(); note && note->text.starts_with("All ")) {
          verified_at = qv_bench::now_seconds();
        }
      });
      auto outcome = pipeline.run(source, game, target, sender);
      if (!outcome) {
        std::fprintf(stderr, "install failed: %s\n", outcome.error().display().c_str());
        return 1;
      }
    }
    const double secs = qv_bench::now_seconds() - t0;
    const double engine = qv_bench::thread_cpu_seconds() - e0;
    if (best_engine == 0 || engine < best_engine) best_engine = engine;
    for (const auto& [phase, at] : stages) {
      if (phase != InstallPhase::Verify || verified_at < at) continue;
      if (best_verify == 0 || verified_at - at < best_verify) best_verify = verified_at - at;
    }
    if (ours.seconds == 0 || secs < ours.seconds) {
      best_phases.clear();
      for (size_t i = 0; i < stages.size(); ++i) {
        const double end = i + 1 < stages.size() ? stages[i + 1].second : t0 + secs;
        best_phases.emplace_back(stages[i].first, end - stages[i].second);
      }
    }
    qv_bench::keep_best(ours, {secs, qv_bench::self_cpu_seconds() - c0, qv_bench::self_peak_rss_kib()});
    if (have_tar && round == 0 &&
        !qv_bench::run_child(
             {"tar", "-I", "zstd -3 -T0", "--exclude=./.quorvex", "-cf", archive.string(), "-C", dest.string(), "."},
             scratch / "tar.out")
             .ok)
      return 1;
    if (have_tar) {
      // The same files unpacked by tar beside our round, into a folder of their own.
      const fs::path tar_dest = scratch / ("tar-" + std::to_string(round));
      fs::create_directories(tar_dest);
      ::sync();
      const auto t = qv_bench::run_child({"tar", "-I", "zstd", "-xf", archive.string(), "-C", tar_dest.string()},
                                         scratch / "tar.out");
      if (!t.ok) return 1;
      qv_bench::keep_best(tar, {t.seconds, t.cpu, t.peak_rss_kib});
      std::printf("round %d: install %.2f s, tar -I zstd -xf %.2f s\n", round + 1, secs, t.seconds);
    }
    // Each round's files are removed only after the last round: on ext4 without a journal a file
    // created within seconds of a mass removal in the same folder group waits while the
    // allocator steps past every freshly freed inode, a cost of this loop, not of installing.
    std::error_code ec;
    fs::rename(dest, scratch / ("removed-" + std::to_string(round)), ec);
    if (ec) fs::remove_all(dest, ec);
  }
  for (int round = 0; round < qv_bench::repeat_count(); ++round) {
    std::error_code ec;
    fs::remove_all(scratch / ("removed-" + std::to_string(round)), ec);
    fs::remove_all(scratch / ("tar-" + std::to_string(round)), ec);
  }
  std::error_code ec;
  fs::remove(archive, ec);
  fs::remove(scratch / "tar.out", ec);
  std::printf("  from each stage the engine reported to the next:\n");
  for (const auto& [phase, secs] : best_phases)
    if (secs >= 0.01) std::printf("    %-24s %8.2f s\n", std::string(phase_name(phase)).c_str(), secs);
  // The engine works on one thread; the package source's read-ahead and the kernel work beside it.
  std::printf("engine thread cpu %.2f s (least of the rounds)\n", best_engine);
  qv_bench::print_result("install", base.decompressed, ours, base, 0.9);
  if (have_tar) {
    // tar's time over ours: 1.0 or more is an install no slower than the plain unpack.
    const double ratio = ours.seconds > 0 ? tar.seconds / ours.seconds : 0;
    std::printf("%-28s %8.2f s (cpu %6.2f s) %9.1f MB/s  peak RSS %8.1f MiB\n", "tar -I zstd -xf", tar.seconds, tar.cpu,
                qv_bench::mb_per_s(base.decompressed, tar.seconds), tar.peak_rss_kib / 1024.0);
    std::printf("install against tar -I zstd -xf: ratio %.2f (target >= 1.00): %s\n", ratio,
                ratio >= 1.0 ? "met" : "NOT met");
    std::printf("RESULT install_tar %.1f %.1f %.3f %ld %ld 1.00\n", qv_bench::mb_per_s(base.decompressed, ours.seconds),
                qv_bench::mb_per_s(base.decompressed, tar.seconds), ratio, ours.peak_rss_kib, tar.peak_rss_kib);
  }
  if (verify_all && best_verify > 0) {
    // The pass reads and hashes the stored bytes, as openssl does: MB/s of chunk files.
    const double us = qv_bench::mb_per_s(stored, best_verify), them = qv_bench::mb_per_s(stored, base.sha_seconds);
    std::printf("verification pass %.2f s %9.1f MB/s, openssl dgst -sha256 %.2f s %9.1f MB/s: ratio %.2f\n",
                best_verify, us, base.sha_seconds, them, them > 0 ? us / them : 0);
    std::printf("RESULT verify %.1f %.1f %.3f %ld %ld 0.90\n", us, them, them > 0 ? us / them : 0, ours.peak_rss_kib,
                base.peak_rss_kib);
  }
  return 0;
}
