// The install screen under load (printed, never asserted): the window's peak memory with 50
// screenshots of 1920 x 1080 in the package (target under 150 MB), and its frame times while the
// log receives 1,000 rows a second (100 per 100 ms poll, trimmed to the newest 400).
//   build/bench/bench_install_screen [seconds] [gamepad|mouse] [open]
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qv_installer/gui/controller.h"
#include "qv_installer/gui/main_window.h"
#include "qv_installer/gui/window_view.h"

using namespace qv_installer::gui;

namespace {
// Puts a synthetic load on the install screen and prints memory and frame times. main writes 50
// images to a temporary folder, hands them to the window, then lets a 100 ms timer append log rows
// and ask for a redraw while a render handler collects the gaps between frames; a second timer
// ends the event loop, and only then are the gaps sorted and summed up. This function reads the
// process's high-water mark (KiB on Linux), which never falls, so the value printed before the
// window opens is a floor for the final one.
double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  // At least one second, also when the argument is no number and atoi gives 0.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const bool mouse = argc > 2 && std::strcmp(argv[2], "mouse") == 0;
  const bool open = argc > 3 && std::strcmp(argv[3], "open") == 0;
  QGuiApplication app(argc, argv);

  // Deletes the folder when it goes out of scope; declared before the window and the view, so it
  // outlives both.
  QTemporaryDir dir;
  for (int i = 0; i < 50; ++i) {
    QImage img(1920, 1080, QImage::Format_RGB32);
    QPainter p(&img);
    // 37 shares no factor with 360, so the 50 hues all differ: image 10 gets 370 % 360 = 10.
    p.fillRect(img.rect(), QColor::fromHsv((i * 37) % 360, 160, 200));
    p.drawText(40, 80, QString::number(i));
    // Painting has to be finished before the image is saved.
    p.end();
    img.save(dir.filePath(QStringLiteral("shot%1.png").arg(i, 2, 10, QChar('0'))));
  }
  std::printf("peak before the window: %.1f MB\n", peak_mb());

  auto w = MainWindow::create();
  w->set_mode(mouse);
  w->set_screen_kind("install");
  w->set_install_stage(3);
  w->set_progress_known(true);
  qputenv("QV_DEMO_ASSETS", dir.path().toLocal8Bit());
  w->set_shots(screenshot_images());
  w->set_tips(std::vector<std::string>{"One tip to read", "And another one"});
  auto log = RowModel<OptionView>::make();
  w->set_install_log(log);
  w->set_log_open(open);
  auto view = WindowView::open(w);
  if (!view) {
    std::fprintf(stderr, "%s\n", view.error().c_str());
    return 1;
  }
  QQuickWindow* win = (*view)->window();
  win->resize(mouse ? QSize(1024, 640) : QSize(1280, 800));
  std::vector<double> frames;
  QElapsedTimer since;
  since.start();
  // Negative means no frame yet: the first rendering only sets the starting point, so N renderings
  // give N - 1 gaps.
  double last = -1;
  QObject::connect(
      win, &QQuickWindow::afterRendering, win,
      [&] {
        double now = since.nsecsElapsed() / 1e6;
        // The gap between two renderings in ms, idle time included, not the cost of drawing one
        // frame.
        if (last >= 0) frames.push_back(now - last);
        last = now;
      },
      Qt::DirectConnection);
  // The handler above is connected directly because the signal can come from a render thread; a
  // queued call would note when the event loop got to it, not when the frame was rendered.
  win->show();

  int total = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    std::vector<OptionView> rows;
    for (int i = 0; i < 100; ++i) {
      OptionView r;
      r.text = "[unpack] Content/Paks/pakchunk" + std::to_string(total + i) + ".pak";
      r.time = "02:00:00";
      r.readonly = true;
      rows.push_back(std::move(r));
    }
    total += 100;
    log->append(std::move(rows));
    // First trims on the fifth tick, when 500 rows lose their oldest 100; from then on each tick
    // drops as many as it adds.
    if (log->size() > 400) log->remove_front(log->size() - 400);
    w->set_install_log_total(total);
    // Full only at 100,000 rows, about 100 s of ticks, so a 5 s run stays near 0.05.
    w->set_progress(std::min(1.0f, total / 100000.0f));
    win->update();
  });
  poll.start(100);
  QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  app.exec();

  std::sort(frames.begin(), frames.end());
  double sum = 0;
  for (double f : frames) sum += f;
  // Needs the sorted frames. The index is rounded down: with 50 gaps the 95th percentile is 0.95 *
  // 49 = 46.55, so element 46.
  const auto pct = [&](double q) { return frames.empty() ? 0.0 : frames[size_t(q * double(frames.size() - 1))]; };
  std::printf(
      "%s look, log %s, %d s, %d log rows: %zu frames, mean %.1f ms, median %.1f ms, 95th %.1f ms, worst %.1f ms\n",
      mouse ? "mouse" : "gamepad", open ? "open" : "closed", seconds, total, frames.size(),
      frames.empty() ? 0.0 : sum / double(frames.size()), pct(0.5), pct(0.95), frames.empty() ? 0.0 : frames.back());
  std::printf(
      "peak with the window and 50 screenshots of 1920 x 1080: %.1f MB (target under 150 MB; "
      "all 50 decoded would hold %.0f MB of pixels alone)\n",
      peak_mb(), 50 * 1920.0 * 1080 * 4 / (1024 * 1024));
  return 0;
}
