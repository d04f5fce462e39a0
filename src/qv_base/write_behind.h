#pragma once
// Starting the disk write of part of a file without waiting for it, so that a later sync finds
// the data mostly written. Where the kernel takes such requests in a queue of its own
// (io_uring), the pages are handed to the disk by the kernel's workers, not by the thread that
// writes the files; elsewhere the write is started on the calling thread.
#include <cstdint>
#include <string_view>

#include "qv_base/io_error.h"

namespace qv_base {

// `length` 0: from `from` to the end of the file. The descriptor may be closed right after, but a
// queued request holds a copy of it until settle_writebacks(): a file written that way is still
// open for writing until then and cannot be executed (ETXTBSY). `name` is the file's path as a
// failure names it (the descriptor's own path when empty).
void start_writeback(int fd, uint64_t from, uint64_t length, std::string_view name = {});
// The same for one of many small files: the requests go to the kernel some at a time, so that
// each does not cost a call and a worker's wake-up of its own; submit_writebacks() sends what is
// still held back.
void start_writeback_batched(int fd, uint64_t from, uint64_t length, std::string_view name = {});
void submit_writebacks();
// The same once what is held back makes a batch.
void submit_writebacks_due();

// While one lives, the calling thread only prepares its batched requests: they go to the kernel
// with the next submission from another thread. The kernel's workers for a queue belong to the
// thread that submits and end with it (waiting for its requests), so a thread that ends soon
// leaves the submitting to a thread that stays.
class HoldWritebacks {
 public:
  HoldWritebacks();
  ~HoldWritebacks();
  HoldWritebacks(const HoldWritebacks&) = delete;
  HoldWritebacks& operator=(const HoldWritebacks&) = delete;

 private:
  bool was_;
};

// Waits until the kernel has taken up every request started so far and lets go of the
// descriptors they held. Meant for after a sync, when there is nothing left to write. The close
// of a copy a request held is the file's close too (a network disk or a quota reports a write it
// could not make there): the first that failed since forget_writeback_failures() fails this and
// every later call, naming the file.
[[nodiscard]] IoResult<void> settle_writebacks();
// What failed before belongs to an earlier run.
void forget_writeback_failures();

// Bytes written in a row from `from` on; every `step` bytes their disk write is started.
class WriteBehind {
 public:
  static constexpr uint64_t kStep = 8u << 20;
  explicit WriteBehind(uint64_t from = 0, uint64_t step = kStep) : started_(from), written_(from), step_(step) {}
  // `n` more bytes were written to `fd` (the file `name`, as start_writeback) after the ones
  // counted so far.
  void wrote(int fd, uint64_t n, std::string_view name = {});
  // Starts the disk write of what is left, once the file is complete.
  void rest(int fd, std::string_view name = {});
  // The same, batched (start_writeback_batched).
  void rest_batched(int fd, std::string_view name = {});
  uint64_t written() const { return written_; }

 private:
  uint64_t started_;
  uint64_t written_;
  uint64_t step_;
};

}  // namespace qv_base
