#pragma once
// The input-check window: names every key press that reaches it and every click on its click
// box, and ticks off the inputs the wizard's navigation needs. Its driver keeps the list it
// shows (`set_log`) and hears each name (`on_logged`).

#include <QObject>
#include <QPointer>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "qv_installer/gui/row_model.h"

class QQmlApplicationEngine;
class QQuickWindow;

namespace qv_installer::gui {

// What the window's QML sees as `probe`: the list to show and where each name goes.
class KeyProbeBridge : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* log READ log NOTIFY logChanged)

 public:
  QObject* log() const { return log_.get(); }
  void set_log(std::shared_ptr<RowModel<std::string>> model);
  void set_handler(std::function<void(std::string)> handler) { handler_ = std::move(handler); }
  // Raised by the window for each key press and click; does nothing without a handler.
  Q_INVOKABLE void logged(const QString& name);

 signals:
  void logChanged();

 private:
  std::shared_ptr<RowModel<std::string>> log_;
  std::function<void(std::string)> handler_;
};

class KeyProbeWindow {
 public:
  // Builds the window (not shown yet), or the toolkit's error when it cannot. Needs the
  // application object.
  static std::expected<std::shared_ptr<KeyProbeWindow>, std::string> create();
  ~KeyProbeWindow();

  QQuickWindow* window() const { return window_; }
  void set_log(std::shared_ptr<RowModel<std::string>> model) { bridge_->set_log(std::move(model)); }
  // Replaces the handler of each name; it runs on the UI thread inside the key or click event.
  void on_logged(std::function<void(std::string)> handler) { bridge_->set_handler(std::move(handler)); }
  // Shows the window and runs the event loop until the window is closed, then hides it.
  std::expected<void, std::string> run();

 private:
  KeyProbeWindow() = default;
  std::unique_ptr<KeyProbeBridge> bridge_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* window_ = nullptr;
};

// The driver's list: the newest name on top, at most 14 kept.
void note_probe_name(RowModel<std::string>& log, const std::string& name);

// `--gui keys`: opens the window full screen, logs and lists each name, and runs until the
// window is closed. The error carries its context.
std::expected<void, std::string> run_probe();

// The window's address inside the program.
inline constexpr const char* kKeyProbeUrl = "qrc:/Quorvex/probe/KeyProbe.qml";

}  // namespace qv_installer::gui
