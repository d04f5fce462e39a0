#include "qv_installer/main.h"

#include <fcntl.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "qv_base/fd.h"
#include "qv_base/log.h"
#include "qv_base/paths.h"
#include "qv_base/process.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_installer/console.h"
#include "qv_installer/document_place.h"
#include "qv_installer/events.h"
#include "qv_installer/fetch_bootstrap.h"
#include "qv_installer/install_front.h"
#include "qv_installer/summary.h"
#include "qv_selfextract/container.h"
#include "qv_selfextract/modular.h"
#include "qv_source/cache_folder.h"

namespace qv_installer {
namespace fs = std::filesystem;
using qv_core::output::ErrorCode;
using qv_core::output::ErrorOutput;

namespace {

// Appends formatted lines to a file descriptor the program opened itself.
class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FdSink(qv_base::UniqueFd fd) : fd_(std::move(fd)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    (void)qv_base::write_all(fd_.get(), std::string_view(buf.data(), buf.size()));  // a lost log line stops nothing
  }
  void flush_() override {}

 private:
  qv_base::UniqueFd fd_;
};

// The log lives in the user's own data folder, so another user can neither block it nor point
// it elsewhere; a link or a file of someone else at its place is not written through.
qv_base::UniqueFd open_log(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path.parent_path(), ec)) {
    fs::create_directories(path.parent_path(), ec);
    if (!ec) fs::permissions(path.parent_path(), fs::perms::owner_all, ec);
  }
  // A FIFO at its place would hold every run in open, --version too.
  auto fd = qv_base::open_regular_to_write(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (!fd) return {};
  struct stat st {};
  // A file with a second name (a hard link to a file elsewhere) is not appended to either.
  if (::fstat(fd->get(), &st) != 0 || st.st_uid != ::geteuid() || st.st_nlink != 1) return {};
  return std::move(*fd);
}

fs::path& opened_log() {
  static fs::path path;
  return path;
}

void init_logging() {
  fs::path log_path = qv_base::user_data_dir() / "qv-installer.log";
  spdlog::sink_ptr sink;
  if (qv_base::UniqueFd fd = open_log(log_path)) {
    sink = std::make_shared<FdSink>(std::move(fd));
  } else {
    // Standard output may carry a TOML document: log lines never go there.
    sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    log_path.clear();
  }
  qv_base::log::init(sink, qv_base::log::filter_from_env());
  if (!log_path.empty()) qv_base::log::get("qv_installer")->info("log: {}", log_path.string());
  opened_log() = log_path;
}

// Ctrl-C, Ctrl-\ (SIGQUIT), SIGTERM and SIGHUP (a closed terminal) stop a run through the engine's cancel, so the
// ledger records what was finished and the same command resumes. Whatever a thread is blocked
// on, the stop ends the run soon: the plugins' processes are ended (TERM, then KILL), and when the
// run has not come back within a short grace, or a second signal comes, the stop's document is
// written and the process ends. The signals are taken by one thread with sigwait, never by a
// handler.
std::atomic<int> stop_signal{0};
std::atomic<bool> run_returned{false};

constexpr auto kPluginGrace = std::chrono::seconds(1);
constexpr auto kRunGrace = std::chrono::seconds(3);

std::string signal_name(int sig) {
  if (const char* abbrev = ::sigabbrev_np(sig)) return std::string("SIG") + abbrev;
  return std::to_string(sig);
}

std::string stop_text(int sig) {
  return "Install stopped by " + signal_name(sig) + ". Run the same command again to resume where it stopped.";
}

// True when one of `set` arrived before `until`.
bool signal_before(const sigset_t& set, std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    if (::sigtimedwait(&set, nullptr, &ts) > 0) return true;
    if (errno != EINTR && errno != EAGAIN) return false;
  }
}

