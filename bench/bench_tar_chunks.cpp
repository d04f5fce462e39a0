// bench_tar_chunks SCRATCH N...: installs a package of N tar chunks holding one small file each
// (and the same files as raw chunks) through InstallPipeline::run, for how the unpack's time
// grows with the number of chunks. SCRATCH on a memory file system keeps the disk's syncs out of
// the figures.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "fixture.h"
#include "qv_core/install/pipeline.h"
#include "qv_source/modular_run.h"

namespace fs = std::filesystem;
using namespace qv_core::install;
using qv_source::modular_run::ModularRun;

namespace {

// A package of `n` one-file chunks in `dir`.
fs::path make_package(const fs::path& dir, int n, bool tar) {
  fx::ModuleDir base(dir / "bench.base", fx::module_toml("bench.base"));
  for (int i = 0; i < n; ++i) {
    const std::string id = (tar ? "t" : "r") + std::to_string(i);
    const std::string path = "bench.base/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".txt";
    if (tar) {
      base.add_tar(id, {{path, "file " + std::to_string(i)}});
    } else {
      base.add_raw(id, "file " + std::to_string(i), path);
    }
  }
  base.write_manifest();
  fx::write_head(dir / "bench.run", "bench", {"bench.base"});
  return dir / "bench.run";
}

struct Took {
  double wall = 0;
  double cpu = 0;  // of the install's own thread: the disk's waits left out
};

// `again`: over the finished install, every chunk counted as installed (the skip plan's road).
Took install_seconds(const fs::path& run_path, const fs::path& dest, bool again = false) {
  auto run = ModularRun::open(run_path);
  if (!run) {
    std::fprintf(stderr, "cannot open %s: %s\n", run_path.c_str(), run.error().message.c_str());
    std::exit(1);
  }
  GameInfo game;
  game.id = "bench";
  game.name = "Benchmark";
  game.version = "1.0";
  InstallTarget target;
  target.install_dir = dest;
  target.language = "en";
  target.steam_integration = false;
  if (again)
    for (const auto& id : run->chunk_ids()) target.installed_chunks.insert(id);
  const double t0 = qv_bench::now_seconds(), c0 = qv_bench::thread_cpu_seconds();
  auto outcome = InstallPipeline::empty()
                     .with_chunk_verification(ChunkVerification::while_reading())
                     .run(*run, game, target, ProgressSender([](InstallProgress) {}));
  const Took took{qv_bench::now_seconds() - t0, qv_bench::thread_cpu_seconds() - c0};
  if (!outcome) {
    std::fprintf(stderr, "install failed: %s\n", outcome.error().display().c_str());
    std::exit(1);
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_tar_chunks SCRATCH N...\n");
    return 2;
  }
  const fs::path scratch = argv[1];
  for (int a = 2; a < argc; ++a) {
    const int n = std::atoi(argv[a]);
    for (bool tar : {true, false}) {
      const fs::path dir = scratch / ((tar ? "tar-" : "raw-") + std::to_string(n));
      fs::remove_all(dir);
      const fs::path run = make_package(dir / "pkg", n, tar);
      const Took took = install_seconds(run, dir / "game");
      std::printf("%6d %s chunks: %.2f s, %.2f s of the install thread's CPU\n", n, tar ? "tar" : "raw", took.wall,
                  took.cpu);
      const Took again = install_seconds(run, dir / "game", true);
      std::printf("%6d %s chunks again over it: %.2f s, %.2f s of the install thread's CPU\n", n, tar ? "tar" : "raw",
                  again.wall, again.cpu);
      std::fflush(stdout);
      fs::remove_all(dir);
    }
  }
  return 0;
}
