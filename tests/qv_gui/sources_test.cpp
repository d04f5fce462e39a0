// The texts and pictures the wizard finds at start-up, the finish notes and the small builders.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include "qv_gui/gui_app.h"
#include "qv_installer/gui/controller.h"
#include "qv_installer/gui/render.h"
#include "support/temp_dir.h"

namespace qv_installer::gui {
namespace {

namespace fs = std::filesystem;

// Runs with the working folder moved to a temporary one, so the fixed relative folders are ours.
struct InTemp : ::testing::Test {
  qv_test::TempDir d;
  fs::path was = fs::current_path();
  void SetUp() override {
    test_app();
    fs::current_path(d.path());
  }
  void TearDown() override {
    fs::current_path(was);
    unsetenv("QV_LICENSE_DIR");
    unsetenv("QV_DEMO_ASSETS");
    unsetenv("QV_TIPS_DIR");
  }
};

TEST_F(InTemp, LicenceSources) {
  EXPECT_FALSE(license_texts());
  // Only English in "license": both sides English.
  qv_test::write_file(d / "license/license.en.txt", "\n\nLicence text\n");
  auto l = license_texts();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->first, "\n\nLicence text\n");
  EXPECT_EQ(l->second, "\n\nLicence text\n");
  // A blank Russian file in QV_LICENSE_DIR counts as missing: the search goes on.
  qv_test::write_file(d / "env/license.ru.txt", " \n\t\n");
  setenv("QV_LICENSE_DIR", (d / "env").c_str(), 1);
  EXPECT_EQ(license_texts()->first, "\n\nLicence text\n");
  // Invalid UTF-8 counts as missing too; with an English file beside it both are English.
  qv_test::write_file(d / "env/license.ru.txt", "\xff\xfe");
  qv_test::write_file(d / "env/license.en.txt", "EN");
  l = license_texts();
  EXPECT_EQ(l->first, "EN");
  EXPECT_EQ(l->second, "EN");
  // A folder in the place of a file opens but cannot be read: passed over like a missing one.
  fs::remove(d / "env/license.en.txt");
  fs::create_directories(d / "env/license.en.txt");
  EXPECT_EQ(license_texts()->first, "\n\nLicence text\n");
}

TEST_F(InTemp, ScreenshotsInNameOrder) {
  EXPECT_TRUE(screenshot_images().empty());
  setenv("QV_DEMO_ASSETS", (d / "shots").c_str(), 1);
  EXPECT_TRUE(screenshot_images().empty());  // a missing folder
  fs::create_directories(d / "shots");
  auto save = [&](const char* name, int w) {
    QImage img(w, 10, QImage::Format_RGB888);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(QString::fromStdString((d / "shots" / name).string())));
  };
  save("b.png", 20);
  save("a.jpg", 30);
  save("c.PNG", 40);
  save("d.bmp", 50);
  qv_test::write_file(d / "shots/e.png", "not a picture");
  auto shots = screenshot_images();
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[0].width, 30);
  EXPECT_EQ(shots[1].width, 20);
}

TEST_F(InTemp, TipsFillSixtyFourEntries) {
  auto w = MainWindow::create();
  w->set_lang("en");
  fill_tips(*w);
  EXPECT_EQ(static_cast<RowModel<std::string>*>(w->tips())->size(), 0);
  qv_test::write_file(d / "assets/tips/tips.en.txt", "one tip\n");
  qv_test::write_file(d / "tips/tips.ru.txt", "совет\n");
  fill_tips(*w);
  auto* tips = static_cast<RowModel<std::string>*>(w->tips());
  ASSERT_EQ(tips->size(), 64);
  EXPECT_EQ(tips->row(63), "one tip");
  // QV_TIPS_DIR comes first; no other language's file is used.
  qv_test::write_file(d / "env/tips.en.txt", "a\nb\nc\nd\ne\n");
  setenv("QV_TIPS_DIR", (d / "env").c_str(), 1);
  fill_tips(*w);
  std::map<std::string, int> seen;
  for (const auto& t : static_cast<RowModel<std::string>*>(w->tips())->rows()) ++seen[t];
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_FALSE(seen.contains("one tip"));
}

TEST(QrPlate, ImageOfTheRequestedSize) {
  test_app();
  QImage img = plate("https://example.org", 240);
  ASSERT_EQ(img.width(), 240);
  ASSERT_EQ(img.height(), 240);
  EXPECT_EQ(img.pixelColor(0, 0), QColor(255, 255, 255));
  EXPECT_TRUE(plate("https://example.org", 20).isNull());
}

TEST(ShellWords, EveryFieldFollowsTheLanguage) {
  test_app();
  const Words ru = shell_words("ru"), en = shell_words("en");
  EXPECT_EQ(en.action_next.toStdString(), i18n::Catalog::load("en").get("action.next"));
  EXPECT_EQ(ru.action_next.toStdString(), i18n::Catalog::load("ru").get("action.next"));
  EXPECT_NE(ru.language_greeting, en.language_greeting);
  EXPECT_EQ(shell_words("de"), en);
}

