#include "qv_installer/gui/window_view.h"

#include <xcb/xproto.h>

#include <QAbstractNativeEventFilter>
#include <QDirIterator>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPixmap>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qv_base/log.h"
#include "qv_installer/gui/desktop.h"
#include "qv_installer/gui/image_provider.h"
#include "qv_installer/gui/image_store.h"
#include "qv_installer/gui/tint_provider.h"

namespace qv_installer::gui {

void prepare_application() {
  static bool done = false;
  if (done) return;
  done = true;
  QDirIterator it(QStringLiteral(":/Quorvex/assets/fonts"), {QStringLiteral("*.ttf")}, QDir::Files);
  QStringList files;
  while (it.hasNext()) files << it.next();
  files.sort();
  for (const QString& f : files)
    if (QFontDatabase::addApplicationFont(f) < 0) std::fprintf(stderr, "warning: font %s not loaded\n", qPrintable(f));
  QFont font(QStringLiteral("Golos Text"));
  font.setPixelSize(15);
  QGuiApplication::setFont(font);
  // The picture the desktop entry names, so a taskbar shows one icon for the entry and the window.
  const auto png = app_icon_png();
  QImage icon = QImage::fromData(png.data(), int(png.size()), "PNG");
  if (!icon.isNull()) QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
}

void prepare_engine(QQmlEngine& engine, MainWindow& contract) {
  engine.addImportPath(QStringLiteral("qrc:/"));
  engine.addImageProvider(QLatin1String(kImageProvider), new ImageProvider);
  engine.addImageProvider(QStringLiteral("tint"), new TintProvider);
  engine.rootContext()->setContextProperty(QStringLiteral("qv"), &contract);
}

bool RepeatMarker::eventFilter(QObject* target, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  auto* k = static_cast<QKeyEvent*>(event);
  if (event->type() == QEvent::KeyRelease) {
    up_ = !k->isAutoRepeat() && k->timestamp() != 0;
    up_key_ = k->key();
    up_at_ = k->timestamp();
    return false;
  }
  const bool pair =
      up_ && !k->isAutoRepeat() && k->key() == up_key_ && k->timestamp() >= up_at_ && k->timestamp() - up_at_ <= 1;
  up_ = false;
  if (!pair) return false;
  QKeyEvent again(QEvent::KeyPress, k->key(), k->modifiers(), k->nativeScanCode(), k->nativeVirtualKey(),
                  k->nativeModifiers(), k->text(), true, k->count());
  again.setTimestamp(k->timestamp());
  QCoreApplication::sendEvent(target, &again);
  event->setAccepted(again.isAccepted());
  return true;
}

std::expected<std::unique_ptr<WindowView>, std::string> WindowView::open(std::shared_ptr<MainWindow> contract) {
  prepare_application();
  std::unique_ptr<WindowView> v(new WindowView());
  v->contract_ = std::move(contract);
  v->engine_ = std::make_unique<QQmlApplicationEngine>();
  // Warnings are gathered only while the root loads: the text lives on this call's stack, and a
  // warning repeated later (a binding loop) must not grow it without end.
  std::string errors;
  const auto gather = QObject::connect(v->engine_.get(), &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
    for (const QQmlError& e : list)
      if (errors.size() < 64 * 1024) errors += e.toString().toStdString() + "\n";
  });
  prepare_engine(*v->engine_, *v->contract_);
  v->engine_->load(QUrl(QString::fromLatin1(kRootUrl)));
  QObject::disconnect(gather);
  const auto roots = v->engine_->rootObjects();
  v->window_ = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  if (!v->window_) return std::unexpected("the window could not be built:\n" + errors);
  v->window_->installEventFilter(new RepeatMarker(v->window_));
  // A press still held when the wizard replaced the front by itself was meant for what went: it
  // is let go of here, so its release clicks nothing of what came to its place.
  QObject::connect(v->contract_.get(), &WindowContract::front_replacedChanged, v->window_, [win = v->window_] {
    if (QQuickItem* grabber = win->mouseGrabberItem()) grabber->ungrabMouse();
  });
  v->contract_->attach_window(v->window_);
  return v;
}

WindowView::~WindowView() {
  if (contract_) contract_->attach_window(nullptr);
  engine_.reset();
}

namespace {

// A window destroyed from outside (not asked to close) sends no close request: its end is seen
// in the X server's note that it is gone, and ends the program the way a close request does.
class GoneWatch final : public QAbstractNativeEventFilter {
 public:
  explicit GoneWatch(QWindow* w) : window_(w) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || !window_) return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    if ((ev->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
    if (static_cast<xcb_destroy_notify_event_t*>(message)->window != window_->winId()) return false;
    qv_base::log::get("qv_installer::gui")->info("gui: the window was destroyed from outside; closing");
    window_ = nullptr;
    QCoreApplication::quit();
    return false;
  }

 private:
  QWindow* window_;
};

}  // namespace

int WindowView::run() {
  window_->show();
  window_->requestActivate();
  GoneWatch gone(window_);
  QCoreApplication::instance()->installNativeEventFilter(&gone);
  int code = QGuiApplication::exec();
  QCoreApplication::instance()->removeNativeEventFilter(&gone);
  window_->hide();
  return code;
}

namespace {

void fatal_is_an_error(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "Error: the window cannot be opened: %s\n", qPrintable(msg));
    std::fflush(nullptr);
    std::_Exit(1);
  }
  if (type == QtDebugMsg) return;
  std::fprintf(stderr, "%s\n", qPrintable(msg));
}

}  // namespace

std::expected<std::unique_ptr<QGuiApplication>, std::string> make_application(int& argc, char** argv) {
  QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  bool needs_display = platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
  if (needs_display && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    return std::unexpected(std::string(
        "no display to open the window on (DISPLAY is not set); run headless with --dry-run, --output-toml, "
        "--modules or --skip-modules"));
  qInstallMessageHandler(fatal_is_an_error);
  return std::make_unique<QGuiApplication>(argc, argv);
}

std::unique_ptr<QGuiApplication> program_application() {
  // X11 names a window's class by the instance ("-name") and the application name; both are the
  // application id that the desktop entry's StartupWMClass gives.
  static char name[] = "qv-installer";
  static char name_option[] = "-name";
  static std::string app_id(kAppId);
  static int argc = 3;
  static char* argv[] = {name, name_option, app_id.data(), nullptr};
  auto app = make_application(argc, argv);
  if (!app) {
    std::fprintf(stderr, "Error: %s\n", app.error().c_str());
    return nullptr;
  }
  QCoreApplication::setApplicationName(QString::fromUtf8(kAppId.data(), qsizetype(kAppId.size())));
  return std::move(*app);
}

}  // namespace qv_installer::gui
