// Decoding what `reg` prints: console code page IBM866 unless it is plain ASCII or marked.
#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "qv_base/text.h"
#include "qv_core/regedit/regedit.h"

namespace qv_core::regedit {
namespace {

// Converts with iconv; an undecodable byte becomes U+FFFD and the conversion goes on.
std::string convert(std::string_view bytes, const char* from, size_t unit) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return qv_base::utf8_lossy(bytes);
  std::string out;
  std::string in(bytes);
  char* src = in.data();
  size_t left = in.size();
  char buf[4096];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    const size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      out += "\xEF\xBF\xBD";
      const size_t skip = std::min(left, unit);  // EILSEQ or a cut unit at the end
      src += skip;
      left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string decode_output(std::string_view bytes) {
  std::string text;
  if (all_ascii(bytes))
    text = bytes;
  else if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF"))
    text = qv_base::utf8_lossy(bytes.substr(3));
  else if (bytes.starts_with("\xFF\xFE"))
    text = convert(bytes.substr(2), "UTF-16LE", 2);
  else if (bytes.starts_with("\xFE\xFF"))
    text = convert(bytes.substr(2), "UTF-16BE", 2);
  else
    text = convert(bytes, "CP866", 1);
  return std::string(qv_base::trim(text));
}

}  // namespace qv_core::regedit
