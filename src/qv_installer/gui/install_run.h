#pragma once
// The wizard's install road without the window: the choices it shares with the install worker,
// the two jobs, the worker bodies and the thread that carries one run. Qt-free.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv_base/clock.h"
#include "qv_base/io_error.h"
#include "qv_core/install/types.h"
#include "qv_installer/cli.h"

namespace qv_installer::gui {

// A value shared with the install worker; held only while it is copied in or out.
template <class T>
class Shared {
 public:
  T get() const {
    std::lock_guard l(mu_);
    return value_;
  }
  void set(T v) {
    std::lock_guard l(mu_);
    value_ = std::move(v);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

using Flag = std::shared_ptr<std::atomic<bool>>;

// What stopping one run tells its worker: stop, and whether what it wrote then goes. Every run
// has its own pair, so an answer about one run never reaches the worker of another.
struct StopFlags {
  Flag cancel = std::make_shared<std::atomic<bool>>(false);
  Flag delete_on_stop = std::make_shared<std::atomic<bool>>(false);
};

struct SharedChoices {
  Flag verify_first = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Shared<std::vector<std::string>>> chosen_ids = std::make_shared<Shared<std::vector<std::string>>>();
  std::shared_ptr<Shared<std::vector<std::string>>> skip_list = std::make_shared<Shared<std::vector<std::string>>>();
  std::shared_ptr<Shared<std::vector<std::string>>> dependencies = std::make_shared<Shared<std::vector<std::string>>>();
  std::shared_ptr<Shared<std::map<std::string, std::string>>> answers =
      std::make_shared<Shared<std::map<std::string, std::string>>>();
  std::shared_ptr<Shared<std::string>> destination = std::make_shared<Shared<std::string>>();
  // Set only by the clean answer of the folder question, together with the folder it confirmed.
  Flag clean_folder = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Shared<std::string>> clean_target = std::make_shared<Shared<std::string>>();
  std::shared_ptr<Shared<std::string>> language = std::make_shared<Shared<std::string>>();
};

// The real install: the option set the program started with, its package, and the choices.
struct InstallJob {
  Cli options;
  std::optional<std::filesystem::path> pack;
  SharedChoices choices;
};

// The scripted install of --demo-install: it sends its events and writes nothing.
struct DemoJob {
  Flag verify_first;
  bool fail = false;
  qv_base::Clock* clock = &qv_base::system_clock();
};

// The option set a run uses: the template overwritten with the wizard's choices of this moment.
Cli options_for_run(const InstallJob& job);

// Empties the destination before the install only when it is the folder the user confirmed;
// never "/", the home folder or a mount point. Returns whether it emptied it.
bool clean_confirmed_folder(const std::filesystem::path& installdir, const SharedChoices& choices);
// With the folder to be emptied, when the folder is a link: the error naming it and where it leads.
std::optional<std::string> emptying_through_a_link(const std::filesystem::path& installdir,
                                                   const SharedChoices& choices);

// The worker bodies: each owns everything it touches and never reaches the window.
void install_worker(qv_core::install::ProgressChannel::Sender progress, InstallJob job, StopFlags stop,
                    std::shared_ptr<qv_core::install::Asker> asker);
void demo_worker(qv_core::install::ProgressChannel::Sender progress, DemoJob job, Flag cancel);

// One worker thread at a time, detached, whose end can be awaited with a bound.
class WorkerSlot {
 public:
  // False when the previous worker still runs (nothing is started then).
  bool start(std::function<void()> body);
  bool alive() const;
  // True when no worker runs by the end of the wait.
  bool wait(std::chrono::milliseconds bound) const;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool running = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The saved install log.
struct SavedLogInfo {
  std::string game_name;
  std::string destination;                // browse_destination
  std::vector<std::string> module_lines;  // "# module ..." lines from the package summary
  std::optional<std::filesystem::path> package_folder;
  std::optional<std::filesystem::path> home;
  int64_t unix_seconds = 0;
};
std::string log_slug(std::string_view game_name);
std::string saved_log_name(std::string_view game_name, int64_t unix_seconds);
std::string saved_log_text(const SavedLogInfo& info, const std::vector<std::string>& lines);
qv_base::IoResult<std::filesystem::path> write_log(const SavedLogInfo& info, const std::vector<std::string>& lines);
// The package summary's module lines, empty without a summary.
std::vector<std::string> summary_module_lines();

}  // namespace qv_installer::gui
