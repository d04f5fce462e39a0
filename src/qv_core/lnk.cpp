/*
 * Builds the bytes of a Windows shortcut in memory and writes them to a file. Shortcut::to_bytes
 * puts together a fixed header, an ID list for drive paths, a link info block and the counted
 * strings, in the order the format sets. The header flags tell a reader which of these parts
 * follow, so each flag must be set under the same condition as its part is appended. Sizes and
 * offsets are worked out before the bytes are written, and lengths that do not fit their fields
 * come back as invalid_input errors.
 */
#include "qv_core/lnk.h"

#include <array>
#include <fstream>
#include <system_error>

#include "qv_base/text.h"
#include "qv_base/try.h"

namespace fs = std::filesystem;

namespace qv_core::lnk {

namespace {

constexpr uint32_t kHasLinkTargetIdList = 0x01;
constexpr uint32_t kHasLinkInfo = 0x02;
constexpr uint32_t kHasName = 0x04;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
constexpr uint32_t kIsUnicode = 0x80;

qv_base::IoError invalid(std::string msg) { return {qv_base::IoKind::invalid_input, std::move(msg), std::nullopt}; }

// Low byte first: 0x1234 becomes 34 12. Higher bits are dropped without a word, so callers check
// the range beforehand.
void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Takes 64 bits but stores the low 32; link_info checks its total size first, so none of its
// offsets is cut.
void put32(std::vector<uint8_t>& b, uint64_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_bytes(std::vector<uint8_t>& b, std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }

// The result has no terminator, and its size counts bytes, two for each code unit.
std::vector<uint8_t> utf16le(std::string_view text) {
  std::vector<uint8_t> out;
  for (char32_t c : qv_base::utf8_to_u32(text)) {
    if (c > 0xFFFF) {
      // Characters above U+FFFF become a surrogate pair. U+1F600 leaves 0xF600, whose upper part
      // 0x3D gives 0xD83D and whose low ten bits 0x200 give 0xDE00.
      char32_t v = c - 0x10000;
      put16(out, 0xD800 + (v >> 10));
      put16(out, 0xDC00 + (v & 0x3FF));
    } else {
      put16(out, c);
    }
  }
  return out;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// One byte per character: the character below U+0080, '?' for any other.
std::string ansi(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  std::string out;
  for (char32_t c : qv_base::utf8_to_u32(text)) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// The path parts after "X:\" when the target is a drive path with at least one part.
std::optional<std::vector<std::string>> drive_parts(const std::string& p) {
  // The first backslash must stand right after the colon, so "C:\Games" passes while
  // "\\server\share" (found at 0) does not. The caller has already turned forward slashes round.
  size_t first = p.find('\\');
  if (first != 2 || p.size() < 3 || p[1] != ':') return std::nullopt;
  std::vector<std::string> parts;
  for (auto& part : qv_base::split(std::string_view(p).substr(3), '\\'))
    if (!part.empty()) parts.push_back(part);
  if (parts.empty()) return std::nullopt;
  return parts;
}

// Each item starts with its own 16-bit size, which counts the size field too. The order is a fixed
// first item, the drive, then one item per path part.
qv_base::IoResult<std::vector<uint8_t>> id_list(const std::string& p, const std::vector<std::string>& parts) {
  std::vector<uint8_t> items;
  put_bytes(items, {0x14, 0x00, 0x1F, 0x50, 0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A,
                    0x69, 0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D});
  size_t drive_start = items.size();
  put_bytes(items, {0x19, 0x00, 0x2F, static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1]), '\\'});
  // Pads the six bytes just written to the 25 (0x19) that the drive item's size field announces.
  items.resize(drive_start + 25, 0);
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::vector<uint8_t> name = utf16le(parts[i]);
    size_t n = name.size();
    // n is the name's size in bytes. 14 bytes of fields, the name with its two-byte terminator and
    // an extension block of n + 22 make 38 + 2n. For "Games" n is 10: the block starts at 26,
    // takes 32, and the item is 58 bytes.
    size_t item_size = 38 + 2 * n;
    if (item_size > 0xFFFF) return std::unexpected(invalid("список целей не помещается"));
    put16(items, static_cast<uint32_t>(item_size));
    // Only the last part is marked as a file; the ones before it are folders. The 16-bit attribute
    // below follows the same split.
    items.push_back(last ? 0x36 : 0x35);
    items.push_back(0);
    put32(items, 0);  // file size
    put32(items, 0);  // modification date and time
    put16(items, last ? 0x0020 : 0x0010);
    items.insert(items.end(), name.begin(), name.end());
    put16(items, 0);
    put16(items, static_cast<uint32_t>(n + 22));  // extension block size
    put16(items, 3);                              // extension version
    put32(items, 0xBEEF0004);
    put32(items, 0);  // creation
    put32(items, 0);  // last access
    put16(items, 0x0012);
    items.insert(items.end(), name.begin(), name.end());
    put16(items, 0);
    put16(items, static_cast<uint32_t>(16 + n));  // offset of the extension block
  }
  size_t list_size = items.size() + 2;  // the terminal ID counts, the size field does not
  // Items that fit one by one can still be too long together, so the sum is checked as well.
  if (list_size > 0xFFFF) return std::unexpected(invalid("список целей не помещается"));
  std::vector<uint8_t> out;
  put16(out, static_cast<uint32_t>(list_size));
  out.insert(out.end(), items.begin(), items.end());
  put16(out, 0);
  return out;
}

// Layout: header of H bytes, a 17-byte volume block, the ANSI path and its zero, an empty suffix,
// then for non-ASCII targets the UTF-16 path and suffix. For "C:\a.exe" L is 8 and H is 28: the
// path starts at 45, the suffix at 54, and the size is 55.
qv_base::IoResult<std::vector<uint8_t>> link_info(const std::string& target) {
  std::string a = ansi(target);
  uint64_t L = a.size();
  if (L >= (uint64_t{1} << 32)) return std::unexpected(invalid("путь ярлыка неправдоподобно длинный"));
  bool u = !is_ascii(target);
  std::vector<uint8_t> wide = u ? utf16le(target) : std::vector<uint8_t>{};
  uint64_t W = wide.size();
  // The UTF-16 form needs two more 4-byte offsets in the header, hence 36 instead of 28.
  uint64_t H = u ? 36 : 28;
  uint64_t size = u ? L + W + 59 : L + 47;
  if (size > 0xFFFFFFFFu) return std::unexpected(invalid("путь ярлыка неправдоподобно длинный"));

  std::vector<uint8_t> b;
  put32(b, size);
  put32(b, H);
  put32(b, 1);  // VolumeIDAndLocalBasePath
  put32(b, H);
  put32(b, H + 17);
  put32(b, 0);
  put32(b, H + 18 + L);
  if (u) {
    put32(b, L + 55);
    put32(b, L + W + 57);
  }
  // VolumeID: fixed drive, no serial, empty label.
  put32(b, 17);
  put32(b, 3);
  put32(b, 0);
  // The label starts after the four 4-byte fields and is a single zero byte, which makes the
  // block's 17.
  put32(b, 16);
  b.push_back(0);
  b.insert(b.end(), a.begin(), a.end());
  b.push_back(0);
  b.push_back(0);  // CommonPathSuffix
  if (u) {
    b.insert(b.end(), wide.begin(), wide.end());
    put16(b, 0);
    put16(b, 0);
  }
  return b;
}

}  // namespace

qv_base::IoResult<void> line(std::vector<uint8_t>& buf, std::string_view text) {
  std::vector<uint8_t> units = utf16le(text);
  // Counts code units, not characters, so a surrogate pair counts as two. On a string too long
  // `buf` is left as it was.
  size_t count = units.size() / 2;
  if (count > 0xFFFF) return std::unexpected(invalid("строка ярлыка длиннее 65535 символов"));
  put16(buf, static_cast<uint32_t>(count));
  buf.insert(buf.end(), units.begin(), units.end());
  return {};
}

qv_base::IoResult<std::vector<uint8_t>> Shortcut::to_bytes() const {
  std::string p = target;
  for (char& c : p)
    if (c == '/') c = '\\';
  auto parts = drive_parts(p);

  std::vector<uint8_t> ids;
  // Any other kind of target leaves `ids` empty, and its flag stays clear below.
  if (parts) ids = QV_TRY(id_list(p, *parts));
  const std::vector<uint8_t> info = QV_TRY(link_info(target));

  std::vector<uint8_t> strings;
  // The format fixes this order, and the strings carry no tag of their own: a reader tells them
  // apart by the flags alone. An empty string is left out whole, without even a zero count.
  for (const std::string* s : {&description, &working_dir, &arguments, &icon_location})
    if (!s->empty()) QV_TRY(line(strings, *s));

  uint32_t flags = kIsUnicode | kHasLinkInfo;
  if (parts) flags |= kHasLinkTargetIdList;
  if (!description.empty()) flags |= kHasName;
  if (!working_dir.empty()) flags |= kHasWorkingDir;
  if (!arguments.empty()) flags |= kHasArguments;
  if (!icon_location.empty()) flags |= kHasIconLocation;

  std::vector<uint8_t> out;
  // The header's own size, 76: the fields from here to the ten reserved bytes after the hot key
  // add up to it.
  put32(out, 0x4C);
  put_bytes(out, {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46});
  put32(out, flags);
  put32(out, 0x80);                // FileAttributes: normal
  // Zero stands for no time set, which also keeps the clock out of the output.
  out.resize(out.size() + 24, 0);  // creation, access and write times
  put32(out, 0);                   // FileSize
  put32(out, 0);                   // IconIndex
  put32(out, 1);                   // ShowCommand: normal window
  put16(out, 0);                   // HotKey
  out.resize(out.size() + 10, 0);
  out.insert(out.end(), ids.begin(), ids.end());
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), strings.begin(), strings.end());
  put32(out, 0);  // TerminalBlock
  return out;
}

qv_base::IoResult<void> Shortcut::write_to(const fs::path& path) const {
  std::error_code ec;
  if (!path.parent_path().empty()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(qv_base::IoError::from_error_code(ec));
  }
  // Built before the file is opened, so a target that cannot be encoded does not truncate an
  // existing shortcut.
  const std::vector<uint8_t> bytes = QV_TRY(to_bytes());
  // Cleared so that an old value is not reported; where the library sets none, EIO stands in.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return std::unexpected(qv_base::IoError::from_errno(errno ? errno : EIO));
  size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  int err = written != bytes.size() ? (errno ? errno : EIO) : 0;
  // Buffered bytes may reach the disk only on closing, so a full disk can show up here first. An
  // earlier write error is kept.
  if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
  if (err) return std::unexpected(qv_base::IoError::from_errno(err));
  return {};
}

}  // namespace qv_core::lnk
