// The input-check window under real key and mouse events: the names it passes, the rows it
// ticks, the click box, the focus banner and the list it shows.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <string>
#include <vector>

#include "qv_gui/gui_app.h"
#include "qv_installer/gui/key_probe_window.h"
#include "support/expect_value.h"

namespace qv_installer::gui {
namespace {

// One shown and activated window with its list and a record of the names it passed on. The handler
// captures `this`, so a Probe must stay where it was built and not be copied or moved.
struct Probe {
  std::shared_ptr<KeyProbeWindow> window;
  std::shared_ptr<RowModel<std::string>> log = RowModel<std::string>::make();
  std::vector<std::string> names;

  Probe() {
    // The application object has to exist before any Qt window is created.
    test_app();
    window = qv_test::value_of(KeyProbeWindow::create());
    window->set_log(log);
    // Does what the window leaves to its owner: each name is recorded for the checks and also put
    // into the shown list.
    window->on_logged([this](std::string n) {
      names.push_back(n);
      note_probe_name(*log, n);
    });
    window->window()->show();
    window->window()->requestActivate();
    // Key events need a window that is on screen, so the tests start only after the expose.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window->window()));
  }
  // Gives null for an unknown object name, and `seen` and `banner` use the result unchecked, so
  // the names must match those in the QML.
  QQuickItem* item(const char* name) { return window->window()->findChild<QQuickItem*>(name); }
  bool seen(const char* flag) { return item("key_area")->property(flag).toBool(); }
  QString banner() { return item("focus_status_text")->property("text").toString(); }
};

TEST(KeyProbe, NamesKeysAndTicksTheNavigationRows) {
  Probe p;
  QQuickWindow* win = p.window->window();
  EXPECT_EQ(win->title(), QStringLiteral("QuorVex Installer — проверка ввода"));
  EXPECT_TRUE(p.banner().startsWith(QStringLiteral("✓ окно слышит клавиатуру")));
  // Each press alone, with its modifiers and the text the platform gives it.
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* text;
    const char* name;
    const char* flag;
  };
  // Special keys are named by key code, not by text: Delete brings "\x7f" and still reads
  // "Delete". Modifiers do not change those names; Shift+Tab has its own because it arrives as
  // Key_Backtab. Letters take the text, so Shift gives "A". Shift alone and F5 pass an empty name.
  // A null flag means the key has no row to tick.
  const Case cases[] = {
      {Qt::Key_Return, Qt::ShiftModifier, "\r", "Enter", "seen_enter"},
      {Qt::Key_Enter, Qt::KeypadModifier, "\r", "Enter", "seen_enter"},
      {Qt::Key_Escape, Qt::NoModifier, "\x1b", "Escape", "seen_escape"},
      {Qt::Key_Up, Qt::ControlModifier, "", "↑ Up", "seen_up"},
      {Qt::Key_Down, Qt::NoModifier, "", "↓ Down", "seen_down"},
      {Qt::Key_Left, Qt::NoModifier, "", "← Left", "seen_left"},
      {Qt::Key_Right, Qt::NoModifier, "", "→ Right", "seen_right"},
      {Qt::Key_Tab, Qt::ShiftModifier, "\t", "Tab", "seen_tab"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "", "Shift+Tab", "seen_backtab"},
      {Qt::Key_Space, Qt::NoModifier, " ", "Space", "seen_space"},
      {Qt::Key_Backspace, Qt::NoModifier, "\b", "Backspace", nullptr},
      {Qt::Key_Delete, Qt::NoModifier, "\x7f", "Delete", nullptr},
      {Qt::Key_Home, Qt::NoModifier, "", "Home", nullptr},
      {Qt::Key_End, Qt::NoModifier, "", "End", nullptr},
      {Qt::Key_PageUp, Qt::NoModifier, "", "PageUp", nullptr},
      {Qt::Key_PageDown, Qt::NoModifier, "", "PageDown", nullptr},
      {Qt::Key_A, Qt::NoModifier, "a", "a", nullptr},
      {Qt::Key_A, Qt::ShiftModifier, "A", "A", nullptr},
      {Qt::Key_Shift, Qt::ShiftModifier, "", "", nullptr},
      {Qt::Key_F5, Qt::NoModifier, "", "", nullptr},
  };
  for (const Case& c : cases) {
    p.names.clear();
    // The text is handed over explicitly, so each row decides what the platform would have sent;
    // the last argument says this is no auto-repeat.
    QTest::simulateEvent(win, true, c.key, c.mods, QString::fromUtf8(c.text), false);
    QTest::simulateEvent(win, false, c.key, c.mods, QString::fromUtf8(c.text), false);
    // Exactly one name for a press and release together, and an empty name counts too. The assert
    // also guards the index below.
    ASSERT_EQ(p.names.size(), 1u) << c.name;
    EXPECT_EQ(p.names[0], c.name);
    if (c.flag) {
      EXPECT_TRUE(p.seen(c.flag)) << c.flag;
    }
  }
  EXPECT_FALSE(p.seen("seen_click"));
  EXPECT_TRUE(win->isVisible()) << "Escape closes nothing";
  EXPECT_TRUE(p.item("key_area")->hasActiveFocus()) << "Tab moves no focus";

