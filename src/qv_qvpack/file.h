#pragma once
// A plain file descriptor owned by the container reader or writer: exact reads, whole writes, seeks.
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "qv_base/fd.h"
#include "qv_base/io_error.h"

namespace qv_qvpack {

class File {
 public:
  File() = default;
  explicit File(qv_base::UniqueFd fd) : fd_(std::move(fd)) {}

  static qv_base::IoResult<File> open_read(const std::filesystem::path& path);
  // Created, or truncated when it exists.
  static qv_base::IoResult<File> create(const std::filesystem::path& path);

  bool is_open() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  // The close that ends a file's writing: the disk may report only there that it did not take it.
  [[nodiscard]] qv_base::IoResult<void> close() { return fd_.close(); }

  qv_base::IoResult<uint64_t> seek(uint64_t offset);
  qv_base::IoResult<uint64_t> seek_end();
  // Fails with unexpected_eof when the file ends first.
  qv_base::IoResult<void> read_exact(std::span<uint8_t> out);
  qv_base::IoResult<void> write_all(std::span<const uint8_t> data);

 private:
  qv_base::UniqueFd fd_;
};

}  // namespace qv_qvpack
