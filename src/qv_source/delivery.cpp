#include "qv_source/delivery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "qv_base/fd.h"
#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_source/chunk_stream.h"

namespace qv_source::fetched {
namespace {

using qv_base::IoError;

std::shared_ptr<spdlog::logger> logger() { return qv_base::log::get("qv_source"); }

using qv_base::owned::Folder;

std::string name_of(const ChunkFile& chunk) { return chunk.path.filename().string(); }

// Something stands at the chunk's place (a folder counts: it is named when the chunk is read).
bool present(const Folder& folder, const ChunkFile& chunk) {
  auto st = folder.status(name_of(chunk));
  return !st || st->has_value();
}

// A link at a chunk's place is no chunk file of ours (the installer makes none), nor ours to
// remove: nothing is read through it, and it is named.
std::optional<IoError> link_at(const Folder& folder, const ChunkFile& chunk) {
  auto st = folder.status(name_of(chunk));
  if (!st || !*st || !S_ISLNK((*st)->st_mode)) return std::nullopt;
  return IoError::other(qv_base::utf8_lossy((folder.path() / name_of(chunk)).string()) +
                        ": a link stands where the chunk file goes; it is left as it is");
}

// A partial file at the chunk's place of a download this installer did not start: neither
// resumed nor replaced, and named. A folder there is named as such.
std::optional<IoError> foreign_partial(const Folder& folder, const ChunkFile& chunk) {
  for (const auto& temp : {part_path(chunk.path), parts_path(chunk.path)}) {
    const std::string name = temp.filename().string();
    auto st = folder.status(name);
    if (!st) return st.error();
    if (!*st) continue;
    const std::string shown = qv_base::utf8_lossy((folder.path() / name).string());
    if (S_ISDIR((*st)->st_mode)) {
      return IoError{qv_base::IoKind::is_directory, shown + ": a folder stands where the download's partial file goes",
                     std::nullopt};
    }
    return IoError::other(shown + ": a partial download this installer did not start stands where the chunk is " +
                          "fetched; it is left as it is");
  }
  return std::nullopt;
}

// What keeps the file at the chunk's place from being the one the package records; none when it is.
std::optional<IoError> fault(const Folder& folder, const ChunkFile& chunk) {
  auto fd = folder.open_read(name_of(chunk));
  if (!fd) return fd.error();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return IoError::from_errno(errno, qv_base::utf8_lossy(chunk.path.string()));
  const auto have = static_cast<std::uint64_t>(st.st_size);
  if (chunk.size != 0 && have != chunk.size) {
    return IoError::invalid_data("chunk " + chunk.id + " is corrupt: the package records " +
                                 std::to_string(chunk.size) + " bytes, the file has " + std::to_string(have));
  }
  if (chunk.sha256.empty()) return std::nullopt;
  auto file = FileReader::adopt(std::move(*fd));
  auto hex = chunk.size != 0 ? sha256_of(*file, chunk.size) : sha256_of(*file);
  if (!hex) return hex.error();
  if (auto same = check_chunk_digest(chunk.id, chunk.sha256, *hex); !same) return same.error();
  return std::nullopt;
}

// Only a regular file of the chunk's name goes, and only one the record says was fetched here.
void drop(const Folder& folder, const ChunkFile& chunk) {
  auto st = folder.status(name_of(chunk));
  if (st && *st && S_ISREG((*st)->st_mode)) (void)folder.remove(name_of(chunk));
}

// The chunk's folder, made when missing and checked to be a folder of the package's: every file
// of the chunk is then opened, renamed and removed relative to what was checked.
qv_base::IoResult<Folder> chunk_folder(const std::filesystem::path& package_dir, const ChunkFile& chunk) {
  const std::filesystem::path folder = chunk.path.parent_path();
  auto as_other = [](const IoError& e) {
    return std::unexpected(IoError{qv_base::IoKind::other, e.message, e.os_error});
  };
  if (auto made = qv_base::owned::make_folders(folder, package_dir); !made) return as_other(made.error());
  auto opened = Folder::open(folder, package_dir);
  if (!opened) return as_other(opened.error());
  return std::move(*opened);
}

}  // namespace

void StreamingDelivery::InFlight::remove(const std::string& id) {
  {
    std::lock_guard lock(mu);
    ids.erase(id);
  }
  ended.notify_all();
}

void StreamingDelivery::InFlight::check_passed(const std::string& id, bool passed) {
  std::lock_guard lock(mu);
  if (passed) {
    checked.insert(id);
  } else {
    checked.erase(id);
  }
}

bool StreamingDelivery::InFlight::passed(const std::string& id) {
  std::lock_guard lock(mu);
  return checked.contains(id);
}

bool StreamingDelivery::InFlight::ours(const std::filesystem::path& chunk) {
  std::lock_guard lock(cache_mu);
  if (!record) return false;
  auto key = relative(cache_dir, chunk);
  return key && record->names(*key);
}

qv_base::IoResult<void> StreamingDelivery::InFlight::claim(const std::filesystem::path& chunk) {
  std::lock_guard lock(cache_mu);
  if (!record) return std::unexpected(IoError::other("the cache folder is not taken"));
  return record->add(QV_TRY(relative(cache_dir, chunk)));
}

void StreamingDelivery::InFlight::disown(const std::filesystem::path& chunk) {
  std::lock_guard lock(cache_mu);
  if (!record) return;
  auto key = relative(cache_dir, chunk);
  if (!key) return;
  // The file is gone already: the entry left on disk only misleads should a chunk file of that
  // name be put here later by someone else.
  if (auto ok = record->drop(*key); !ok)
    logger()->warn("[stream] the cache's record of {} is not updated ({})", *key, ok.error().display());
}

qv_base::IoResult<void> StreamingDelivery::open_cache(const std::filesystem::path& package_dir) {
  std::lock_guard lock(in_flight_->cache_mu);
  if (in_flight_->record && in_flight_->cache_dir == package_dir) return {};
  in_flight_->lock = QV_TRY(CacheLock::hold(package_dir));
  in_flight_->record = FetchedRecord::read(package_dir);
  in_flight_->cache_dir = package_dir;
  return {};
}

StreamingDelivery::StreamingDelivery(Access access)
    : access_(std::move(access)), in_flight_(std::make_shared<InFlight>()) {}

qv_base::IoResult<std::string> StreamingDelivery::relative(const std::filesystem::path& package_dir,
                                                           const std::filesystem::path& path) {
  auto outside = [] { return std::unexpected(IoError::other("чанк лежит вне папки пакета")); };
  auto rel = path.lexically_normal().lexically_relative(package_dir.lexically_normal());
  if (rel.empty() || rel == "." || *rel.begin() == "..") return outside();
  std::string text = qv_base::utf8_lossy(rel.generic_string());
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (!qv_base::is_safe_relative_path(text)) return outside();
  return text;
}

qv_base::IoResult<void> StreamingDelivery::ensure(const std::filesystem::path& package_dir, const ChunkFile& chunk,
                                                  const std::optional<ChunkFile>& next) {
  QV_TRY(relative(package_dir, chunk.path));
  {
    std::lock_guard lock(in_flight_->mu);
    package_dir_ = package_dir;  // where after_use's removals are confined
  }
  // One run at a time in the cache, and what it fetched there known before anything is touched.
  QV_TRY(open_cache(package_dir));
  // The chunk's folder is a folder of the package's in the cache, never a link out of it: nothing
  // is fetched into, read from or removed from a folder of someone else's. That is the cache's
  // fault, not the package's.
  const Folder folder = QV_TRY(chunk_folder(package_dir, chunk));
  if (auto link = link_at(folder, chunk)) return std::unexpected(std::move(*link));
  if (!present(folder, chunk)) {
    // A prefetch of this chunk may be under way: wait for it instead of fetching twice.
    std::unique_lock lock(in_flight_->mu);
    in_flight_->ended.wait(lock, [&] { return !in_flight_->ids.contains(chunk.id); });
  }
  // A file fetched now or by an earlier run is checked before it is handed over, and the first
  // that fails is removed and fetched once more. One the installer did not fetch (the user's own
  // copy of the package) is checked the same way, but never removed: one that fails is named.
  bool failed_once = false;
  for (;;) {
    if (!present(folder, chunk)) {
      QV_TRY(fetch(package_dir, folder, chunk));
    } else if (in_flight_->passed(chunk.id)) {
      break;
    }
    auto bad = fault(folder, chunk);
    in_flight_->check_passed(chunk.id, !bad);
    if (!bad) break;
    if (!in_flight_->ours(chunk.path)) {
      bad->message +=
          " (" + qv_base::utf8_lossy(chunk.path.string()) + ": not fetched by this installer, so it is left as it is)";
      return std::unexpected(std::move(*bad));
    }
    drop(folder, chunk);
    if (failed_once) return std::unexpected(std::move(*bad));
    failed_once = true;
    logger()->warn("[stream] {} — fetching it again", bad->message);
  }
  if (in_flight_->ours(chunk.path)) {
    // Released when the run ends, should no read consume it (an earlier run's file included).
    std::lock_guard lock(in_flight_->mu);
    in_flight_->fetched.insert_or_assign(chunk.id, chunk.path);
  }
  // The reader opens the chunk by its path: a folder swapped meanwhile is refused, not read through.
  if (!folder.still_at_path()) {
    in_flight_->check_passed(chunk.id, false);
    QV_TRY(chunk_folder(package_dir, chunk));
    return std::unexpected(IoError::other(qv_base::utf8_lossy(folder.path().string()) +
                                          ": the folder was replaced while the chunk was fetched into it"));
  }
  if (next) feed_next(package_dir, *next);
  return {};
}

qv_base::IoResult<void> StreamingDelivery::fetch(const std::filesystem::path& package_dir, const Folder& folder,
                                                 const ChunkFile& chunk) {
  if (!qv_base::is_plain_file_name(chunk.id)) {
    return std::unexpected(IoError::invalid_data("недопустимый id чанка: " + qv_base::quoted(chunk.id)));
  }
  const std::string rel = QV_TRY(relative(package_dir, chunk.path));
  if (chunk.size == 0) {
    // Nothing would bound the download: an answer could fill the disk.
    return std::unexpected(
        IoError::invalid_data("chunk " + chunk.id + " is damaged: the package records no stored size for it"));
  }
  if (!in_flight_->ours(chunk.path)) {
    if (auto foreign = foreign_partial(folder, chunk)) return std::unexpected(std::move(*foreign));
    // Recorded before the download makes any file: a kill leaves nothing of ours unrecorded.
    QV_TRY(in_flight_->claim(chunk.path));
  }
  {
    std::lock_guard lock(in_flight_->mu);
    in_flight_->ids.insert(chunk.id);
  }
  logger()->info("[stream] fetching {}", rel);
  auto got = fetch_watching(
      access_, rel, folder, name_of(chunk), [](std::uint64_t, std::uint64_t) {}, chunk.size);
  if (got) {
    std::lock_guard lock(in_flight_->mu);
    in_flight_->fetched.insert_or_assign(chunk.id, chunk.path);
  }
  in_flight_->remove(chunk.id);
  if (!got) return std::unexpected(got.error());
  return {};
}

void StreamingDelivery::feed_next(const std::filesystem::path& package_dir, const ChunkFile& next) {
  if (!qv_base::is_plain_file_name(next.id) || next.size == 0) return;
  auto rel = relative(package_dir, next.path);
  if (!rel) return;
  auto folder = chunk_folder(package_dir, next);
  if (!folder) return;  // refused when it is asked for
  if (present(*folder, next)) return;
  {
    std::lock_guard lock(in_flight_->mu);
    if (in_flight_->ids.contains(next.id)) return;  // a fetch is under way
  }
  if (!in_flight_->ours(next.path)) {
    // Left to the read, which names what stands in the way.
    if (foreign_partial(*folder, next)) return;
    if (!in_flight_->claim(next.path)) return;
  }
  {
    std::lock_guard lock(in_flight_->mu);
    if (!in_flight_->ids.insert(next.id).second) return;
  }
  // The thread owns everything it touches: a copy of the access (sharing the token), the job
  // and the in-flight set, so the package may go away before it ends.
  struct Job {
    Access access;
    std::string rel;
    ChunkFile chunk;
    Folder folder;
    std::shared_ptr<InFlight> in_flight;
  };
  auto job = std::make_shared<Job>(Job{access_, *rel, next, std::move(*folder), in_flight_});
  try {
    std::thread([job] {
      auto lg = logger();
      const ChunkFile& chunk = job->chunk;
      lg->info("[stream] prefetching {}", job->rel);
      auto got = fetch_watching(
          job->access, job->rel, job->folder, name_of(chunk), [](std::uint64_t, std::uint64_t) {}, chunk.size);
      std::optional<IoError> bad = got ? fault(job->folder, chunk) : std::optional<IoError>(got.error());
      job->in_flight->check_passed(chunk.id, !bad);
      if (bad) {
        lg->warn("[stream] prefetch failed ({}) — will fetch on demand", bad->display());
        if (got) drop(job->folder, chunk);  // the file it just put there; a failed one put none
      } else {
        std::lock_guard lock(job->in_flight->mu);
        job->in_flight->fetched.insert_or_assign(chunk.id, chunk.path);
      }
      job->in_flight->remove(chunk.id);
    }).detach();
  } catch (const std::system_error& e) {
    // No thread: the chunk is fetched on demand instead, so its id must not stay in the set.
    in_flight_->remove(next.id);
    logger()->warn("[stream] prefetch not started ({}) — will fetch on demand", e.what());
  }
}

void StreamingDelivery::release_fetched() {
  std::map<std::string, std::filesystem::path> left;
  {
    std::lock_guard lock(in_flight_->mu);
    left = in_flight_->fetched;
  }
  for (const auto& [id, path] : left) after_use(ChunkFile{id, path});
}

void StreamingDelivery::after_use(const ChunkFile& chunk) {
  // The name goes at once; freeing a big file's cached pages and blocks takes tens of ms, and
  // happens at its last close, so a thread of its own closes a descriptor held over the removal.
  in_flight_->check_passed(chunk.id, false);
  // Removed only from the folder of the package's it is checked to be, never through a link.
  std::filesystem::path package_dir;
  {
    std::lock_guard lock(in_flight_->mu);
    package_dir = package_dir_;
    in_flight_->fetched.erase(chunk.id);
  }
  // The user's own chunk file (one this installer did not fetch) is read, never deleted.
  if (!in_flight_->ours(chunk.path)) return;
  auto folder = Folder::open(chunk.path.parent_path(), package_dir);
  if (!folder) return;
  const std::string name = name_of(chunk);
  qv_base::UniqueFd held(::openat(folder->fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  struct stat st {};
  if (!held || ::fstat(held.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const auto gone = folder->remove(name);
  // The entry goes after the file, so that a record that cannot be written never keeps the space.
  if (gone) in_flight_->disown(chunk.path);
  if (!gone) return;
  try {
    std::thread([fd = std::move(held)]() mutable { (void)fd.close(); }).detach();
  } catch (const std::system_error&) {
    // The descriptor closes here, with the function that could not start.
  }
}

std::vector<std::string> StreamingDelivery::under_way() const {
  std::lock_guard lock(in_flight_->mu);
  return {in_flight_->ids.begin(), in_flight_->ids.end()};
}

std::shared_ptr<ChunkDelivery> make_streaming_delivery(Access access) {
  return std::make_shared<StreamingDelivery>(std::move(access));
}

}  // namespace qv_source::fetched
