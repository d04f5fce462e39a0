/*
 * Runs an install away from the window and saves its log. install_worker turns the shared choices
 * into one option set, checks the folder to be emptied, empties it, then calls the installer, with
 * events and errors going back through the progress channel. The two emptying checks must come
 * before clean_confirmed_folder, because that call uses up the clean answer they look at.
 * WorkerSlot carries such a body on a detached thread and lets others wait for its end.
 */
#include "qv_installer/gui/install_run.h"

#include <sys/stat.h>
#include <unicode/uchar.h>

#include <fstream>
#include <thread>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_core/preflight.h"
#include "qv_installer/cli_output.h"
#include "qv_installer/install_front.h"
#include "qv_installer/package_helpers.h"
#include "qv_installer/summary.h"
#include "qv_installer/wizard/demo_install.h"

namespace qv_installer::gui {
namespace fs = std::filesystem;
using qv_core::install::InstallProgress;

namespace {
auto logger() { return qv_base::log::get("qv_installer::gui"); }
}  // namespace

Cli options_for_run(const InstallJob& job) {
  Cli cli = job.options;
  const auto& c = job.choices;
  if (!cli.pack) cli.pack = job.pack;
  // Either side can switch verification on, so an unticked choice does not cancel the option given
  // at start. The lists below replace the template's values outright, even when empty.
  cli.verify_all = cli.verify_all || c.verify_first->load();
  cli.modules = c.chosen_ids->get();
  cli.skip_installed = c.skip_list->get();
  cli.depots = c.dependencies->get();
  const std::string dest = c.destination->get();
  // The wizard's destination is the game's own folder already.
  if (!qv_base::is_blank(dest)) {
    cli.installdir = dest;
    cli.installdir_given = true;
  }
  cli.lang = c.language->get();
  // An empty choice would otherwise wipe out the language the program was started with.
  if (cli.lang.empty()) cli.lang = job.options.lang;
  return cli;
}

namespace {

// A folder on another device than its parent, or its own parent, is a mount point.
bool is_mount_point(const fs::path& dir) {
  // If the folder itself cannot be examined the answer is false; if only its parent cannot, the
  // answer is true, so that clean_confirmed_folder refuses in doubt. The root is its own parent
  // and counts as a mount point.
  struct stat self {
  }, up{};
  if (::stat(dir.c_str(), &self) != 0) return false;
  const fs::path parent = dir.parent_path();
  if (parent == dir || ::stat(parent.c_str(), &up) != 0) return true;
  return self.st_dev != up.st_dev || self.st_ino == up.st_ino;
}

}  // namespace

std::optional<std::string> emptying_through_a_link(const fs::path& installdir, const SharedChoices& choices) {
  if (!choices.clean_folder->load()) return std::nullopt;
  // The path is made absolute but its links are not resolved, since a resolved path would no
  // longer show that its last part is a link. The target is worked out afterwards, for the
  // message.
  const fs::path named = qv_base::absolute_normal(expand_tilde(installdir, qv_base::UserEnv::from_process()));
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(named, ec))) return std::nullopt;
  const fs::path to = fs::weakly_canonical(named, ec);
  return "the folder " + named.string() + " is a link to " + to.string() +
         ": it is not emptied through the link; choose the folder itself";
}

// Emptying a folder that holds the package being installed (its head, or the folder of its
// modules beside it) would delete the package before it is read.
std::optional<std::string> emptying_the_package(const fs::path& installdir, const std::optional<fs::path>& pack,
                                                const SharedChoices& choices) {
  if (!pack || !choices.clean_folder->load()) return std::nullopt;
  const fs::path dir = qv_base::absolute_normal(expand_tilde(installdir, qv_base::UserEnv::from_process()));
  const fs::path head = qv_base::absolute_normal(*pack);
  // The modules folder is the head's path without its extension: /games/demo.run has its modules
  // in /games/demo.
  const fs::path modules = head.parent_path() / head.stem();
  std::error_code ec;
  const bool holds_head = fs::exists(head, ec) && qv_base::is_confined(dir, head);
  // Modules are tested in both directions: emptying a folder above them removes them all, and
  // emptying one inside them removes a part. The head is a single file, so one direction is
  // enough.
  const bool holds_modules =
      fs::exists(modules, ec) && (qv_base::is_confined(dir, modules) || qv_base::is_confined(modules, dir));
  if (!holds_head && !holds_modules) return std::nullopt;
  return "the folder " + dir.string() + " holds the package being installed, " + head.string() +
         ": it is not emptied; choose another folder";
}

