#pragma once
// One application object for the window tests, offscreen on the software renderer (the test
// program's main has dropped the caller's Qt variables); it lives to the end of the process.
#include <QGuiApplication>

namespace qv_installer::gui {

inline QGuiApplication& test_app() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  static int argc = 1;
  static char name[] = "qv_gui_tests";
  static char* argv[] = {name, nullptr};
  static auto* a = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                       ? qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                       : new QGuiApplication(argc, argv);
  return *a;
}

}  // namespace qv_installer::gui
