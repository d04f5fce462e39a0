#pragma once
// The owner of one open file descriptor, and writing a whole buffer to one.
#include <cstdint>
#include <span>
#include <string_view>

#include "qv_base/io_error.h"

namespace qv_base {

// Closes its descriptor when it goes; move-only. close() is there for the writers that must know
// whether the last bytes reached the file (close can report a deferred write error).
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (ignoring close's error) and takes `fd`.
  void reset(int fd = -1) noexcept;
  // Closes the descriptor held and reports close's error; empty afterwards either way (the
  // descriptor is gone even when close fails, so it is never closed twice).
  IoResult<void> close();

 private:
  int fd_ = -1;
};

// How many descriptors one user of many may hold at once: a quarter of what the process may
// open, at least 2 and at most `most`, so that a low limit is shared, never used up by one.
std::size_t descriptor_share(std::size_t most);

// Up to `n` bytes into `buf`, 0 at the end; a read cut off by a signal before any byte is tried again.
IoResult<std::size_t> read_some(int fd, char* buf, std::size_t n);

// Fills all `n` bytes of `buf`; a file that ends first is unexpected_eof.
IoResult<void> read_exact(int fd, char* buf, std::size_t n);
// Same from `offset`, leaving the file position alone.
IoResult<void> read_exact_at(int fd, char* buf, std::size_t n, std::uint64_t offset);

// Writes all of `bytes` at the file position, going on after a signal and after a short write.
IoResult<void> write_all(int fd, std::string_view bytes);
IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes);
// Same at `offset`, leaving the file position alone.
IoResult<void> write_all_at(int fd, std::string_view bytes, std::uint64_t offset);

}  // namespace qv_base
