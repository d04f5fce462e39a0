// bench_stream RUN SCRATCH SHARE_SCRIPT: installs the package end to end through
// InstallPipeline::run from its local chunk files, and with every chunk streamed from a loopback
// file share (SHARE_SCRIPT, the tests' share server, over HTTPS with a throw-away certificate as
// a real share would be), once with one connection per download and once with four. The local
// install is the baseline of the streamed ones; `curl` fetching the same chunk files from the
// share shows how fast the share serves. QV_BENCH_SHARE_TLS=0 serves plain HTTP instead;
// QV_BENCH_SHARE_MBPS caps each file answer of the share at that many MB/s.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv_core/install/pipeline.h"
#include "qv_source/delivery.h"
#include "qv_source/fetched.h"
#include "qv_source/modular_run.h"

namespace fs = std::filesystem;
using namespace qv_core::install;
using qv_source::modular_run::ModularRun;

namespace {

constexpr const char* kToken = "bench-token";

// The share server as a child process; it prints the port it took.
struct Share {
  pid_t pid = -1;
  int port = 0;
  bool tls = false;
  Share(const fs::path& script, const fs::path& root, const std::optional<fs::path>& cert,
        const std::optional<fs::path>& key, const std::string& rate)
      : tls(cert.has_value()) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with the benchmark, however it ends
      if (::getppid() != parent) ::_exit(127);
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      std::vector<std::string> args = {"python3", script.string(), "--root",      root.string(),
                                       "--token", kToken,          "--rate-mbps", rate};
      if (cert) args.insert(args.end(), {"--cert", cert->string(), "--key", key->string()});
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    char c = 0;
    while (line.find('\n') == std::string::npos && ::read(fds[0], &c, 1) == 1) line += c;
    ::close(fds[0]);
    if (std::sscanf(line.c_str(), "PORT %d", &port) != 1) port = 0;
  }
  ~Share() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::string base() const { return (tls ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port); }
};

// Hard links where the file system allows them, copies elsewhere.
bool link_or_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

