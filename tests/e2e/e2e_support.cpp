/*
 * Packs small game trees with the packing tool, runs the installer on them inside one test's
 * sandbox folder, and examines the result through /proc, strace and the files left behind.
 * Installer runs take one of two paths: wrapped() builds a spec that install() and count_calls()
 * run to completion, while spawn() starts a background child that the caller must reap. Both paths
 * take their variables from Sandbox::env(). The helpers that watch processes poll in short sleeps
 * up to a fixed bound, so a stuck process shows up as a returned value.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include "qv_base/sha256.h"
#include "qv_selfextract/header.h"
#include "support/environment.h"
#include "support/expect_value.h"

namespace qv_e2e {
namespace fs = std::filesystem;

fs::path Sandbox::pack_onto_share(const fs::path& share_root) const {
  qv_test::write_file(
      dir / "tree/.meta/game.toml",
      "schema_version = 1\n[game]\nid = \"sample\"\nname = \"Sample\"\nversion = \"1\"\nruntime = \"native\"\n");
  // Packed under the default id "sample", which is why the module folder is found at
  // pkg/sample/sample.base below. The copies throw if the share already holds these files, so use
  // a fresh share root.
  const fs::path head = pack(dir / "tree");
  fs::create_directories(share_root / "games/sample");
  fs::copy(head, share_root / "games/sample/sample.run");
  fs::copy(dir / "pkg/sample/sample.base", share_root / "games/sample/sample.base", fs::copy_options::recursive);
  return head;
}

fs::path Sandbox::pack(const fs::path& tree, const std::string& game_id, const std::string& game_name,
                       const std::vector<std::string>& options) const {
  fs::create_directories(dir / "tmp");
  qv_base::ProcessSpec spec;
  spec.argv = {pack_bin().string(),   "--game-id", game_id, "--name", game_id, "--game-name", game_name, "--out",
               (dir / "pkg").string()};
  spec.argv.insert(spec.argv.end(), options.begin(), options.end());
  spec.argv.push_back(tree.string());
  auto r = qv_base::system_runner().run(spec);
  // A failed pack is recorded but does not stop the test, and the path is returned either way.
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->stderr_text : r.error().display());
  return dir / "pkg" / (game_id + ".run");
}

qv_base::ProcessSpec Sandbox::spec(std::vector<std::string> argv) const {
  qv_base::ProcessSpec spec;
  spec.argv = std::move(argv);
  qv_test::give_environment(spec, env());
  return spec;
}

std::vector<std::string> Sandbox::environment() const { return qv_test::program_environment(env()); }

qv_base::ProcessSpec Sandbox::wrapped(std::vector<std::string> wrapper, const std::vector<std::string>& args) const {
  // env() points TMPDIR at this folder, so it has to exist before the installer starts.
  fs::create_directories(dir / "tmp");
  wrapper.push_back(installer_bin().string());
  wrapper.insert(wrapper.end(), args.begin(), args.end());
  // The local variable hides the method of the same name even in its own initializer, hence
  // this->.
  qv_base::ProcessSpec spec = this->spec(std::move(wrapper));
  spec.timeout = timeout;
  return spec;
}

qv_base::ProcessResult Sandbox::install(const std::vector<std::string>& args) const {
  return qv_test::value_of(qv_base::system_runner().run(wrapped({}, args)));
}

int Running::wait_status() const {
  int st = 0;
  // A signal handled by the test process can interrupt the wait, so EINTR tries again. The wait
  // reaps the child, so call this once per run.
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// -1 stands for no descriptor: spawn() then sends standard output to out.txt.
Running Sandbox::start(const std::vector<std::string>& args) const { return start(args, -1); }

Running Sandbox::start(const std::vector<std::string>& args, int out_fd) const { return spawn({}, args, out_fd); }

Running Sandbox::start_wrapped(const std::vector<std::string>& wrapper, const std::vector<std::string>& args) const {
  return spawn(wrapper, args, -1);
}

Running Sandbox::spawn(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                       int out_fd) const {
  fs::create_directories(dir / "tmp");
  Running r{-1, dir / "out.txt", dir / "err.txt"};
  std::vector<std::string> argv = wrapper;
  argv.push_back(installer_bin().string());
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envs = environment();
  // These arrays only point into the strings of argv and envs, so neither vector may change before
  // posix_spawnp returns. Both arrays must end in a null pointer.
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : envs) ev.push_back(e.data());
  ev.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With /dev/null as standard input, a read gets end of file instead of waiting on the test's
  // terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate on descriptor 1 does not inherit close-on-exec, so the caller may pass an
  // O_CLOEXEC descriptor. The caller still owns and closes its own copy.
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The error comes back as the return value, not in errno. A bare wrapper name such as "strace"
  // is looked up in PATH.
  EXPECT_EQ(::posix_spawnp(&r.pid, av[0], &fa, nullptr, av.data(), ev.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

fs::path plugin_package(const Sandbox& sb, const std::string& script, const std::string& plugin_keys) {
  fs::path tree = sb.dir / "tree";
  qv_test::write_file(tree / "data/a.txt", "a\n");
  qv_test::write_file(tree / ".meta/game.toml",
                      "schema_version = 1\n[game]\nid = \"sample\"\nname = \"Sample Game\"\nversion = \"1.0\"\n"
                      "exe = \"data/a.txt\"\nruntime = \"native\"\n[[plugins]]\nid = \"hold\"\n");
  // plugin_keys goes last because [plugin] is still the open table there, so plain key lines land
  // in it.
  qv_test::write_file(tree / ".plugins/hold/plugin.toml",
                      "[plugin]\nid = \"hold\"\nname = { ru = \"H\", en = \"H\" }\ndescription = { ru = \"H\", en = "
                      "\"H\" }\nversion = \"1\"\nphase = \"post_unpack\"\nentrypoint = \"run.sh\"\ninterpreter = "
                      "\"sh\"\n" +
                          plugin_keys);
  qv_test::write_file(tree / ".plugins/hold/run.sh", script);
  return sb.pack(tree);
}

std::vector<pid_t> pids_when_started(const fs::path& file, pid_t installer) {
  for (int i = 0; i < 6000; ++i) {
    std::ifstream in(file);
    pid_t a = 0, b = 0;
    // The file is reopened each round; while it is missing or holds only one number, the read
    // fails and the loop goes on.
    if (in >> a >> b) return {a, b};
    int st = 0;
    // This reaps an installer that has ended, so its exit status is no longer available to the
    // caller.
    if (installer > 0 && ::waitpid(installer, &st, WNOHANG) == installer) return {};
    ::usleep(10000);
  }
  // Reached after 6000 rounds of 10 ms, about a minute.
  if (installer > 0) ::kill(installer, SIGKILL);
  return {};
}

char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The program name sits in parentheses and may itself contain some, so the last one counts: in
  // "42 (a) b) S 1" the state is two characters past it.
  const auto close = text.rfind(')');
  if (!stat || close == std::string::npos || close + 2 >= text.size()) return 0;
  return text[close + 2];
}

pid_t installer_under(pid_t tracer) {
  std::error_code ec;
  // /proc/<pid>/exe gives a resolved path, so the expected one is resolved too before comparing.
  const fs::path bin = fs::canonical(installer_bin(), ec);
  const std::string task = "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
  for (int i = 0; i < 6000; ++i) {
    std::ifstream in(task);
    for (pid_t child = 0; in >> child;)
      if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec) == bin) return child;
    const char state = process_state(tracer);
    // An ended tracer that nobody has reaped stays as 'Z', so waiting for its /proc entry to
    // vanish would not be enough.
    if (state == 0 || state == 'Z' || state == 'X') return -1;
    ::usleep(10000);
  }
  return -1;
}

// strace's command line that holds back every call of `calls` `delay_us` microseconds.
std::vector<std::string> slowed(const std::string& calls, int delay_us) {
  // For example, "fsync" and 50000 hold each fsync for 50 ms on entry. The seccomp filter stops
  // the program only at the traced calls, so the rest run at nearly full speed, and -o keeps the
  // trace off standard error.
  const auto strace = qv_base::find_program("strace");
  return {strace ? strace->string() : "strace",
          "-f",
          "-qq",
          "--seccomp-bpf",
          "-o",
          "/dev/null",
          "-e",
          "trace=" + calls,
          "-e",
          "inject=" + calls + ":delay_enter=" + std::to_string(delay_us)};
}

bool have_strace() {
  qv_base::ProcessSpec spec;
  spec.argv = {"strace", "-V"};
  auto r = qv_base::system_runner().run(spec);
  if (r && r->exit_code == 0) return true;
  const char* ci = std::getenv("CI");
  if (ci && std::string(ci) == "true") ADD_FAILURE() << "strace is not installed";
  return false;
}

int count_calls(const Sandbox& sb, const std::string& syscall, const std::vector<std::string>& args,
                const std::vector<std::string>& only) {
  const fs::path trace = sb.dir / "trace.txt";
  std::vector<std::string> strace = {"strace", "-f", "-o", trace.string(), "-e", "trace=" + syscall};
  strace.insert(strace.end(), only.begin(), only.end());
  auto r = qv_test::value_of(qv_base::system_runner().run(sb.wrapped(std::move(strace), args)));
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  std::ifstream in(trace);
  int n = 0;
  // A call split by another thread is logged as "name(... <unfinished ...>" and later "<... name
  // resumed>". Only the first has "name(", so it counts once. `syscall` must therefore be a single
  // name, not a list.
  for (std::string line; std::getline(in, line);)
    if (line.find(syscall + "(") != std::string::npos) ++n;
  return n;
}

bool alive(pid_t pid) {
  const char s = process_state(pid);
  return s != 0 && s != 'Z';
}

bool ends(pid_t pid) {
  // 1000 rounds of 10 ms. A zombie counts as ended, so this works before the parent reaps it.
  for (int i = 0; i < 1000 && alive(pid); ++i) ::usleep(10000);
  return !alive(pid);
}

bool runs(pid_t pid, const std::string& name) {
  // The kernel cuts comm to 15 characters, so a longer `name` would never match.
  const fs::path comm = "/proc/" + std::to_string(pid) + "/comm";
  auto now = [&] {
    std::ifstream in(comm);
    std::string got;
    return std::getline(in, got) && got == name;
  };
  for (int i = 0; i < 6000 && !now() && alive(pid); ++i) ::usleep(10000);
  // The loop also stops on timeout or death, so the name is read once more for the answer.
  return now();
}

std::vector<pid_t> plugin_processes(const Sandbox& sb) {
  const std::string mark = "QV_INSTALLDIR=" + sb.game().string();
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // An environ that cannot be read yields no variables, so that process is passed over.
    std::ifstream in(e.path() / "environ", std::ios::binary);
    std::string var;
    while (std::getline(in, var, '\0'))
      if (var == mark) {
        const pid_t pid = std::stoi(name);
        if (alive(pid)) found.push_back(pid);
        break;
      }
  }
  return found;
}

std::vector<pid_t> plugin_processes_left(const Sandbox& sb) {
  std::vector<pid_t> left = plugin_processes(sb);
  for (int i = 0; i < 100 && !left.empty(); ++i) {
    ::usleep(100000);
    left = plugin_processes(sb);
  }
  // Whatever stays is ended here, so that no test leaves it to the next.
  for (int round = 0; round < 50; ++round) {
    // Listed afresh each round, since a process may fork between the listing and the kill.
    const auto now = plugin_processes(sb);
    if (now.empty()) break;
    for (pid_t p : now) ::kill(p, SIGKILL);
    ::usleep(20000);
  }
  // What was still running when the ten seconds ended, not what survived the kills; empty means
  // all went by themselves.
  return left;
}

std::string Sandbox::log_text() const {
  std::error_code ec;
  // No log yet reads as empty text.
  return fs::exists(log_file(), ec) ? qv_test::read_file(log_file()) : std::string();
}

std::map<std::string, std::pair<std::string, unsigned>> snapshot(const fs::path& root, bool skip_dot_folders) {
  std::map<std::string, std::pair<std::string, unsigned>> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (skip_dot_folders && it->is_directory() && it->path().filename().string().starts_with(".")) {
      // Skips the folder's whole content, at any depth. Files whose own names start with a dot are
      // still recorded.
      it.disable_recursion_pending();
      continue;
    }
    // is_regular_file() follows links, so a link to a file needs the second check to be left out.
    if (!it->is_regular_file() || it->is_symlink()) continue;
    struct stat st {};
    ::stat(it->path().c_str(), &st);
    out[rel] = {qv_base::sha256_hex(qv_test::read_file(it->path())), st.st_mode & 0777};
  }
  return out;
}

std::string chunk_of(const fs::path& manifest, const std::string& file) {
  std::string text = qv_test::read_file(manifest);
  // Relies on the manifest's exact layout, with `chunks` on the line right after the file's table
  // header.
  auto at = text.find("[files.\"" + file + "\"]\nchunks = [\"");
  EXPECT_NE(at, std::string::npos) << text;
  // Moves past the opening bracket and quote, so `chunks = ["ab12", "cd34"]` gives ab12.
  at = text.find("[\"", at) + 2;
  return text.substr(at, text.find('"', at) - at);
}

void list_missing_file(const fs::path& manifest, const std::string& beside, const std::string& missing) {
  auto map = qv_selfextract::header::ArchiveMap::from_bytes(qv_test::read_file(manifest));
  ASSERT_TRUE(map) << map.error();
  // A copy, so the new name refers to the same chunks as `beside`, which must be in the manifest:
  // at() throws otherwise.
  auto entry = map->files.at(beside);
  entry.unix_mode.reset();
  map->files[missing] = entry;
  qv_test::write_file(manifest, map->to_toml());
}

}  // namespace qv_e2e
