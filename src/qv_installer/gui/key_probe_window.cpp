/*
 * Builds a QML window that reports the inputs it receives and shows them as a list. A name travels
 * from the QML through the bridge's `logged` to the handler, which logs it and puts it on top of
 * the row model the QML displays. Model and handler are set before `run`, as that call blocks
 * until the event loop ends.
 */
#include "qv_installer/gui/key_probe_window.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>

#include "qv_base/log.h"
#include "qv_installer/gui/window_view.h"

namespace qv_installer::gui {

void KeyProbeBridge::set_log(std::shared_ptr<RowModel<std::string>> model) {
  log_ = std::move(model);
  emit logChanged();
}

void KeyProbeBridge::logged(const QString& name) {
  if (handler_) handler_(name.toStdString());
}

std::expected<std::shared_ptr<KeyProbeWindow>, std::string> KeyProbeWindow::create() {
  if (!QGuiApplication::instance()) return std::unexpected(std::string("no application object for the window"));
  prepare_application();
  std::shared_ptr<KeyProbeWindow> w(new KeyProbeWindow());
  w->bridge_ = std::make_unique<KeyProbeBridge>();
  w->engine_ = std::make_unique<QQmlApplicationEngine>();
  std::string errors;
  // Gathers only while the window is built: `errors` lives no longer than this call.
  const auto gather = QObject::connect(w->engine_.get(), &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
    // The size is tested before each append, so the last message may pass the limit.
    for (const QQmlError& e : list)
      if (errors.size() < 64 * 1024) errors += e.toString().toStdString() + "\n";
  });
  w->engine_->addImportPath(QStringLiteral("qrc:/"));
  // Set before `load`, so that the first bindings already find `probe`. The engine does not take
  // ownership of the bridge.
  w->engine_->rootContext()->setContextProperty(QStringLiteral("probe"), w->bridge_.get());
  w->engine_->load(QUrl(QString::fromLatin1(kKeyProbeUrl)));
  QObject::disconnect(gather);
  const auto roots = w->engine_->rootObjects();
  // Null also when the root object is not a window. The engine owns the window, so this pointer is
  // good only while the engine lives.
  w->window_ = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  if (!w->window_) return std::unexpected("the input-check window could not be built:\n" + errors);
  return w;
}

KeyProbeWindow::~KeyProbeWindow() {
  // The QML goes before the bridge it reads.
  engine_.reset();
}

std::expected<void, std::string> KeyProbeWindow::run() {
  // Keeps the state the driver set (full screen).
  window_->setVisible(true);
  window_->requestActivate();
  int code = QGuiApplication::exec();
  window_->hide();
  if (code != 0) return std::unexpected("the event loop ended with status " + std::to_string(code));
  return {};
}

void note_probe_name(RowModel<std::string>& log, const std::string& name) {
  std::vector<std::string> rows;
  rows.reserve(static_cast<size_t>(log.size()) + 1);
  rows.push_back(name);
  rows.insert(rows.end(), log.rows().begin(), log.rows().end());
  // The new name is already in front, so with 14 rows before, the 15th and oldest falls off.
  if (rows.size() > 14) rows.resize(14);
  log.reset(std::move(rows));
}

std::expected<void, std::string> run_probe() {
  auto probe = KeyProbeWindow::create();
  if (!probe) return std::unexpected("failed to create the probe window: " + probe.error());
  (*probe)->window()->setWindowStates(Qt::WindowFullScreen);
  auto log = RowModel<std::string>::make();
  (*probe)->set_log(log);
  (*probe)->on_logged([log](std::string name) {
    qv_base::log::get("qv_installer::gui")->info("probe: {}", name);
    note_probe_name(*log, name);
  });
  if (auto r = (*probe)->run(); !r) return std::unexpected("probe event loop failed: " + r.error());
  return {};
}

}  // namespace qv_installer::gui