bool clean_confirmed_folder(const fs::path& installdir, const SharedChoices& choices) {
  if (emptying_through_a_link(installdir, choices)) {
    // The clean answer is dropped here too, so that it cannot carry over to a later run.
    choices.clean_folder->store(false);
    logger()->warn("install: refusing to empty {} through a link", qv_base::quoted(installdir.string()));
    return false;
  }
  // Reading and clearing in one step makes an answer good for one attempt, even if that attempt is
  // refused below.
  if (!choices.clean_folder->exchange(false)) return false;
  const auto env = qv_base::UserEnv::from_process();
  const fs::path dir = fs::weakly_canonical(expand_tilde(installdir, env)).lexically_normal();
  const std::string confirmed = choices.clean_target->get();
  choices.clean_target->set({});
  // Both paths are resolved the same way before comparing, so ~/Games/x and its full spelling
  // count as one folder. No recorded folder means no emptying, whatever the flag said.
  if (confirmed.empty() || fs::weakly_canonical(expand_tilde(confirmed, env)).lexically_normal() != dir) {
    logger()->warn("install: not emptying {}: the confirmed folder was {}", qv_base::quoted(dir.string()),
                   qv_base::quoted(confirmed));
    return false;
  }
  const auto home = qv_base::home_dir(env);
  // These folders are refused even when the user confirmed them.
  if (dir == dir.root_path() || (home && fs::weakly_canonical(*home) == dir) || is_mount_point(dir)) {
    logger()->warn("install: refusing to empty {}", qv_base::quoted(dir.string()));
    return false;
  }
  logger()->info("install: emptying {} first", dir.string());
  empty_the_folder(dir, env);
  return true;
}

void install_worker(qv_core::install::ProgressChannel::Sender progress, InstallJob job, StopFlags stop,
                    std::shared_ptr<qv_core::install::Asker> asker) {
  // The choices are copied once here, so changes made in the window after this point do not alter
  // this run's options.
  Cli cli = options_for_run(job);
  // The answer was about the folder the question named; what a link there leads to was never shown.
  if (auto link = emptying_through_a_link(cli.installdir, job.choices)) {
    logger()->error("install: {}", *link);
    progress.send(InstallProgress::Error{*link, "IO_ERROR"});
    return;
  }
  if (auto holds = emptying_the_package(cli.installdir, job.pack, job.choices)) {
    logger()->error("install: {}", *holds);
    progress.send(InstallProgress::Error{*holds, "IO_ERROR"});
    return;
  }
  // The result is not needed: when nothing was emptied, the install goes on with the folder as it
  // is.
  clean_confirmed_folder(cli.installdir, job.choices);
  InstallHooks hooks;
  // The hook holds its own copy of the sender. Returning true on every event means that stopping
  // goes through the cancel flag, not through this hook.
  hooks.progress = [progress](const InstallProgress& ev) {
    progress.send(ev);
    return true;
  };
  hooks.settings = job.choices.answers->get();
  hooks.cancel = std::move(stop.cancel);
  hooks.delete_on_cancel = std::move(stop.delete_on_stop);
  hooks.asker = std::move(asker);
  hooks.start_steam = true;
  hooks.in_window = true;
  auto r = run(cli, job.pack, cli_output::OutputMode::disabled(), hooks);
  // The machine code the headless run prints for the same failure.
  if (!r)
    progress.send(InstallProgress::Error{r.error().message, std::string(qv_core::output::code_text(r.error().code))});
}