TEST(Render, FocusOwnersAndRows) {
  test_app();
  namespace b = qv_blocks::block;
  qv_blocks::page::Page p;
  p.blocks.push_back(b::CheckboxBlock{{"Да", "Yes"}, "k"});
  p.blocks.push_back(b::ButtonRowBlock{{{{"1", "1"}, {}}, {{"2", "2"}, {}}, {{"3", "3"}, {}}}});
  p.blocks.push_back(b::FormBlock{{{"f1", {"Имя", "Name"}, "name"}, {"f2", {"Путь", "Path"}, "path"}}});
  p.blocks.push_back(b::SpacerBlock{-12});
  p.blocks.push_back(b::DiskPickerBlock{});
  std::map<std::string, std::string> answers{{"k", "да"}, {"name", "Otter"}};
  render::RenderInput in;
  in.lang = "RU";
  in.answers = &answers;
  auto rows = render::project_with(p, in);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].focus_base, 0);
  EXPECT_EQ(rows[1].focus_base, 1);
  EXPECT_EQ(rows[2].focus_base, 4);
  EXPECT_EQ(rows[2].focus_stops, 2);
  EXPECT_EQ(rows[0].checked, 1);
  EXPECT_EQ(rows[0].title, "Yes");  // "RU" is not "ru"
  EXPECT_EQ(rows[2].rows->row(0).value, "Otter");
  EXPECT_FALSE(rows[2].rows->row(0).readonly);
  EXPECT_EQ(rows[2].rows->row(1).value, "");
  EXPECT_EQ(rows[3].height, 0);
  EXPECT_EQ(rows[4].kind, "unrendered");
  EXPECT_EQ(render::page_focus_count(p), 6u);
  EXPECT_EQ(render::owner_of_focus(p, 5), (std::optional<std::pair<size_t, size_t>>{{2, 1}}));
  EXPECT_EQ(render::owner_of_focus(p, 6), std::nullopt);
  for (const char* v : {"True", "on", "ДА"}) {
    answers["k"] = v;
    EXPECT_EQ(render::project_with(p, in)[0].checked, 0) << v;
  }
  // A rich log shows its last 400 lines and counts them all.
  qv_blocks::page::Page logp;
  logp.blocks.push_back(b::RichLogBlock{});
  for (int i = 1; i <= 1000; ++i) in.runtime.log.push_back({"t", std::to_string(i), 0});
  auto lr = render::project_with(logp, in);
  EXPECT_EQ(lr[0].rows->size(), 400);
  EXPECT_EQ(lr[0].rows->row(0).text, "601");
  EXPECT_EQ(lr[0].total, 1000);
  // Assets: never outside the folder.
  qv_test::TempDir d;
  QImage img(4, 4, QImage::Format_RGB888);
  img.fill(Qt::blue);
  fs::create_directories(d / "art");
  ASSERT_TRUE(img.save(QString::fromStdString((d / "art/x.png").string())));
  EXPECT_TRUE(render::load_asset(d.path(), "./art/x.png"));
  EXPECT_FALSE(render::load_asset(d.path(), "../x.png"));
  EXPECT_FALSE(render::load_asset(d.path(), (d / "art/x.png").string()));
  EXPECT_FALSE(render::load_asset(std::nullopt, "art/x.png"));
  // A link inside the folder that leads out of it is refused like "..".
  fs::create_directories(d / "outside");
  ASSERT_TRUE(img.save(QString::fromStdString((d / "outside/y.png").string())));
  fs::create_directories(d / "pack");
  fs::create_directory_symlink(d / "outside", d / "pack/art");
  EXPECT_FALSE(render::load_asset(d / "pack", "art/y.png"));
  // A picture wider than a page is decoded at the page's width with its aspect kept.
  QImage wide(4000, 1000, QImage::Format_RGB32);
  wide.fill(Qt::red);
  ASSERT_TRUE(wide.save(QString::fromStdString((d / "art/wide.png").string())));
  auto shown = render::load_asset(d.path(), "art/wide.png");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->size(), QSize(1920, 480));
  EXPECT_EQ(render::load_asset(d.path(), "art/x.png")->size(), img.size());
}

}  // namespace
}  // namespace qv_installer::gui

namespace qv_installer::gui {
namespace {

TEST(WizardRoad, OptionsFromTheCommandLine) {
  Cli cli;
  cli.ask = "quit";
  cli.lang = "en";
  cli.page = "ready";
  cli.fullscreen = true;
  cli.demo_blocks = true;
  cli.gui = GuiMode::Gamepad;
  auto o = wizard_options(cli, std::filesystem::path("/pkg/Some Game.run"));
  EXPECT_EQ(o.ask, "quit");
  EXPECT_EQ(o.lang, "en");
  EXPECT_EQ(o.page, "ready");
  EXPECT_TRUE(o.fullscreen);
  EXPECT_TRUE(o.demo_blocks);
  EXPECT_TRUE(o.has_package);
  EXPECT_EQ(o.gui, GuiMode::Gamepad);
  EXPECT_EQ(o.game_title, "Some Game");  // no carried content: the head's file name
  Cli bare;
  auto none = wizard_options(bare, std::nullopt);
  EXPECT_FALSE(none.has_package);
  EXPECT_FALSE(none.game_title);
  EXPECT_EQ(none.gui, GuiMode::Auto);
  bare.demo_install = true;
  EXPECT_TRUE(wizard_options(bare, std::nullopt).has_package);
}

}  // namespace
}  // namespace qv_installer::gui
