// bench_old_packings list RUN: rewrites the manifests of the modular package RUN so that they
//   list chunks only, as older maps did (the install then takes the chunk-list road). Each
//   manifest is replaced, not written through, so a linked copy leaves its original alone.
// bench_old_packings thin RUN OUT: writes the thin head OUT and its container beside it
//   (OUT with extension .qvpack) holding RUN's chunks, its map listing chunks only.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "qv_base/read_file.h"
#include "qv_selfextract/pack_assembly.h"
#include "qv_source/modular_run.h"

namespace fs = std::filesystem;
using qv_source::modular_run::ModularRun;

namespace {

std::string read_file(const fs::path& p) { return qv_base::read_file(p).value_or(""); }

int list_chunks_only(const ModularRun& run) {
  for (const auto& m : run.modules) {
    const fs::path manifest = m.dir / m.config.content.manifest_path();
    auto map = qv_selfextract::header::ArchiveMap::from_bytes(read_file(manifest));
    if (!map) {
      std::fprintf(stderr, "%s: %s\n", manifest.c_str(), map.error().c_str());
      return 1;
    }
    // Older maps named each chunk's files in the chunk itself.
    for (const auto& [file, entry] : map->files)
      if (!entry.chunks.empty()) {
        auto& listed = map->chunks[entry.chunks.front()].files;
        if (std::find(listed.begin(), listed.end(), file) == listed.end()) listed.push_back(file);
      }
    map->files.clear();
    const fs::path fresh = manifest.string() + ".new";
    std::ofstream(fresh, std::ios::binary) << map->to_toml();
    fs::rename(fresh, manifest);
  }
  return 0;
}

int write_thin(const ModularRun& run, const fs::path& out) {
  qv_selfextract::pack::ChunkSet set;
  for (const auto& [id, meta] : run.archive.chunks) {
    auto path = run.chunk_path(id);
    if (!path) return 1;
    qv_selfextract::pack::ChunkRecord r;
    const std::string bytes = read_file(*path);
    r.compressed.assign(bytes.begin(), bytes.end());
    r.sha256 = meta.sha256;
    r.id = id;
    r.size_decompressed = meta.size_decompressed;
    r.container = meta.container;
    r.files = meta.files;
    for (const auto& [file, entry] : run.archive.files)
      if (!entry.chunks.empty() && entry.chunks.front() == id) r.files.push_back(file);
    set.records.push_back(std::move(r));
  }
  fs::path container = out;
  container.replace_extension(".qvpack");
  auto built = qv_selfextract::pack::assemble_run_external(set, std::vector<uint8_t>{'\n'}, out, container);
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().display().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (!((mode == "list" && argc == 3) || (mode == "thin" && argc == 4))) {
    std::fprintf(stderr, "usage: bench_old_packings list RUN | thin RUN OUT\n");
    return 2;
  }
  auto run = ModularRun::open(argv[2]);
  if (!run) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[2], run.error().message.c_str());
    return 1;
  }
  return mode == "list" ? list_chunks_only(*run) : write_thin(*run, argv[3]);
}
