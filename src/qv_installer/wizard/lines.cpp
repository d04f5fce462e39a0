#include "qv_installer/wizard/lines.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "qv_base/text.h"

namespace qv_installer::lines {

std::expected<std::string, std::string> read_bytes(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno ? errno : ENOENT)));
  // istream::read turns a failing read (a folder opens, then EISDIR) into badbit; the stream
  // buffer's own iterators would throw instead.
  std::string bytes;
  char buf[16384];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) bytes.append(buf, size_t(in.gcount()));
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno ? errno : EIO)));
  return bytes;
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  auto text = read_bytes(path);
  if (text && !qv_base::is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

std::vector<std::string_view> value_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto raw : qv_base::split_lines(text)) {
    auto line = qv_base::trim(raw);
    if (!line.empty() && line.front() != '#') out.push_back(line);
  }
  return out;
}

}  // namespace qv_installer::lines