void demo_worker(qv_core::install::ProgressChannel::Sender progress, DemoJob job, Flag cancel) {
  // A missing verify_first flag counts as off, but the clock is dereferenced unchecked, so a
  // DemoJob must keep a valid one; its default is the system clock.
  auto r = demo_install::run(progress, cancel, job.fail, job.verify_first && job.verify_first->load(), *job.clock);
  if (!r) progress.send(InstallProgress::Error{r.error(), ""});
}

bool WorkerSlot::start(std::function<void()> body) {
  {
    std::lock_guard l(state_->mu);
    if (state_->running) return false;
    // Set under the lock before the thread exists, so a second start arriving in between already
    // sees the slot as taken.
    state_->running = true;
  }
  // The thread shares ownership of the state, so the WorkerSlot may be destroyed while the body
  // still runs. The body must not let an exception out, as that would end the whole program.
  std::thread([state = state_, body = std::move(body)] {
    body();
    {
      // Changing the flag under the mutex keeps a waiter from checking it, missing the
      // notification and then sleeping out its full bound.
      std::lock_guard l(state->mu);
      state->running = false;
    }
    state->cv.notify_all();
  }).detach();
  return true;
}

bool WorkerSlot::alive() const {
  std::lock_guard l(state_->mu);
  return state_->running;
}

bool WorkerSlot::wait(std::chrono::milliseconds bound) const {
  std::unique_lock l(state_->mu);
  // With no worker running this returns true at once; the predicate also covers spurious wake-ups.
  return state_->cv.wait_for(l, bound, [&] { return !state_->running; });
}

// Letters and digits of any script stay, and every other code point becomes its own dash; dashes
// at the ends are trimmed but inner runs are not merged. "Star: Run 2!" becomes "Star--Run-2", and
// a name of punctuation alone becomes empty.
std::string log_slug(std::string_view game_name) {
  std::string out;
  for (char32_t cp : qv_base::utf8_to_u32(game_name)) {
    if (u_isalnum(static_cast<UChar32>(cp)))
      qv_base::append_utf8(out, cp);
    else
      out += '-';
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

std::string saved_log_name(std::string_view game_name, int64_t unix_seconds) {
  // A time before 1970 is written as 0, so no minus sign gets into the name. With an empty slug as
  // well, the result is "quorvex--0.log".
  return "quorvex-" + log_slug(game_name) + "-" + std::to_string(std::max<int64_t>(unix_seconds, 0)) + ".log";
}

std::string saved_log_text(const SavedLogInfo& info, const std::vector<std::string>& lines) {
  std::string s = "# QuorVex Installer — " + info.game_name + "\n";
  for (const auto& m : info.module_lines) s += m + "\n";
  s += "# " + info.destination + "\n\n";
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Tries the package's folder, then the two desktop folder names, then the home folder, and returns
// the path in the first one that accepts the file. Folders that do not exist are skipped, not
// created. On failure the caller gets the last write error, or "not found" when there was no
// folder to try.
qv_base::IoResult<fs::path> write_log(const SavedLogInfo& info, const std::vector<std::string>& lines) {
  std::vector<fs::path> folders;
  if (info.package_folder) folders.push_back(*info.package_folder);
  if (info.home) {
    folders.push_back(*info.home / "Desktop");
    folders.push_back(*info.home / "Рабочий стол");
    folders.push_back(*info.home);
  }
  const std::string name = saved_log_name(info.game_name, info.unix_seconds);
  const std::string text = saved_log_text(info, lines);
  std::optional<qv_base::IoError> last;
  for (const auto& dir : folders) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    const fs::path file = dir / name;
    // Beside and renamed over: a link or hard link planted at the log's name is never written into.
    auto wrote = qv_base::owned::write_file(file, text, {.owner = dir});
    if (wrote) return file;
    last = wrote.error();
  }
  if (last) return std::unexpected(*last);
  return std::unexpected(qv_base::IoError::not_found("nowhere to write the log"));
}

std::vector<std::string> summary_module_lines() {
  std::vector<std::string> out;
  auto s = summary::current();
  if (!s) return out;
  for (const auto& m : s->modules)
    out.push_back("# module " + m.id + " (" + m.kind + ") — " + qv_core::preflight::format_bytes(m.bytes));
  return out;
}

}  // namespace qv_installer::gui
