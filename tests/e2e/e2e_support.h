#pragma once
// Drives the real qv-installer binary against packages made by the qv-pack tool.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv_base/process.h"
#include "support/temp_dir.h"

namespace qv_e2e {

inline std::filesystem::path installer_bin() {
  return std::filesystem::path(QV_BINARY_DIR) / "src/qv_installer/qv-installer";
}
inline std::filesystem::path pack_bin() { return std::filesystem::path(QV_BINARY_DIR) / "tools/qv-pack"; }

// The installer started in the background, its output going to files.
struct Running {
  pid_t pid = -1;
  std::filesystem::path out, err;
  int wait_status() const;  // the exit status; -1 when a signal ended it
};

// A sandbox: its own HOME and data folder, so the library and the lock are the test's own.
struct Sandbox {
  qv_test::TempDir dir;
  std::filesystem::path home() const { return dir / "home"; }
  std::filesystem::path data() const { return dir / "home/.local/share/quorvex"; }
  std::filesystem::path game() const { return dir / "games/Sample"; }

  std::map<std::string, std::string> more_env;       // set on top of the sandbox's own variables
  std::optional<std::chrono::milliseconds> timeout;  // install() kills a run that takes longer

  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> vars = {{"HOME", home().string()},
                                               {"XDG_DATA_HOME", (dir / "home/.local/share").string()},
                                               {"QV_SKIP_STEAM_CHECK", "1"},
                                               {"TMPDIR", (dir / "tmp").string()}};
    for (const auto& [k, v] : more_env) vars[k] = v;
    return vars;
  }

  // Packs `tree` as game `game_id` into dir/pkg, with qv-pack's further `options` (modules,
  // limits); returns the head path.
  std::filesystem::path pack(const std::filesystem::path& tree, const std::string& game_id = "sample",
                             const std::string& game_name = "Sample Game",
                             const std::vector<std::string>& options = {}) const;

  // A program started with the sandbox's variables, and none of the caller's that steer the
  // programs under test (support/environment.h): those the sandbox does not set are removed.
  qv_base::ProcessSpec spec(std::vector<std::string> argv) const;
  // The sandbox's environment ("NAME=value") for a program started by hand.
  std::vector<std::string> environment() const;

  // The installer with `args` under `wrapper`, a program that runs the command line after its own
  // words (strace, a shell, a launcher; none: the installer itself), with the sandbox's variables
  // and its timeout. Not started yet.
  qv_base::ProcessSpec wrapped(std::vector<std::string> wrapper, const std::vector<std::string>& args) const;
  qv_base::ProcessResult install(const std::vector<std::string>& args) const;
  // The installer with `args`, not waited for; its output goes to dir/out.txt and dir/err.txt.
  Running start(const std::vector<std::string>& args) const;
  // The same with standard output on `out_fd` instead.
  Running start(const std::vector<std::string>& args, int out_fd) const;
  // The installer with `args` run by `wrapper` (a program and its arguments before the installer's
  // path, as strace takes it), not waited for; output as start() gives it.
  Running start_wrapped(const std::vector<std::string>& wrapper, const std::vector<std::string>& args) const;
  // Packs dir/tree with a plain native recipe as game "sample" and lays it out on a share's root
  // as a share holds it, the module folder beside the head: `games/sample/sample.run` and
  // `games/sample/sample.base/`. Returns the local head.
  std::filesystem::path pack_onto_share(const std::filesystem::path& share_root) const;
  // The installer's log file of this sandbox, as it stands.
  std::filesystem::path log_file() const { return data() / "qv-installer.log"; }
  std::string log_text() const;

 private:
  Running spawn(const std::vector<std::string>& wrapper, const std::vector<std::string>& args, int out_fd) const;
};

// A package whose plugin "hold" runs `script` after the unpack; the script writes "<its pid>
// <its helper's pid>" to the file "pids" in its folder once it has started its helper.
// `plugin_keys`: more lines of its [plugin] table.
std::filesystem::path plugin_package(const Sandbox& sb, const std::string& script, const std::string& plugin_keys = "");
// The pids the plugin wrote, once it wrote them (within a minute); empty when `installer` (a
// child of ours, or -1) ended first.
std::vector<pid_t> pids_when_started(const std::filesystem::path& file, pid_t installer);
// A process's state letter from /proc ('R', 'S', 'T', ...); 0 once it is gone, 'Z' unreaped.
char process_state(pid_t pid);

// The installer that `tracer` (strace, a shell) started: its child running the installer's
// program, once there is one (within a minute); -1 when `tracer` ended first. strace forks
// short-lived probes of its own before the program, so its first child is not always it.
pid_t installer_under(pid_t tracer);
bool alive(pid_t pid);  // there and not a zombie
// strace's command line that holds back every call of `calls` (comma-separated) `delay_us`
// microseconds, for a slow disk.
std::vector<std::string> slowed(const std::string& calls, int delay_us);
// strace runs here; when it does not, the test skips, and in CI that is a failure too.
bool have_strace();
// How many calls of `syscall` a whole install with `args` makes, on every thread (on the paths
// strace's `only` options name).
int count_calls(const Sandbox& sb, const std::string& syscall, const std::vector<std::string>& args,
                const std::vector<std::string>& only = {});
// A signalled process takes a moment to go: waits for it, up to ten seconds.
bool ends(pid_t pid);
// Waits up to a minute for `pid` to run the program named `name` (as a shell that execs it does).
bool runs(pid_t pid, const std::string& name);

// The running processes of the sandbox's plugins: those whose environment names its game folder
// as QV_INSTALLDIR.
std::vector<pid_t> plugin_processes(const Sandbox& sb);
// Waits up to ten seconds for the sandbox's plugin processes to be gone; gives those that are
// not, after ending them.
std::vector<pid_t> plugin_processes_left(const Sandbox& sb);

// Relative path -> (SHA-256 of the content, mode) of every regular file below `root` (folders and links left out).
std::map<std::string, std::pair<std::string, unsigned>> snapshot(const std::filesystem::path& root,
                                                                 bool skip_dot_folders = true);

// The first chunk of `file` (as "<module>/<path>") in a module's manifest.
std::string chunk_of(const std::filesystem::path& manifest, const std::string& file);

// Gives the chunk of `beside` one more file in the manifest, `missing`, which the chunk does not
// hold: a package whose every chunk passes its check and still lacks a file of its table.
void list_missing_file(const std::filesystem::path& manifest, const std::string& beside, const std::string& missing);

}  // namespace qv_e2e
