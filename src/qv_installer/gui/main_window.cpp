/*
 * Hands out a weak handle on the window and carries work from other threads to the UI thread,
 * where the handle is turned back into the window just before use.
 */
#include "qv_installer/gui/main_window.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

namespace qv_installer::gui {

std::shared_ptr<MainWindow> WeakWindow::upgrade() const {
  // Tested before `lock`, so another thread gets no share of the window here and cannot end up
  // destroying it.
  if (std::this_thread::get_id() != thread_) return nullptr;
  return window_.lock();
}

std::shared_ptr<MainWindow> MainWindow::create() { return std::shared_ptr<MainWindow>(new MainWindow()); }

WeakWindow MainWindow::as_weak() { return WeakWindow(weak_from_this(), std::this_thread::get_id()); }

namespace {
bool put_on_clipboard(const QString& text) {
  QClipboard* cb = QGuiApplication::clipboard();
  if (!cb) return false;
  cb->setText(text);
  return cb->text() == text;
}
}  // namespace

bool MainWindow::invoke_copy_to_clipboard() { return put_on_clipboard(clip_text()); }

bool WindowContract::copy_text(const QString& text) {
  set_clip_text(text);
  return put_on_clipboard(text);
}

void post_to_ui(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !fn) return;
  // Queued even when called on the UI thread: `fn` runs after the current handler returns.
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void post_to_window(WeakWindow weak, std::function<void(MainWindow&)> fn) {
  post_to_ui([weak = std::move(weak), fn = std::move(fn)] {
    if (auto w = weak.upgrade()) fn(*w);
  });
}

}  // namespace qv_installer::gui