  // A held key repeats; releases name nothing.
  p.names.clear();
  QTest::simulateEvent(win, true, Qt::Key_Down, {}, QString(), false);
  // The final `true` marks an auto-repeat, which must be named again like a first press.
  QTest::simulateEvent(win, true, Qt::Key_Down, {}, QString(), true);
  QTest::simulateEvent(win, false, Qt::Key_Down, {}, QString(), false);
  EXPECT_EQ(p.names, (std::vector<std::string>{"↓ Down", "↓ Down"}));
}

TEST(KeyProbe, ClickBoxListAndFocusBanner) {
  Probe p;
  QQuickWindow* win = p.window->window();
  QQuickItem* box = p.item("click_box");
  // Taken at the window's initial size, so the point is good only for the clicks before the resize
  // below.
  QPointF centre = box->mapToScene(QPointF(box->width() / 2, box->height() / 2));
  EXPECT_EQ(box->property("color").value<QColor>(), QColor("#13161B"));
  QTest::mouseClick(win, Qt::RightButton, {}, centre.toPoint());
  EXPECT_TRUE(p.names.empty()) << "only the primary button clicks";
  QTest::mouseClick(win, Qt::LeftButton, {}, centre.toPoint());
  EXPECT_EQ(p.names, (std::vector<std::string>{"клик мыши"}));
  EXPECT_TRUE(p.seen("seen_click"));
  // The box changes colour only after the left click, so colour and flag must agree.
  EXPECT_EQ(box->property("color").value<QColor>(), QColor("#12301F"));

  // Geometry at 1280 x 800: the click box and the two cards.
  win->resize(1280, 800);
  // Lets the resize reach the items before their geometry is read.
  QCoreApplication::processEvents();
  QQuickItem* nav = p.item("nav_card");
  QQuickItem* log = p.item("log_card");
  EXPECT_EQ(box->mapToScene({0, 0}), QPointF(32, 672));
  // The box spans the window less a 32 px margin on each side: 1280 - 64 = 1216.
  EXPECT_EQ(box->width(), 1216);
  EXPECT_EQ(nav->mapToScene({0, 0}).x(), 32);
  EXPECT_EQ(nav->width(), 664);
  // The left card ends at 32 + 664 = 696, which leaves a 32 px gap before the list card.
  EXPECT_EQ(log->mapToScene({0, 0}).x(), 728);
  EXPECT_EQ(nav->mapToScene({0, nav->height()}).y(), 672 - 24);

  // The list: newest first, 14 at most.
  for (int i = 0; i < 15; ++i) QTest::keyClick(win, static_cast<Qt::Key>(Qt::Key_A + (i % 26)));
  // The mouse click and the letters a to o make 16 entries; the two oldest, the click and "a",
  // drop out, so "o" is on top and "b" last.
  ASSERT_EQ(p.log->size(), 14);
  EXPECT_EQ(p.log->row(0), "o");
  EXPECT_EQ(p.log->row(13), "b");
  EXPECT_EQ(p.item("log_rows")->property("count").toInt(), 14) << "one row on screen per entry";

  // Away from the keys the banner turns red; a press in the window brings them back.
  p.item("key_area")->setFocus(false);
  EXPECT_TRUE(p.banner().startsWith(QStringLiteral("✗ НЕТ ФОКУСА")));
  // Clears the typed letters, so that whatever is found after the next click can only come from
  // it.
  p.names.clear();
  QTest::mouseClick(win, Qt::LeftButton, {}, QPoint(640, 60));
  EXPECT_TRUE(p.names.empty()) << "a press outside the click box names nothing";
  // The click lands far from the box and still returns the focus, so the whole window must react
  // to a press and not just the box.
  EXPECT_TRUE(p.banner().startsWith(QStringLiteral("✓")));
}

// Calls `note_probe_name` without a window. The size grows to 14 and stays there; after 16 names
// the last row holds 16 - 13 = 3.
TEST(KeyProbe, TheDriversListKeepsTheFourteenNewestOnTop) {
  auto log = RowModel<std::string>::make();
  for (int i = 1; i <= 16; ++i) {
    note_probe_name(*log, std::to_string(i));
    EXPECT_EQ(log->size(), std::min(i, 14));
    EXPECT_EQ(log->row(0), std::to_string(i));
  }
  EXPECT_EQ(log->row(13), "3");
  note_probe_name(*log, "");
  EXPECT_EQ(log->row(0), "") << "an empty name is listed as it is";
}

// Neither `set_log` nor `on_logged` is called here. The Enter row still ticks, so the window does
// that itself and does not depend on its owner.
TEST(KeyProbe, WithoutHandlerOrListNothingBreaks) {
  test_app();
  auto w = KeyProbeWindow::create();
  // Stops here with the error text if the build failed, because the lines below dereference the
  // result.
  ASSERT_TRUE(w) << w.error();
  (*w)->window()->show();
  (*w)->window()->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowExposed((*w)->window()));
  QTest::keyClick((*w)->window(), Qt::Key_Return);
  EXPECT_TRUE((*w)->window()->findChild<QQuickItem*>("key_area")->property("seen_enter").toBool());
}

// The warnings gathered while the window is built belong to that build alone: a warning the
// engine raises later reaches nothing of `create`.
TEST(KeyProbe, LaterEngineWarningsReachNothingOfTheBuild) {
  test_app();
  auto w = KeyProbeWindow::create();
  ASSERT_TRUE(w) << w.error();
  QQmlEngine* engine = qmlEngine((*w)->window());
  ASSERT_NE(engine, nullptr);
  QQmlError e;
  // A long text repeated 64 times makes a write into a dead list far more likely to show than one
  // short warning would.
  e.setDescription(QString(4096, QLatin1Char('w')));
  for (int i = 0; i < 64; ++i) emit engine->warnings({e});
}

}  // namespace
}  // namespace qv_installer::gui
