#include "qv_core/qr.h"

#include <fmt/format.h>
#include <qrencode.h>

#include <memory>

namespace qv_core::qr {

std::optional<Matrix> matrix(std::string_view text) {
  const std::string data(text);
  QRcode* code = nullptr;
  if (data.find('\0') == std::string::npos) {
    // Lets the encoder split the text into numeric, alphanumeric and byte segments.
    code = QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  } else {
    code = QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0,
                             QR_ECLEVEL_M);
  }
  if (code == nullptr) return std::nullopt;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> owned(code, &QRcode_free);
  Matrix m;
  m.width = static_cast<size_t>(code->width);
  m.colours.resize(m.width * m.width);
  for (size_t i = 0; i < m.colours.size(); ++i) m.colours[i] = code->data[i] & 1;
  return m;
}

std::optional<std::vector<uint8_t>> pixels(std::string_view text, uint32_t size) {
  auto m = matrix(text);
  if (!m) return std::nullopt;
  const size_t w = m->width;
  if (w + 8 > size) return std::nullopt;
  const size_t scale = size / (w + 8);
  const size_t rest = size % (w + 8);
  const size_t margin = rest / 2 + 4 * scale;
  std::vector<uint8_t> buf(size_t{size} * size * 3, 255);
  for (size_t y = 0; y < w; ++y) {
    for (size_t x = 0; x < w; ++x) {
      if (!m->at(y, x)) continue;
      for (size_t dy = 0; dy < scale; ++dy) {
        uint8_t* row = buf.data() + ((margin + scale * y + dy) * size + margin + scale * x) * 3;
        std::fill(row, row + scale * 3, uint8_t{0});
      }
    }
  }
  return buf;
}

namespace {

constexpr std::string_view kSvgNs = "http://www.w3.org/2000/svg";

bool in_finder(size_t y, size_t x, size_t n) {
  const bool top = y < 7, bottom = y + 7 >= n;
  const bool left = x < 7, right = x + 7 >= n;
  return (top && (left || right)) || (bottom && left);
}

}  // namespace

std::optional<std::string> svg(std::string_view text) {
  auto m = matrix(text);
  if (!m) return std::nullopt;
  const size_t n = m->width;
  std::string out = fmt::format(R"(<svg class="qr-mods" viewBox="0 0 {} {}" xmlns="{}">)", n, n, kSvgNs);
  for (size_t y = 0; y < n; ++y) {
    for (size_t x = 0; x < n; ++x) {
      if (!m->at(y, x) || in_finder(y, x, n)) continue;
      out += fmt::format(R"(<rect x="{:.2f}" y="{:.2f}" width=".96" height=".96" rx=".3"/>)", x + 0.02, y + 0.02);
    }
  }
  const std::pair<size_t, size_t> corners[] = {{0, 0}, {n - 7, 0}, {0, n - 7}};
  for (auto [col, row] : corners) {
    out += fmt::format(
        R"(<rect x="{:.1f}" y="{:.1f}" width="6" height="6" rx=".6" fill="none" stroke="currentColor" stroke-width="1"/>)",
        col + 0.5, row + 0.5);
    out += fmt::format(R"(<rect x="{}" y="{}" width="3" height="3" rx=".33"/>)", col + 2, row + 2);
  }
  out += "</svg>";
  return out;
}

std::optional<std::string> tile(std::string_view text) {
  auto m = matrix(text);
  auto s = svg(text);
  if (!m || !s) return std::nullopt;
  const size_t t = m->width + 8;
  std::string inner = s->substr(s->find('>') + 1);
  inner.resize(inner.size() - std::string_view("</svg>").size());
  return fmt::format(R"(<svg viewBox="0 0 {} {}" xmlns="{}"><rect width="{}" height="{}" fill="#FFFFFF"/>)", t, t,
                     kSvgNs, t, t) +
         R"x(<g transform="translate(4,4)" color="#000000" fill="currentColor">)x" + inner + "</g></svg>";
}

}  // namespace qv_core::qr
