#include "qv_base/write_behind.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace qv_base {

namespace {

void start_here(int fd, uint64_t from, uint64_t length) {
  ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// One submission queue for the process. Each request holds a duplicate of the caller's
// descriptor, closed once the kernel has answered, so the caller may close its own at once.
class Queue {
 public:
  static constexpr unsigned kEntries = 64;
  static constexpr unsigned kWorkers = 2;

  Queue() {
    io_uring_params p{};
    fd_ = static_cast<int>(::syscall(__NR_io_uring_setup, kEntries, &p));
    if (fd_ < 0) return;
    if (!map(p)) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  // Process lifetime: the rings go with the process.

  bool start(int fd, uint64_t from, uint64_t length) {
    if (fd_ < 0) return false;
    std::lock_guard lock(mu_);
    limit_workers();
    reap();
    if (in_flight_ >= cq_entries_) return false;
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0) return false;
    const unsigned tail = sq_tail_->load(std::memory_order_relaxed);
    if (tail - sq_head_->load(std::memory_order_acquire) >= sq_entries_) {
      ::close(held);
      return false;
    }
    const unsigned index = tail & sq_mask_;
    io_uring_sqe& sqe = sqes_[index];
    std::memset(&sqe, 0, sizeof sqe);
    sqe.opcode = IORING_OP_SYNC_FILE_RANGE;
    sqe.fd = held;
    sqe.off = from;
    sqe.len = static_cast<uint32_t>(length > UINT32_MAX ? 0 : length);
    sqe.sync_range_flags = SYNC_FILE_RANGE_WRITE;
    sqe.user_data = static_cast<uint64_t>(held);
    sq_array_[index] = index;
    sq_tail_->store(tail + 1, std::memory_order_release);
    if (::syscall(__NR_io_uring_enter, fd_, 1, 0, 0, nullptr, 0) != 1) {
      // Not taken: the request is withdrawn and the write started here.
      sq_tail_->store(tail, std::memory_order_release);
      ::close(held);
      return false;
    }
    ++in_flight_;
    return true;
  }

  void settle() {
    if (fd_ < 0) return;
    std::lock_guard lock(mu_);
    reap();
    while (in_flight_ > 0) {
      if (::syscall(__NR_io_uring_enter, fd_, 0, in_flight_, IORING_ENTER_GETEVENTS, nullptr, 0) < 0 &&
          errno != EINTR) {
        return;
      }
      reap();
    }
  }

 private:
  bool map(const io_uring_params& p) {
    const size_t sq_size = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    const size_t cq_size = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    void* sq = ::mmap(nullptr, sq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQ_RING);
    if (sq == MAP_FAILED) return false;
    void* cq = ::mmap(nullptr, cq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_CQ_RING);
    if (cq == MAP_FAILED) return false;
    void* sqes = ::mmap(nullptr, p.sq_entries * sizeof(io_uring_sqe), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                        fd_, IORING_OFF_SQES);
    if (sqes == MAP_FAILED) return false;
    auto* s = static_cast<char*>(sq);
    auto* c = static_cast<char*>(cq);
    sq_head_ = reinterpret_cast<std::atomic<unsigned>*>(s + p.sq_off.head);
    sq_tail_ = reinterpret_cast<std::atomic<unsigned>*>(s + p.sq_off.tail);
    sq_mask_ = *reinterpret_cast<unsigned*>(s + p.sq_off.ring_mask);
    sq_entries_ = p.sq_entries;
    sq_array_ = reinterpret_cast<unsigned*>(s + p.sq_off.array);
    cq_head_ = reinterpret_cast<std::atomic<unsigned>*>(c + p.cq_off.head);
    cq_tail_ = reinterpret_cast<std::atomic<unsigned>*>(c + p.cq_off.tail);
    cq_mask_ = *reinterpret_cast<unsigned*>(c + p.cq_off.ring_mask);
    cq_entries_ = p.cq_entries;
    cqes_ = reinterpret_cast<io_uring_cqe*>(c + p.cq_off.cqes);
    sqes_ = static_cast<io_uring_sqe*>(sqes);
    return true;
  }

  // Two kernel workers keep the disk busy; more would only crowd the writing thread's pages. The
  // kernel keeps its workers per submitting thread, so each thread sets its own limit once.
  void limit_workers() {
    thread_local bool limited = false;
    if (limited) return;
    limited = true;
    unsigned workers[2] = {kWorkers, 0};
    ::syscall(__NR_io_uring_register, fd_, IORING_REGISTER_IOWQ_MAX_WORKERS, workers, 2);
  }

  // Closes the descriptors of the answered requests.
  void reap() {
    unsigned head = cq_head_->load(std::memory_order_relaxed);
    const unsigned tail = cq_tail_->load(std::memory_order_acquire);
    for (; head != tail; ++head) {
      ::close(static_cast<int>(cqes_[head & cq_mask_].user_data));
      --in_flight_;
    }
    cq_head_->store(head, std::memory_order_release);
  }

  int fd_ = -1;
  std::mutex mu_;
  std::atomic<unsigned>* sq_head_ = nullptr;
  std::atomic<unsigned>* sq_tail_ = nullptr;
  unsigned* sq_array_ = nullptr;
  unsigned sq_mask_ = 0, sq_entries_ = 0;
  io_uring_sqe* sqes_ = nullptr;
  std::atomic<unsigned>* cq_head_ = nullptr;
  std::atomic<unsigned>* cq_tail_ = nullptr;
  unsigned cq_mask_ = 0, cq_entries_ = 0;
  io_uring_cqe* cqes_ = nullptr;
  unsigned in_flight_ = 0;
};

Queue& queue() {
  static Queue q;
  return q;
}

}  // namespace

void start_writeback(int fd, uint64_t from, uint64_t length) {
  if (!queue().start(fd, from, length)) start_here(fd, from, length);
}

void settle_writebacks() { queue().settle(); }

void WriteBehind::wrote(int fd, uint64_t n) {
  written_ += n;
  if (written_ - started_ < step_) return;
  start_writeback(fd, started_, written_ - started_);
  started_ = written_;
}

void WriteBehind::rest(int fd) {
  if (written_ > started_) start_writeback(fd, started_, written_ - started_);
  started_ = written_;
}

}  // namespace qv_base
