#pragma once
// Writing an archive map's files into the install folder: tar chunks unpacked by the package
// source, raw files streamed into place, batch files reassembled and checked; the skip plan of
// an earlier installation.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_base/paths.h"
#include "qv_core/install/progress.h"
#include "qv_core/install/types.h"
#include "qv_core/resume.h"
#include "qv_selfextract/header.h"
#include "qv_source/unpack_source.h"

namespace qv_core::install {

// Whether a map path belongs to the modules to unpack (empty: every module): its first
// component ("a" of "a/b/c", the whole path without '/') is one of them.
bool wanted(std::string_view path, const std::vector<std::string>& modules);

// The wanted files of an unpack. A file is wanted when its path's first component names one of
// the modules, or when the module that carries its first chunk is one of them: packages whose
// map paths start inside the module folder are filtered by the chunk's owner instead of
// silently unpacking nothing.
class WantedFiles {
 public:
  explicit WantedFiles(const std::vector<std::string>& modules) : modules_(modules) {}
  WantedFiles(const qv_source::UnpackSource& source, const std::vector<std::string>& modules);
  bool operator()(std::string_view path, const qv_selfextract::header::FileMappingEntry& entry) const;

 private:
  std::vector<std::string> modules_;
  std::map<std::string, std::string> chunk_module_;
};

// Position of the path's first component in `modules`; 0 when absent or the list is empty.
size_t module_index(std::string_view path, const std::vector<std::string>& modules);

// The size the map records for a raw or batch file (its chunks' lengths); none for a file of a
// tar chunk, whose own size the map does not hold, or one of a chunk the map lacks.
std::optional<uint64_t> recorded_size(const qv_selfextract::header::ArchiveMap& map,
                                      const qv_selfextract::header::FileMappingEntry& entry);
// Whether a regular file (not a link) stands at `place`, of `size` bytes when a size is given.
bool file_in_place(const std::filesystem::path& place, std::optional<uint64_t> size);
// Whether what the map records for these files stands where `place` puts them: each a regular
// file of its recorded size. The map records no size of a file in a tar chunk: when all the
// files of a tar chunk are among `paths`, they must fill the chunk's recorded length as the
// packer lays a tar out.
bool recorded_files_in_place(const qv_selfextract::header::ArchiveMap& map, const std::vector<std::string>& paths,
                             const std::function<std::optional<std::filesystem::path>(std::string_view)>& place);
// The same with the size of the regular file standing where each path is placed (none: not one).
using SizeAt = std::function<std::optional<uint64_t>(std::string_view)>;
bool recorded_sizes_in_place(const qv_selfextract::header::ArchiveMap& map, const std::vector<std::string>& paths,
                             const SizeAt& size_at);
// The size of the regular file (not a link) at `relative` below the join's root, as the join
// looked at it; none when the path leaves the root or something else or nothing is there.
std::optional<uint64_t> regular_size_at(qv_base::ConfinedJoin& join, std::string_view relative);

// Writes one block into an open file descriptor. The default writes with write(2); tests put a
// full disk in its place.
using WriteFn =
    std::function<qv_base::IoResult<void>(int fd, std::string_view data, const std::filesystem::path& path)>;

// Which files and tar chunks an earlier installation in the folder already holds.
class SkipPlan {
 public:
  using Resolve = std::function<std::optional<std::filesystem::path>(std::string_view map_path)>;
  using Pending = std::map<std::filesystem::path, size_t>;

  SkipPlan(std::set<std::string> installed_chunks, Resolve resolve, std::set<std::filesystem::path> touched);
  // The plan the phase driver builds for a target.
  static SkipPlan for_target(const InstallTarget& target);

  // `size`: what the map records for the file (none for a file of a tar chunk).
  bool file_present(std::string_view path, const std::vector<std::string>& chunks, const Pending& pending, size_t index,
                    std::optional<uint64_t> size) const;
  bool tar_present(const qv_selfextract::header::ArchiveMap& map, const std::string& chunk, const Pending& pending,
                   const std::vector<std::string>& modules) const;
  // Resolved path -> lowest module index of a wanted entry that will be written there.
  Pending pending_writers(const qv_selfextract::header::ArchiveMap& map,
                          const std::vector<std::string>& modules) const {
    return pending_writers(map, modules, WantedFiles(modules));
  }
  Pending pending_writers(const qv_selfextract::header::ArchiveMap& map, const std::vector<std::string>& modules,
                          const WantedFiles& is_wanted) const;

 private:
  std::set<std::string> installed_chunks_;
  Resolve resolve_;
  std::set<std::filesystem::path> touched_;
  // The files of the map last asked about, by their first chunk.
  mutable const qv_selfextract::header::ArchiveMap* indexed_ = nullptr;
  mutable size_t indexed_count_ = 0;
  mutable std::unordered_map<std::string, std::vector<const std::string*>> by_first_chunk_;
};

// One unpack of an archive map's files into the install folder.
struct FileUnpack {
  const qv_source::UnpackSource& source;
  const std::filesystem::path& install_dir;
  ByteMeter& meter;
  resume::Ledger& ledger;
  CancelFlag cancel = nullptr;
  std::vector<std::string> modules = {};  // empty: every module
  bool russian = false;
  const SkipPlan* plan = nullptr;  // what an earlier installation already holds
  WriteFn write = {};
};

// Walks the map's files and writes the wanted ones; skips what the ledger or the skip plan
// count as present. An I/O error of the interrupted kind means the cancel flag was seen.
qv_base::IoResult<void> unpack_files(const FileUnpack& job);

}  // namespace qv_core::install
