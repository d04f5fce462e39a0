#include "qv_selfextract/pack_tar.h"

#include <cstring>
#include <string>

namespace qv_selfextract::pack {

namespace {

constexpr size_t kNameLen = 100;

// Octal digits zero-padded to the field's length less one, then a NUL.
void put_octal(uint8_t* field, size_t len, uint64_t value) {
  for (size_t i = len - 1; i-- > 0;) {
    field[i] = static_cast<uint8_t>('0' + (value & 7));
    value >>= 3;
  }
  field[len - 1] = 0;
}

// Sizes that do not fit the octal field go big-endian with the top bit of the first byte set.
void put_numeric(uint8_t* field, size_t len, uint64_t value) {
  const unsigned digits = static_cast<unsigned>(len - 1);
  if (digits * 3 >= 64 || value < (uint64_t{1} << (3 * digits))) {
    put_octal(field, len, value);
    return;
  }
  std::memset(field, 0, len);
  for (size_t i = 0; i < 8; ++i) field[len - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
  field[0] |= 0x80;
}

// The longest prefix of at most 100 bytes that does not cut a UTF-8 sequence.
std::string_view truncated_name(std::string_view name) {
  if (name.size() <= kNameLen) return name;
  size_t n = kNameLen;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

}  // namespace

TarBlock gnu_header(std::string_view name, uint32_t mode, uint64_t size, char type) {
  TarBlock h{};
  std::memcpy(h.data(), name.data(), std::min(name.size(), kNameLen));
  put_octal(h.data() + 100, 8, mode);
  if (type == 'L') {
    put_octal(h.data() + 108, 8, 0);
    put_octal(h.data() + 116, 8, 0);
  }
  put_numeric(h.data() + 124, 12, size);
  put_octal(h.data() + 136, 12, 0);  // mtime
  h[156] = static_cast<uint8_t>(type);
  std::memcpy(h.data() + 257, "ustar  ", 8);  // GNU magic "ustar " and version " \0"
  unsigned sum = 0;
  for (size_t i = 0; i < h.size(); ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  put_octal(h.data() + 148, 8, sum);
  return h;
}

std::vector<uint8_t> entry_headers(std::string_view name, uint32_t mode, uint64_t size) {
  std::vector<uint8_t> out;
  if (name.size() > kNameLen) {
    TarBlock l = gnu_header("././@LongLink", 0644, name.size() + 1, 'L');
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    out.resize(out.size() + entry_padding(name.size() + 1), 0);
  }
  TarBlock h = gnu_header(truncated_name(name), mode, size);
  out.insert(out.end(), h.begin(), h.end());
  return out;
}

uint64_t entry_length(std::string_view name, uint64_t size) {
  uint64_t n = 512 + size + entry_padding(size);
  if (name.size() > kNameLen) n += 512 + name.size() + 1 + entry_padding(name.size() + 1);
  return n;
}

void TarWriter::pad() {
  size_t rem = out_.size() % 512;
  if (rem) out_.resize(out_.size() + (512 - rem), 0);
}

void TarWriter::append_headers(std::string_view name, uint32_t mode, uint64_t size) {
  auto h = entry_headers(name, mode, size);
  out_.insert(out_.end(), h.begin(), h.end());
}

qv_base::IoResult<void> TarWriter::append_file(std::string_view name, uint32_t mode, uint64_t size,
                                               qv_qvpack::File& file) {
  const size_t mark = out_.size();
  append_headers(name, mode, size);
  const size_t start = out_.size();
  out_.resize(start + size);
  if (auto r = file.read_exact(std::span<uint8_t>(out_.data() + start, size)); !r) {
    out_.resize(mark);
    return std::unexpected(r.error());
  }
  pad();
  return {};
}

void TarWriter::append_bytes(std::string_view name, uint32_t mode, std::span<const uint8_t> data) {
  append_headers(name, mode, data.size());
  out_.insert(out_.end(), data.begin(), data.end());
  pad();
}

void TarWriter::finish() { out_.resize(out_.size() + 1024, 0); }

}  // namespace qv_selfextract::pack
