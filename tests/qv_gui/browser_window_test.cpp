// The folder browser as a user drives it: the real window with the real controller behind it,
// keys and clicks on the window, a folder tree in a temporary folder. The typed name goes from
// the field to the controller unchanged; good names make folders, bad ones change nothing.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <filesystem>
#include <set>

#include "qv_gui/gui_app.h"
#include "qv_installer/gui/controller.h"
#include "qv_installer/gui/window_view.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qv_installer::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct StillOps : WindowOps {
  void set_fullscreen(bool) override {}
  bool fullscreen() const override { return false; }
  std::pair<uint32_t, uint32_t> size_px() const override { return {1280, 800}; }
  void set_size_px(uint32_t, uint32_t) override {}
  void set_position_px(int32_t, int32_t) override {}
  double scale() const override { return 1; }
  void quit() override {}
};

// One medium holding the whole temporary folder.
struct OneMedium : qv_core::media::System {
  fs::path root;
  std::string mounts() const override { return "20 1 8:1 / " + root.string() + " rw - ext4 /dev/sda1 rw\n"; }
  std::expected<uint64_t, std::string> free_bytes(const fs::path&) const override { return 80'000'000'000; }
  std::expected<void, std::string> probe_write(const fs::path&) const override { return {}; }
  fs::path home() const override { return root; }
  std::string label(const std::string&) const override { return ""; }
  bool removable(const std::string&) const override { return false; }
};

void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    QTest::qWait(10);
  }
}

struct BrowserWindow : ::testing::Test {
  qv_test::TempDir dir;
  StillOps ops;
  qv_test::RecordingRunner runner;
  OneMedium media;
  SharedChoices choices;
  std::shared_ptr<MainWindow> window;
  std::shared_ptr<Controller> c;
  std::unique_ptr<WindowView> view;
  QQuickWindow* win = nullptr;

  void SetUp() override {
    test_app();
    media.root = dir.path();
    fs::create_directories(dir / "tree/a");
    fs::create_directories(dir / "tree/b");
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / ".local/share").c_str(), 1);
    window = MainWindow::create();
    Services s;
    s.runner = &runner;
    s.media = &media;
    WizardOptions o;
    o.has_package = true;
    c = Controller::create(
        window, ops, o, choices,
        [](qv_core::install::ProgressChannel::Sender, StopFlags, std::shared_ptr<qv_core::install::Asker>) {}, s);
    c->start({});
    auto v = WindowView::open(window);
    ASSERT_TRUE(v) << v.error();
    view = std::move(*v);
    win = view->window();
    win->show();
  }
  void TearDown() override {
    view.reset();
    if (c) c->shut_down(5s);
  }
  // Opens the browser on the tree in the given look, with the keys on the window root.
  void open(bool mouse) {
    window->set_starting(false);
    window->set_mode(mouse);
    window->set_screen_kind("destination");
    window->set_game_name("Game");
    window->browse_for_folder();
    c->show_folder(dir / "tree");
    window->set_focus_index(0);
    win->resize(mouse ? QSize(1024, 640) : QSize(1280, 800));
    settle();
    ASSERT_TRUE(window->browsing());
  }
  QQuickItem* item(const char* name, QQuickItem* in = nullptr) {
    if (!in) in = win->contentItem();
    for (QQuickItem* k : in->childItems()) {
      if (k->objectName() == QLatin1String(name)) return k;
      if (QQuickItem* f = item(name, k)) return f;
    }
    return nullptr;
  }
  void click(QQuickItem* it) {
    ASSERT_NE(it, nullptr);
    QPointF p = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
    QTest::mouseClick(win, Qt::LeftButton, {}, p.toPoint());
    settle();
  }
  void key(Qt::Key k) {
    QTest::keyClick(win, k);
    settle();
  }
  std::string at() { return window->get_browse_at(); }
};

TEST_F(BrowserWindow, TypedNamesReachTheControllerAsTyped) {
  open(true);
  QQuickItem* input = item("new_folder_input");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->property("text").toString(), "Games");
  struct Case {
    const char* typed;
    const char* made;  // the folder that is then shown, under tree/; null: nothing changes
  };
  const Case cases[] = {
      {"  Saves  ", "Saves"}, {"..", nullptr}, {"x\\Mods", "Mods"}, {"   ", nullptr}, {"c:d", nullptr}};
  for (const auto& k : cases) {
    c->show_folder(dir / "tree");
    settle();
    click(input);
    ASSERT_TRUE(input->hasActiveFocus()) << k.typed;
    QTest::keyClick(win, Qt::Key_A, Qt::ControlModifier);
    for (const char* ch = k.typed; *ch; ++ch) QTest::keyClick(win, *ch);
    key(Qt::Key_Return);
    EXPECT_TRUE(window->browsing()) << k.typed;
    if (k.made) {
      EXPECT_TRUE(fs::is_directory(dir / "tree" / k.made)) << k.typed;
      EXPECT_EQ(at(), (dir / "tree" / k.made).string()) << k.typed;
    } else {
      EXPECT_EQ(at(), (dir / "tree").string()) << k.typed;
    }
  }
  // Only the good names made folders.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "tree")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"Mods", "Saves", "a", "b"}));
  // Escape in the field closes the browser and leaves the install folder alone.
  const std::string before = window->get_install_path();
  click(input);
  key(Qt::Key_Escape);
  EXPECT_FALSE(window->browsing());
  EXPECT_EQ(window->get_install_path(), before);
}

TEST_F(BrowserWindow, KeysEnterGoUpAndChooseInBothLooks) {
  for (bool mouse : {false, true}) {
    open(mouse);
    const int places = window->get_browse_places()->size();
    // Down to the first folder row, enter it, then Up and choose from their stops.
    for (int i = 0; i < places; ++i) key(Qt::Key_Down);
    EXPECT_EQ(window->focus_index(), places);
    key(Qt::Key_Return);
    EXPECT_EQ(at(), (dir / "tree/a").string()) << mouse;
    // tree/a has no sub-folders: Up is the stop right after the places.
    window->set_focus_index(places + window->get_browse_folders()->size());
    key(Qt::Key_Return);
    EXPECT_EQ(at(), (dir / "tree").string()) << mouse;
    window->set_focus_index(places + 2);
    key(Qt::Key_Tab);
    key(Qt::Key_Return);
    EXPECT_FALSE(window->browsing()) << mouse;
    EXPECT_EQ(window->get_install_path(), (dir / "tree/Game").string()) << mouse;
    EXPECT_EQ(window->focus_index(), 0);
    // Cancel by a click leaves the install folder as it was.
    open(mouse);
    window->browse_enter(1);
    settle();
    click(item("cancel_button"));
    EXPECT_FALSE(window->browsing()) << mouse;
    EXPECT_EQ(window->get_install_path(), (dir / "tree/Game").string()) << mouse;
  }
}

}  // namespace
}  // namespace qv_installer::gui
