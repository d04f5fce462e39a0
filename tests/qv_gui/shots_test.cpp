// Screenshots: a picture file is known by its size and decoded only at the size it is drawn.
#include <gtest/gtest.h>

#include <QImage>

#include "qv_gui/gui_app.h"
#include "qv_installer/gui/image_provider.h"
#include "qv_installer/gui/image_store.h"
#include "qv_installer/gui/records.h"
#include "support/temp_dir.h"

using namespace qv_installer::gui;

namespace {

// Saves as JPG when the name ends in .jpg and as PNG otherwise. A failed save ends only this
// helper, and the calling test goes on.
void write_png(const std::filesystem::path& p, int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(QColor("#336699"));
  ASSERT_TRUE(img.save(QString::fromStdString(p.string()), p.extension() == ".jpg" ? "JPG" : "PNG"));
}

// Keeps what follows the last slash of the source, which is the form requestImage takes below.
QString id_of(const ShotView& s) { return QString::fromStdString(s.source).section('/', -1); }

TEST(Shots, DecodedToCoverTheCardOnly) {
  test_app();
  qv_test::TempDir dir;
  write_png(dir.path() / "big.png", 1920, 1080);
  auto shot = shot_from_file(QString::fromStdString((dir.path() / "big.png").string()));
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 1920);
  EXPECT_EQ(shot->height, 1080);
  EXPECT_TRUE(QString::fromStdString(shot->source).startsWith("image://qv/"));
  EXPECT_EQ(shot_from_file(QString::fromStdString((dir.path() / "big.png").string()))->source, shot->source)
      << "the same file keeps its address";
  ImageProvider provider;
  struct Case {
    QSize box, want;
  };
  // The picture covers the box with its aspect kept and is not enlarged. For 100x100 the height
  // decides: 1920 * 100 / 1080 = 177.8, rounded to 178. For 400x100 the width decides: 1080 * 400
  // / 1920 = 225. A box larger than the picture, or an unset one, gives the full 1920x1080.
  const Case cases[] = {{{960, 540}, {960, 540}},
                        {{100, 100}, {178, 100}},
                        {{400, 100}, {400, 225}},
                        {{3840, 2160}, {1920, 1080}},
                        {{}, {1920, 1080}}};
  for (const auto& c : cases) {
    QSize size;
    QImage img = provider.requestImage(id_of(*shot), &size, c.box);
    EXPECT_EQ(img.size(), c.want) << c.box.width() << "x" << c.box.height();
    EXPECT_EQ(size, c.want);
  }
  EXPECT_FALSE(shot_from_file(QString::fromStdString((dir.path() / "none.png").string())));
}

}  // namespace
