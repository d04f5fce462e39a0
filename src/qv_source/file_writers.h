#pragma once
// The small files of an unpack, made on a few threads of their own while the reading thread goes
// on to the next entries: on a tree of many small files the time goes to the kernel's work of
// making each file (its name, its data, its times, its close), not to the bytes.
//
// All of one folder's files go to one writer, in the order they were queued, so two files of one
// name are made in order. A file whose name cannot be taken (its open fails) is handed back
// untouched for the caller to write its own way; the first write that fails stops the writers.
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qv_base/fd.h"
#include "qv_base/io_error.h"

namespace qv_source {

// A folder of the destination, held open by the files queued for it.
struct OpenFolder {
  qv_base::UniqueFd fd;
  std::string path;   // as messages name it
  unsigned lane = 0;  // the writer of its files
};

// One file to make, its whole data read already.
struct QueuedFile {
  std::shared_ptr<const OpenFolder> folder;
  std::string name;  // in the folder
  std::string data;
  mode_t perm = 0;
  timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};  // access, modification
  uint64_t seq = 0;                                      // its place in the archive

  std::string path() const;
};

// The process's umask, read once (reading it means setting it for a moment).
mode_t process_umask();

class FileWriters {
 public:
  // Larger files are written by the reading thread, as they arrive.
  static constexpr size_t kLargest = 1u << 20;

  // `what` names the archive in messages; `start_writeback` and `stop`: as TarWriting. Once
  // `stop` is set no file is begun, a wait for room ends, and settle() gives an interrupted error.
  FileWriters(std::string_view what, bool start_writeback, std::shared_ptr<const std::atomic<bool>> stop = nullptr);
  // What is queued and not begun is dropped; returns once every writer has ended.
  ~FileWriters();
  FileWriters(const FileWriters&) = delete;
  FileWriters& operator=(const FileWriters&) = delete;

  // The writer of the folder with this identity.
  static unsigned lane_for(dev_t dev, ino_t ino);

  // Queues `file`, waiting while too much is queued; false, with nothing queued, once a write has
  // failed or a stop is asked for (settle() gives the failure).
  bool add(QueuedFile file);
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  struct Settled {
    std::vector<QueuedFile> left;           // names that could not be taken, in the archive's order
    std::optional<qv_base::IoError> error;  // the failed write earliest in the archive
  };
  // Waits until every file queued is written, handed back or, after a failure, dropped.
  Settled settle();

 private:
  struct Lane {
    std::deque<QueuedFile> files;
    std::condition_variable wake;
    bool waiting = false;  // for `wake`
    bool here = false;     // no thread could be started: the caller makes the files
    std::thread thread;
  };
  // Under the lock: wakes the writers that wait while files are queued for them.
  void wake_all();
  bool halted() const {
    return stop_.load(std::memory_order_acquire) || (halt_ && halt_->load(std::memory_order_relaxed));
  }
  void run(Lane& lane);
  // Makes the files `taken` from a lane, outside the lock `lock` holds, and counts them done.
  void work(std::vector<QueuedFile>& taken, std::unique_lock<std::mutex>& lock);
  // Makes one file; `left` when its name cannot be taken, `failed` with `error` set.
  enum class Made { written, left, failed };
  Made make(const QueuedFile& f, std::optional<qv_base::IoError>& error) const;

  std::string what_;
  bool start_writeback_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::mutex mu_;
  std::condition_variable room_;  // a writer finished some files
  bool room_waited_ = false;      // for `room_`
  Lane* last_ = nullptr;          // the lane of the last file queued
  size_t queued_bytes_ = 0;       // of files not finished
  size_t queued_files_ = 0;
  std::atomic<bool> stop_{false};
  std::shared_ptr<const std::atomic<bool>> halt_;  // the unpack's stop
  std::atomic<bool> failed_{false};
  std::optional<qv_base::IoError> error_;
  uint64_t error_seq_ = 0;
  std::vector<QueuedFile> left_;
};

}  // namespace qv_source
