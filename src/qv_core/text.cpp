/*
 * Turns file bytes into UTF-8 text and back without losing the encoding they came in. decode looks
 * for a byte-order mark first, then tests for UTF-8, and falls back to windows-1251, noting its
 * choice and the mark in the Text it returns. After the text is edited, Text::bytes uses those two
 * notes to build the bytes to store. The UTF-16 and windows-1251 helpers work through code points
 * and share no mutable state.
 */
#include "qv_core/text.h"

#include "qv_base/read_file.h"
#include "qv_base/text.h"

namespace qv_core::text {

namespace {

// Bytes 0x80..0xFF of windows-1251, as the WHATWG index gives them.
constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

constexpr std::string_view kBomUtf8 = "\xEF\xBB\xBF";
constexpr std::string_view kBomLe = "\xFF\xFE";
constexpr std::string_view kBomBe = "\xFE\xFF";

// Reads two bytes at a time in the given order. Broken input never stops it: each unit that has no
// valid partner becomes U+FFFD and decoding goes on.
std::string utf16_decode(std::string_view data, bool little) {
  std::string out;
  size_t i = 0;
  auto unit = [&](size_t at) -> uint16_t {
    const auto a = static_cast<uint8_t>(data[at]), b = static_cast<uint8_t>(data[at + 1]);
    return little ? static_cast<uint16_t>(a | (b << 8)) : static_cast<uint16_t>((a << 8) | b);
  };
  while (i + 1 < data.size()) {
    const uint16_t u = unit(i);
    i += 2;
    // A high surrogate needs a low one right after it. D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < data.size()) {
        const uint16_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          i += 2;
          qv_base::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(v) - 0xDC00));
          continue;
        }
      }
      // Only the high unit has been consumed here, so the unit after it is read again on its own:
      // D800 0041 gives U+FFFD and then "A".
      qv_base::append_utf8(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      qv_base::append_utf8(out, 0xFFFD);
    } else {
      qv_base::append_utf8(out, u);
    }
  }
  if (i < data.size()) qv_base::append_utf8(out, 0xFFFD);  // a lone trailing byte
  return out;
}

std::string utf16_encode(std::string_view utf8, bool little) {
  std::string out;
  auto put = [&](uint16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    if (little) {
      out += lo;
      out += hi;
    } else {
      out += hi;
      out += lo;
    }
  };
  // The lossy pass comes first so that invalid UTF-8 is replaced before it is split into code
  // points.
  for (char32_t cp : qv_base::utf8_to_u32(qv_base::utf8_lossy(utf8))) {
    if (cp >= 0x10000) {
      // The 20 bits left after the subtraction are split in two halves: U+1F600 leaves 0xF600,
      // which gives D83D and DE00.
      cp -= 0x10000;
      put(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      put(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<uint16_t>(cp));
    }
  }
  return out;
}

// The rest after a first mark: a second mark is dropped and names the rest's encoding.
std::string decode_after_mark(std::string_view rest, bool little) {
  if (rest.starts_with(kBomUtf8)) return qv_base::utf8_lossy(rest.substr(3));
  if (rest.starts_with(kBomLe)) return utf16_decode(rest.substr(2), true);
  if (rest.starts_with(kBomBe)) return utf16_decode(rest.substr(2), false);
  return utf16_decode(rest, little);
}

}  // namespace

std::string_view display_name(Encoding e) {
  switch (e) {
    case Encoding::Utf16Le:
      return "UTF-16 LE";
    case Encoding::Utf16Be:
      return "UTF-16 BE";
    case Encoding::Utf8Bom:
      return "UTF-8 BOM";
    case Encoding::Utf8:
      return "UTF-8";
    case Encoding::Cp1251:
      return "CP1251";
  }
  // Reached only by a value outside the enumerators.
  return "UTF-8";
}

std::string cp1251_decode(std::string_view data) {
  std::string out;
  // Two bytes fit each Cyrillic letter; the few signs that need three merely make the string grow.
  out.reserve(data.size() * 2);
  for (char c : data) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80)
      out += c;
    else
      qv_base::append_utf8(out, kCp1251High[b - 0x80]);
  }
  return out;
}

std::string cp1251_encode(std::string_view utf8) {
  std::string out;
  for (char32_t cp : qv_base::utf8_to_u32(qv_base::utf8_lossy(utf8))) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    // The table is searched backwards from character to byte: U+0410 stands at index 64, so it
    // becomes 0x80 + 64 = 0xC0.
    int found = -1;
    for (int i = 0; i < 128; ++i) {
      if (kCp1251High[i] == cp) {
        found = i;
        break;
      }
    }
    if (found >= 0)
      out += static_cast<char>(0x80 + found);
    else
      out += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
  }
  return out;
}

// The order of the tests decides the result. Marks go first, because FF and FE would fail the
// UTF-8 test and end up as windows-1251. That code page comes last, since its table has a
// character for every byte and so can refuse nothing.
Text decode(std::string_view data) {
  if (data.size() >= 2 && data.starts_with(kBomLe))
    return {decode_after_mark(data.substr(2), true), Encoding::Utf16Le, std::string(kBomLe)};
  if (data.size() >= 2 && data.starts_with(kBomBe))
    return {decode_after_mark(data.substr(2), false), Encoding::Utf16Be, std::string(kBomBe)};
  if (data.size() >= 3 && data.starts_with(kBomUtf8))
    return {qv_base::utf8_lossy(data.substr(3)), Encoding::Utf8Bom, std::string(kBomUtf8)};
  // Plain ASCII and empty data pass this test too, so such a file counts as UTF-8 and letters
  // added to it later are written as UTF-8.
  if (qv_base::is_valid_utf8(data)) return {std::string(data), Encoding::Utf8, {}};
  return {cp1251_decode(data), Encoding::Cp1251, {}};
}

// The encoding and mark come from this object, the text from the argument, so an edited copy can
// be passed without changing `text`.
std::string Text::bytes(std::string_view content) const {
  std::string out = bom;
  switch (encoding) {
    case Encoding::Utf16Le:
      out += utf16_encode(content, true);
      break;
    case Encoding::Utf16Be:
      out += utf16_encode(content, false);
      break;
    case Encoding::Utf8Bom:
    case Encoding::Utf8:
      // Copied byte for byte, with no check that it is valid UTF-8.
      out += content;
      break;
    case Encoding::Cp1251:
      out += cp1251_encode(content);
      break;
  }
  return out;
}

qv_base::IoResult<Text> read(const std::filesystem::path& path) {
  auto bytes = qv_base::read_file(path);
  if (!bytes) {
    // The path is put before the system's message, so the error tells which file failed.
    bytes.error().message = path.string() + ": " + bytes.error().message;
    return std::unexpected(std::move(bytes).error());
  }
  return decode(*bytes);
}

}  // namespace qv_core::text
