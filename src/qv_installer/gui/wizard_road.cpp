// The program's wizard road: the window shown through the QML view, the options and choices
// taken from the command line, and the job each Install runs.
#include <QQuickWindow>

#include "qv_base/try.h"
#include "qv_installer/console.h"
#include "qv_installer/gui/controller.h"
#include "qv_installer/gui/window_view.h"
#include "qv_installer/main.h"
#include "qv_installer/package_helpers.h"
#include "qv_installer/summary.h"

namespace qv_installer::gui {

namespace {

// Adapts a WindowView to the WindowOps interface and owns it, so the view lives as long as this
// object. The _px methods speak in physical pixels while Qt places windows in device-independent
// units, so each converts by the window's current devicePixelRatio.
class ViewOps final : public WindowOps {
 public:
  explicit ViewOps(std::unique_ptr<WindowView> view) : view_(std::move(view)) {}
  void set_fullscreen(bool on) override {
    if (on)
      win()->showFullScreen();
    else
      win()->showNormal();
  }
  bool fullscreen() const override { return win()->windowStates().testFlag(Qt::WindowFullScreen); }
  std::pair<uint32_t, uint32_t> size_px() const override {
    const double r = win()->devicePixelRatio();
    return {uint32_t(win()->width() * r), uint32_t(win()->height() * r)};
  }
  // The division truncates, so a size may not read back exactly: at a ratio of 1.5, 1000 pixels
  // becomes 666 units, which size_px gives as 999.
  void set_size_px(uint32_t w, uint32_t h) override {
    const double r = win()->devicePixelRatio();
    win()->resize(int(w / r), int(h / r));
  }
  void set_position_px(int32_t x, int32_t y) override {
    const double r = win()->devicePixelRatio();
    win()->setPosition(int(x / r), int(y / r));
  }
  double scale() const override { return win()->devicePixelRatio(); }
  void quit() override { QCoreApplication::quit(); }
  int run() override { return view_->run(); }

 private:
  QQuickWindow* win() const { return view_->window(); }
  std::unique_ptr<WindowView> view_;
};

}  // namespace

WizardOptions wizard_options(const Cli& cli, const std::optional<std::filesystem::path>& pack) {
  WizardOptions o;
  o.ask = cli.ask;
  o.lang = cli.lang;
  // The title and the package failure are filled in only when there is a pack; a demo install
  // without one leaves both unset, yet still counts as having a package below.
  if (pack) {
    const auto s = summary::current();
    o.game_title = package_game_name(content::game_name(), s ? s->recipe_name : std::nullopt, *pack);
    if (auto f = summary::open_failure()) o.package_failure = std::pair{f->message, f->code};
  }
  o.page = cli.page;
  o.fullscreen = cli.fullscreen;
  o.demo_blocks = cli.demo_blocks;
  o.has_package = pack.has_value() || cli.demo_install;
  o.gui = cli.gui.value_or(GuiMode::Auto);
  o.log_file = log_file();
  return o;
}

int run_wizard_road(const Cli& cli, const std::optional<std::filesystem::path>& pack) {
  // Made before a window can be opened, since WindowView::open sets the fonts and icon on the
  // application; as the first local it is also destroyed last.
  auto app = program_application();
  if (!app) return 1;
  set_window_opener([](std::shared_ptr<MainWindow> window) -> std::expected<std::unique_ptr<WindowOps>, std::string> {
    // QV_TRY leaves only the lambda, so a window that cannot be built reaches the opener's caller
    // as an error string.
    return std::make_unique<ViewOps>(QV_TRY(WindowView::open(std::move(window))));
  });
  SharedChoices choices;
  auto options = wizard_options(cli, pack);
  std::expected<void, std::string> r;
  if (cli.demo_install) {
    r = run_demo_install(options, choices, choices.verify_first, cli.demo_fail);
  } else {
    InstallJob job{cli, pack, choices};
    r = run(options, choices, std::move(job));
  }
  if (!r) {
    err_line("Error: " + r.error());  // the error may carry the package's texts
    return 1;
  }
  return 0;
}

}  // namespace qv_installer::gui
