#pragma once
// A headless Chromium on loopback with a page titled "SharedJSContext" holding stand-in client
// objects, as the real peer of the debugger bridge. Missing in CI is a failure, elsewhere a skip.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace qv_test {

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

class Chromium {
 public:
  // Starts the browser on `page_html`; check ok() before use.
  explicit Chromium(const std::string& page_html) {
    const std::filesystem::path exe = "/usr/bin/chromium";
    if (!std::filesystem::exists(exe)) {
      why_ = "chromium is not installed at /usr/bin/chromium";
      return;
    }
    const auto page = dir_ / "page.html";
    write_file(page, page_html);
    std::filesystem::create_directories(dir_ / "profile");
    std::vector<std::string> args = {exe.string(),
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + (dir_ / "profile").string(),
                                     "--remote-debugging-port=0"};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("file://" + page.string());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      std::freopen("/dev/null", "w", stdout);
      std::freopen((dir_ / "stderr.log").c_str(), "w", stderr);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    const auto port_file = dir_ / "profile" / "DevToolsActivePort";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(port_file);
      int p = 0;
      if (in >> p && p > 0) {
        port_ = static_cast<std::uint16_t>(p);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!port_) why_ = "chromium did not open its debugger: " + read_file(dir_ / "stderr.log");
  }
  ~Chromium() { stop(); }
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  bool ok() const { return port_.has_value(); }
  const std::string& why() const { return why_; }
  std::uint16_t port() const { return *port_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);  // the browser and the helpers it started, all in its own group
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
  }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::optional<std::uint16_t> port_;
  std::string why_;
};

}  // namespace qv_test

// Fails in CI, skips elsewhere, when the browser is not there.
#define QV_REQUIRE_CHROMIUM(browser)                                   \
  do {                                                                 \
    if (!(browser).ok()) {                                             \
      if (qv_test::in_ci()) FAIL() << (browser).why();                 \
      GTEST_SKIP() << (browser).why();                                 \
    }                                                                  \
  } while (0)
