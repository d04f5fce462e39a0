// The window root builds from the program's resources and sizes itself by the look.
#include "qv_installer/gui/window_view.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QQuickWindow>
#include <functional>

#include "qv_gui/gui_app.h"
#include "qv_installer/gui/desktop.h"

namespace qv_installer::gui {
namespace {

// The presses a window gets, as repeats or not.
struct Presses : QObject {
  // One entry for each key press delivered, in order, holding its auto-repeat flag; releases leave
  // no entry.
  std::vector<bool> repeats;
  // Event filters run before event(), so the flag read here already reflects what RepeatMarker did
  // with the press.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::KeyPress) repeats.push_back(static_cast<QKeyEvent*>(e)->isAutoRepeat());
    return QObject::event(e);
  }
};

// A press counts as a repeat when it has the same key and nearly the same time as the release
// before it. A release at 700 with a press at 700 is a repeat, and so is 740 with 741, while a
// release at 180 and a press at 260 stay two separate presses. A time of 0 matches nothing, and a
// press already flagged as a repeat keeps its flag.
TEST(WindowView, APressAtTheMomentItsKeyWentUpIsARepeat) {
  test_app();
  struct Key {
    QEvent::Type type;
    int key;
    quint64 at;
    bool repeat;
  };
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::vector<bool> presses;  // as the window gets them
  } cases[] = {
      {"an X server's repeat pair",
       {{QEvent::KeyPress, Qt::Key_Return, 100, false},
        {QEvent::KeyRelease, Qt::Key_Return, 700, false},
        {QEvent::KeyPress, Qt::Key_Return, 700, false},
        {QEvent::KeyRelease, Qt::Key_Return, 740, false},
        {QEvent::KeyPress, Qt::Key_Return, 741, false}},
       {false, true, true}},
      {"a press after a hand let the key go",
       {{QEvent::KeyPress, Qt::Key_Return, 100, false},
        {QEvent::KeyRelease, Qt::Key_Return, 180, false},
        {QEvent::KeyPress, Qt::Key_Return, 260, false}},
       {false, false}},
      {"another key at that moment",
       {{QEvent::KeyRelease, Qt::Key_Return, 180, false}, {QEvent::KeyPress, Qt::Key_Tab, 180, false}},
       {false}},
      {"events without a time stamp",
       {{QEvent::KeyRelease, Qt::Key_Return, 0, false}, {QEvent::KeyPress, Qt::Key_Return, 0, false}},
       {false}},
      {"repeats the toolkit saw",
       {{QEvent::KeyRelease, Qt::Key_Return, 300, true}, {QEvent::KeyPress, Qt::Key_Return, 300, true}},
       {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Presses window;
    // Each case gets a new marker, so a release remembered from one case cannot mark a press in
    // the next.
    RepeatMarker marker;
    window.installEventFilter(&marker);
    for (const auto& k : c.keys) {
      QKeyEvent e(k.type, k.key, Qt::NoModifier, QString(), k.repeat);
      // The constructor takes no time, so it has to be set before sending; the marker decides by
      // it.
      e.setTimestamp(k.at);
      QCoreApplication::sendEvent(&window, &e);
    }
    EXPECT_EQ(window.repeats, c.presses);
  }
}

TEST(WindowView, RootLoadsAndFollowsTheMode) {
  test_app();
  auto w = MainWindow::create();
  auto view = WindowView::open(w);
  ASSERT_TRUE(view) << view.error();
  QQuickWindow* win = (*view)->window();
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(w->window(), win);
  EXPECT_EQ(win->title(), "QuorVex Installer");
  EXPECT_EQ(win->minimumSize(), QSize(1280, 800));
  EXPECT_EQ(win->size(), QSize(1280, 800));
  // Switching the mode lowers the minimum of the window already open, with no new view.
  w->set_mode(true);
  EXPECT_EQ(win->minimumSize(), QSize(1024, 640));
  EXPECT_EQ(QGuiApplication::font().family(), "Golos Text");
  // The window shows the picture the desktop entry names.
  const auto png = app_icon_png();
  // Compared premultiplied: a pixmap keeps no colour under a fully transparent pixel.
  const QImage entry =
      QImage::fromData(png.data(), int(png.size()), "PNG").convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_EQ(entry.size(), QSize(256, 256));
  const QImage shown =
      win->icon().pixmap(QSize(256, 256)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_EQ(shown.size(), entry.size());
  EXPECT_TRUE(shown == entry);
  // Destroying the view must clear the pointer in w, which lives on and would otherwise hand out a
  // deleted window.
  view->reset();
  EXPECT_EQ(w->window(), nullptr);
}

}  // namespace
}  // namespace qv_installer::gui

namespace qv_installer::gui {
namespace {

// Counts the frames drawn while act runs and for ms milliseconds after it. The counter is
// connected before act, so a frame that act causes at once is not missed.
int frames_within(QQuickWindow* win, int ms, const std::function<void()>& act) {
  int n = 0;
  auto c = QObject::connect(win, &QQuickWindow::afterRendering, [&] { ++n; });
  act();
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // The lambda refers to the local n, so the connection has to end before this function returns.
  QObject::disconnect(c);
  return n;
}

TEST(WindowView, AnEqualWriteCostsNoRepaint) {
  test_app();
  auto w = MainWindow::create();
  // Both values are set before the view opens, so writing them again later changes nothing.
  w->set_start_cta("Go");
  w->set_starting(true);
  auto view = WindowView::open(w);
  ASSERT_TRUE(view) << view.error();
  QQuickWindow* win = (*view)->window();
  win->show();
  // Settle: wait (at most 5 s) for a quiet 300 ms after the first frames.
  for (int i = 0; i < 16 && frames_within(win, 300, [] {}) > 0; ++i) {
  }
  EXPECT_EQ(frames_within(win, 200,
                          [&] {
                            w->set_start_cta("Go");
                            w->set_starting(true);
                            w->set_game_name("Otter Q.T. on Duty!");
                          }),
            0);
  // The counterpart to the zero above: a changed text does draw, which shows that the counter sees
  // this window's frames.
  EXPECT_GT(frames_within(win, 300, [&] { w->set_start_cta("Start"); }), 0);
}

}  // namespace
}  // namespace qv_installer::gui
