// bench_small_files BUILD SCRATCH [FILES]: a game of many small files (FILES text files of
// 40 B to 3 KB, 20 to a folder; 40,000 by default, about 60 MB), packed by qv-pack in 16 MiB tar
// bundles and as one .tar.zst, then installed by qv-installer against `tar -I zstd -xf` of the
// same tree, in alternating rounds, each side keeping its fastest. With strace on the machine,
// one more install and one more tar run under `strace -c -f` count the file-system calls a file
// (strace's %file and %desc classes); without it the count is skipped, saying so.
// Everything is read from the page cache; each round starts after a sync, so neither side
// pays for the other's writes.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPerFolder = 20;
constexpr std::string_view kWords[] = {"quest",  "dialog", "village", "sword", "shield", "forest", "river",
                                       "castle", "dragon", "player",  "enemy", "spawn",  "light",  "=",
                                       "{",      "}",      "0.125",   "true",  "false",  "label"};

struct Tree {
  uint64_t files = 0;
  uint64_t folders = 0;
  uint64_t bytes = 0;
};

// `count` text files of 40 to 3072 bytes under root/data/gNN/fNN/.
Tree write_tree(const fs::path& root, int count) {
  Tree t;
  uint64_t state = 20261228;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::string text;
  fs::path folder;
  for (int i = 0; i < count; ++i) {
    if (i % kPerFolder == 0) {
      const int f = i / kPerFolder;
      char name[64];
      std::snprintf(name, sizeof name, "data/g%02d/f%02d", f / 50, f % 50);
      folder = root / name;
      fs::create_directories(folder);
      ++t.folders;
    }
    const size_t size = 40 + next() % (3072 - 40 + 1);
    text.clear();
    while (text.size() < size) {
      text += kWords[next() % std::size(kWords)];
      text += (next() % 10 == 0) ? '\n' : ' ';
    }
    text.resize(size);
    char name[32];
    std::snprintf(name, sizeof name, "s%05d.txt", i);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
      std::exit(1);
    }
    ++t.files;
    t.bytes += size;
  }
  return t;
}

bool has_tool(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && ::access((fs::path(d) / name).c_str(), X_OK) == 0) return true;
  return false;
}

// The installer's own folders (home, data, temporary) inside the scratch folder.
std::vector<std::string> installer_argv(const fs::path& build, const fs::path& scratch, const fs::path& head,
                                        const fs::path& dest) {
  return {"env",
          "HOME=" + (scratch / "home").string(),
          "XDG_DATA_HOME=" + (scratch / "home/.local/share").string(),
          "TMPDIR=" + (scratch / "tmp").string(),
          "QV_SKIP_STEAM_CHECK=1",
          "SPDLOG_LEVEL=warn",
          (build / "src/qv_installer/qv-installer").string(),
          "--pack",
          head.string(),
          "--installdir",
          dest.string(),
          "--modules",
          "smallfiles.base"};
}

std::vector<std::string> tar_argv(const fs::path& archive, const fs::path& dest) {
  return {"tar", "-I", "zstd", "-xf", archive.string(), "-C", dest.string()};
}

struct Calls {
  uint64_t total = 0;
  std::vector<std::pair<uint64_t, std::string>> top;  // the most frequent, most first
};

// `strace -c -f` of argv, file-system calls only.
std::optional<Calls> count_calls(std::vector<std::string> argv, const fs::path& report, const fs::path& out) {
  argv.insert(argv.begin(), {"strace", "-c", "-f", "-e", "trace=%file,%desc", "-o", report.string()});
  if (!qv_bench::run_child(argv, out, fs::path(out).replace_extension(".err")).ok) return std::nullopt;
  std::ifstream in(report);
  Calls c;
  std::map<std::string, uint64_t> by_name;
  for (std::string line; std::getline(in, line);) {
    // "% time     seconds  usecs/call     calls    errors syscall"; the errors column may be empty.
    std::istringstream row(line);
    std::vector<std::string> cols;
    for (std::string w; row >> w;) cols.push_back(w);
    if (cols.size() < 5 || cols[0].find_first_not_of("0123456789.") != std::string::npos) continue;
    if (cols.back() == "total") continue;
    by_name[cols.back()] += std::strtoull(cols[3].c_str(), nullptr, 10);
  }
  for (const auto& [name, n] : by_name) {
    c.total += n;
    c.top.emplace_back(n, name);
  }
  std::sort(c.top.rbegin(), c.top.rend());
  if (c.top.size() > 6) c.top.resize(6);
  return c;
}

