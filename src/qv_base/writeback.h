#pragma once
// Disk writes started while a file is still being written, so the sync that makes it durable
// finds most of it on the disk already instead of writing it all while its caller waits; the
// kernel alone would hold the data back for many seconds.
#include <cstdint>

namespace qv_base {

// Starts writing a range of an open file to the disk, without waiting for it.
void start_writeback(int fd, uint64_t from, uint64_t length);

// Bytes written in a row from `from` on; every `step` bytes their disk write is started.
class WriteBehind {
 public:
  static constexpr uint64_t kStep = 8u << 20;
  explicit WriteBehind(uint64_t from = 0, uint64_t step = kStep) : started_(from), written_(from), step_(step) {}
  // `n` more bytes were written to `fd` after the ones counted so far.
  void wrote(int fd, uint64_t n);
  uint64_t written() const { return written_; }

 private:
  uint64_t started_;
  uint64_t written_;
  uint64_t step_;
};

}  // namespace qv_base
