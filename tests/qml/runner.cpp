// Qt Quick Test runner for the window's QML: each test file's engine gets a fresh contract,
// the window's module, and a bench that sets properties by name and records raised callbacks.
#include <QGuiApplication>
#include <QJSValue>
#include <QKeyEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuickTest>
#include <memory>
#include <vector>

#include "qv_installer/gui/main_window.h"
#include "qv_installer/gui/window_view.h"
#include "support/environment.h"

using namespace qv_installer::gui;

class Bench : public QObject {
  Q_OBJECT
 public:
  explicit Bench(std::shared_ptr<MainWindow> w) : w_(std::move(w)) {
#define QV_CALLBACK(cb, args, raised) w_->on_##cb(make_##args(#cb));
#include "qv_installer/gui/callbacks.inc"
#undef QV_CALLBACK
  }
  // Sets a contract property by name, as the controller would.
  Q_INVOKABLE bool set(const QString& name, const QVariant& value) {
    QVariant v = value;
    if (v.userType() == qMetaTypeId<QJSValue>()) v = v.value<QJSValue>().toVariant();
    return w_->assign(name, v);
  }
  Q_INVOKABLE void reset() {
    w_->restore_defaults();
    log_.reset();
    log_lines_ = 0;
    calls_.clear();
  }
  // One install poll as the controller makes it: n new lines appended, the front trimmed to the
  // newest 400, then the count of every line.
  Q_INVOKABLE void log_poll(int n) {
    if (!log_) {
      log_ = RowModel<OptionView>::make();
      w_->set_install_log(log_);
    }
    std::vector<OptionView> rows;
    for (int i = 0; i < n; ++i) {
      OptionView r;
      r.text = "line " + std::to_string(log_lines_++);
      r.time = "01:00:00";
      r.readonly = true;
      rows.push_back(std::move(r));
    }
    log_->append(std::move(rows));
    if (log_->size() > 400) log_->remove_front(log_->size() - 400);
    w_->set_install_log_total(log_lines_);
  }
  // A key press and its release as the window gets them, also as a held key's auto-repeat,
  // which the test's own key functions cannot send.
  Q_INVOKABLE void key(QObject* item, int key, bool repeat) {
    auto* it = qobject_cast<QQuickItem*>(item);
    if (!it || !it->window()) return;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
    QGuiApplication::sendEvent(it->window(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), repeat);
    QGuiApplication::sendEvent(it->window(), &release);
  }
  // The callbacks raised since the last call, as "name" or "name(arguments)".
  Q_INVOKABLE QStringList calls() {
    QStringList out = calls_;
    calls_.clear();
    return out;
  }

 private:
  std::function<void()> make_V(const char* n) {
    return [this, n] { calls_ << QString::fromLatin1(n); };
  }
  std::function<void(int)> make_I(const char* n) {
    return [this, n](int i) { calls_ << QStringLiteral("%1(%2)").arg(QLatin1String(n)).arg(i); };
  }
  std::function<void(bool)> make_B(const char* n) {
    return [this, n](bool b) { calls_ << QStringLiteral("%1(%2)").arg(QLatin1String(n), b ? "true" : "false"); };
  }
  std::function<void(std::string)> make_S(const char* n) {
    return [this, n](std::string s) {
      calls_ << QStringLiteral("%1(%2)").arg(QLatin1String(n), QString::fromStdString(s));
    };
  }
  std::function<void(std::string, int)> make_SI(const char* n) {
    return [this, n](std::string s, int i) {
      calls_ << QStringLiteral("%1(%2,%3)").arg(QLatin1String(n), QString::fromStdString(s)).arg(i);
    };
  }

  std::shared_ptr<MainWindow> w_;
  std::shared_ptr<RowModel<OptionView>> log_;
  int log_lines_ = 0;
  QStringList calls_;
};

class Setup : public QObject {
  Q_OBJECT
 public:
  // Before the application exists: none of the caller's variables steers Qt or the window.
  Setup() {
    qv_test::drop_steering_variables();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
  }

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    prepare_application();
    auto w = MainWindow::create();
    contracts_.push_back(w);
    prepare_engine(*engine, *w);
    auto* bench = new Bench(w);
    bench->setParent(engine);
    engine->rootContext()->setContextProperty(QStringLiteral("bench"), bench);
  }

 private:
  std::vector<std::shared_ptr<MainWindow>> contracts_;
};

QUICK_TEST_MAIN_WITH_SETUP(qv_ui, Setup)

#include "runner.moc"
