/*
 * Checks the QR encoder's module matrix, its RGB pixels and its two SVG drawings. The matrix
 * serves as the reference: the pixel test compares the drawn plate with it module by module. The
 * final test writes plates as PPM files and has zbarimg read them back, which checks the encoding
 * independently of this code.
 */
#include "qv_core/qr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "qv_base/process.h"
#include "support/temp_dir.h"

namespace {

using qv_core::qr::matrix;
using qv_core::qr::pixels;

// A text whose code is version 1 (21 modules) at level M.
constexpr std::string_view kShort = "QUORVEX";

TEST(Qr, MatrixIsSmallestVersionAtLevelM) {
  auto m = matrix(kShort);
  ASSERT_TRUE(m);
  // A symbol is 4 * version + 17 modules wide: 21 for version 1 and 177 for version 40.
  EXPECT_EQ(m->width, 21u);
  EXPECT_EQ(m->colours.size(), 21u * 21u);
  EXPECT_EQ(m->at(0, 0), 1);  // the finder's corner
  // One step past either edge reads as light instead of running out of the array.
  EXPECT_EQ(m->at(21, 0), 0);
  EXPECT_EQ(m->at(0, 21), 0);
  // 2331 bytes is the byte-mode capacity of version 40 at level M.
  EXPECT_EQ(matrix(std::string(2331, 'x'))->width, 177u);
  // One byte over the capacity gives no value, and the pixel and SVG forms must pass that failure
  // on.
  EXPECT_FALSE(matrix(std::string(2332, 'x')));
  EXPECT_FALSE(pixels(std::string(2332, 'x'), 1000));
  EXPECT_FALSE(qv_core::qr::svg(std::string(2332, 'x')));
  EXPECT_FALSE(qv_core::qr::tile(std::string(2332, 'x')));
}

TEST(Qr, PixelScaleAndMargin) {
  struct Case {
    uint32_t size;
    bool fits;
    size_t scale, margin;
  };
  // The code needs 21 modules plus a quiet zone of 4 on both sides, 29 in total, so 28 pixels
  // cannot hold it. The scale is size / 29 rounded down and the margin is half of what remains:
  // for 240, scale 8 and (240 - 168) / 2 = 36. For 59 the odd pixel goes to the right and bottom,
  // leaving 8 before the code and 9 after.
  const Case cases[] = {{29, true, 1, 4}, {58, true, 2, 8}, {59, true, 2, 8}, {28, false, 0, 0}, {240, true, 8, 36}};
  auto m = matrix(kShort);
  ASSERT_TRUE(m);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto px = pixels(kShort, c.size);
    ASSERT_EQ(bool(px), c.fits);
    if (!px) continue;
    ASSERT_EQ(px->size(), size_t{c.size} * c.size * 3);
    // Reads the first of a pixel's three bytes; rows are stored one after another without padding.
    auto at = [&](size_t x, size_t y) { return (*px)[(y * c.size + x) * 3]; };
    // The top-left module is dark and starts exactly at the margin.
    EXPECT_EQ(at(c.margin, c.margin), 0);
    EXPECT_EQ(at(c.margin - 1, c.margin), 255);
    EXPECT_EQ(at(c.margin, c.margin - 1), 255);
    EXPECT_EQ(at(c.margin + c.scale * 7, c.margin), 255);  // the light column after the finder
    // The outer edge is white all round.
    for (size_t i = 0; i < c.size; ++i) {
      EXPECT_EQ(at(i, 0), 255);
      EXPECT_EQ(at(0, i), 255);
      EXPECT_EQ(at(i, c.size - 1), 255);
      EXPECT_EQ(at(c.size - 1, i), 255);
    }
    // Samples the first pixel of each module. The lambda takes x first, while the matrix takes the
    // row first.
    for (size_t y = 0; y < 21; ++y)
      for (size_t x = 0; x < 21; ++x)
        ASSERT_EQ(at(c.margin + c.scale * x, c.margin + c.scale * y), m->at(y, x) ? 0 : 255);
  }
}

TEST(Qr, SvgDrawsModulesAndFinders) {
  auto s = qv_core::qr::svg(kShort);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->starts_with(R"(<svg class="qr-mods" viewBox="0 0 21 21" xmlns="http://www.w3.org/2000/svg">)"));
  EXPECT_TRUE(s->ends_with(R"(<rect x="2" y="16" width="3" height="3" rx=".33"/></svg>)"));
  // The right finder starts at column 21 - 7 = 14; the half-unit offset keeps its one-unit stroke
  // inside the 7 modules.
  EXPECT_NE(s->find(R"(<rect x="14.5" y="0.5" width="6" height="6" rx=".6" fill="none" stroke="currentColor")"),
            std::string::npos);
  EXPECT_EQ(s->find(R"(<rect x="0.02" y="0.02")"), std::string::npos);  // finder modules are skipped
  auto t = qv_core::qr::tile(kShort);
  ASSERT_TRUE(t);
  // The tile includes the quiet zone: 21 + 2 * 4 = 29.
  EXPECT_TRUE(t->starts_with(R"(<svg viewBox="0 0 29 29" xmlns="http://www.w3.org/2000/svg"><rect width="29" )"));
  EXPECT_TRUE(t->ends_with("</g></svg>"));
  EXPECT_EQ(t->find("qr-mods"), std::string::npos);
}

// Another reader decodes what we drew.
TEST(Qr, PlatesDecodeWithZbarimg) {
  if (!qv_base::find_program("zbarimg")) {
    // A missing reader skips the test on a developer's machine but fails it when CI is "true", so
    // the check cannot silently drop out there.
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "zbarimg is not installed";
    GTEST_SKIP() << "zbarimg is not installed";
  }
  qv_test::TempDir d;
  const std::string texts[] = {"https://example.org/quorvex?x=1", "ton://transfer/UQAbc123", "Привет, 12345"};
  const uint32_t sizes[] = {240, 320, 440};
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(texts[i]);
    auto px = pixels(texts[i], sizes[i]);
    ASSERT_TRUE(px);
    auto file = d / ("plate" + std::to_string(i) + ".ppm");
    {
      // The inner scope closes the stream, so the bytes are written out before zbarimg opens the
      // file.
      std::ofstream out(file, std::ios::binary);
      out << "P6\n" << sizes[i] << " " << sizes[i] << "\n255\n";
      out.write(reinterpret_cast<const char*>(px->data()), static_cast<std::streamsize>(px->size()));
    }
    qv_base::ProcessSpec spec;
    spec.argv = {"zbarimg", "--quiet", "--raw", "-Sbinary", file.string()};
    auto r = qv_base::system_runner().run(spec);
    ASSERT_TRUE(r && r->success()) << (r ? r->stderr_text : r.error().message);
    // Line ends after the decoded data are stripped; none of the texts ends in one itself.
    std::string got = r->stdout_text;
    while (!got.empty() && got.back() == '\n') got.pop_back();
    EXPECT_EQ(got, texts[i]);
  }
}

}  // namespace