void watch_stop_signals(sigset_t set, std::shared_ptr<std::atomic<bool>> cancel, cli_output::OutputMode output) {
  int sig = 0;
  while (::sigwait(&set, &sig) != 0) {
  }
  stop_signal.store(sig);
  cancel->store(true);
  cli_output::stop_waiting();
  qv_base::log::get("qv_installer")->info("{} received: stopping", signal_name(sig));
  qv_base::signal_child_groups(SIGTERM);
  const auto start = std::chrono::steady_clock::now();
  bool again = signal_before(set, start + kPluginGrace);
  qv_base::signal_child_groups(SIGKILL);
  if (!again) again = signal_before(set, start + kRunGrace);
  if (!again && run_returned.load()) return;  // the run reports the stop itself
  const std::string line = stop_text(sig);
  qv_base::log::get("qv_installer")->warn("{} (ended while the run was still busy)", line);
  qv_base::log::flush();
  qv_base::restore_terminal();
  ErrorOutput doc;
  doc.error = {ErrorCode::Stopped, line, {}};
  (void)cli_output::emit_last_error(output, doc);  // a lost document cannot stop the end
  err_line(line);
  ::_exit(128 + sig);
}

std::shared_ptr<std::atomic<bool>>& stop_flag() {
  static std::shared_ptr<std::atomic<bool>> flag;
  return flag;
}

// A terminal's signal that ended a plugin holding the terminal is this run's stop: known at once,
// before the run goes on past the plugin, and taken by the watcher as it came.
void stop_from_terminal(int sig) {
  stop_signal.store(sig);
  if (const auto& flag = stop_flag()) flag->store(true);
  cli_output::stop_waiting();
  ::kill(::getpid(), sig);
}

// Blocks the stop signals in this thread and in every thread it starts from now on, and hands
// them to a watcher thread. Gives why, when no thread can be started for it.
std::optional<std::string> catch_stop_signals(const std::shared_ptr<std::atomic<bool>>& flag,
                                              const cli_output::OutputMode& output) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &set, &old);
  try {
    std::thread(watch_stop_signals, set, flag, output).detach();
  } catch (const std::system_error& e) {
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return std::string("cannot start the thread that watches for stop signals: ") + e.what();
  }
  stop_flag() = flag;
  qv_base::on_terminal_signal(stop_from_terminal);
  return std::nullopt;
}

void emit_error_document(const cli_output::OutputMode& mode, ErrorOutput doc) {
  if (auto r = mode.emit_error(doc); !r) {
    // The error the document was to carry is said all the same.
    err_line("Error: " + doc.error.message);
    err_line("warning: failed to emit error TOML: " + r.error().display());
  }
}

std::optional<fs::path> own_package() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  if (qv_selfextract::container::carries_payload(self)) return self;
  return std::nullopt;
}

// The package being installed at the document's place: its head (by any name or link) or a file
// under its modules' folder. Freeing that place, or writing the document there, would destroy it.
bool document_names_package(const cli_output::OutputMode& mode, const std::optional<fs::path>& pack) {
  if (!pack || mode.kind() != cli_output::OutputMode::Kind::File || mode.path().empty()) return false;
  struct stat doc {};
  struct stat head {};
  if (::stat(mode.path().c_str(), &doc) == 0 && S_ISREG(doc.st_mode) && ::stat(pack->c_str(), &head) == 0 &&
      doc.st_dev == head.st_dev && doc.st_ino == head.st_ino)
    return true;
  const fs::path normal = document_place::real_place(*pack).value_or(qv_base::absolute_normal(*pack));
  const auto at = document_place::real_place(mode.path());
  if (!at) return false;
  std::error_code ec;
  if (fs::is_directory(normal.parent_path() / normal.stem(), ec) &&
      qv_base::is_confined(normal.parent_path() / normal.stem(), *at))
    return true;
  // Module folders may also stand beside the head, each by its id: one streamed is not there yet.
  if (auto opened = qv_selfextract::modular::ModularRunFile::open(*pack))
    for (const auto& id : opened->meta.modules.expected)
      if (qv_base::is_plain_file_name(id) && qv_base::is_confined(normal.parent_path() / id, *at)) return true;
  return false;
}

