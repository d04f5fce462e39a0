#pragma once
// Drives the real wizard window by key presses: an X server of its own, the program on it, keys
// sent with xdotool, and waits on what the program writes to its log or to the disk.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace qv_e2e {

// A child in a process group of its own, so the whole tree under it can be ended at once.
class Spawned {
 public:
  Spawned() = default;
  Spawned(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::filesystem::path& output, int keep_fd = -1);
  ~Spawned() { kill_tree(); }
  Spawned(Spawned&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }
  Spawned& operator=(Spawned&& o) noexcept;
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  pid_t pid() const { return pid_; }
  // True once the child ended (reaped); `exit_code` is then its status (128 + signal if killed).
  bool wait_exit(std::chrono::milliseconds bound);
  int exit_code() const { return status_; }
  void kill_tree();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// An Xvfb on a display number it picked itself (so parallel tests never share one).
class XDisplay {
 public:
  explicit XDisplay(const std::filesystem::path& scratch);
  bool ok() const { return !name_.empty(); }
  // Whether the server still runs, and what it printed.
  std::string state() const;
  const std::string& name() const { return name_; }

 private:
  Spawned server_;
  std::string name_;
  std::filesystem::path log_;
};

bool have_window_tools();

// One run of `qv-installer --pack <pkg> --gui <mode>` on its own display, in the sandbox's home;
// with `under`, the program is started through it (a tracer's command line).
class WizardRun {
 public:
  WizardRun(const Sandbox& sb, const std::filesystem::path& pack, const std::string& mode,
            std::vector<std::string> extra = {}, std::vector<std::string> under = {});
  ~WizardRun();
  bool ok() const { return !window_.empty(); }
  const std::string& window() const { return window_; }
  // Sends the keys (xdotool names) one after the other to the window, waiting out the moment the
  // wizard holds keys back after it changed what is in front by itself.
  void keys(const std::string& names);
  // Sends them at once, hold or not.
  void keys_now(const std::string& names);
  // Clicks the first button at x, y of the window.
  void click(int x, int y);
  // Two clicks on (x, y) as a double-click is made.
  void double_click(int x, int y);
  // Puts the pointer on (x, y) and holds its left button down; `mouse_up` lets it go.
  void mouse_down(int x, int y);
  void mouse_up();
  // Holds one key down for `d` (the X server repeats it, as a held key is), then lets it go.
  void hold_key(const std::string& name, std::chrono::milliseconds d);
  // Waits until the log has `needle` after the place the previous wait found its line.
  bool wait_log(const std::string& needle, std::chrono::milliseconds bound = std::chrono::seconds(60));
  std::string log_since_start() const;
  // What the program printed (standard output and error), and what its X server did.
  std::string output() const;
  // The window as it is on screen, as a binary PPM ("" when it could not be taken).
  std::string shot_ppm() const;
  // Asks the window to close the way a window manager does (WM_DELETE_WINDOW).
  bool close_window();
  // Destroys the window from outside, as `xdotool windowclose` does: no close request comes.
  bool destroy_window();
  Spawned& process() { return app_; }
  const std::string& display() const { return x_.name(); }

 private:
  const Sandbox& sb_;
  XDisplay x_;
  Spawned app_;
  std::string window_;
  size_t start_ = 0, mark_ = 0, keys_at_ = 0;
};

// Waits, checking `done` every 20 ms, at most `bound`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound);

}  // namespace qv_e2e
