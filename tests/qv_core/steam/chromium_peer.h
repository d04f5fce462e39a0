#pragma once
// A headless Chromium on loopback with a page titled "SharedJSContext" holding stand-in client
// objects, as the real peer of the debugger bridge. Missing in CI is a failure, elsewhere a skip.
// The browser listens on a port held for the Chromium object's life, so after stop() the port
// refuses connections instead of being handed to a peer another test starts meanwhile.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "held_port.h"
#include "support/temp_dir.h"

namespace qv_test {

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// A page titled "SharedJSContext" with stand-ins for the client objects the scripts use; every
// call is recorded in window.__calls, and __reset() starts over.
inline constexpr const char* kStandInClient = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>SharedJSContext</title></head><body><script>
window.__reset = () => {
  window.__calls = [];
  window.__next = 3000000001;
  window.__details = {};
  window.__throwStartDir = false;
  window.__noDialog = false;
  const rec = (n) => (...a) => { __calls.push([n, ...a]); };
  window.appStore = {
    allApps: [],
    GetAppOverviewByAppID(id) { return appStore.allApps.find((a) => a.appid === id) || null; },
  };
  window.appDetailsStore = {
    async RequestAppDetails(id) { __calls.push(["RequestAppDetails", id]); },
    GetAppDetails(id) { return __details[id]; },
  };
  window.__add = (appid, name, exe, extra) => {
    appStore.allApps.push({ appid, app_type: 1073741824, display_name: name });
    __details[appid] = Object.assign({ strShortcutExe: '"' + exe + '"' }, extra || {});
  };
  window.SteamClient = {
    Apps: {
      async AddShortcut(name, exe, args, dir) {
        __calls.push(["AddShortcut", name, exe, args, dir]);
        const id = __next++;
        __add(id, name, exe);
        return id;
      },
      async RemoveShortcut(id) {
        __calls.push(["RemoveShortcut", id]);
        appStore.allApps = appStore.allApps.filter((a) => a.appid !== id);
      },
      SetShortcutName: rec("SetShortcutName"),
      SetShortcutStartDir: (...a) => {
        __calls.push(["SetShortcutStartDir", ...a]);
        if (__throwStartDir) throw new Error("start dir refused");
      },
      SetShortcutLaunchOptions: rec("SetShortcutLaunchOptions"),
      SpecifyCompatTool: rec("SpecifyCompatTool"),
      SetThirdPartyControllerConfiguration: rec("SetThirdPartyControllerConfiguration"),
      SetShortcutIcon: rec("SetShortcutIcon"),
      async ClearCustomArtworkForApp(id, kind) { __calls.push(["Clear", id, kind]); throw new Error("nothing to clear"); },
      async SetCustomArtworkForApp(id, data, type, kind) { __calls.push(["SetArt", id, atob(data), type, kind]); },
    },
    Installs: {
      state: 16,
      apps: [],
      async GetInstallManagerInfo() { return { eInstallState: SteamClient.Installs.state, rgApps: SteamClient.Installs.apps }; },
      CancelInstall() { __calls.push(["CancelInstall"]); SteamClient.Installs.state = 0; },
      SetInstallFolder: rec("SetInstallFolder"),
      ContinueInstall: rec("ContinueInstall"),
    },
    URL: {
      ExecuteSteamURL(u) {
        __calls.push(["ExecuteSteamURL", u]);
        const m = /^steam:\/\/install\/(\d+)$/.exec(u);
        if (m && !__noDialog) setTimeout(() => { SteamClient.Installs.state = 7; SteamClient.Installs.apps = [{ nAppID: Number(m[1]) }]; }, 300);
      },
    },
  };
  window.collectionStore = {
    userCollections: [],
    NewUnsavedCollection(name, x, apps) {
      __calls.push(["NewUnsavedCollection", name, x === undefined, apps.map((a) => a.appid)]);
      return { displayName: name };
    },
    async SaveCollection(c) { __calls.push(["SaveCollection", c.displayName]); },
  };
  window.__shelf = (name) => collectionStore.userCollections.push({
    displayName: name,
    AsDragDropCollection() { return { AddApps(apps) { __calls.push(["AddApps", name, apps.map((a) => a.appid)]); } }; },
    async Save() { __calls.push(["Save", name]); },
  });
};
__reset();
</script></body></html>)HTML";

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
                                     "--remote-debugging-port=" + std::to_string(held_.port())};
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
    // DevToolsActivePort is written only for a port the browser chose; a given one it names on stderr.
    const std::string listening = "DevTools listening on ws://127.0.0.1:" + std::to_string(held_.port()) + "/";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_file(dir_ / "stderr.log").find(listening) != std::string::npos) {
        port_ = held_.port();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!port_) {
      why_ = "chromium did not open its debugger on " + std::to_string(held_.port()) + ": " +
             read_file(dir_ / "stderr.log");
    }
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
  HeldPort held_;  // released only after the browser is gone
  TempDir dir_;
  pid_t pid_ = -1;
  std::optional<std::uint16_t> port_;
  std::string why_;
};

}  // namespace qv_test

// Fails in CI, skips elsewhere, when the browser is not there.
#define QV_REQUIRE_CHROMIUM(browser)                   \
  do {                                                 \
    if (!(browser).ok()) {                             \
      if (qv_test::in_ci()) FAIL() << (browser).why(); \
      GTEST_SKIP() << (browser).why();                 \
    }                                                  \
  } while (0)
