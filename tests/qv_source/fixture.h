#pragma once
// Small package writer for the tests: zstd chunks, tar archives made with libarchive, module
// folders and head files.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "qv_selfextract/header.h"
#include "qv_source/modular_run.h"
#include "support/expect_value.h"
#include "support/temp_dir.h"

namespace fx {

std::string zstd(std::string_view data, int level = 3);

struct TarEntry {
  TarEntry(std::string n, std::string d = "", char t = 'f', std::string l = "", int m = 0644)
      : name(std::move(n)), data(std::move(d)), type(t), link(std::move(l)), mode(m) {}
  std::string name;
  std::string data;
  char type = 'f';  // 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link, 'c' device, 'p' FIFO
  std::string link;
  int mode = 0644;
};
std::string tar(const std::vector<TarEntry>& entries);
// A tar whose every entry has a pax header of its own (libarchive's writers never give a hard
// link bytes, and its reader takes a hard link's bytes only from a pax archive): files, and hard
// links that carry their `data`.
std::string pax_tar(const std::vector<TarEntry>& entries);

// Head file `path` for game `game` expecting `expected`.
void write_head(const std::filesystem::path& path, const std::string& game, const std::vector<std::string>& expected);

std::string module_toml(const std::string& id, const std::string& type = "basegame", const std::string& extra = "");

// A module folder being filled: chunks are written into dir/chunks, the map collects entries.
struct ModuleDir {
  std::filesystem::path dir;
  qv_selfextract::header::ArchiveMap map;

  ModuleDir(std::filesystem::path d, const std::string& toml);
  // A tar chunk holding `entries`; each regular file is mapped as a stream file (unless told not to).
  std::string add_tar(const std::string& id, const std::vector<TarEntry>& entries, bool map_files = true);
  // A raw chunk with `data` stored as given (already compressed bytes when raw_stored).
  std::string add_raw(const std::string& id, const std::string& data, const std::string& file = "");
  // Writes the stored bytes of a chunk and records it.
  void put_chunk(const std::string& id, const std::string& stored, uint64_t decompressed,
                 qv_selfextract::header::ChunkContainer container, std::vector<std::string> files);
  void write_manifest() const;
  std::filesystem::path chunk(const std::string& id) const { return dir / "chunks" / (id + ".zst"); }
};

// A package of one module "g.base" in a temporary folder, with a game folder beside it.
struct Package {
  qv_test::TempDir t;
  ModuleDir base{t / "base", module_toml("g.base")};
  std::filesystem::path dest = t / "game";

  // Gives chunk `id` these paths in the file table.
  void list_in(const std::string& id, const std::vector<std::string>& paths) {
    for (const auto& path : paths)
      base.map.files[path] = {{id}, qv_selfextract::header::FileMode::Stream, std::nullopt, std::nullopt};
  }
  qv_source::ModularRun open() {
    base.write_manifest();
    write_head(t / "pkg.run", "g", {});
    return qv_test::value_of(qv_source::ModularRun::open(t / "pkg.run"));
  }
};

}  // namespace fx