qv_bench::Measured install(const fs::path& run_path, const fs::path& dest,
                           std::optional<qv_source::fetched::Access> share) {
  ::sync();
  const double t0 = qv_bench::now_seconds(), c0 = qv_bench::self_cpu_seconds();
  {
    auto run = ModularRun::open(run_path);
    if (!run) {
      std::fprintf(stderr, "cannot open %s: %s\n", run_path.c_str(), run.error().message.c_str());
      std::exit(1);
    }
    ModularRun package = std::move(*run);
    if (share) package = std::move(package).with_delivery(qv_source::fetched::make_streaming_delivery(*share));
    GameInfo game;
    game.id = package.file.meta.run.game_id;
    game.name = "Benchmark";
    game.version = "1.0";
    InstallTarget target;
    target.install_dir = dest;
    target.language = "en";
    target.steam_integration = false;
    auto pipeline = InstallPipeline::empty().with_chunk_verification(ChunkVerification::while_reading());
    auto outcome = pipeline.run(package, game, target, ProgressSender([](InstallProgress) {}));
    if (!outcome) {
      std::fprintf(stderr, "install failed: %s\n", outcome.error().display().c_str());
      std::exit(1);
    }
  }
  return {qv_bench::now_seconds() - t0, qv_bench::self_cpu_seconds() - c0, qv_bench::self_peak_rss_kib()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_stream RUN SCRATCH SHARE_SCRIPT\n");
    return 2;
  }
  const fs::path run_path = fs::absolute(argv[1]), scratch = fs::absolute(argv[2]), script = argv[3];
  fs::create_directories(scratch);

  // The share holds the whole package folder; the streamed side has the head and the module
  // descriptions, and no chunk file until a read needs it.
  const fs::path pkg_dir = run_path.parent_path();
  const fs::path share_root = scratch / "share", streamed = scratch / "streamed";
  std::vector<std::string> chunk_rel;
  uint64_t decompressed = 0, stored = 0;
  {
    auto probe = ModularRun::open(run_path);
    if (!probe) {
      std::fprintf(stderr, "cannot open %s: %s\n", run_path.c_str(), probe.error().message.c_str());
      return 1;
    }
    for (const auto& [id, meta] : probe->archive.chunks) decompressed += meta.size_decompressed;
    for (const auto& id : probe->chunk_ids()) {
      auto p = probe->chunk_path(id);
      if (!p) return 1;
      chunk_rel.push_back(fs::relative(*p, pkg_dir).generic_string());
      stored += qv_bench::file_size_or_zero(*p);
    }
  }
  for (auto it = fs::recursive_directory_iterator(pkg_dir); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    const fs::path rel = fs::relative(it->path(), pkg_dir);
    if (!link_or_copy(it->path(), share_root / "pkg" / rel)) return 1;
    if (rel.parent_path().filename() != "chunks" && !link_or_copy(it->path(), streamed / rel)) return 1;
  }
  const fs::path streamed_run = streamed / run_path.filename();

  const char* tls_env = std::getenv("QV_BENCH_SHARE_TLS");
  std::optional<fs::path> cert, key;
  if (!tls_env || std::string(tls_env) != "0") {
    cert = scratch / "cert.pem";
    key = scratch / "key.pem";
    const auto made =
        qv_bench::run_child({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                             "-nodes", "-keyout", key->string(), "-out", cert->string(), "-days", "2", "-subj",
                             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                            scratch / "openssl.out", scratch / "openssl.err");
    if (!made.ok) return 1;
  }
  const char* rate_env = std::getenv("QV_BENCH_SHARE_MBPS");
  const std::string rate = rate_env && *rate_env ? rate_env : "0";
  Share share(script, share_root, cert, key, rate);
  if (share.port == 0) {
    std::fprintf(stderr, "the share server did not start (%s)\n", script.c_str());
    return 1;
  }
  auto transport = qv_source::fetched::Transport::from_env();
  transport.ca_file = cert;
  const auto access =
      qv_source::fetched::Access::fresh(share.base(), "pkg", kToken, qv_source::fetched::SourceKind::FileServer)
          .with_transport(transport);
  std::printf("streaming: %zu chunks, %.1f MB stored, %.1f MB decompressed, share at %s%s\n", chunk_rel.size(),
              stored / 1e6, decompressed / 1e6, share.base().c_str(),
              rate == "0" ? "" : (", at most " + rate + " MB/s per answer").c_str());

  // What the share gives a plain client: curl fetching every chunk file once, one at a time.
  std::vector<std::string> curl = {"curl", "-sf", "-H", std::string("Authorization: Bearer ") + kToken};
  if (cert) curl.insert(curl.end(), {"--cacert", cert->string()});
  for (const auto& rel : chunk_rel) {
    curl.push_back(share.base() + "/api/v2/user/files?path=/pkg/" + rel);
    curl.push_back("-o");
    curl.push_back("/dev/null");
  }

  struct Side {
    const char* label;
    std::optional<qv_source::fetched::Access> share;
    qv_bench::Measured best;
  };
  std::vector<Side> sides = {{"local chunk files", std::nullopt, {}},
                             {"streamed, 1 connection", access.with_streams(1), {}},
                             {"streamed, 4 connections", access.with_streams(4), {}}};
  double curl_best = 0;
  // Our own client fetching the same files, without the install: what the download alone costs.
  double fetch_best[2] = {0, 0};
  const fs::path fetched = scratch / "fetched";
  for (int round = 0; round < qv_bench::repeat_count(); ++round) {
    const auto c = qv_bench::run_child(curl, scratch / "curl.out");
    if (!c.ok) return 1;
    if (curl_best == 0 || c.seconds < curl_best) curl_best = c.seconds;
    for (int k = 0; k < 2; ++k) {
      const auto with = access.with_streams(k == 0 ? 1 : 4);
      const double t0 = qv_bench::now_seconds();
      for (const auto& rel : chunk_rel) {
        if (auto got = qv_source::fetched::fetch(with, rel, fetched / rel); !got) {
          std::fprintf(stderr, "fetch failed: %s\n", got.error().message.c_str());
          return 1;
        }
      }
      const double t = qv_bench::now_seconds() - t0;
      if (fetch_best[k] == 0 || t < fetch_best[k]) fetch_best[k] = t;
      std::error_code ec;
      fs::remove_all(fetched, ec);
    }
    // Each round starts with another side: a side that runs later in a round finds more of the
    // memory taken by the page cache, and where fresh pages are dear (a virtual machine that
    // hands freed memory back to its host) that alone costs it seconds.
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t i = (k + static_cast<size_t>(round)) % sides.size();
      const fs::path dest = scratch / ("game-" + std::to_string(round) + "-" + std::to_string(i));
      const auto m = install(sides[i].share ? streamed_run : run_path, dest, sides[i].share);
      qv_bench::keep_best(sides[i].best, m);
      // Kept until the end, as the install benchmark does.
      std::error_code ec;
      fs::rename(dest, scratch / ("removed-" + dest.filename().string()), ec);
    }
  }
  for (auto it = fs::directory_iterator(scratch); it != fs::directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with("removed-")) fs::remove_all(it->path());
  }

  std::printf("%-28s %8.2f s %9.1f MB/s of chunk files\n", "curl from the share", curl_best,
              qv_bench::mb_per_s(stored, curl_best));
  for (int k = 0; k < 2; ++k)
    std::printf("%-28s %8.2f s %9.1f MB/s of chunk files\n", k == 0 ? "fetch, 1 connection" : "fetch, 4 connections",
                fetch_best[k], qv_bench::mb_per_s(stored, fetch_best[k]));
  const auto& local = sides[0].best;
  for (const auto& s : sides)
    std::printf("%-28s %8.2f s (cpu %6.2f s) %9.1f MB/s  ratio to local %.2f\n", s.label, s.best.seconds, s.best.cpu,
                qv_bench::mb_per_s(decompressed, s.best.seconds), local.seconds / s.best.seconds);
  // RESULT lines as the other benchmarks print them, the local install standing as the baseline.
  for (size_t i = 1; i < sides.size(); ++i) {
    const double ours = qv_bench::mb_per_s(decompressed, sides[i].best.seconds);
    const double base = qv_bench::mb_per_s(decompressed, local.seconds);
    std::printf("RESULT stream%zu %.1f %.1f %.3f %ld %ld 0.80\n", i == 1 ? size_t{1} : size_t{4}, ours, base,
                base > 0 ? ours / base : 0, sides[i].best.peak_rss_kib, local.peak_rss_kib);
  }
  return 0;
}
