// Every face the window carries draws a Russian and an English line from its own glyphs.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>

#include "qv_gui/gui_app.h"
#include "qv_installer/gui/window_view.h"

namespace qv_installer::gui {
namespace {

TEST(Fonts, EachFaceHasLatinAndCyrillic) {
  // Font lookups need a living QGuiApplication, so it is created before any QFont.
  test_app();
  prepare_application();
  struct Face {
    const char* family;
    int weight;
  } faces[] = {{"Golos Text", 500},     {"Golos Text", 400}, {"Golos Text", 600}, {"JetBrains Mono", 500},
               {"JetBrains Mono", 400}, {"Manrope", 700},    {"Manrope", 800}};
  const QString lines[] = {QStringLiteral("Съешь же ещё этих мягких булок"), QStringLiteral("Install the game")};
  for (const Face& f : faces) {
    SCOPED_TRACE(std::string(f.family) + " " + std::to_string(f.weight));
    QFont font(QString::fromLatin1(f.family));
    font.setWeight(QFont::Weight(f.weight));
    font.setPixelSize(20);
    QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    // A QFont whose family is missing silently falls back to another one, so the name and weight
    // are read from the raw font, which is the face really picked.
    EXPECT_EQ(raw.familyName(), QString::fromLatin1(f.family));
    EXPECT_EQ(static_cast<int>(raw.weight()), f.weight);
    for (const QString& line : lines) {
      // A raw font answers for its own glyphs alone, while drawText may borrow missing ones from
      // other fonts; a face without Cyrillic could still pass the pixel count below.
      for (QChar c : line) EXPECT_TRUE(raw.supportsCharacter(c)) << QString(c).toStdString();
      QImage img(600, 40, QImage::Format_RGB32);
      img.fill(Qt::white);
      QPainter p(&img);
      p.setFont(font);
      p.setPen(Qt::black);
      p.drawText(4, 28, line);
      p.end();
      int dark = 0;
      // The white background has grey value 255 and adds nothing, so a count above 100 means
      // strokes were painted.
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) dark += qGray(img.pixel(x, y)) < 128;
      EXPECT_GT(dark, 100) << line.toStdString();
    }
  }
}

}  // namespace
}  // namespace qv_installer::gui
