// bench_bounds CASE ARGS: one input that costs a reader without a bound, timed, with what the
// reader answered. bench/bounds.sh runs each case under /usr/bin/time for its peak memory.
//   head-tips N      a head's metadata with N tips lists of one text each
//   pages N          a head's metadata with one list of N pages
//   manifest N       an archive map of N files bundled a hundred to a tar chunk
//   manifest-raw N   an archive map of N files, each a raw chunk of its own
//   chunk RUN GIB    the largest chunk of the package RUN followed by a skippable zstd frame of
//                    GIB GiB, at most 4 (a sparse file), read through every road
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "qv_selfextract/header.h"
#include "qv_selfextract/modular.h"
#include "qv_source/modular_run.h"

namespace fs = std::filesystem;
using qv_source::modular_run::ModularRun;

namespace {

void report(const char* what, double seconds, bool ok, const std::string& message) {
  std::printf("%-26s %8.2f s  %-8s %s\n", what, seconds, ok ? "accepted" : "refused", message.substr(0, 100).c_str());
}

int text_case(const std::string& kind, std::uint64_t n) {
  std::string text = "schema_version = 1\n[run]\ngame_id = \"g\"\n[modules]\nexpected = []\n";
  if (kind == "head-tips") {
    text += "[tips]\n";
    for (std::uint64_t i = 0; i < n; ++i) text += "k" + std::to_string(i) + " = [\"x\"]\n";
  } else if (kind == "pages") {
    std::string pages = "schema_version = 1\npages = [";
    for (std::uint64_t i = 0; i < n; ++i) pages += "\"p\",";
    text = pages + "]\n" + text.substr(text.find("[run]"));
  } else {
    // As the package builder writes it: small files bundled a hundred to a tar chunk, which lists
    // them; with "manifest-raw", each file a raw chunk of its own.
    const std::uint64_t per_chunk = kind == "manifest-raw" ? 1 : 100;
    auto name = [](std::uint64_t i) {
      return "data/levels/part" + std::to_string(i / 1000) + "/file" + std::to_string(i) + ".bin";
    };
    text = "version = 3\n";
    for (std::uint64_t i = 0; i < n; ++i) {
      text += "[files.\"" + name(i) + "\"]\nchunks = [\"c" + std::to_string(i / per_chunk) + "\"]\nmode = \"stream\"\n";
    }
    for (std::uint64_t c = 0; c * per_chunk < n; ++c) {
      text += "[chunks.c" + std::to_string(c) + "]\nsize_compressed = 1234\nsize_decompressed = 5678\nsha256 = \"" +
              std::string(64, 'a') + "\"\nfiles = [";
      for (std::uint64_t i = c * per_chunk; i < std::min(n, (c + 1) * per_chunk); ++i) text += "\"" + name(i) + "\", ";
      text += "]\ncontainer = \"" + std::string(per_chunk == 1 ? "raw" : "tar") + "\"\n";
    }
  }
  std::fprintf(stderr, "%s: %" PRIu64 " MB of text\n", kind.c_str(), static_cast<std::uint64_t>(text.size() >> 20));
  const double t0 = qv_bench::now_seconds();
  bool ok;
  std::string message;
  if (kind.starts_with("manifest")) {
    auto map = qv_selfextract::header::ArchiveMap::from_bytes(text);
    ok = map.has_value();
    message = ok ? std::to_string(map->files.size()) + " files" : map.error();
  } else {
    auto meta = qv_selfextract::modular::ModularRunMeta::from_bytes(text);
    ok = meta.has_value();
    message = ok ? std::to_string(meta->tips.size() + meta->pages.size()) + " values" : meta.error();
  }
  report(kind.c_str(), qv_bench::now_seconds() - t0, ok, message);
  return 0;
}

int chunk_case(const fs::path& run_path, std::uint64_t gib) {
  auto opened = ModularRun::open(run_path);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().message.c_str());
    return 1;
  }
  ModularRun& run = *opened;
  std::string id;
  std::uint64_t largest = 0;
  for (const auto& [c, meta] : run.archive.chunks) {
    if (meta.size_compressed > largest) largest = meta.size_compressed, id = c;
  }
  const fs::path chunk = run.chunk_paths.at(id);
  {
    // A skippable frame of `gib` GiB: 8 bytes of frame head, the rest a hole.
    const std::uint64_t body = (gib << 30) - 8;
    std::string frame("\x50\x2a\x4d\x18", 4);
    for (int k = 0; k < 4; ++k)
      frame += static_cast<char>((std::min<std::uint64_t>(body, 0xFFFFFFF0u) >> (8 * k)) & 0xff);
    std::FILE* f = std::fopen(chunk.c_str(), "ab");
    std::fwrite(frame.data(), 1, frame.size(), f);
    std::fclose(f);
    fs::resize_file(chunk, fs::file_size(chunk) + std::min<std::uint64_t>(body, 0xFFFFFFF0u));
  }
  std::fprintf(stderr, "chunk %s: %" PRIu64 " recorded bytes, the file holds %" PRIu64 "\n", id.c_str(), largest,
               static_cast<std::uint64_t>(fs::file_size(chunk)));
  auto none = [](std::string_view) -> qv_base::IoResult<void> { return {}; };
  const std::vector<std::pair<const char*, std::function<qv_base::IoResult<void>()>>> roads = {
      {"streaming", [&] { return run.decompress_chunk_streaming(id, none); }},
      {"stored (--verify-all)", [&] { return run.read_chunk_compressed(id, none); }},
      {"payload",
       [&]() -> qv_base::IoResult<void> {
         auto p = run.open_chunk(id);
         if (!p) return std::unexpected(p.error());
         return {};
       }},
  };
  for (bool verify : {true, false}) {
    run.set_chunk_verification(verify);
    for (const auto& [name, read] : roads) {
      const double t0 = qv_bench::now_seconds();
      auto r = read();
      report((std::string(name) + (verify ? "" : ", unchecked")).c_str(), qv_bench::now_seconds() - t0, r.has_value(),
             r ? std::string() : r.error().message);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return text_case(argv[1], std::strtoull(argv[2], nullptr, 10));
  if (argc == 4 && std::string(argv[1]) == "chunk") return chunk_case(argv[2], std::strtoull(argv[3], nullptr, 10));
  std::fprintf(stderr, "usage: bench_bounds head-tips|pages|manifest|manifest-raw N | bench_bounds chunk RUN GIB\n");
  return 2;
}
