/*
 * Writes the wanted files of an archive map into an install folder, after working out which of
 * them need no writing. unpack_files builds one FileUnpacker, which asks the skip plan for its
 * pending writers before the first write and then walks the map in path order. A tar chunk goes to
 * the package source as a whole, while raw and batch files stream block by block through FileOut.
 * The skip checks compare regular-file sizes on disk with what the map records, and they share the
 * pending map, so a file is judged together with what else will land at its place. The ledger
 * hears of a file or chunk after its writing succeeded, which lets a later run resume.
 */
#include "qv_core/install/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "qv_base/fd.h"
#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/sha256.h"
#include "qv_base/try.h"
#include "qv_base/write_behind.h"
#include "qv_core/install/words.h"
#include "qv_core/preflight.h"
#include "qv_selfextract/pack_tar.h"

namespace qv_core::install {

namespace fs = std::filesystem;
using qv_base::IoError;
using qv_base::IoResult;
using qv_selfextract::header::ArchiveMap;
using qv_selfextract::header::ChunkContainer;
using qv_selfextract::header::ChunkMeta;
using qv_selfextract::header::FileMappingEntry;
using qv_selfextract::header::FileMode;

namespace {

// A path without '/' is its own first component, and one that starts with '/' gives an empty
// component.
std::string_view first_component(std::string_view path) {
  const size_t slash = path.find('/');
  return slash == std::string_view::npos ? path : path.substr(0, slash);
}

std::string_view file_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Quoted, escaped form of a text in messages.
std::string q(std::string_view s) {
  // Quotes and backslashes get a backslash in front, so a"b comes out as "a\"b" and the end of the
  // name stays recognisable in a message.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

IoError interrupted() { return IoError{qv_base::IoKind::interrupted, "cancelled", std::nullopt}; }

// A null flag means the unpack cannot be cancelled.
bool flag_set(const CancelFlag& cancel) { return cancel && cancel->load(); }

// An error of a system call on `path`, named by it.
IoError on_path(const IoError& e, const fs::path& path) {
  // The error is built anew from its errno so that the message carries the path. One without an
  // errno has nothing to rebuild from and passes through unchanged.
  return e.os_error ? IoError::from_errno(*e.os_error, path.string()) : e;
}

IoResult<void> write_all(int fd, std::string_view data, const fs::path& path) {
  auto r = qv_base::write_all(fd, data);
  if (!r) return std::unexpected(on_path(r.error(), path));
  return r;
}

// The sync before a ledger checkpoint then finds the data mostly written instead of writing it
// all while the install waits; the kernel alone would hold it back for minutes.
using qv_base::start_writeback;

// A file being written through an 8192-byte buffer; blocks at least as large go straight out.
class FileOut {
 public:
  static constexpr size_t kBuffer = 8192;

  static IoResult<FileOut> create(const fs::path& path, const WriteFn& hook) {
    // Whatever file or link stands at the place is unlinked and a file of its own made there, so
    // neither a link nor a hard link to someone else's file is ever written through. A folder
    // stays and fails the open.
    (void)qv_base::owned::remove_file(path);
    // O_EXCL makes the open fail if something appears at the path again after the removal above.
    // The 0644, less the umask, is what the file keeps when finish is given no mode.
    qv_base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) return std::unexpected(IoError::from_errno(errno, path.string()));
    return FileOut(std::move(fd), path, hook);
  }

  // Keeps the bytes in order by emptying the buffer before a block goes past it. With 8000 bytes
  // held, a block of 500 would make 8500, so the 8000 are flushed and the 500 start a new buffer;
  // a block of 9000 would be emitted directly after that flush.
  IoResult<void> write(std::string_view data) {
    if (buf_.size() + data.size() <= kBuffer) {
      buf_.append(data);
      return {};
    }
    if (auto r = flush(); !r) return r;
    if (data.size() >= kBuffer) return emit(data);
    buf_.append(data);
    return {};
  }
  IoResult<void> flush() {
    if (buf_.empty()) return {};
    auto r = emit(buf_);
    // The buffer is emptied even when the emit failed, so the same bytes are not sent a second
    // time by a later flush.
    buf_.clear();
    return r;
  }
  // Flushes, gives the file its mode and closes it.
  IoResult<void> finish(std::optional<uint32_t> mode) {
    if (auto r = flush(); !r) return r;
    // This needs the descriptor still open, so it comes before the close.
    behind_.rest(fd_.get(), path_.native());
    // The package's mode gives permission bits only: never setuid, setgid or sticky.
    if (mode && ::fchmod(fd_.get(), static_cast<mode_t>(*mode & 0777)) != 0) {
      return std::unexpected(IoError::from_errno(errno, path_.string()));
    }
    // A close can report a write error that earlier writes did not, so its result decides whether
    // the file counts as finished.
    if (auto r = fd_.close(); !r) return std::unexpected(on_path(r.error(), path_));
    return {};
  }
  // Abandons the file: buffered bytes are discarded and no mode is set, but what was already
  // emitted stays on disk.
  void drop() {
    buf_.clear();
    fd_.reset();
  }

 private:
  // The hook is kept as a pointer and not copied, so the WriteFn passed to create must outlive
  // this object.
  FileOut(qv_base::UniqueFd fd, fs::path path, const WriteFn& hook)
      : fd_(std::move(fd)), path_(std::move(path)), hook_(&hook) {
    // write appends no further than kBuffer, so this one reservation is enough.
    buf_.reserve(kBuffer);
  }
  IoResult<void> emit(std::string_view data) {
    // An empty hook selects the plain write_all of this namespace, which adds the path to its
    // errors.
    auto r = hook_ && *hook_ ? (*hook_)(fd_.get(), data, path_) : write_all(fd_.get(), data, path_);
    if (!r) return r;
    // Bytes are counted after a successful write, so a failed block is not included.
    behind_.wrote(fd_.get(), data.size(), path_.native());
    return r;
  }
  qv_base::UniqueFd fd_;
  fs::path path_;
  const WriteFn* hook_ = nullptr;
  std::string buf_;
  qv_base::WriteBehind behind_;
};

// The place of a map path inside the install folder; a path that would leave it is refused.
IoResult<fs::path> destination(const fs::path& install_dir, std::string_view map_path) {
  // The check comes before any folder or file is made, so a refused path leaves nothing behind.
  auto p = qv_base::confined_join(install_dir, map_path);
  if (!p) {
    return std::unexpected(
        IoError::invalid_data("file " + q(map_path) + " would be written outside the install folder"));
  }
  return p;
}

IoResult<void> make_parent(const fs::path& file) {
  std::error_code ec;
  // Folders that already exist are no error here, so files sharing a parent can each call this.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(IoError::from_errno(ec.value(), file.parent_path().string()));
  return {};
}

// Separator between the parts of a progress note: a middle dot in UTF-8 with a space on each side.
constexpr std::string_view kSep = " \xC2\xB7 ";

}  // namespace

bool wanted(std::string_view path, const std::vector<std::string>& modules) {
  if (modules.empty()) return true;
  const std::string_view first = first_component(path);
  // Whole components are compared, so module "ab" matches "ab/x" but not "abc/x".
  return std::any_of(modules.begin(), modules.end(), [&](const std::string& m) { return m == first; });
}

WantedFiles::WantedFiles(const qv_source::UnpackSource& source, const std::vector<std::string>& modules)
    : modules_(modules) {
  // With no modules named, wanted accepts each path by itself and the chunk owners are not needed.
  if (modules_.empty()) return;
  for (const auto& [id, meta] : source.archive_map().chunks) chunk_module_.emplace(id, source.chunk_origin(id).module);
}

// The path decides first and the owner of the first chunk is the fallback. An object built from
// the module list alone has an empty chunk_module_, so there the path is the whole test.
bool WantedFiles::operator()(std::string_view path, const FileMappingEntry& entry) const {
  if (wanted(path, modules_)) return true;
  // Guards the front() below; a file without chunks has no owner to ask.
  if (entry.chunks.empty()) return false;
  auto it = chunk_module_.find(entry.chunks.front());
  return it != chunk_module_.end() && std::find(modules_.begin(), modules_.end(), it->second) != modules_.end();
}

// The index ranks entries that resolve to the same place, see file_present and pending_writers.
// With modules {"a", "b"}, "b/x" gives 1, and an unknown component gives 0, the same as the first
// module.
size_t module_index(std::string_view path, const std::vector<std::string>& modules) {
  const std::string_view first = first_component(path);
  for (size_t i = 0; i < modules.size(); ++i)
    if (modules[i] == first) return i;
  return 0;
}

// ---- what is in place ----

std::optional<uint64_t> recorded_size(const ArchiveMap& map, const FileMappingEntry& entry) {
  // Chunks of 100 and 50 bytes give 150. A single tar or unknown chunk makes the whole answer
  // none, while an entry with no chunks gives 0.
  uint64_t total = 0;
  for (const auto& c : entry.chunks) {
    auto it = map.chunks.find(c);
    if (it == map.chunks.end() || it->second.container == ChunkContainer::Tar) return std::nullopt;
    total += it->second.size_decompressed;
  }
  return total;
}

namespace {

// The size of the regular file (not a link) at `place`; none when something else or nothing is there.
std::optional<uint64_t> regular_size(const fs::path& place) {
  // lstat does not follow a final link, so a link to a regular file is not mistaken for the file
  // itself.
  struct stat st {};
  if (::lstat(place.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

bool file_in_place(const fs::path& place, std::optional<uint64_t> size) {
  const auto found = regular_size(place);
  // Without a size, the presence of a regular file is enough.
  return found && (!size || *found == *size);
}

namespace {

// `whole`: the caller gives every file of their tar chunks, so none is looked for in the map.
bool files_in_place(const ArchiveMap& map, const std::vector<std::string>& paths, const SizeAt& size_at, bool whole) {
  // Gives the tar chunk of a stream file, or null for a batch, chunkless or raw file. The pointer
  // is to the key inside the map, so it stays valid while the map is unchanged.
  auto tar_of = [&](const FileMappingEntry& entry) -> const std::string* {
    if (entry.mode != FileMode::Stream || entry.chunks.empty()) return nullptr;
    auto it = map.chunks.find(entry.chunks.front());
    return it != map.chunks.end() && it->second.container == ChunkContainer::Tar ? &it->first : nullptr;
  };
  std::map<std::string, uint64_t> tar_lengths;  // tar chunk -> the length its files take in a tar
  for (const auto& path : paths) {
    const auto found = size_at(path);
    if (!found) return false;
    auto it = map.files.find(path);
    if (it == map.files.end()) continue;  // an older map, which records no file's size
    if (const std::string* tar = tar_of(it->second)) {
      // try_emplace starts a chunk's sum at the tar's end length the first time and leaves it
      // alone later, so the end is counted once and each file adds its own entry. A path listed
      // twice would add its entry twice, so paths should be distinct.
      tar_lengths.try_emplace(*tar, qv_selfextract::pack::kTarEndLength).first->second +=
          qv_selfextract::pack::entry_length(path, *found);
    } else if (*found != recorded_size(map, it->second)) {
      // A recorded size of none also ends here, since a number never equals an empty optional: a
      // file whose chunk the map lacks is not confirmed.
      return false;
    }
  }
  // A chunk with files outside `paths` is not measured.
  if (!whole) {
    // If a tar chunk holds a and b but paths names a alone, the sum would lack b's entry and could
    // not match. The chunk is therefore dropped from the measuring, though a must still stand as a
    // regular file.
    const std::set<std::string_view> picked(paths.begin(), paths.end());
    for (const auto& [path, entry] : map.files)
      if (const std::string* tar = tar_of(entry); tar && !picked.count(path)) tar_lengths.erase(*tar);
  }
  // at() finds each id, because the ids were taken from the keys of map.chunks.
  for (const auto& [id, length] : tar_lengths)
    if (length != map.chunks.at(id).size_decompressed) return false;
  return true;
}

}  // namespace

bool recorded_files_in_place(const ArchiveMap& map, const std::vector<std::string>& paths,
                             const std::function<std::optional<fs::path>(std::string_view)>& place) {
  return files_in_place(
      map, paths,
      [&](std::string_view path) {
        // A path that has no place counts as a missing file, which makes the whole answer false.
        const auto where = place(path);
        return where ? regular_size(*where) : std::nullopt;
      },
      false);
}

bool recorded_sizes_in_place(const ArchiveMap& map, const std::vector<std::string>& paths, const SizeAt& size_at) {
  return files_in_place(map, paths, size_at, false);
}

std::optional<uint64_t> regular_size_at(qv_base::ConfinedJoin& join, std::string_view relative) {
  // stays_inside has to run first, because last_type and last_stat speak of the path the join
  // looked at last.
  if (!join.stays_inside(relative) || join.last_type() != S_IFREG) return std::nullopt;
  const auto& st = join.last_stat();
  if (!st) return std::nullopt;
  return static_cast<uint64_t>(st->st_size);
}

// ---- skip plan ----

SkipPlan::SkipPlan(std::set<std::string> installed_chunks, Resolve resolve, std::set<fs::path> touched)
    : installed_chunks_(std::move(installed_chunks)), resolve_(std::move(resolve)), touched_(std::move(touched)) {}

SkipPlan SkipPlan::for_target(const InstallTarget& target) {
  // The root, runtimes and folders are copied so that the resolver, which the plan keeps, does not
  // depend on the target's lifetime.
  const fs::path root = target.install_dir;
  auto carried = target.carried_runtimes;
  auto dirs = target.module_dirs;
  Resolve resolve = [root, carried, dirs](std::string_view map_path) -> std::optional<fs::path> {
    const size_t slash = map_path.find('/');
    // A path without a module component gets no place, and file_present then counts it as missing.
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string module(map_path.substr(0, slash));
    const std::string_view rest = map_path.substr(slash + 1);
    // Files of a carried runtime are left unresolved, so the plan never reports them as present.
    if (std::find(carried.begin(), carried.end(), module) != carried.end()) return std::nullopt;
    fs::path base = root;
    // The module component is replaced by the module's folder. With "m" mapped to "mods/m",
    // "m/bin/x" resolves to root/mods/m/bin/x; with no folder given it becomes root/bin/x.
    if (auto it = dirs.find(module); it != dirs.end() && !it->second.empty()) {
      auto joined = qv_base::confined_join(root, it->second);
      if (!joined) return std::nullopt;
      base = *joined;
    }
    auto p = qv_base::confined_join(base, rest);
    if (!p) return std::nullopt;
    return *p;
  };
  std::set<fs::path> touched;
  // These are matched by path equality against resolved places, so they must be built from the
  // same root.
  for (const auto& op : target.operations) touched.insert(root / op.target);
  return SkipPlan(target.installed_chunks, std::move(resolve), std::move(touched));
}

// The installed chunks and the disk must both agree: each chunk is recorded as installed and a
// regular file of the right size stands at the resolved place. A file without chunks has no record
// to rely on and counts as missing. A place named by a target operation is refused even if its
// size matches.
bool SkipPlan::file_present(std::string_view path, const std::vector<std::string>& chunks, const Pending& pending,
                            size_t index, std::optional<uint64_t> size) const {
  if (chunks.empty() || installed_chunks_.empty()) return false;
  for (const auto& c : chunks)
    if (!installed_chunks_.count(c)) return false;
  auto resolved = resolve_ ? resolve_(path) : std::nullopt;
  if (!resolved) return false;
  if (!file_in_place(*resolved, size)) return false;
  if (touched_.count(*resolved)) return false;
  // A pending write by a lower module index makes this entry missing too, so that it is written
  // again and not skipped while another module's content lands there. At index 2 with 0 pending
  // the answer is false; at index 1 with 1 or 2 pending it is true.
  if (auto it = pending.find(*resolved); it != pending.end()) return it->second >= index;
  return true;
}

bool SkipPlan::tar_present(const ArchiveMap& map, const std::string& chunk, const Pending& pending,
                           const std::vector<std::string>& modules) const {
  if (installed_chunks_.empty() || !installed_chunks_.count(chunk)) return false;
  // A map that lists no files leaves nothing to look for on disk, so the installed record of the
  // chunk decides.
  if (map.files.empty()) return true;
  // The map's files by their first chunk, indexed once: a walk of the map per tar chunk grows
  // with the square of the chunk count.
  if (indexed_ != &map || indexed_count_ != map.files.size()) {
    // The index holds pointers to the map's keys and is rebuilt when the map's address or file
    // count changes. The map must stay alive and unmodified between calls, and calls on one plan
    // must not overlap, since this const method rewrites shared members.
    by_first_chunk_.clear();
    for (const auto& [path, entry] : map.files)
      if (!entry.chunks.empty()) by_first_chunk_[entry.chunks.front()].push_back(&path);
    indexed_ = &map;
    indexed_count_ = map.files.size();
  }
  std::vector<std::string> files;
  if (auto it = by_first_chunk_.find(chunk); it != by_first_chunk_.end()) {
    for (const std::string* path : it->second) {
      const auto& entry = map.files.at(*path);
      // No size is passed because the map has none for a single tar member; the sizes are checked
      // together below.
      if (!file_present(*path, entry.chunks, pending, module_index(*path, modules), std::nullopt)) return false;
      files.push_back(*path);
    }
  }
  return files_in_place(
      map, files,
      [this](std::string_view p) {
        // resolve_ is called without a null test because the paths here already passed
        // file_present, which needs a resolved place.
        const auto where = resolve_(p);
        return where ? regular_size(*where) : std::nullopt;
      },
      true);
}

// Repeats until a round changes nothing, because one missing file can make others missing. Say A
// (index 0) must be written at P, where B (index 1) of an installed tar also belongs. Round one
// records P:0, round two finds B's tar missing and adds the place of its other file C, and round
// three adds nothing and returns. Places are added and indices lowered from round to round, so the
// loop ends.
SkipPlan::Pending SkipPlan::pending_writers(const ArchiveMap& map, const std::vector<std::string>& modules,
                                            const WantedFiles& is_wanted) const {
  Pending current;
  while (true) {
    const Pending previous = current;
    // The cache lasts one round, as a tar's verdict depends on the previous round's writers.
    std::map<std::string, bool> tar_cache;
    for (const auto& [path, entry] : map.files) {
      if (!is_wanted(path, entry)) continue;
      bool present = false;
      const ChunkMeta* meta = nullptr;
      if (entry.mode == FileMode::Stream && !entry.chunks.empty()) {
        if (auto it = map.chunks.find(entry.chunks.front()); it != map.chunks.end()) meta = &it->second;
      }
      if (meta && meta->container == ChunkContainer::Tar) {
        const std::string& c = entry.chunks.front();
        auto cached = tar_cache.find(c);
        // The tar is judged once and its files share the verdict, since it is unpacked whole or
        // not at all.
        if (cached == tar_cache.end()) cached = tar_cache.emplace(c, tar_present(map, c, previous, modules)).first;
        present = cached->second;
      } else {
        present = file_present(path, entry.chunks, previous, module_index(path, modules), recorded_size(map, entry));
      }
      if (present) continue;
      auto resolved = resolve_ ? resolve_(path) : std::nullopt;
      // A file the plan cannot place has no path to compare with others, so it is left out of the
      // pending map.
      if (!resolved) continue;
      const size_t idx = module_index(path, modules);
      // When several entries go to one place, the lowest module index is kept, whatever order the
      // map lists them in.
      auto [it, inserted] = current.emplace(*resolved, idx);
      if (!inserted) it->second = std::min(it->second, idx);
    }
    if (current == previous) return current;
  }
}

// ---- the unpack ----

namespace {

// One walk over the map's files. Tar chunks are unpacked whole by the package source, a raw
// chunk is one file streamed into place, and a batch file is its raw chunks in order, checked
// against its digest once reassembled.
class FileUnpacker {
 public:
  // is_wanted_ is declared before pending_ and so is ready for use here. The pending writers are
  // computed before any write, from the folder as the earlier installation left it.
  explicit FileUnpacker(const FileUnpack& job)
      : job_(job), map_(job.source.archive_map()), is_wanted_(job.source, job.modules) {
    if (job.plan) pending_ = job.plan->pending_writers(map_, job.modules, is_wanted_);
  }

  // The cancel flag is looked at before each wanted file, and the first error ends the walk. Files
  // finished before that stay in place.
  IoResult<void> run() {
    for (const auto& [path, entry] : map_.files) {
      if (!is_wanted_(path, entry)) continue;
      if (flag_set(job_.cancel)) return std::unexpected(interrupted());
      auto r = entry.mode == FileMode::Stream ? stream_file(path, entry) : batch_file(path, entry);
      if (!r) return r;
    }
    return {};
  }

 private:
  void note(std::string text) const { step_note(job_.meter.sender(), std::move(text)); }
  void credit(const std::string& id) const { job_.meter.tally().credit(id, kWholeChunk); }

  // A stream file: the one chunk it names, a tar chunk of many files or a raw chunk of its own.
  IoResult<void> stream_file(const std::string& path, const FileMappingEntry& entry) {
    if (entry.chunks.empty()) {
      return std::unexpected(IoError::invalid_data("file " + q(path) + " references no chunk"));
    }
    const std::string& id = entry.chunks.front();
    auto it = map_.chunks.find(id);
    if (it == map_.chunks.end()) {
      return std::unexpected(IoError::invalid_data("file " + q(path) + " references missing chunk " + q(id)));
    }
    if (it->second.container == ChunkContainer::Tar) return tar_chunk(id, it->second);
    return raw_file(path, entry, it->second);
  }

  // Unpacks a tar chunk once, with the first of its files that is wanted.
  IoResult<void> tar_chunk(const std::string& id, const ChunkMeta& meta) {
    // Later files of the same tar find the id already in the set and return success without doing
    // anything.
    if (!seen_tar_.insert(id).second) return {};
    const std::string size = preflight::format_bytes(meta.size_decompressed);
    resume::Ledger& ledger = job_.ledger;
    ByteMeter& meter = job_.meter;
    // The ledger knows a tar by its chunk id, while raw and batch files are entered by map path.
    if (ledger.is_done(id) || (job_.plan && job_.plan->tar_present(map_, id, pending_, job_.modules))) {
      note(say(Word::unpack_chunk) + " " + id8(id) + std::string(kSep) +
           say(ledger.is_done(id) ? Word::unpack_ledger_tar : Word::unpack_skip));
      credit(id);
      // Skipped bytes are added as well, so progress still reaches the full amount.
      meter.add(meta.size_decompressed);
      return {};
    }
    note(say(Word::unpack_chunk) + " " + id8(id) + std::string(kSep) + size + std::string(kSep) +
         say(Word::unpack_bundle));
    meter.chunk(id, meta.size_decompressed, say(Word::unpack_bundle));
    uint64_t reported = 0;
    auto r = job_.source.extract_chunk_stoppable(
        id, job_.install_dir,
        [&](uint64_t n) {
          reported += n;
          meter.add(n);
        },
        job_.cancel);
    if (!r) return r;
    // Makes up the bytes the extraction did not report: 900 reported of 1000 adds 100. The
    // comparison comes first because the unsigned subtraction would wrap if more had been
    // reported.
    if (meta.size_decompressed > reported) meter.add(meta.size_decompressed - reported);
    credit(id);
    // Recorded after the extraction succeeded, so an interrupted tar is unpacked again on resume.
    ledger.finished(id, meta.size_decompressed);
    return {};
  }

  // A raw chunk: the whole file.
  IoResult<void> raw_file(const std::string& path, const FileMappingEntry& entry, const ChunkMeta& meta) {
    // front() relies on stream_file having refused an entry without chunks.
    const std::string& id = entry.chunks.front();
    const std::string name(file_name(path));
    const std::string size = preflight::format_bytes(meta.size_decompressed);
    resume::Ledger& ledger = job_.ledger;
    ByteMeter& meter = job_.meter;
    const size_t index = module_index(path, job_.modules);
    if (ledger.is_done(path) ||
        (job_.plan && job_.plan->file_present(path, entry.chunks, pending_, index, recorded_size(map_, entry)))) {
      note(name + std::string(kSep) + say(ledger.is_done(path) ? Word::unpack_ledger_stream : Word::unpack_skip));
      credit(id);
      meter.add(meta.size_decompressed);
      return {};
    }
    note(say(Word::unpack_chunk) + " " + id8(id) + std::string(kSep) + size + std::string(kSep) + name);
    meter.chunk(id, meta.size_decompressed, name);
    const fs::path dest = QV_TRY(destination(job_.install_dir, path));
    FileOut out = QV_TRY(open_file(dest));
    if (auto r = write_chunk(id, out, nullptr); !r) return r;
    // finish must succeed before the credit and the ledger entry, because its last flush or its
    // close can still fail.
    if (auto fr = out.finish(entry.unix_mode); !fr) return fr;
    credit(id);
    ledger.finished(path, meta.size_decompressed);
    return {};
  }

  // Batch: the file is its raw chunks in order.
  IoResult<void> batch_file(const std::string& path, const FileMappingEntry& entry) {
    // Refused before the ledger or the plan is asked, so a batch file without a digest fails even
    // if it is already on disk.
    if (!entry.final_sha256) {
      return std::unexpected(IoError::invalid_data("file " + q(path) + " has mode=batch without final_sha256"));
    }
    const std::string name(file_name(path));
    resume::Ledger& ledger = job_.ledger;
    ByteMeter& meter = job_.meter;
    const size_t index = module_index(path, job_.modules);
    // A chunk the map lacks adds nothing to this sum, unlike in recorded_size, where it makes the
    // size none.
    uint64_t file_total = 0;
    for (const auto& c : entry.chunks)
      if (auto it = map_.chunks.find(c); it != map_.chunks.end()) file_total += it->second.size_decompressed;
    if (ledger.is_done(path) ||
        (job_.plan && job_.plan->file_present(path, entry.chunks, pending_, index, file_total))) {
      note(name + std::string(kSep) + say(ledger.is_done(path) ? Word::unpack_ledger_batch : Word::unpack_skip));
      // Each chunk gets its own credit, while the bytes are added once as the file's sum.
      for (const auto& c : entry.chunks) credit(c);
      meter.add(file_total);
      return {};
    }
    const fs::path dest = QV_TRY(destination(job_.install_dir, path));
    FileOut out = QV_TRY(open_file(dest));
    // One digest runs across the chunks, so their order matters as much as their content.
    qv_base::Sha256 digest;
    const size_t count = entry.chunks.size();
    // Counting starts at 1 for the label, which reads "2/5" for the second of five chunks.
    for (size_t k = 1; k <= count; ++k) {
      const std::string& id = entry.chunks[k - 1];
      const std::string label =
          say(Word::unpack_block) + " " + std::to_string(k) + "/" + std::to_string(count) + std::string(kSep) + name;
      note(say(Word::unpack_chunk) + " " + id8(id) + std::string(kSep) + label);
      auto it = map_.chunks.find(id);
      meter.chunk(id, it == map_.chunks.end() ? 0 : it->second.size_decompressed, label);
      if (auto r = write_chunk(id, out, &digest); !r) {
        // The unwritten rest is thrown away and the descriptor closed; no ledger entry exists, so
        // a resumed run does not take the file as done.
        out.drop();
        return r;
      }
      // Chunks are credited one by one, but the ledger entry waits for the whole file.
      credit(id);
    }
    // The file is flushed and closed before the digest is judged, so a mismatch removes a file
    // that is no longer open.
    if (auto fr = out.finish(entry.unix_mode); !fr) return fr;
    const std::string got = digest.finish_hex();
    // The digests are compared as text, so the map's value must be spelled the way finish_hex
    // writes it.
    if (got != *entry.final_sha256) {
      (void)qv_base::owned::remove_file(dest);
      return std::unexpected(IoError::invalid_data("batch file " + q(path) +
                                                   " sha256 mismatch after reassembly: expected " +
                                                   *entry.final_sha256 + ", got " + got));
    }
    ledger.finished(path, file_total);
    return {};
  }

  IoResult<FileOut> open_file(const fs::path& dest) const {
    // The parent comes first because opening the file does not create folders.
    QV_TRY(make_parent(dest));
    return FileOut::create(dest, job_.write);
  }

  // Streams a raw chunk's bytes into the file, adding them to `digest` when given.
  IoResult<void> write_chunk(const std::string& id, FileOut& out, qv_base::Sha256* digest) const {
    // For each block the cancel flag is checked, then the digest is fed, then the block is written
    // and metered. The digest covers the bytes as decompressed, not as read back from disk, and a
    // metered block may still be in FileOut's buffer.
    return job_.source.decompress_chunk_streaming(id, [&](std::string_view block) -> IoResult<void> {
      if (flag_set(job_.cancel)) return std::unexpected(interrupted());
      if (digest) digest->update(block);
      if (auto wr = out.write(block); !wr) return wr;
      job_.meter.add(block.size());
      return {};
    });
  }

  // One of the engine's texts in the install's language.
  std::string say(Word key) const { return std::string(word(key, job_.russian)); }

  // The job is held by reference and must outlive the walk.
  const FileUnpack& job_;
  const ArchiveMap& map_;
  const WantedFiles is_wanted_;
  // Stays empty when the job has no plan, in which case the ledger alone decides what to skip.
  SkipPlan::Pending pending_;
  std::set<std::string> seen_tar_;
};

}  // namespace

// A new FileUnpacker per call means that the seen tars and the pending writers are not carried
// from one unpack to the next.
IoResult<void> unpack_files(const FileUnpack& job) { return FileUnpacker(job).run(); }

}  // namespace qv_core::install
