#include "qv_core/steam/vdf_text.h"

#include <system_error>

#include "qv_base/text.h"
#include "qv_core/steam/fsutil.h"
#include "qv_library/atomic.h"

namespace qv_core::steam::vdf_text {
namespace fs = std::filesystem;

std::optional<size_t> find_matching_brace(std::string_view text, size_t open) {
  int depth = 0;
  bool quoted = false;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\')
        ++i;  // the escaped character is part of the text
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 1) return i;
      --depth;
    }
  }
  return std::nullopt;
}

namespace {

// Where the block of `quoted_key` starts directly inside the block opened at `open` (closed at
// `close`): the key's position. Keys of deeper blocks and quoted values never count.
std::optional<size_t> find_child_block(std::string_view text, size_t open, size_t close, std::string_view quoted_key) {
  int depth = 0;
  for (size_t i = open; i < close; ++i) {
    const char c = text[i];
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    } else if (c == '"') {
      size_t end = i + 1;
      while (end < close && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (end >= close) return std::nullopt;
      if (depth == 1 && text.substr(i, end + 1 - i) == quoted_key) {
        size_t next = end + 1;
        while (next < close && (text[next] == ' ' || text[next] == '\t' || text[next] == '\r' || text[next] == '\n'))
          ++next;
        if (next < close && text[next] == '{') return i;
      }
      i = end;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string mapping_entry(std::uint32_t appid, std::string_view tool, std::uint32_t priority) {
  const std::string t5(5, '\t'), t6(6, '\t');
  return t5 + "\"" + std::to_string(appid) + "\"\n" + t5 + "{\n" + t6 + "\"name\"\t\t\"" + escape(tool) + "\"\n" + t6 +
         "\"config\"\t\t\"\"\n" + t6 + "\"priority\"\t\t\"" + std::to_string(priority) + "\"\n" + t5 + "}";
}

std::expected<void, CoreError> apply_compat_tool_mapping(const fs::path& config, std::uint32_t appid,
                                                         std::string_view tool, std::uint32_t priority) {
  if (tool.find('\0') != std::string_view::npos)
    return std::unexpected(CoreError::other("compatibility tool name contains a NUL byte"));
  auto read = detail::read_text(config);
  if (!read) return std::unexpected(CoreError::io(read.error()));
  const std::string& text = *read;
  const std::string entry = mapping_entry(appid, tool, priority);
  std::string updated;

  const size_t p = text.find("\"CompatToolMapping\"");
  if (p != std::string::npos) {
    const size_t open = text.find('{', p);
    if (open == std::string::npos) return std::unexpected(CoreError::other("malformed CompatToolMapping section"));
    auto close = find_matching_brace(text, open);
    if (!close) return std::unexpected(CoreError::other("unmatched brace in CompatToolMapping"));
    const std::string quoted_id = "\"" + std::to_string(appid) + "\"";
    const auto key = find_child_block(text, open, *close, quoted_id);
    std::optional<std::pair<size_t, size_t>> old;  // [start, end) of the existing entry
    if (key) {
      const size_t k = *key;
      const size_t nl = text.rfind('\n', k);
      const size_t start = nl == std::string::npos ? k : nl + 1;
      const size_t eopen = text.find('{', k);
      if (eopen != std::string::npos && eopen < *close) {
        if (auto eclose = find_matching_brace(text, eopen); eclose && *eclose < *close) {
          size_t end = *eclose + 1;
          if (end < text.size() && text[end] == '\n') ++end;
          old = {start, end};
        }
      }
    }
    if (old) {
      const std::string_view existing = std::string_view(text).substr(old->first, old->second - old->first);
      if (qv_base::trim(existing) == qv_base::trim(entry)) return {};
      updated = text.substr(0, old->first) + entry + "\n" + text.substr(old->second);
    } else {
      updated = text.substr(0, *close) + entry + "\n" + text.substr(*close);
    }
  } else {
    const size_t s = text.find("\"Steam\"");
    if (s == std::string::npos) return std::unexpected(CoreError::other("cannot find \"Steam\" section in config.vdf"));
    const size_t open = text.find('{', s);
    if (open == std::string::npos) return std::unexpected(CoreError::other("malformed Steam section"));
    auto close = find_matching_brace(text, open);
    if (!close) return std::unexpected(CoreError::other("unmatched brace in Steam section"));
    const std::string t4(4, '\t');
    const std::string block = t4 + "\"CompatToolMapping\"\n" + t4 + "{\n" + entry + "\n" + t4 + "}\n";
    updated = text.substr(0, *close) + block + text.substr(*close);
  }

  fs::path backup = config;
  backup.replace_extension("vdf.bak");
  std::error_code ec;
  auto st = fs::status(backup, ec);
  if (ec || !fs::exists(st)) {
    std::error_code cec;
    fs::copy_file(config, backup, cec);
    if (cec) return std::unexpected(CoreError::io(qv_base::IoError::from_error_code(cec)));
  }
  if (auto w = qv_library::atomic::write_atomic(config, updated); !w) return std::unexpected(CoreError::io(w.error()));
  return {};
}

}  // namespace qv_core::steam::vdf_text
