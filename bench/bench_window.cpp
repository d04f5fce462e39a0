// Time from the start of the window road to the window's first frame, the cost of a screen of
// equal property writes, and a switch of look to its next frame (printed, never asserted). Offscreen with the software
// renderer unless the environment says otherwise:
//   build/bench/bench_window [rounds]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <cstdio>
#include <cstdlib>

#include "qv_installer/gui/main_window.h"
#include "qv_installer/gui/window_view.h"

using namespace qv_installer::gui;

int main(int argc, char** argv) {
  QElapsedTimer since_start;
  since_start.start();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  QGuiApplication app(argc, argv);
  double first = -1;
  for (int i = 0; i < rounds; ++i) {
    QElapsedTimer t;
    t.start();
    auto w = MainWindow::create();
    w->set_starting(true);
    w->set_start_cta("Start");
    auto view = WindowView::open(w);
    if (!view) {
      std::fprintf(stderr, "%s\n", view.error().c_str());
      return 1;
    }
    QQuickWindow* win = (*view)->window();
    bool drawn = false;
    QObject::connect(win, &QQuickWindow::afterRendering, [&] { drawn = true; });
    win->show();
    while (!drawn) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    double ms = t.nsecsElapsed() / 1e6;
    if (i == 0) first = since_start.nsecsElapsed() / 1e6;
    std::printf("window round %d: first frame %.1f ms after building the contract\n", i + 1, ms);

    QElapsedTimer e;
    e.start();
    for (int k = 0; k < 10000; ++k) {
      w->set_start_cta("Start");
      w->set_screen_kind("language");
      w->set_game_name("Otter Q.T. on Duty!");
    }
    std::printf("window round %d: 30000 equal writes %.2f ms\n", i + 1, e.nsecsElapsed() / 1e6);

    // A switch of look on a screen with its frame: from the write to the frame that shows it.
    w->set_starting(false);
    w->set_screen_kind("components");
    drawn = false;
    while (!drawn) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int k = 0; k < 2; ++k) {
      QElapsedTimer m;
      m.start();
      drawn = false;
      w->set_mode(!w->mode());
      while (!drawn) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::printf("window round %d: switch to the %s look %.1f ms (target 200 ms)\n", i + 1,
                  w->mode() ? "mouse" : "gamepad", m.nsecsElapsed() / 1e6);
    }
  }
  std::printf("first frame of the first window %.1f ms after the process began (target 500 ms)\n", first);
  return 0;
}
