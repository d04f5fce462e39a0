#include "qv_installer/wizard/lines.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "qv_base/text.h"

namespace qv_installer::lines {

std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno ? errno : ENOENT)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno ? errno : EIO)));
  if (!qv_base::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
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
