#include "e2e/wizard_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/environment.h"

namespace qv_e2e {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

Spawned::Spawned(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const fs::path& output, int keep_fd) {
  std::vector<std::string> envs = qv_test::program_environment(env);
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : envs) e.push_back(s.data());
  e.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // The kept descriptor becomes 3 before anything else can take that number.
    if (keep_fd >= 0 && keep_fd != 3) {
      ::dup2(keep_fd, 3);
      ::close(keep_fd);
    }
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
  if (pid_ > 0) ::setpgid(pid_, pid_);  // either side may get there first
}

Spawned& Spawned::operator=(Spawned&& o) noexcept {
  if (this != &o) {
    kill_tree();
    pid_ = o.pid_;
    status_ = o.status_;
    o.pid_ = -1;
  }
  return *this;
}

bool Spawned::wait_exit(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return true;
  if (status_ >= 0) return true;
  return wait_until(
      [&] {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      bound);
}

void Spawned::kill_tree() {
  if (pid_ <= 0) return;
  // A terminate first: an X server killed outright leaves its lock and socket for the next one.
  ::kill(-pid_, SIGTERM);
  if (status_ < 0 && !wait_exit(3s)) ::kill(-pid_, SIGKILL);
  ::kill(-pid_, SIGKILL);  // whatever of the group outlived its leader
  if (status_ < 0) wait_exit(5s);
  pid_ = -1;
}

namespace {

std::string run_text(const std::vector<std::string>& argv, const std::string& display) {
  qv_base::ProcessSpec spec;
  spec.argv = argv;
  spec.env = {{"DISPLAY", display}};
  auto r = qv_base::system_runner().run(spec);
  return r && r->exit_code == 0 ? r->stdout_text : std::string();
}

// Starts an Xvfb that picks its own display number; the number, or "" when it did not come up.
std::string start_server(Spawned& server, const fs::path& log) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  server = Spawned({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {}, log,
                   fds[1]);
  ::close(fds[1]);
  // Xvfb writes its display number and a newline to the descriptor once it listens.
  std::string got;
  const auto end = std::chrono::steady_clock::now() + 20s;
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  while (std::chrono::steady_clock::now() < end && got.find('\n') == std::string::npos) {
    char buf[32];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0)
      got.append(buf, size_t(n));
    else if (n == 0)
      break;
    else
      std::this_thread::sleep_for(20ms);
  }
  ::close(fds[0]);
  auto nl = got.find('\n');
  return nl != std::string::npos && nl > 0 ? ":" + got.substr(0, nl) : std::string();
}

}  // namespace

XDisplay::XDisplay(const fs::path& scratch) : log_(scratch / "xvfb.txt") {
  // A number another server on this machine took at the same moment can leave ours unreachable;
  // only a display that answers is used.
  for (int attempt = 0; attempt < 3 && name_.empty(); ++attempt) {
    std::string name = start_server(server_, log_);
    // The number alone is not enough: a display that takes no client (within a few seconds) is
    // replaced too.
    bool answers = false;
    for (int i = 0; i < 50 && !name.empty() && !answers; ++i) {
      answers = !run_text({"xdotool", "getdisplaygeometry"}, name).empty();
      if (!answers) std::this_thread::sleep_for(100ms);
    }
    if (answers)
      name_ = name;
    else
      server_.kill_tree();
  }
}

std::string XDisplay::state() const {
  std::error_code ec;
  const bool runs = server_.pid() > 0 && ::kill(server_.pid(), 0) == 0;
  return "X server " + name_ + (runs ? " runs" : " is gone") + "\n" +
         (fs::exists(log_, ec) ? qv_test::read_file(log_) : std::string());
}

