#pragma once
// Shows a contract in the wizard window: the QML root loaded from the program's resources.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <expected>
#include <memory>
#include <string>

#include "qv_installer/gui/main_window.h"

class QQuickWindow;

namespace qv_installer::gui {

// Fonts, default font and window icon from the program's resources; once per process, after the
// application object exists.
void prepare_application();

// The root's address inside the program.
inline constexpr const char* kRootUrl = "qrc:/Quorvex/Main.qml";

// Prepares a QML engine for the window's module: import path, image provider and `qv`.
void prepare_engine(QQmlEngine& engine, MainWindow& contract);

// Marks a key press that comes at the very moment its key went up as a repeat: an X server
// repeats a held key as a release and a press with one time stamp, and the toolkit takes some of
// those pairs for a new press. Installed on the window; events without a time stamp pass.
class RepeatMarker : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* target, QEvent* event) override;

 private:
  bool up_ = false;
  int up_key_ = 0;
  quint64 up_at_ = 0;
};

class WindowView {
 public:
  // Builds the window root for `contract` (not shown yet); the QML errors when it cannot.
  static std::expected<std::unique_ptr<WindowView>, std::string> open(std::shared_ptr<MainWindow> contract);
  ~WindowView();

  QQuickWindow* window() const { return window_; }
  // Shows the window and runs the event loop until it quits; hides the window after.
  int run();

 private:
  WindowView() = default;
  std::shared_ptr<MainWindow> contract_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* window_ = nullptr;
};

// Makes the application object for the window, or explains why there is no display to open it
// on. A platform that fails later ends the process with that message and status 1 (never an abort).
std::expected<std::unique_ptr<QGuiApplication>, std::string> make_application(int& argc, char** argv);

// The program's application object for a window road; says "Error: ..." on standard error and
// gives none when there is no display.
std::unique_ptr<QGuiApplication> program_application();

}  // namespace qv_installer::gui
