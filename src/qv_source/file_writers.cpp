#include "qv_source/file_writers.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "qv_base/text.h"
#include "qv_base/write_behind.h"

namespace qv_source {

namespace {

constexpr unsigned kWriters = 4;
// What may wait in the queues: enough to keep the writers busy, little against the install's memory.
constexpr size_t kQueuedBytes = 8u << 20;
constexpr size_t kQueuedFiles = 1024;
// A writer takes this many files at a time, so that the reading thread sees room as it comes.
constexpr size_t kTake = 16;
// A waiting writer is woken once this many files wait for it, or the next file goes to another
// writer, or the reading thread waits itself: a wake-up a file would cost more than its writing.
constexpr size_t kWakeAt = 8;

unsigned writer_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, kWriters);
}

}  // namespace

std::string QueuedFile::path() const {
  return folder->path.ends_with('/') ? folder->path + name : folder->path + "/" + name;
}

mode_t process_umask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

FileWriters::FileWriters(std::string_view what, bool start_writeback, std::shared_ptr<const std::atomic<bool>> stop)
    : what_(what), start_writeback_(start_writeback), halt_(std::move(stop)) {
  (void)process_umask();  // read before any writer runs: it is set for a moment
  const unsigned n = writer_count();
  for (unsigned i = 0; i < n; ++i) lanes_.push_back(std::make_unique<Lane>());
}

FileWriters::~FileWriters() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    for (auto& lane : lanes_) lane->wake.notify_one();
  }
  for (auto& lane : lanes_)
    if (lane->thread.joinable()) lane->thread.join();
}

unsigned FileWriters::lane_for(dev_t dev, ino_t ino) {
  const uint64_t mixed = (static_cast<uint64_t>(ino) ^ (static_cast<uint64_t>(dev) << 32)) * 0x9E3779B97F4A7C15ull;
  return static_cast<unsigned>(mixed >> 40);
}

bool FileWriters::add(QueuedFile file) {
  std::unique_lock lock(mu_);
  while (!failed_.load(std::memory_order_relaxed) && !halted() &&
         (queued_bytes_ >= kQueuedBytes || queued_files_ >= kQueuedFiles)) {
    wake_all();
    lock.unlock();
    if (start_writeback_) qv_base::submit_writebacks_due();
    lock.lock();
    if (queued_bytes_ >= kQueuedBytes || queued_files_ >= kQueuedFiles) {
      room_waited_ = true;
      room_.wait(lock);
      room_waited_ = false;
    }
  }
  if (failed_.load(std::memory_order_relaxed) || halted()) return false;
  Lane& lane = *lanes_[file.folder->lane % lanes_.size()];
  queued_bytes_ += file.data.size();
  ++queued_files_;
  lane.files.push_back(std::move(file));
  if (last_ && last_ != &lane && last_->waiting && !last_->files.empty()) last_->wake.notify_one();
  last_ = &lane;
  if (!lane.thread.joinable() && !lane.here) {
    try {
      lane.thread = std::thread([this, &lane] { run(lane); });
      ::pthread_setname_np(lane.thread.native_handle(), "qv-writer");
    } catch (const std::system_error&) {
      lane.here = true;  // no thread to be had: this lane's files are made by the caller
    }
  } else if (lane.waiting && lane.files.size() >= kWakeAt) {
    lane.wake.notify_one();
  }
  if (lane.here) {
    std::vector<QueuedFile> taken;
    taken.push_back(std::move(lane.files.front()));
    lane.files.pop_front();
    work(taken, lock);
  }
  return true;
}

void FileWriters::wake_all() {
  for (auto& lane : lanes_)
    if (lane->waiting && !lane->files.empty()) lane->wake.notify_one();
}

