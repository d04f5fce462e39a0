#pragma once
// Text files a package asks the installer to edit or import: read with the encoding they were
// found in and written back in the same one, byte-order mark included.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv_base/io_error.h"

namespace qv_core::text {

enum class Encoding : uint8_t { Utf16Le, Utf16Be, Utf8Bom, Utf8, Cp1251 };

// "UTF-16 LE", "UTF-16 BE", "UTF-8 BOM", "UTF-8", "CP1251"
std::string_view display_name(Encoding e);

struct Text {
  std::string text;  // UTF-8
  Encoding encoding = Encoding::Utf8;
  std::string bom;  // FF FE, FE FF, EF BB BF or empty

  // The mark followed by `content` in this text's encoding.
  std::string bytes(std::string_view content) const;
};

// Never fails: bytes that are not valid in the chosen encoding become U+FFFD.
Text decode(std::string_view data);
qv_base::IoResult<Text> read(const std::filesystem::path& path);

// The Windows-1251 conversions of the WHATWG Encoding Standard; characters the code page lacks
// are written as decimal numeric character references ("&#20013;").
std::string cp1251_decode(std::string_view data);
std::string cp1251_encode(std::string_view utf8);

}  // namespace qv_core::text
