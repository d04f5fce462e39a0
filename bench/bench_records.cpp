// The install's records at scale, each against a baseline of the bare file work in the same run:
//   library remaking   remake of a damaged library naming N folders      vs  reading their N sidecars
//   another game       the check of a folder holding 100,000 folders     vs  listing that folder
//   placed files       reading a placed.toml of about 58 MB               vs  reading its bytes
// Usage: bench_records WORK_DIR [FOLDERS...]  (folders for the remaking; default 10000 30000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qv_base/read_file.h"
#include "qv_core/install/placed.h"
#include "qv_installer/install_driver.h"
#include "qv_library/sidecar.h"
#include "qv_library/sync.h"

namespace fs = std::filesystem;
using qv_bench::now_seconds;

namespace {

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;  // the benchmark's own scratch files
}

// A damaged library (a games table of another shape) naming `n` folders, each with its sidecar.
void bench_remake(const fs::path& work, int n) {
  const fs::path dir = work / ("remake-" + std::to_string(n));
  const fs::path db = dir / "data/library.db";
  std::vector<fs::path> folders;
  std::string sql = "CREATE TABLE games (id TEXT, installdir TEXT);\nBEGIN;\n";
  for (int i = 0; i < n; ++i) {
    folders.push_back(dir / "games" / std::to_string(i));
    qv_library::sidecar::SidecarManifest m;
    m.schema_version = 1;
    m.game = {"g" + std::to_string(i), "Game " + std::to_string(i), "1", "game.exe", ""};
    m.components = {{"base", "1", {"c1"}}};
    if (!m.write(folders.back())) std::exit(1);
    sql += "INSERT INTO games VALUES ('g" + std::to_string(i) + "', '" + folders.back().string() + "');\n";
  }
  sql += "COMMIT;\n";
  write_text(dir / "make.sql", sql);
  fs::create_directories(db.parent_path());
  if (std::system(("sqlite3 '" + db.string() + "' < '" + (dir / "make.sql").string() + "'").c_str()) != 0) std::exit(1);

  double t0 = now_seconds();
  for (const auto& f : folders)
    if (!qv_library::sidecar::SidecarManifest::read(f)) std::exit(1);
  const double base = now_seconds() - t0;

  t0 = now_seconds();
  auto remade = qv_library::sync::remake(db, {}, 1766016000);
  const double took = now_seconds() - t0;
  if (!remade || remade->games.size() != static_cast<std::size_t>(n)) {
    std::fprintf(stderr, "remake failed\n");
    std::exit(1);
  }
  std::printf("library remaking, %d folders: %.2f s, reading their sidecars %.2f s, ratio %.1f\n", n, took, base,
              took / base);
  std::printf("RESULT remake_%d %.3f %.3f %.2f\n", n, took, base, took / base);
}

void bench_another_game(const fs::path& work) {
  const fs::path dir = work / "shelf";
  constexpr int kFolders = 100000;
  for (int i = 0; i < kFolders; ++i) fs::create_directories(dir / std::to_string(i));

  double t0 = now_seconds();
  std::size_t listed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) listed += it->is_directory(ec);
  const double base = now_seconds() - t0;

  t0 = now_seconds();
  auto other = qv_installer::another_game(dir, false, "bench");
  const double took = now_seconds() - t0;
  if (other || listed != kFolders) std::exit(1);
  std::printf("another-game check, %d folders one level down: %.2f s, listing them %.2f s, ratio %.1f\n", kFolders,
              took, base, took / base);
  std::printf("RESULT another_game %.3f %.3f %.2f\n", took, base, took / base);
}

// Peak memory (KiB) and time of `fn` in a child of its own.
template <class Fn>
std::pair<long, double> in_child(Fn fn) {
  const double t0 = now_seconds();
  const pid_t pid = ::fork();
  if (pid == 0) {
    fn();
    ::_exit(0);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  return {ru.ru_maxrss, now_seconds() - t0};
}

void bench_placed(const fs::path& work) {
  const fs::path game = work / "placed-game";
  std::string text = "schema_version = 1\ngame_id = \"bench\"\nfiles = [\n";
  for (int i = 0; text.size() < 58'000'000; ++i)
    text += "    \"data/levels/some-folder/another-level/file-" + std::to_string(i) + ".bin\",\n";
  text += "]\n";
  write_text(qv_core::install::placed_record_path(game), text);
  const double mb = static_cast<double>(text.size()) / 1e6;
  text.clear();
  text.shrink_to_fit();

  auto [base_kib, base_s] = in_child([&] {
    if (!qv_base::read_text_file(qv_core::install::placed_record_path(game))) std::exit(1);
  });
  auto [kib, s] = in_child([&] {
    if (qv_core::install::read_placed(game).files.empty()) std::exit(1);
  });
  std::printf("placed.toml of %.0f MB: %.2f s and %ld MiB at peak, reading its bytes %.2f s and %ld MiB\n", mb, s,
              kib / 1024, base_s, base_kib / 1024);
  std::printf("RESULT placed %.3f %ld %.3f %ld\n", s, kib, base_s, base_kib);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_records WORK_DIR [FOLDERS...]\n");
    return 2;
  }
  const fs::path work = argv[1];
  fs::create_directories(work);
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 30000};
  for (int n : sizes) bench_remake(work, n);
  bench_another_game(work);
  bench_placed(work);
  return 0;
}