void print_calls(const char* who, const Calls& c, uint64_t files) {
  std::printf("%-14s %9llu file-system calls, %6.1f a file:", who, static_cast<unsigned long long>(c.total),
              files ? static_cast<double>(c.total) / files : 0.0);
  for (const auto& [n, name] : c.top)
    std::printf(" %s %.1f", name.c_str(), files ? static_cast<double>(n) / files : 0.0);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: bench_small_files BUILD SCRATCH [FILES]\n");
    return 2;
  }
  const fs::path build = fs::absolute(argv[1]), scratch = fs::absolute(argv[2]);
  const int count = argc == 4 ? std::atoi(argv[3]) : 40000;
  if (count <= 0) {
    std::fprintf(stderr, "FILES must be positive\n");
    return 2;
  }
  for (const char* tool : {"tar", "zstd", "env"}) {
    if (!has_tool(tool)) {
      std::fprintf(stderr, "missing: %s\n", tool);
      return 1;
    }
  }
  fs::remove_all(scratch);
  for (const char* d : {"home", "tmp", "out"}) fs::create_directories(scratch / d);

  const Tree tree = write_tree(scratch / "tree", count);
  std::printf("tree: %llu files in %llu folders, %.1f MB\n", static_cast<unsigned long long>(tree.files),
              static_cast<unsigned long long>(tree.folders), tree.bytes / 1e6);
  const fs::path pkg = scratch / "pkg", archive = scratch / "tree.tar.zst";
  if (!qv_bench::run_child({(build / "tools/qv-pack").string(), "--game-id", "smallfiles", "--name", "smallfiles",
                            "--out", pkg.string(), "--bundle-target", "16777216", (scratch / "tree").string()},
                           scratch / "out/pack.txt")
           .ok)
    return 1;
  if (!qv_bench::run_child(
           {"tar", "-I", "zstd -3 -T0", "-cf", archive.string(), "-C", (scratch / "tree").string(), "."},
           scratch / "out/tar-c.txt")
           .ok)
    return 1;
  fs::remove_all(scratch / "tree");
  const fs::path head = pkg / "smallfiles.run";
  uint64_t chunks = 0;
  for (const auto& e : fs::recursive_directory_iterator(pkg))
    if (e.path().extension() == ".zst") ++chunks;
  std::printf("package: %llu chunk files; .tar.zst %.1f MB\n", static_cast<unsigned long long>(chunks),
              qv_bench::file_size_or_zero(archive) / 1e6);
  std::fflush(stdout);

  // Every round's output stays until the end: on ext4 a mass removal slows the next creations
  // in the same folder group, a cost of this loop, not of either side.
  qv_bench::Measured ours, theirs;
  for (int round = 0; round < qv_bench::repeat_count(); ++round) {
    const fs::path tar_dest = scratch / ("tar-" + std::to_string(round));
    fs::create_directories(tar_dest);
    ::sync();
    const auto t = qv_bench::run_child(tar_argv(archive, tar_dest), scratch / "out/tar.txt");
    if (!t.ok) return 1;
    qv_bench::keep_best(theirs, {t.seconds, t.cpu, t.peak_rss_kib});

    ::sync();
    const fs::path game = scratch / ("game-" + std::to_string(round));
    const auto q = qv_bench::run_child(installer_argv(build, scratch, head, game), scratch / "out/install.txt",
                                       scratch / "out/install.err");
    if (!q.ok) {
      std::ifstream err(scratch / "out/install.err");
      std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(err), {}).c_str());
      return 1;
    }
    qv_bench::keep_best(ours, {q.seconds, q.cpu, q.peak_rss_kib});
    std::printf("round %d: install %.2f s, tar %.2f s\n", round + 1, q.seconds, t.seconds);
    std::fflush(stdout);
  }
  const double ratio = theirs.seconds > 0 ? ours.seconds / theirs.seconds : 0;
  std::printf("%-28s %8.2f s (cpu %6.2f s)  peak RSS %8.1f MiB\n", "install (qv-installer)", ours.seconds, ours.cpu,
              ours.peak_rss_kib / 1024.0);
  std::printf("%-28s %8.2f s (cpu %6.2f s)  peak RSS %8.1f MiB\n", "tar -I zstd -xf", theirs.seconds, theirs.cpu,
              theirs.peak_rss_kib / 1024.0);
  std::printf("install takes %.2f x tar's wall time (target <= 1.50): %s\n", ratio, ratio <= 1.5 ? "met" : "NOT met");

  if (has_tool("strace")) {
    ::sync();
    const auto mine = count_calls(installer_argv(build, scratch, head, scratch / "game-strace"),
                                  scratch / "out/strace-install.txt", scratch / "out/install.txt");
    fs::create_directories(scratch / "tar-strace");
    const auto tar =
        count_calls(tar_argv(archive, scratch / "tar-strace"), scratch / "out/strace-tar.txt", scratch / "out/tar.txt");
    if (!mine || !tar) return 1;
    print_calls("install", *mine, tree.files);
    print_calls("tar", *tar, tree.files);
    const double per_file = static_cast<double>(mine->total) / tree.files;
    std::printf("file-system calls a file (target <= 12): %.1f, %s\n", per_file, per_file <= 12 ? "met" : "NOT met");
  } else {
    std::printf("strace is not on this machine: the file-system calls are not counted (apt-get install strace)\n");
  }
  // As bench/run's table has it: MB/s of the tree for both sides, their ratio against 1 / 1.5.
  const double us = qv_bench::mb_per_s(tree.bytes, ours.seconds), them = qv_bench::mb_per_s(tree.bytes, theirs.seconds);
  std::printf("RESULT small_files %.1f %.1f %.3f %ld %ld 0.67\n", us, them, them > 0 ? us / them : 0, ours.peak_rss_kib,
              theirs.peak_rss_kib);
  std::fflush(stdout);
  fs::remove_all(scratch);
  return 0;
}
