#include "qv_base/write_behind.h"

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv_base/fd.h"
#include "qv_base/text.h"

namespace qv_base {

namespace {

thread_local bool holding = false;  // HoldWritebacks

void start_here(int fd, uint64_t from, uint64_t length) {
  ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// The path of an open descriptor, for a failure's message.
std::string path_of(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "descriptor " + std::to_string(fd);
}

// A duplicate a request held, and the name of its file.
struct Held {
  int fd;
  std::string name;
};

// One submission queue for the process. Each request holds a duplicate of the caller's
// descriptor, closed once the kernel has answered, so the caller may close its own at once. That
// close is checked as the caller's is: it may be the one that reports the file's write failed.
class Queue {
 public:
  static constexpr unsigned kEntries = 64;
  static constexpr unsigned kWorkers = 2;
  static constexpr unsigned kBatch = 32;

  Queue() { ready_ = ::io_uring_queue_init(kEntries, &ring_, 0) == 0; }
  // Process lifetime: the rings go with the process.

  bool start(int fd, uint64_t from, uint64_t length, std::string_view name, bool batched = false) {
    if (!ready_) return false;
    // The calls that need no lock are made outside it: many threads may be starting writes.
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0) return false;
    Held mine{held, name.empty() ? path_of(held) : std::string(name)};
    std::vector<Held> answered;
    bool queued = false;
    {
      std::lock_guard lock(mu_);
      queued = queue(mine, from, length, batched, answered);
    }
    if (!queued) answered.push_back(std::move(mine));
    close_all(answered);
    return queued;
  }

  IoResult<void> failure() {
    std::lock_guard lock(mu_);
    if (failure_) return std::unexpected(*failure_);
    return {};
  }
  void forget() {
    std::lock_guard lock(mu_);
    failure_.reset();
  }

  void submit_held_back(unsigned at_least = 1) {
    std::lock_guard lock(mu_);
    if (ready_ && !refused_ && held_back_ >= at_least) {
      limit_workers();
      submit();
    }
  }
  static constexpr unsigned batch() { return kBatch; }

  void settle() {
    std::lock_guard lock(mu_);
    if (!ready_) return;
    if (!refused_ && held_back_ > 0) submit();
    reap();
    while (in_flight_ > 0) {
      io_uring_cqe* cqe = nullptr;
      const int r = ::io_uring_wait_cqe(&ring_, &cqe);
      if (r == -EINTR) continue;
      if (r < 0) return;
      reap();
    }
  }

 private:
  static constexpr __u64 kNothingHeld = ~__u64{0};

  // Two kernel workers keep the disk busy; more would only crowd the writing thread's pages. The
  // kernel keeps its workers per submitting thread, so each thread sets its own limit once.
  void limit_workers() {
    thread_local bool limited = false;
    if (limited) return;
    limited = true;
    unsigned workers[2] = {kWorkers, 0};
    ::io_uring_register_iowq_max_workers(&ring_, workers);
  }

  // Hands every prepared request to the kernel; false when it takes none.
  bool submit() {
    const int submitted = ::io_uring_submit(&ring_);
    if (submitted < 0) {
      refused_ = true;
      return false;
    }
    in_flight_ += held_back_;
    held_back_ = 0;
    return true;
  }

  // Under the lock: the first failed close is the one reported.
  void failed_close(int err, const std::string& name) {
    if (!failure_) failure_ = IoError::from_errno(err, utf8_lossy(name));
  }
  void close_held(const Held& h) {
    if (::close(h.fd) != 0) failed_close(errno, h.name);
  }
  // The descriptors of answered requests, closed once the lock is let go.
  void close_all(std::vector<Held>& answered) {
    std::optional<std::pair<int, std::string>> failed;
    for (Held& h : answered)
      if (::close(h.fd) != 0 && !failed) failed.emplace(errno, std::move(h.name));
    answered.clear();
    if (!failed) return;
    std::lock_guard lock(mu_);
    failed_close(failed->first, failed->second);
  }

  // Under the lock: `held` queued for its disk write; false when it is not (it stays the caller's).
  bool queue(Held& held, uint64_t from, uint64_t length, bool batched, std::vector<Held>& answered) {
    if (!ready_ || refused_) return false;
    if (!holding) limit_workers();
    reap(&answered);
    // Each request holds a descriptor until it is answered: no more than the share of them.
    if (in_flight_ + held_back_ >= std::min<size_t>(ring_.cq.ring_entries, descriptor_share(ring_.cq.ring_entries)))
      return false;
    io_uring_sqe* sqe = ::io_uring_get_sqe(&ring_);
    if (!sqe) return false;
    // A length past 32 bits becomes 0, which reaches to the end of the file.
    ::io_uring_prep_sync_file_range(sqe, held.fd, static_cast<unsigned>(length > UINT32_MAX ? 0 : length),
                                    static_cast<__u64>(from), SYNC_FILE_RANGE_WRITE);
    ::io_uring_sqe_set_data64(sqe, static_cast<__u64>(held.fd));
    ++held_back_;
    if (!holding && !(batched && held_back_ < kBatch) && !submit()) {
      // Nothing was taken: no more is queued (the slot stays filled with a descriptor that is
      // closed now), the write is started on this thread, and what is in flight still settles.
      return false;
    }
    names_[held.fd] = std::move(held.name);
    return true;
  }

  // Closes the descriptors of the answered requests, or hands them to `later`.
  void reap(std::vector<Held>* later = nullptr) {
    io_uring_cqe* cqe = nullptr;
    while (::io_uring_peek_cqe(&ring_, &cqe) == 0 && cqe) {
      const __u64 data = ::io_uring_cqe_get_data64(cqe);
      if (data != kNothingHeld) {
        Held held{static_cast<int>(data), {}};
        if (auto it = names_.find(held.fd); it != names_.end()) {
          held.name = std::move(it->second);
          names_.erase(it);
        }
        if (later)
          later->push_back(std::move(held));
        else
          close_held(held);
      }
      ::io_uring_cqe_seen(&ring_, cqe);
      --in_flight_;
    }
  }

  io_uring ring_{};
  bool ready_ = false;    // the ring exists
  bool refused_ = false;  // a submission failed: nothing more is queued
  std::mutex mu_;
  unsigned in_flight_ = 0;
  unsigned held_back_ = 0;                      // prepared, not yet handed to the kernel
  std::unordered_map<int, std::string> names_;  // of the files whose copies requests hold
  std::optional<IoError> failure_;              // the first failed close of a copy
};

Queue& queue() {
  static Queue q;
  return q;
}

}  // namespace

void start_writeback(int fd, uint64_t from, uint64_t length, std::string_view name) {
  if (!queue().start(fd, from, length, name)) start_here(fd, from, length);
}

void start_writeback_batched(int fd, uint64_t from, uint64_t length, std::string_view name) {
  if (!queue().start(fd, from, length, name, true)) start_here(fd, from, length);
}

void submit_writebacks() { queue().submit_held_back(); }

void submit_writebacks_due() { queue().submit_held_back(Queue::batch()); }

HoldWritebacks::HoldWritebacks() : was_(holding) { holding = true; }

HoldWritebacks::~HoldWritebacks() { holding = was_; }

IoResult<void> settle_writebacks() {
  queue().settle();
  return queue().failure();
}

void forget_writeback_failures() { queue().forget(); }

void WriteBehind::wrote(int fd, uint64_t n, std::string_view name) {
  written_ += n;
  if (written_ - started_ < step_) return;
  start_writeback(fd, started_, written_ - started_, name);
  started_ = written_;
}

void WriteBehind::rest(int fd, std::string_view name) {
  if (written_ > started_) start_writeback(fd, started_, written_ - started_, name);
  started_ = written_;
}

void WriteBehind::rest_batched(int fd, std::string_view name) {
  if (written_ > started_) start_writeback_batched(fd, started_, written_ - started_, name);
  started_ = written_;
}

}  // namespace qv_base