// A streamed run's download cache gets the head it fetches and, in its folders, the modules'
// descriptions and chunks: no place for a document, whether they stand there yet or not.
std::optional<std::string> document_in_cache(const cli_output::OutputMode& mode, const Cli& cli) {
  if (mode.kind() != cli_output::OutputMode::Kind::File || !cli.fetch_head || !cli.fetch_path) return std::nullopt;
  const fs::path cache = cli.cache ? *cli.cache : default_head_cache(*cli.fetch_path, qv_base::UserEnv::from_process());
  const auto real = document_place::real_place(mode.path());
  if (!real) return std::nullopt;  // the judgement names it
  const fs::path rel =
      real->lexically_relative(document_place::real_place(cache).value_or(qv_base::absolute_normal(cache)));
  if (rel.empty() || *rel.begin() == ".." || rel == ".") return std::nullopt;
  const std::string shown = "--output-toml " + mode.path().string();
  if (rel == fs::path(*cli.fetch_head)) return shown + " is the package head this run fetches into " + cache.string();
  if (std::next(rel.begin()) != rel.end())
    return shown + " lies in a folder of the download cache " + cache.string() + ", where the package is kept";
  for (const auto& name : qv_source::fetched::names_beside_head(*cli.fetch_head))
    if (rel == fs::path(name))
      return shown + " is a name the installer keeps beside the package head in the download cache " + cache.string();
  return std::nullopt;
}

int refuse_with(const std::string& line) {
  qv_base::log::get("qv_installer")->error("[output] {}", line);
  err_line("Error: " + line);
  return 1;
}

int refuse_package(const cli_output::OutputMode& mode) {
  return refuse_with("--output-toml " + mode.path().string() + " is the package being installed");
}

// A document place that is refused: said, and the exit status. A name that can name no file is
// a command line that is wrong, told as the option parser tells one.
int refuse_document(const document_place::Refusal& refused, const std::string& value) {
  if (!refused.command_line()) return refuse_with(refused.text);
  qv_base::log::get("qv_installer")->error("[output] {}", refused.text);
  invalid_value("output-toml", value, refused.why).exit();
}

}  // namespace

fs::path log_file() { return opened_log(); }

WindowRunner& window_runner() {
  static WindowRunner runner;
  return runner;
}

std::optional<std::string> scan_output_toml(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--output-toml") {
      if (i + 1 < args.size() && !args[i + 1].starts_with("--")) return args[i + 1];
      return std::string("-");
    }
    if (a.starts_with("--output-toml=")) return a.substr(std::string_view("--output-toml=").size());
  }
  return std::nullopt;
}

