#pragma once
// QR codes for the finish screens: level M, the smallest version that fits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_core::qr {

struct Matrix {
  std::vector<uint8_t> colours;  // width * width, row by row; 1 dark, 0 light
  size_t width = 0;

  // 0 outside the matrix.
  uint8_t at(size_t row, size_t column) const {
    return row < width && column < width ? colours[row * width + column] : 0;
  }
};

// Nothing when the text is too long for any version at level M.
std::optional<Matrix> matrix(std::string_view text);

// A size x size RGB buffer (3 bytes a pixel, rows from the top): the code on white with a quiet
// zone of at least four modules. Nothing when the code plus its quiet zone does not fit.
std::optional<std::vector<uint8_t>> pixels(std::string_view text, uint32_t size);

// Drawings of the modules for a styled code and a self-contained tile.
std::optional<std::string> svg(std::string_view text);
std::optional<std::string> tile(std::string_view text);

}  // namespace qv_core::qr
