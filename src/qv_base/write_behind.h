#pragma once
// Starting the disk write of part of a file without waiting for it, so that a later sync finds
// the data mostly written. Where the kernel takes such requests in a queue of its own
// (io_uring), the pages are handed to the disk by the kernel's workers, not by the thread that
// writes the files; elsewhere the write is started on the calling thread.
#include <cstdint>

namespace qv_base {

// `length` 0: from `from` to the end of the file. The descriptor may be closed right after.
void start_writeback(int fd, uint64_t from, uint64_t length);

// Waits until the kernel has taken up every request started so far and lets go of the
// descriptors they held. Meant for after a sync, when there is nothing left to write.
void settle_writebacks();

}  // namespace qv_base
