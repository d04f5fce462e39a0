/*
 * Builds small installable packages on disk and reads folder trees back for comparison. A package
 * starts as source trees, laid down with exact modes; each is scanned, cut into chunks and written
 * out as chunk files plus the manifest describing them, and the head file comes last. Trees are
 * read back as maps of content and mode, so source and installed result compare with ==. A failed
 * scan or chunking throws.
 */
#include "package_fixture.h"

#include <sys/stat.h>

#include <stdexcept>

#include "qv_selfextract/modular.h"
#include "support/temp_dir.h"

namespace engine_fx {

namespace fs = std::filesystem;
using namespace qv_selfextract;

qv_core::install::InstallTarget one_module_target(const fs::path& dir, const std::string& module) {
  qv_core::install::InstallTarget t;
  t.install_dir = dir / "game";
  t.language = "en";
  t.modules = {module};
  return t;
}

qv_core::install::GameInfo game_with_id(const std::string& id) {
  qv_core::install::GameInfo g;
  g.id = id;
  return g;
}

pack::SmartChunkOptions small_chunks() {
  pack::SmartChunkOptions o;
  o.small_file_limit = 4096;
  o.bundle_target = 16384;
  // A larger file is split into blocks of this size: 200004 bytes make three full blocks and a
  // short fourth.
  o.block_size = 65536;
  o.level = 1;
  return o;
}

fs::path build_package(const fs::path& dir, const std::string& game, const std::vector<ModuleSource>& modules,
                       const pack::SmartChunkOptions& options, bool module_prefix) {
  fs::create_directories(dir);
  for (const auto& m : modules) {
    auto files = pack::scan_files(m.tree);
    if (!files) throw std::runtime_error("scan: " + files.error().display());
    // The prefix goes on before chunking, so the manifest's file list and the chunk records carry
    // the same paths.
    if (module_prefix)
      for (auto& f : *files) f.rel_path = m.id + "/" + f.rel_path;
    auto set = pack::build_chunks_smart_with(*files, options);
    if (!set) throw std::runtime_error("chunks: " + set.error().display());
    const fs::path mdir = dir / m.id;
    fs::create_directories(mdir / "chunks");
    header::ArchiveMap map;
    map.version = 3;
    map.files = set->files;
    for (const auto& r : set->records) {
      std::string bytes(r.compressed.begin(), r.compressed.end());
      qv_test::write_file(mdir / "chunks" / (r.id + ".zst"), bytes);
      header::ChunkMeta meta;
      meta.size_compressed = r.compressed.size();
      meta.size_decompressed = r.size_decompressed;
      meta.sha256 = r.sha256;
      meta.files = r.files;
      meta.container = r.container;
      map.chunks[r.id] = meta;
    }
    qv_test::write_file(mdir / "manifest.toml", map.to_toml());
    qv_test::write_file(mdir / "module.toml", "schema_version = 1\n[module]\nid = \"" + m.id + "\"\nname = \"" + m.id +
                                                  "\"\ntype = \"basegame\"\nversion = \"1\"\n");
  }
  const std::string meta = "schema_version = 1\n[run]\ngame_id = \"" + game + "\"\n[modules]\nexpected = []\n";
  const std::string head = "#!/bin/sh\necho head\n";
  const fs::path run = dir / (game + ".run");
  // The trailer is given the length of the script it follows, so both must come from the same
  // `head`.
  qv_test::write_file(run, head + modular::head_trailer(head.size(), meta));
  return run;
}

// The mode is set after the write because the umask can strip bits from a newly created file.
void put(const fs::path& p, const std::string& data, unsigned mode) {
  fs::create_directories(p.parent_path());
  qv_test::write_file(p, data);
  ::chmod(p.c_str(), mode);
}

std::map<std::string, FileFact> tree_of(const fs::path& root) {
  std::map<std::string, FileFact> out;
  // A missing root gives an empty map, the same as a folder without files.
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), root);
    // Only the first path component is compared, so a `.quorvex` folder deeper in the tree is
    // still listed.
    if (*rel.begin() == ".quorvex") {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // This check follows links: a link to a regular file is listed with its target's content and
    // mode. Empty folders leave no entry.
    if (!it->is_regular_file()) continue;
    struct stat st {};
    ::stat(it->path().c_str(), &st);
    out[rel.generic_string()] = FileFact{qv_test::read_file(it->path()), static_cast<unsigned>(st.st_mode & 07777)};
  }
  return out;
}

void PrintTo(const FileFact& f, std::ostream* os) {
  *os << "{" << f.data.size() << " bytes, mode " << std::oct << f.mode << std::dec << "}";
}

std::string noise(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // Xorshift stuck at zero would stay there; the + 1 makes seed 0 start from 1.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xFF);
  }
  return s;
}

}  // namespace engine_fx