bool have_window_tools() { return std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") == 0; }

WizardRun::WizardRun(const Sandbox& sb, const fs::path& pack, const std::string& mode, std::vector<std::string> extra,
                     std::vector<std::string> under)
    : sb_(sb), x_(sb.dir.path()) {
  if (!x_.ok()) return;
  fs::create_directories(sb.dir / "tmp");
  fs::create_directories(sb.home());
  start_ = mark_ = sb.log_text().size();
  auto env = sb.env();
  env["DISPLAY"] = x_.name();
  env["QT_QUICK_BACKEND"] = "software";
  env["XDG_RUNTIME_DIR"] = (sb.dir / "tmp").string();
  std::vector<std::string> argv = std::move(under);
  argv.insert(argv.end(), {installer_bin().string(), "--pack", pack.string(), "--gui", mode});
  argv.insert(argv.end(), extra.begin(), extra.end());
  for (int attempt = 0; attempt < 2 && window_.empty(); ++attempt) {
    // A display that answered can still be lost to another server of this machine; a program
    // that could not reach it gets one fresh display.
    if (attempt > 0) {
      if (output().find("could not connect to display") == std::string::npos) break;
      x_ = XDisplay(sb.dir.path());
      if (!x_.ok()) break;
      env["DISPLAY"] = x_.name();
    }
    app_ = Spawned(argv, env, sb.dir / "wizard-output.txt");
    wait_until(
        [&] {
          auto id = run_text({"xdotool", "search", "--name", "QuorVex Installer"}, x_.name());
          window_ = id.substr(0, id.find('\n'));
          return !window_.empty() || app_.wait_exit(0ms);
        },
        30s);
  }
  // The window is found before its first frame; keys wait for the screen to have been filled.
  // Both bounds are generous: a loaded machine starts a Qt program slowly, a passing run never waits.
  if (!window_.empty() && !wait_log("gui: scale=", 90s)) window_.clear();
  mark_ = start_;
}

WizardRun::~WizardRun() { app_.kill_tree(); }

void WizardRun::keys(const std::string& names) {
  // The wizard holds back keys for a moment after it changed what is in front by itself; a user
  // who saw the change presses later than that.
  const std::string log = sb_.log_text();
  if (log.find("gui: the front changed by itself", std::max(keys_at_, start_)) != std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  keys_now(names);
}

void WizardRun::keys_now(const std::string& names) {
  std::vector<std::string> argv = {"xdotool", "windowfocus", "--sync", window_, "key", "--delay", "40"};
  for (size_t at = 0; at < names.size();) {
    size_t sp = names.find(' ', at);
    if (sp == std::string::npos) sp = names.size();
    if (sp > at) argv.push_back(names.substr(at, sp - at));
    at = sp + 1;
  }
  // What the program logs from here on may be its answer to these keys, or a change of its own.
  keys_at_ = sb_.log_text().size();
  run_text(argv, x_.name());
}

void WizardRun::click(int x, int y) {
  keys_at_ = sb_.log_text().size();
  run_text({"xdotool", "mousemove", "--sync", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"},
           x_.name());
}

void WizardRun::double_click(int x, int y) {
  keys_at_ = sb_.log_text().size();
  run_text({"xdotool", "mousemove", "--sync", "--window", window_, std::to_string(x), std::to_string(y), "click",
            "--repeat", "2", "--delay", "120", "1"},
           x_.name());
}

void WizardRun::mouse_down(int x, int y) {
  keys_at_ = sb_.log_text().size();
  run_text(
      {"xdotool", "mousemove", "--sync", "--window", window_, std::to_string(x), std::to_string(y), "mousedown", "1"},
      x_.name());
}

void WizardRun::mouse_up() {
  keys_at_ = sb_.log_text().size();
  run_text({"xdotool", "mouseup", "1"}, x_.name());
}

void WizardRun::hold_key(const std::string& name, std::chrono::milliseconds d) {
  keys_at_ = sb_.log_text().size();
  run_text({"xdotool", "windowfocus", "--sync", window_, "keydown", name}, x_.name());
  std::this_thread::sleep_for(d);
  run_text({"xdotool", "keyup", name}, x_.name());
}

std::string WizardRun::log_since_start() const {
  std::string all = sb_.log_text();
  return all.size() > start_ ? all.substr(start_) : std::string();
}

bool WizardRun::wait_log(const std::string& needle, std::chrono::milliseconds bound) {
  size_t found = std::string::npos;
  bool ok = wait_until(
      [&] {
        std::string all = sb_.log_text();
        found = all.size() > mark_ ? all.find(needle, mark_) : std::string::npos;
        return found != std::string::npos;
      },
      bound);
  if (ok) mark_ = found + needle.size();
  return ok;
}

std::string WizardRun::output() const {
  std::error_code ec;
  const fs::path out = sb_.dir / "wizard-output.txt";
  return (fs::exists(out, ec) ? qv_test::read_file(out) : std::string()) + x_.state();
}

std::string WizardRun::shot_ppm() const {
  return run_text({"import", "-window", window_, "-depth", "8", "ppm:-"}, x_.name());
}

bool WizardRun::close_window() {
  qv_base::ProcessSpec spec;
  spec.argv = {(fs::path(QV_BINARY_DIR) / "tests/qv-wm-close").string(), window_};
  spec.env = {{"DISPLAY", x_.name()}};
  auto r = qv_base::system_runner().run(spec);
  return r && r->exit_code == 0;
}

bool WizardRun::destroy_window() {
  qv_base::ProcessSpec spec;
  spec.argv = {"xdotool", "windowclose", window_};
  spec.env = {{"DISPLAY", x_.name()}};
  auto r = qv_base::system_runner().run(spec);
  return r && r->exit_code == 0;
}

}  // namespace qv_e2e
