#pragma once
// Shared pieces of the throughput benchmarks: wall clock, peak memory, child processes measured
// one by one with wait4, and the zstd + SHA-256 command-line baseline.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace qv_bench {

namespace fs = std::filesystem;

inline double now_seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

inline double cpu_seconds(const rusage& ru) {
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Peak resident set of this process so far, in KiB (Linux reports ru_maxrss in KiB).
inline long self_peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

inline double self_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return cpu_seconds(ru);
}

// CPU time of the calling thread alone.
inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// QV_BENCH_REPEAT rounds (default 3); each side keeps its fastest round.
inline int repeat_count() {
  const char* v = std::getenv("QV_BENCH_REPEAT");
  const int n = v ? std::atoi(v) : 3;
  return n > 0 ? n : 1;
}

struct ChildRun {
  bool ok = false;
  double seconds = 0;
  double cpu = 0;
  long peak_rss_kib = 0;
};

// Our side of one round.
struct Measured {
  double seconds = 0;
  double cpu = 0;
  long peak_rss_kib = 0;
};

// Runs argv with stdout sent to `stdout_path` (stderr inherited unless `stderr_path` is given),
// measuring this child alone.
// The child's peak memory comes from /usr/bin/time: a child spawned straight from here shares
// this process's pages until it execs, so its own ru_maxrss would count ours as well.
inline ChildRun run_child(const std::vector<std::string>& argv, const fs::path& stdout_path,
                          const std::optional<fs::path>& stderr_path = std::nullopt) {
  ChildRun out;
  const fs::path rss_file = stdout_path.string() + ".rss";
  const bool timed = ::access("/usr/bin/time", X_OK) == 0;
  std::vector<std::string> full;
  if (timed) full = {"/usr/bin/time", "-f", "%M", "-o", rss_file.string()};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (stderr_path) {
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, stderr_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  const double t0 = now_seconds();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s\n", full[0].c_str());
    return out;
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) < 0) return out;
  out.seconds = now_seconds() - t0;
  out.cpu = cpu_seconds(ru);
  out.peak_rss_kib = ru.ru_maxrss;
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!out.ok) std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
  if (timed) {
    if (FILE* f = std::fopen(rss_file.c_str(), "r")) {
      long kib = 0;
      if (std::fscanf(f, "%ld", &kib) == 1) out.peak_rss_kib = kib;
      std::fclose(f);
    }
    std::error_code ec;
    fs::remove(rss_file, ec);
  }
  return out;
}

inline uint64_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

struct Baseline {
  bool ok = false;
  double seconds = 0;      // zstd, then openssl: one core
  double sha_seconds = 0;  // openssl alone
  double cpu = 0;
  long peak_rss_kib = 0;      // the larger of the two
  uint64_t decompressed = 0;  // bytes zstd wrote
};

// `zstd -dc` of every chunk file into one output file (the same bytes our reader writes out),
// then OpenSSL's SHA-256 (`openssl dgst -sha256`, the implementation we link) over the same
// chunk files; the output file is removed afterwards.
inline Baseline zstd_sha256_baseline(const std::vector<fs::path>& chunks, const fs::path& scratch_file) {
  Baseline b;
  // Without its I/O thread the zstd tool runs on one core, as our reader does.
  static const bool no_asyncio = run_child({"zstd", "--no-asyncio", "-V"}, scratch_file).ok;
  std::vector<std::string> zstd = {"zstd", "-dcq", "--no-progress"};
  if (no_asyncio) zstd.push_back("--no-asyncio");
  zstd.push_back("--");
  std::vector<std::string> sha = {"openssl", "dgst", "-sha256"};
  for (const auto& c : chunks) {
    zstd.push_back(c.string());
    sha.push_back(c.string());
  }
  ::sync();  // earlier writes are not flushed on this run's time
  auto z = run_child(zstd, scratch_file);
  b.decompressed = file_size_or_zero(scratch_file);
  std::error_code ec;
  fs::remove(scratch_file, ec);
  ::sync();
  auto s = run_child(sha, scratch_file);
  fs::remove(scratch_file, ec);
  b.ok = z.ok && s.ok;
  b.seconds = z.seconds + s.seconds;
  b.sha_seconds = s.seconds;
  b.cpu = z.cpu + s.cpu;
  b.peak_rss_kib = std::max(z.peak_rss_kib, s.peak_rss_kib);
  return b;
}

// The faster of two rounds; peak memory is the larger seen.
inline void keep_best(Baseline& best, const Baseline& b) {
  const long rss = std::max(best.peak_rss_kib, b.peak_rss_kib);
  const double sha = best.sha_seconds == 0 ? b.sha_seconds : std::min(best.sha_seconds, b.sha_seconds);
  if (best.seconds == 0 || b.seconds < best.seconds) best = b;
  best.peak_rss_kib = rss;
  best.sha_seconds = sha;
}
inline void keep_best(Measured& best, const Measured& m) {
  const long rss = std::max(best.peak_rss_kib, m.peak_rss_kib);
  if (best.seconds == 0 || m.seconds < best.seconds) best = m;
  best.peak_rss_kib = rss;
}

inline double mb_per_s(uint64_t bytes, double seconds) { return seconds > 0 ? bytes / 1e6 / seconds : 0; }

// One line for bench/run to collect:
//   RESULT <name> <ours MB/s> <baseline MB/s> <ratio> <ours peak KiB> <baseline peak KiB> <target>
inline void print_result(const char* name, uint64_t bytes, const Measured& ours, const Baseline& base, double target) {
  const double us = mb_per_s(bytes, ours.seconds);
  const double them = mb_per_s(bytes, base.seconds);
  const double ratio = them > 0 ? us / them : 0;
  std::printf("%-28s %8.2f s (cpu %6.2f s) %9.1f MB/s  peak RSS %8.1f MiB\n", "ours", ours.seconds, ours.cpu, us,
              ours.peak_rss_kib / 1024.0);
  std::printf("%-28s %8.2f s (cpu %6.2f s) %9.1f MB/s  peak RSS %8.1f MiB\n", "zstd -dc + openssl sha256", base.seconds,
              base.cpu, them, base.peak_rss_kib / 1024.0);
  std::printf("%.1f MB decompressed; ratio %.2f (target >= %.2f): %s\n", bytes / 1e6, ratio, target,
              ratio >= target ? "met" : "NOT met");
  std::printf("RESULT %s %.1f %.1f %.3f %ld %ld %.2f\n", name, us, them, ratio, ours.peak_rss_kib, base.peak_rss_kib,
              target);
  std::fflush(stdout);
}

}  // namespace qv_bench
