#include "qv_selfextract/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "qv_base/fd.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_qvpack/format.h"
#include "qv_selfextract/chunking.h"
#include "qv_selfextract/pack_pipeline.h"

namespace qv_selfextract::pack {

namespace fs = std::filesystem;
using qv_base::IoError;

const std::string_view kModuleCollisionDetail =
    "Two distinct chunks share the first 8 bytes of their sha256. Chunk files and archive-map entries are named "
    "by that prefix, so one module cannot hold both, and no manifest was written. Change the chunk boundaries "
    "(for example another block size or bundle target) and pack again.";

ChunkFacts ChunkRecord::facts() const {
  return ChunkFacts{id, sha256, files, compressed.size(), size_decompressed, container};
}

PackError PackError::from_container(const qv_qvpack::format::QvPackError& e) {
  if (e.is<qv_qvpack::format::err::Io>()) return PackError(e.as<qv_qvpack::format::err::Io>().error);
  return PackError(pack_err::Container{e.display()});
}

std::string PackError::display() const {
  struct V {
    std::string operator()(const pack_err::Io& e) const { return "I/O error: " + e.error.display(); }
    std::string operator()(const pack_err::Walk& e) const { return "walking source directory failed: " + e.text; }
    std::string operator()(const pack_err::Container& e) const { return ".qvpack writer error: " + e.text; }
    std::string operator()(const pack_err::PrefixCollision& e) const {
      return "chunk id prefix collision: prefix=" + e.prefix + " (sha A: " + e.sha_a + ", sha B: " + e.sha_b + "). " +
             e.detail;
    }
    std::string operator()(const pack_err::InvalidMap& e) const {
      return "build_chunks_smart produced an invalid archive map: " + e.text;
    }
    std::string operator()(const pack_err::InvalidSha& e) const { return "invalid chunk sha256: " + e.text; }
  };
  return std::visit(V{}, value);
}

uint32_t mode_of(const fs::path& path) {
  const qv_base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd ? mode_of_open(fd.get()) : 0644;
}

uint32_t mode_of_open(int fd) {
  unsigned char buf[4];
  ssize_t n;
  do {
    n = ::pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 4 && buf[0] == 0x7F && buf[1] == 'E' && buf[2] == 'L' && buf[3] == 'F') return 0755;
  if (n >= 2 && buf[0] == '#' && buf[1] == '!') return 0755;
  return 0644;
}

std::optional<uint32_t> unusual_mode(uint32_t mode) { return mode == 0644 ? std::nullopt : std::optional(mode); }

std::optional<uint32_t> unusual_mode(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return unusual_mode(mode_of(path));
}

namespace {

std::string walk_error_text(const fs::path& where, const std::error_code& ec) {
  std::string text = qv_base::IoError::from_error_code(ec).display();
  return where.empty() ? text : where.string() + ": " + text;
}

// The bytes of a name as they are: valid UTF-8 stays, every other byte (and every control
// byte) is written \xHH, so two names that differ only there stay told apart.
std::string byte_escaped(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len > 1 && i + len <= s.size() && qv_base::is_valid_utf8(s.substr(i, len))) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    if (len == 1 && c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
    ++i;
  }
  return out;
}

}  // namespace

std::string_view left_out_text(LeftOut::Kind kind) {
  switch (kind) {
    case LeftOut::Kind::link:
      return "a symbolic link";
    case LeftOut::Kind::special:
      return "not a regular file (a FIFO, socket or device)";
    case LeftOut::Kind::empty_folder:
      return "an empty folder";
    case LeftOut::Kind::skipped:
      return "the packing's own output";
  }
  return "left out";
}

PackResult<std::vector<FileEntry>> scan_files(const fs::path& root) { return scan_files(root, ScanOptions{}); }

