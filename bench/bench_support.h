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

// Peak resident set of this process so far, in KiB (Linux reports ru_maxrss in KiB).
inline long self_peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

struct ChildRun {
  bool ok = false;
  double seconds = 0;
  long peak_rss_kib = 0;
};

// Runs argv with stdout sent to `stdout_path` (stderr inherited), measuring this child alone.
inline ChildRun run_child(const std::vector<std::string>& argv, const fs::path& stdout_path) {
  ChildRun out;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const double t0 = now_seconds();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
    return out;
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) < 0) return out;
  out.seconds = now_seconds() - t0;
  out.peak_rss_kib = ru.ru_maxrss;
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!out.ok) std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
  return out;
}

inline uint64_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

struct Baseline {
  bool ok = false;
  double seconds = 0;          // zstd, then openssl: one core
  long peak_rss_kib = 0;       // the larger of the two
  uint64_t decompressed = 0;   // bytes zstd wrote
};

// `zstd -dc` of every chunk file into one output file (the same bytes our reader writes out),
// then OpenSSL's SHA-256 (`openssl dgst -sha256`, the implementation we link) over the same
// chunk files; the output file is removed afterwards.
inline Baseline zstd_sha256_baseline(const std::vector<fs::path>& chunks, const fs::path& scratch_file) {
  Baseline b;
  std::vector<std::string> zstd = {"zstd", "-dcq", "--no-progress", "--"};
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
  auto s = run_child(sha, "/dev/null");
  b.ok = z.ok && s.ok;
  b.seconds = z.seconds + s.seconds;
  b.peak_rss_kib = std::max(z.peak_rss_kib, s.peak_rss_kib);
  return b;
}

inline double mb_per_s(uint64_t bytes, double seconds) { return seconds > 0 ? bytes / 1e6 / seconds : 0; }

// One line for bench/run to collect:
//   RESULT <name> <ours MB/s> <baseline MB/s> <ratio> <ours peak KiB> <baseline peak KiB> <target>
inline void print_result(const char* name, uint64_t bytes, double ours_s, long ours_rss, const Baseline& base,
                         double target) {
  const double ours = mb_per_s(bytes, ours_s);
  const double theirs = mb_per_s(bytes, base.seconds);
  const double ratio = theirs > 0 ? ours / theirs : 0;
  std::printf("%-28s %8.2f s %9.1f MB/s  peak RSS %8.1f MiB\n", "ours", ours_s, ours, ours_rss / 1024.0);
  std::printf("%-28s %8.2f s %9.1f MB/s  peak RSS %8.1f MiB\n", "zstd -dc + openssl sha256", base.seconds, theirs,
              base.peak_rss_kib / 1024.0);
  std::printf("ratio %.2f (target >= %.2f): %s\n", ratio, target, ratio >= target ? "met" : "NOT met");
  std::printf("RESULT %s %.1f %.1f %.3f %ld %ld %.2f\n", name, ours, theirs, ratio, ours_rss, base.peak_rss_kib, target);
  std::fflush(stdout);
}

}  // namespace qv_bench
