/*
 * Turns the binary form into nested VdfMap values and back. parse() moves one Reader forward over
 * the input, and its dict() calls itself for nested maps; encode() mirrors this through
 * write_value(), which also recurses. read_file() and write_file() put the disk around the two. An
 * error ends the whole call, with no partial result.
 */
#include "qv_core/steam/vdf_binary.h"

#include <cstdio>
#include <system_error>

#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/steam/fsutil.h"

namespace qv_core::steam::vdf_binary {
namespace fs = std::filesystem;
using qv_base::IoError;
using qv_base::IoKind;

namespace {

// One of these bytes starts each entry, followed by the key and the value. kEnd stands alone and
// closes the current map.
constexpr unsigned char kMap = 0x00, kString = 0x01, kInt = 0x02, kEnd = 0x08;

IoError unexpected_end() { return {IoKind::unexpected_eof, "failed to fill whole buffer", std::nullopt}; }

std::string hex2(unsigned char b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02x", b);
  return buf;
}

// Where a text stops being UTF-8, described the way decoders usually put it.
std::string utf8_problem(std::string_view s) {
  // Steps over whole characters, taking the length from the lead byte, until one fails. For "ab"
  // followed by byte FF the reported index is 2.
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len != 0 && i + len <= s.size() && qv_base::is_valid_utf8(s.substr(i, len))) {
      i += len;
      continue;
    }
    // A character cut off by the end of the text: "a" followed by a lone C3 is reported as
    // incomplete from index 1.
    if (len != 0 && i + len > s.size() && qv_base::utf8_lossy(s.substr(i)) == "\xEF\xBF\xBD") {
      return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    }
    return "invalid utf-8 sequence from index " + std::to_string(i);
  }
  return "invalid utf-8";
}

// A forward cursor over bytes it does not own, so the input must outlive it. byte() checks no
// bounds: call at_end() first.
class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}
  bool at_end() const { return pos_ >= d_.size(); }
  unsigned char byte() { return static_cast<unsigned char>(d_[pos_++]); }

  qv_base::IoResult<std::string> cstring() {
    const size_t nul = d_.find('\0', pos_);
    if (nul == std::string_view::npos) {
      pos_ = d_.size();
      return std::unexpected(unexpected_end());
    }
    std::string_view s = d_.substr(pos_, nul - pos_);
    // The position moves past the NUL, which is not part of the returned text.
    pos_ = nul + 1;
    if (!qv_base::is_valid_utf8(s)) return std::unexpected(IoError::invalid_data(utf8_problem(s)));
    return std::string(s);
  }

  qv_base::IoResult<std::int32_t> int32() {
    // The position never passes the end, so this unsigned subtraction cannot wrap.
    if (d_.size() - pos_ < 4) {
      pos_ = d_.size();
      return std::unexpected(unexpected_end());
    }
    std::uint32_t v = 0;
    // Lowest byte first: 01 02 00 00 gives 513, and FE FF FF FF gives -2 after the cast.
    for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(d_[pos_ + k])) << (8 * k);
    pos_ += 4;
    return static_cast<std::int32_t>(v);
  }

  qv_base::IoResult<VdfMap> dict(int depth) {
    // Bounds the recursion, so nested input cannot exhaust the stack. parse() starts at 1, so 64
    // levels pass and the 65th is refused.
    if (depth > kMaxDepth)
      return std::unexpected(IoError::invalid_data("VDF maps nested deeper than " + std::to_string(kMaxDepth)));
    VdfMap map;
    for (;;) {
      if (at_end()) return std::unexpected(unexpected_end());
      const unsigned char tag = byte();
      if (tag == kEnd) return map;
      // The key is read before the tag is judged, so a broken key is reported ahead of an unknown
      // tag.
      std::string key = QV_TRY(cstring());
      VdfValue value;
      if (tag == kMap) {
        value = VdfValue(QV_TRY(dict(depth + 1)));
      } else if (tag == kString) {
        value = VdfValue(QV_TRY(cstring()));
      } else if (tag == kInt) {
        value = VdfValue(QV_TRY(int32()));
      } else {
        return std::unexpected(IoError::invalid_data("unknown VDF tag 0x" + hex2(tag)));
      }
      // When a key occurs twice in one map, the later value wins.
      map.insert_or_assign(std::move(key), std::move(value));
    }
  }

 private:
  std::string_view d_;
  size_t pos_ = 0;
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

qv_base::IoResult<void> write_value(std::string& out, const std::string& key, const VdfValue& v) {
  // A NUL inside a key or text would end it early, and a reader would take the remaining bytes for
  // the next fields.
  if (has_nul(key)) return std::unexpected(IoError{IoKind::invalid_input, "VDF key contains a NUL byte", std::nullopt});
  if (const auto* s = v.as_string()) {
    if (has_nul(*s)) {
      return std::unexpected(IoError{IoKind::invalid_input,
                                     "VDF text of key " + qv_base::quoted(key) + " contains a NUL byte", std::nullopt});
    }
    out += static_cast<char>(kString);
    out += key;
    out += '\0';
    out += *s;
    out += '\0';
  } else if (const auto* i = v.as_int()) {
    out += static_cast<char>(kInt);
    out += key;
    out += '\0';
    const auto u = static_cast<std::uint32_t>(*i);
    for (int k = 0; k < 4; ++k) out += static_cast<char>((u >> (8 * k)) & 0xFF);
  } else {
    out += static_cast<char>(kMap);
    out += key;
    out += '\0';
    // Children go out in the map's key order, so equal maps give equal bytes.
    for (const auto& [k, child] : *v.as_map()) {
      QV_TRY(write_value(out, k, child));
    }
    out += static_cast<char>(kEnd);
  }
  return {};
}

}  // namespace

qv_base::IoResult<VdfRoot> parse(std::string_view data) {
  Reader r(data);
  VdfRoot root;
  for (;;) {
    // At the root, running out of data is a normal end even without the end byte; inside dict() it
    // is an error.
    if (r.at_end()) return root;
    const unsigned char tag = r.byte();
    if (tag == kEnd) return root;
    if (tag != kMap) return std::unexpected(IoError::invalid_data("expected dict tag at root, got 0x" + hex2(tag)));
    std::string key = QV_TRY(r.cstring());
    root.insert_or_assign(std::move(key), VdfValue(QV_TRY(r.dict(1))));
  }
}

qv_base::IoResult<std::string> encode(const VdfRoot& root) {
  std::string out;
  for (const auto& [k, v] : root) {
    QV_TRY(write_value(out, k, v));
  }
  // Closes the root itself, so an empty root encodes to the single byte 08.
  out += static_cast<char>(kEnd);
  return out;
}

qv_base::IoResult<VdfRoot> read_file(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    VdfRoot root;
    root.emplace("shortcuts", VdfValue(VdfMap{}));
    return root;
  }
  return parse(QV_TRY(qv_base::read_file(path)));
}

qv_base::IoResult<void> write_file(const fs::path& path, const VdfRoot& root) {
  return detail::replace_file(path, QV_TRY(encode(root)));
}

}  // namespace qv_core::steam::vdf_binary