PackResult<std::vector<FileEntry>> scan_files(const fs::path& root, const ScanOptions& options) {
  std::vector<FileEntry> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) {
    // A root that is a plain file has nothing below it.
    std::error_code sec;
    if (fs::is_regular_file(fs::symlink_status(root, sec))) return out;
    return std::unexpected(PackError(pack_err::Walk{walk_error_text(root, ec)}));
  }
  auto tell = [&](const std::string& rel, LeftOut::Kind kind) {
    if (options.left_out) options.left_out(LeftOut{byte_escaped(rel), kind});
  };
  // The names walked from the root down to the current entry: relative paths are built from
  // these, so how the root is spelled ("src/", "./src", "src/.", a link) cannot change them.
  std::vector<std::string> names;
  // The folder entered last, until an entry shows it holds something.
  std::optional<std::pair<size_t, std::string>> entered;
  // Where a failed step of the walk was: the folder it was entering, else the one it was reading.
  fs::path at = root;
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(PackError(pack_err::Walk{walk_error_text(at, ec)}));
    const fs::directory_entry& entry = *it;
    const auto depth = static_cast<size_t>(it.depth());
    if (entered && depth <= entered->first) tell(entered->second, LeftOut::Kind::empty_folder);
    entered.reset();
    names.resize(depth);
    names.push_back(entry.path().filename().string());
    std::string rel;
    for (const auto& n : names) {
      if (!rel.empty()) rel += '/';
      rel += n;
    }
    at = entry.path().parent_path();
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) != 0) {
      const int err = errno;
      return std::unexpected(
          PackError(pack_err::Walk{walk_error_text(entry.path(), std::error_code(err, std::system_category()))}));
    }
    const std::pair<uint64_t, uint64_t> id{st.st_dev, st.st_ino};
    if (std::find(options.skip.begin(), options.skip.end(), id) != options.skip.end() ||
        (options.skip_entry && options.skip_entry(entry.path()))) {
      it.disable_recursion_pending();
      tell(rel, LeftOut::Kind::skipped);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      entered.emplace(depth, rel);
      at = entry.path();
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      tell(rel, LeftOut::Kind::link);
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      tell(rel, LeftOut::Kind::special);
      continue;
    }
    if (!qv_base::is_valid_utf8(rel)) {
      return std::unexpected(
          PackError(pack_err::Walk{byte_escaped(entry.path().string()) + ": the file name is not valid UTF-8"}));
    }
    // The installer reads a backslash in a package path as a folder separator: such a file,
    // unpacked under its own name, would never be found where the package says.
    if (rel.find('\\') != std::string::npos) {
      return std::unexpected(
          PackError(IoError{qv_base::IoKind::invalid_input,
                            entry.path().string() + ": a name with a backslash, which the installer reads as a folder "
                                                    "separator; rename it",
                            std::nullopt}));
    }
    out.push_back({std::move(rel), entry.path(), static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_dev),
                   static_cast<uint64_t>(st.st_ino)});
  }
  if (ec) return std::unexpected(PackError(pack_err::Walk{walk_error_text(at, ec)}));
  if (entered) tell(entered->second, LeftOut::Kind::empty_folder);
  std::sort(out.begin(), out.end(), [](const FileEntry& a, const FileEntry& b) { return a.rel_path < b.rel_path; });
  QV_TRY(pipeline::refuse_shared_paths(out));
  return out;
}

namespace {

pipeline::OutputMaker memory_outputs() {
  return [](size_t) -> qv_base::IoResult<std::unique_ptr<pipeline::ChunkOutput>> {
    return std::make_unique<pipeline::MemoryOutput>();
  };
}

}  // namespace

PackResult<std::vector<ChunkRecord>> build_chunks(const std::vector<FileEntry>& files, uint64_t chunk_size) {
  QV_TRY(pipeline::refuse_shared_paths(files));
  std::vector<ChunkRecord> out;
  auto deliver = [&](size_t, pipeline::MadeChunk made) -> PackResult<void> {
    out.push_back(pipeline::to_record(std::move(made)));
    return {};
  };
  QV_TRY(pipeline::run(pipeline::fixed_plan_jobs(files, chunk_size), 3, memory_outputs(), deliver));
  return out;
}

PackResult<SmartPlan> build_chunks_smart_streaming(const std::vector<FileEntry>& files,
                                                   const SmartChunkOptions& options, const ChunkSink& sink) {
  return pipeline::run_smart(files, options, memory_outputs(), [&](pipeline::MadeChunk made) -> PackResult<void> {
    return sink(pipeline::to_record(std::move(made)));
  });
}

PackResult<ChunkSet> build_chunks_smart_with(const std::vector<FileEntry>& files, const SmartChunkOptions& options) {
  ChunkSet set;
  auto collect = [&](ChunkRecord r) -> PackResult<void> {
    set.records.push_back(std::move(r));
    return {};
  };
  set.files = QV_TRY(build_chunks_smart_streaming(files, options, collect)).files;
  return set;
}

PackResult<ChunkSet> build_chunks_smart(const std::vector<FileEntry>& files) {
  return build_chunks_smart_with(files, SmartChunkOptions{});
}

}  // namespace qv_selfextract::pack
