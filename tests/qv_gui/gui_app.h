#pragma once
// One application object for the window tests, offscreen on the software renderer unless the
// environment says otherwise; it lives to the end of the process.
#include <QGuiApplication>

namespace qv_installer::gui {

inline QGuiApplication& test_app() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  static int argc = 1;
  static char name[] = "qv_gui_tests";
  static char* argv[] = {name, nullptr};
  static auto* a = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                       ? qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                       : new QGuiApplication(argc, argv);
  return *a;
}

}  // namespace qv_installer::gui
