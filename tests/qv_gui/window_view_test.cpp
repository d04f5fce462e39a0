// The window root builds from the program's resources and sizes itself by the look.
#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QQuickWindow>

#include "qv_installer/gui/window_view.h"

namespace qv_installer::gui {
namespace {

TEST(WindowView, RootLoadsAndFollowsTheMode) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!QGuiApplication::instance()) {
    static int argc = 1;
    static char name[] = "t";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
  }
  auto w = MainWindow::create();
  auto view = WindowView::open(w);
  ASSERT_TRUE(view) << view.error();
  QQuickWindow* win = (*view)->window();
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(w->window(), win);
  EXPECT_EQ(win->title(), "QuorVex Installer");
  EXPECT_EQ(win->minimumSize(), QSize(1280, 800));
  EXPECT_EQ(win->size(), QSize(1280, 800));
  w->set_mode(true);
  EXPECT_EQ(win->minimumSize(), QSize(1024, 640));
  EXPECT_EQ(QGuiApplication::font().family(), "Golos Text");
  view->reset();
  EXPECT_EQ(w->window(), nullptr);
}

}  // namespace
}  // namespace qv_installer::gui
