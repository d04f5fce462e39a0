/*
 * Asks the kernel to start writing file ranges to disk, or does nothing where
 * SYNC_FILE_RANGE_WRITE is not defined.
 */
#include "qv_base/writeback.h"

#include <fcntl.h>

namespace qv_base {

void start_writeback(int fd, uint64_t from, uint64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)from, (void)length;
#endif
}

void WriteBehind::wrote(int fd, uint64_t n) {
  written_ += n;
  // With a step of 8 MiB, writes of 5 and 4 MiB start one range of 9 MiB.
  if (written_ - started_ < step_) return;
  start_writeback(fd, started_, written_ - started_);
  started_ = written_;
}

}  // namespace qv_base