FileWriters::Settled FileWriters::settle() {
  std::unique_lock lock(mu_);
  while (queued_files_ > 0) {
    wake_all();
    lock.unlock();
    if (start_writeback_) qv_base::submit_writebacks_due();
    lock.lock();
    if (queued_files_ > 0) {
      room_waited_ = true;
      room_.wait(lock);
      room_waited_ = false;
    }
  }
  Settled s;
  s.error = std::move(error_);
  error_.reset();
  // Stopped: what was dropped is not on disk, so the unpack must not count as done.
  if (!s.error && halt_ && halt_->load(std::memory_order_relaxed))
    s.error = qv_base::IoError{qv_base::IoKind::interrupted, what_ + ": stopped", std::nullopt};
  if (!s.error) {
    s.left = std::move(left_);
    std::sort(s.left.begin(), s.left.end(), [](const QueuedFile& a, const QueuedFile& b) { return a.seq < b.seq; });
  }
  left_.clear();
  failed_.store(false, std::memory_order_release);
  return s;
}

void FileWriters::run(Lane& lane) {
  // This thread ends with the unpack: the disk writes it starts are submitted by the reading thread.
  qv_base::HoldWritebacks hold;
  std::vector<QueuedFile> taken;
  std::unique_lock lock(mu_);
  for (;;) {
    if (!stop_ && lane.files.empty()) {
      lane.waiting = true;
      lane.wake.wait(lock, [&] { return stop_ || !lane.files.empty(); });
      lane.waiting = false;
    }
    if (lane.files.empty()) return;  // stopped, nothing left
    for (size_t i = 0, n = std::min(lane.files.size(), kTake); i < n; ++i) {
      taken.push_back(std::move(lane.files.front()));
      lane.files.pop_front();
    }
    work(taken, lock);
  }
}

void FileWriters::work(std::vector<QueuedFile>& taken, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  const size_t n = taken.size();
  size_t bytes = 0;
  std::vector<QueuedFile> left;
  std::optional<qv_base::IoError> error;
  uint64_t error_seq = 0;
  for (auto& f : taken) {
    bytes += f.data.size();
    // After a failure, or once the unpack gives up or is stopped, nothing more is begun.
    if (failed_.load(std::memory_order_acquire) || halted()) continue;
    std::optional<qv_base::IoError> failure;
    Made made = Made::failed;
    try {
      made = make(f, failure);
    } catch (const std::exception& e) {
      failure = qv_base::IoError{qv_base::IoKind::other, what_ + ": cannot write " + f.path() + ": " + e.what(),
                                 std::nullopt};
    }
    if (made == Made::left) {
      left.push_back(std::move(f));
    } else if (made == Made::failed) {
      error = std::move(failure);
      error_seq = f.seq;
      failed_.store(true, std::memory_order_release);
    }
  }
  taken.clear();  // the data and the folders' descriptors go here, not under the lock
  lock.lock();
  queued_bytes_ -= bytes;
  queued_files_ -= n;
  for (auto& f : left) left_.push_back(std::move(f));
  if (error && (!error_ || error_seq < error_seq_)) {
    error_ = std::move(error);
    error_seq_ = error_seq;
  }
  if (room_waited_) room_.notify_one();
}

FileWriters::Made FileWriters::make(const QueuedFile& f, std::optional<qv_base::IoError>& error) const {
  auto fail = [&](int err) {
    qv_base::IoError e{qv_base::io_kind_from_errno(err),
                       what_ + ": cannot write " + qv_base::quoted(f.path()) + " (" + qv_base::os_error_text(err) + ")",
                       std::nullopt};
    e.os_error = err;
    error = std::move(e);
    return Made::failed;
  };
  qv_base::UniqueFd fd(
      ::openat(f.folder->fd.get(), f.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, f.perm));
  if (!fd) return Made::left;
  // The mode is the archive's, whatever the umask took away; a failure to set it or the times is
  // no failure of the file, as on the library's road.
  if ((f.perm & process_umask()) != 0) (void)::fchmod(fd.get(), f.perm);
  if (!f.data.empty()) {
    auto wrote = qv_base::write_all_at(fd.get(), std::string_view(f.data.data(), f.data.size()), 0);
    if (!wrote) return fail(wrote.error().os_error.value_or(EIO));
  }
  (void)::futimens(fd.get(), f.times);
  if (start_writeback_) {
    qv_base::WriteBehind behind;
    behind.wrote(fd.get(), f.data.size());
    behind.rest_batched(fd.get(), f.path());
  }
  if (auto closed = fd.close(); !closed) return fail(closed.error().os_error.value_or(EIO));
  return Made::written;
}

}  // namespace qv_source
