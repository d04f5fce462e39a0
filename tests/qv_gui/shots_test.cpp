// Screenshots: which files of the folder become rows, and that a picture is decoded only at the
// size it is drawn.
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include "qv_gui/gui_app.h"
#include "qv_installer/gui/controller.h"
#include "qv_installer/gui/image_provider.h"
#include "qv_installer/gui/image_store.h"
#include "support/temp_dir.h"

using namespace qv_installer::gui;

namespace {

void write_png(const std::filesystem::path& p, int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(QColor("#336699"));
  ASSERT_TRUE(img.save(QString::fromStdString(p.string()), p.extension() == ".jpg" ? "JPG" : "PNG"));
}

QString id_of(const ShotView& s) { return QString::fromStdString(s.source).section('/', -1); }

TEST(Shots, FolderGivesPngAndJpgInByteOrderWithTheirSizes) {
  test_app();
  qv_test::TempDir dir;
  const auto f = dir.path();
  write_png(f / "b.png", 64, 36);
  write_png(f / "a.jpg", 40, 30);
  write_png(f / "C.png", 20, 10);
  write_png(f / "d.PNG", 20, 10);
  write_png(f / "e.gif.png.txt", 20, 10);
  QFile bad(QString::fromStdString((f / "broken.png").string()));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not a picture");
  bad.close();

  EXPECT_TRUE(load_shots(std::nullopt).empty());
  EXPECT_TRUE(load_shots(f / "missing").empty());
  auto shots = load_shots(f);
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[0].width, 20);  // "C.png" sorts before lower case
  EXPECT_EQ(shots[1].width, 40);
  EXPECT_EQ(shots[1].height, 30);
  EXPECT_EQ(shots[2].width, 64);
  EXPECT_TRUE(QString::fromStdString(shots[2].source).startsWith("image://qv/"));
  EXPECT_NE(shots[1].source, shots[2].source);
  EXPECT_EQ(load_shots(f)[2].source, shots[2].source) << "the same file keeps its address";
}

TEST(Shots, DecodedToCoverTheCardOnly) {
  test_app();
  qv_test::TempDir dir;
  write_png(dir.path() / "big.png", 1920, 1080);
  auto shot = shot_from_file(QString::fromStdString((dir.path() / "big.png").string()));
  ASSERT_TRUE(shot);
  ImageProvider provider;
  struct Case {
    QSize box, want;
  };
  const Case cases[] = {{{960, 540}, {960, 540}}, {{100, 100}, {178, 100}}, {{400, 100}, {400, 225}},
                        {{3840, 2160}, {1920, 1080}}, {{}, {1920, 1080}}};
  for (const auto& c : cases) {
    QSize size;
    QImage img = provider.requestImage(id_of(*shot), &size, c.box);
    EXPECT_EQ(img.size(), c.want) << c.box.width() << "x" << c.box.height();
    EXPECT_EQ(size, c.want);
  }
  EXPECT_FALSE(shot_from_file(QString::fromStdString((dir.path() / "none.png").string())));
}

}  // namespace
