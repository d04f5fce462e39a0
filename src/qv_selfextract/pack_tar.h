#pragma once
// A tar archive built in memory with GNU headers: modification time 0, owner fields empty,
// names over 100 bytes carried by a GNU long-name record, sizes of 8 GiB and more in base-256.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_qvpack/file.h"

namespace qv_selfextract::pack {

using TarBlock = std::array<uint8_t, 512>;

// One GNU header of a regular file (type '0') or of a long-name record (type 'L'), checksum set.
TarBlock gnu_header(std::string_view name, uint32_t mode, uint64_t size, char type = '0');

// The bytes in front of one file's content: a long-name record when the name needs one, then the header.
std::vector<uint8_t> entry_headers(std::string_view name, uint32_t mode, uint64_t size);
// Zero bytes after `size` bytes of content up to the next block.
inline uint64_t entry_padding(uint64_t size) { return (512 - size % 512) % 512; }
// One file's whole length in an archive: headers, content, padding.
uint64_t entry_length(std::string_view name, uint64_t size);
// The two zero blocks that end an archive.
inline constexpr uint64_t kTarEndLength = 1024;

class TarWriter {
 public:
  // Header (and long-name record when needed), then exactly `size` bytes from `file`, padded.
  qv_base::IoResult<void> append_file(std::string_view name, uint32_t mode, uint64_t size, qv_qvpack::File& file);
  // Header for `name` followed by `data`, padded.
  void append_bytes(std::string_view name, uint32_t mode, std::span<const uint8_t> data);
  // The two zero blocks that end an archive.
  void finish();
  std::vector<uint8_t>& bytes() { return out_; }

 private:
  void append_headers(std::string_view name, uint32_t mode, uint64_t size);
  void pad();
  std::vector<uint8_t> out_;
};

}  // namespace qv_selfextract::pack