int main(const std::vector<std::string>& args) {
  // A write past the file size limit fails with EFBIG and is reported as the failed write it is,
  // instead of ending the program with no word.
  ::signal(SIGXFSZ, SIG_IGN);
  // Output nobody reads any more fails with EPIPE: the install, and a stop's own line and code,
  // go on without it.
  ::signal(SIGPIPE, SIG_IGN);
  init_logging();
  auto scanned = scan_output_toml(args);

  auto parsed = parse_cli(args);
  if (!parsed) {
    if (!scanned) parsed.error().exit();
    ErrorOutput doc;
    doc.error.code = ErrorCode::InvalidFlags;
    doc.error.message = std::string(qv_base::trim(parsed.error().message));
    // Its place is judged as any document's: what is not the document's stays.
    if (auto place = cli_output::judged(cli_output::OutputMode::from_flag(scanned)))
      emit_error_document(*place, doc);
    else
      err_line("warning: failed to emit error TOML: " + place.error().text);
    for (std::string_view line : qv_base::split_lines(qv_base::trim_end(parsed.error().message))) err_line(line);
    return 1;
  }
  Cli cli = std::move(*parsed);
  EVENTS.store(cli.events);

  const bool has_filter = !cli.modules.empty() || !cli.skip_modules.empty();
  const bool headless = !cli.gui && (cli.output_toml || cli.dry_run || has_filter);
  auto output = cli_output::OutputMode::from_flag(cli.output_toml);
  InstallHooks hooks;
  hooks.cancel = std::make_shared<std::atomic<bool>>(false);
  if (headless) {
    // The document's place is judged once, before the run acts on anything: only nothing, an
    // empty file or an earlier document is replaced, a pipe or a device written into.
    if (document_names_package(output, cli.pack ? cli.pack : own_package())) return refuse_package(output);
    if (auto cached = document_in_cache(output, cli)) return refuse_with(*cached);
    auto place = cli_output::judged(output);
    if (!place) return refuse_document(place.error(), output.path().string());
    output = std::move(*place);
    // An earlier document at the place is removed once the install has judged the place too.
    const auto no_watcher = catch_stop_signals(hooks.cancel, output);
    if (no_watcher) {
      // A run that no stop could end cleanly does not start.
      qv_base::log::get("qv_installer")->error("{}", *no_watcher);
      ErrorOutput doc;
      doc.error = {ErrorCode::InternalError, *no_watcher, {}};
      if (output.writes_documents()) emit_error_document(output, doc);
      err_line("Error: " + *no_watcher);
      return 1;
    }
  }
  // A run that came back after a stop: its own error, told as the stop.
  auto stopped = [&](const AppError& e) -> std::optional<int> {
    const int sig = stop_signal.load();
    if (sig == 0) return std::nullopt;
    const std::string line = stop_text(sig);
    qv_base::log::get("qv_installer")->warn("{} ({})", line, e.message);
    err_line(line);
    if (output.writes_documents()) {
      ErrorOutput doc;
      doc.error = {ErrorCode::Stopped, line, {}};
      emit_error_document(output, doc);
    }
    return 128 + sig;
  };

  if (cli.fetch_head) {
    if (auto boot = bootstrap_fetch_head(cli); !boot) {
      run_returned.store(true);
      const AppError& e = boot.error();
      if (auto code = stopped(e)) return *code;
      if (cli.events)
        print_progress_line("fail", "error", std::string(qv_core::output::code_text(e.code)) + ": " + e.message);
      qv_base::log::get("qv_installer")
          ->error("head fetch failed ({}): {}", qv_core::output::code_text(e.code), e.message);
      err_line("Error: " + e.message);
      // A document left by an earlier run must not stand for this one.
      if (cli.output_toml) {
        ErrorOutput doc;
        doc.error = {e.code, e.message, e.conflicts};
        emit_error_document(output, doc);
      }
      return 1;
    }
    // The head is known only now: the document may not take its place or its modules'.
    if (headless && document_names_package(output, cli.pack)) {
      run_returned.store(true);
      return refuse_package(output);
    }
  }

  std::optional<fs::path> pack = cli.pack ? cli.pack : own_package();

  if (!headless) {
    if (pack) summary::PackageSummary::read(*pack);
    content::publish(pack);
    if (window_runner()) return window_runner()(cli, pack);
    // The windows are linked only into the program; without them only the headless road exists.
    err_line(cli.gui == GuiMode::Keys ? "Error: the input-check window is not part of this build"
                                      : "Error: the wizard window is not part of this build; run headless with "
                                        "--dry-run, --output-toml, --modules or --skip-modules");
    return 1;
  }

  auto result = run(cli, pack, output, hooks);
  run_returned.store(true);
  if (result) return 0;
  if (auto code = stopped(result.error())) return *code;
  const AppError& e = result.error();
  qv_base::log::get("qv_installer")->error("install failed ({}): {}", qv_core::output::code_text(e.code), e.message);
  if (!output.writes_documents() || e.no_document) {
    err_line("Error: " + e.message);
  } else {
    ErrorOutput doc;
    doc.error = {e.code, e.message, e.conflicts};
    emit_error_document(output, doc);
  }
  return 1;
}

}  // namespace qv_installer
