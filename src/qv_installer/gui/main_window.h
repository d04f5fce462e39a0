#pragma once
// The wizard window's public handle: the contract object the controller writes and QML reads,
// its weak handle for handlers, timers and closures posted from worker threads, and the
// clipboard copy.

#include <functional>
#include <memory>
#include <thread>

#include "qv_installer/gui/contract_generated.h"

class QQuickWindow;

namespace qv_installer::gui {

class MainWindow;

// Holds no ownership; upgrades only on the thread that made it and while the window lives.
class WeakWindow {
 public:
  WeakWindow() = default;
  std::shared_ptr<MainWindow> upgrade() const;

 private:
  friend class MainWindow;
  WeakWindow(std::weak_ptr<MainWindow> w, std::thread::id t) : window_(std::move(w)), thread_(t) {}
  std::weak_ptr<MainWindow> window_;
  std::thread::id thread_;
};

class MainWindow : public WindowContract, public std::enable_shared_from_this<MainWindow> {
 public:
  // Every property at its default, no handler registered. Made on the UI thread.
  static std::shared_ptr<MainWindow> create();

  WeakWindow as_weak();

  // Puts `clip_text` on the system clipboard; true when the clipboard then holds exactly it.
  bool invoke_copy_to_clipboard();

  // The shown window, once a view shows this contract; null before (and in tests without QML).
  QQuickWindow* window() const { return window_; }
  void attach_window(QQuickWindow* w) { window_ = w; }

 private:
  MainWindow() = default;
  QQuickWindow* window_ = nullptr;
};

// Runs `fn` on the UI thread's event loop, between frames; dropped when there is no loop.
// A closure that touches the window holds a WeakWindow and upgrades it when it runs.
void post_to_ui(std::function<void()> fn);

// Posts `fn` with the window when it still lives by then; nothing happens otherwise.
void post_to_window(WeakWindow weak, std::function<void(MainWindow&)> fn);

}  // namespace qv_installer::gui
