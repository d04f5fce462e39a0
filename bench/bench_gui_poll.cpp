// The install poll's tick with many log events at once: the time one 100 ms tick takes to fold
// them, append them to the log model (trimmed to its last 400 rows) and publish the screen.
//   bench_gui_poll [events]   (default 10000)
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "qv_installer/gui/controller.h"

namespace {

// Times Controller::poll_tick on a backlog of progress events. In each round a new window and
// controller get a worker body that only sends events; main waits for that worker before starting
// the clock, so the sending is not measured, and shuts the controller down after stopping it. This
// stub gives the controller a fixed size and scale and ignores its requests, so no real window is
// needed.
struct NoOps : qv_installer::gui::WindowOps {
  void set_fullscreen(bool) override {}
  bool fullscreen() const override { return false; }
  std::pair<uint32_t, uint32_t> size_px() const override { return {1024, 640}; }
  void set_size_px(uint32_t, uint32_t) override {}
  void set_position_px(int32_t, int32_t) override {}
  double scale() const override { return 1; }
  void quit() override {}
};

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 10000;
  // Must come before the QGuiApplication, which picks its platform plugin while it is constructed;
  // a value already set wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt keeps references to these, so they must live as long as app. A list of its own keeps the
  // event count out of Qt's argument parsing.
  int qargc = 1;
  char name[] = "bench_gui_poll";
  char* qargv[] = {name, nullptr};
  QGuiApplication app(qargc, qargv);
  using namespace qv_installer::gui;
  using qv_core::install::InstallProgress;
  NoOps ops;
  WizardOptions o;
  o.page = "install";
  o.has_package = true;
  auto body = [events](qv_core::install::ProgressChannel::Sender tx, StopFlags,
                       std::shared_ptr<qv_core::install::Asker>) {
    for (int i = 0; i < events; ++i) {
      // Two messages for each counted event: the default 10,000 puts 20,000 in the channel.
      tx.send(InstallProgress::Note{"Content/Paks/pakchunk" + std::to_string(i) + ".ucas"});
      tx.send(InstallProgress::Bytes{uint64_t(i) * 1000, uint64_t(events) * 1000});
    }
  };
  double worst = 0, total = 0;
  const int rounds = 5;
  for (int round = 0; round < rounds; ++round) {
    auto window = MainWindow::create();
    auto c = Controller::create(window, ops, o, SharedChoices{}, body);
    c->start({});
    c->wait_worker(std::chrono::seconds(60));
    const auto t0 = std::chrono::steady_clock::now();
    c->poll_tick();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    worst = std::max(worst, ms);
    total += ms;
    c->shut_down(std::chrono::seconds(5));
  }
  std::printf("install poll: %d log events in one tick: %.1f ms mean, %.1f ms worst of %d (tick budget 100 ms)\n",
              events, total / rounds, worst, rounds);
  return 0;
}
