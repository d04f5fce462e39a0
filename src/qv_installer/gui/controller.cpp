/*
 * Drives the wizard from its first screen to the end of its event loop. An entry point wraps a job
 * as a body to run on a worker thread, creates the controller, starts it, runs the loop and then
 * shuts it down, turning what happened into a success or an error text. Window callbacks, timers
 * and the engine's questions reach the controller through weak handles, so a late one finds
 * nothing and does nothing. The handlers change the wizard state and then redraw the current
 * screen from it; the stop flags, the run's view and the shared choices link the screens with the
 * worker.
 */
#include "qv_installer/gui/controller.h"

#include <QGuiApplication>
#include <cstdlib>

#include "qv_base/log.h"
#include "qv_base/text.h"
#include "qv_installer/gui/desktop.h"
#include "qv_installer/summary.h"
#include "qv_installer/wizard/platform.h"

namespace qv_installer::gui {

using qv_core::install::Resolution;

// Any language but "ru" counts as English here.
std::string lang_code(const MainWindow& w) { return w.get_lang() == "ru" ? "ru" : "en"; }

namespace {
auto logger() { return qv_base::log::get("qv_installer::gui"); }
const char* yes_no(bool b) { return b ? "true" : "false"; }
}  // namespace

InstallBody body_of(InstallJob job) {
  return [job = std::move(job)](qv_core::install::ProgressChannel::Sender tx, StopFlags stop,
                                std::shared_ptr<qv_core::install::Asker> asker) {
    install_worker(std::move(tx), job, std::move(stop), std::move(asker));
  };
}

InstallBody body_of(DemoJob job) {
  // The scripted run receives only the cancel flag and no asker, so a request to delete on stop
  // does not reach it through these arguments.
  return [job = std::move(job)](qv_core::install::ProgressChannel::Sender tx, StopFlags stop,
                                std::shared_ptr<qv_core::install::Asker>) {
    demo_worker(std::move(tx), job, std::move(stop.cancel));
  };
}

Controller::Controller(std::shared_ptr<MainWindow> window, WindowOps& ops, WizardOptions options, SharedChoices choices,
                       InstallBody body, Services services)
    : window_(std::move(window)),
      weak_(window_->as_weak()),
      ops_(ops),
      options_(std::move(options)),
      choices_(std::move(choices)),
      body_(std::move(body)),
      services_(std::move(services)) {}

Controller::~Controller() {
  // Covers a controller that is dropped without shut_down having run.
  if (asker_) asker_->close();
}

std::shared_ptr<Controller> Controller::create(std::shared_ptr<MainWindow> window, WindowOps& ops,
                                               WizardOptions options, SharedChoices choices, InstallBody body,
                                               Services services) {
  // weak_from_this works only once a shared_ptr owns the object, so the constructor is private and
  // the callbacks are wired here, after ownership exists.
  auto c = std::shared_ptr<Controller>(new Controller(std::move(window), ops, std::move(options), std::move(choices),
                                                      std::move(body), std::move(services)));
  auto [tx, rx] = asker::ReplyChannel::make();
  c->replies_ = std::move(tx);
  std::weak_ptr<Controller> weak = c;
  auto post = [](std::function<void()> task) {
    // Without an application there is no UI thread to post to; false tells the asker that the task
    // was not queued.
    if (!QCoreApplication::instance()) return false;
    post_to_ui(std::move(task));
    return true;
  };
  // Returns false when the controller or the window has gone, so the question was not shown.
  // Otherwise the engine's number for it is kept, which marks the question on show as one the
  // engine asked and not one of the wizard's own.
  auto show = [weak](uint64_t number, const qv_core::install::Interruption& what) {
    auto self = weak.lock();
    if (!self) return false;
    auto w = self->win();
    if (!w) return false;
    auto q = asker::question_for(i18n::Catalog::load(w->get_lang()), what);
    self->ask(q);
    self->engine_question_ = number;
    // The runtime question carries what is installed: the choice list offers it.
    if (auto rm = what.get_if<qv_core::install::Interruption::RuntimeMissing>())
      self->asked_runtime_ = RuntimeState{rm->wanted, rm->installed};
    else
      self->asked_runtime_.reset();
    return true;
  };
  c->asker_ = asker::WizardAsker::create(post, show, std::move(rx));
  return c;
}

template <class... A>
std::function<void(A...)> Controller::guard(void (Controller::*m)(MainWindow&, A...)) {
  // The window stores these callbacks and the controller owns the window, so a strong capture
  // would make a cycle that keeps both alive. The two locks also hold both objects until the
  // handler returns, even if the handler drops the last other reference.
  std::weak_ptr<Controller> weak = weak_from_this();
  return [weak, m](A... a) {
    auto self = weak.lock();
    if (!self) return;
    auto w = self->win();
    if (!w) return;
    ((*self).*m)(*w, std::move(a)...);
  };
}

void Controller::register_handlers() {
  auto& w = *window_;
  w.on_mode_changed(guard(&Controller::on_mode_changed));
  std::weak_ptr<Controller> weak = weak_from_this();
  // Without the window the quit request still ends the loop.
  w.on_quit([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto win = self->win()) return self->on_quit(*win);
    self->ops_.quit();
  });
  w.on_pick_medium(guard(&Controller::on_pick_medium));
  w.on_component_pick(guard(&Controller::on_component_pick));
  w.on_browse_make_folder(guard(&Controller::on_browse_make_folder));
  w.on_browse_for_folder(guard(&Controller::on_browse_for_folder));
  w.on_browse_enter(guard(&Controller::on_browse_enter));
  w.on_browse_up(guard(&Controller::on_browse_up));
  w.on_browse_place(guard(&Controller::on_browse_place));
  w.on_browse_crumb(guard(&Controller::on_browse_crumb));
  w.on_browse_choose(guard(&Controller::on_browse_choose));
  w.on_answer(guard(&Controller::on_answer));
  w.on_error_retry(guard(&Controller::on_error_retry));
  w.on_setting_pick(guard(&Controller::on_setting_pick));
  w.on_toggle_depot(guard(&Controller::on_toggle_depot));
  w.on_toggle_skip(guard(&Controller::on_toggle_skip));
  w.on_start_pick_lang(guard(&Controller::on_start_pick_lang));
  w.on_start_pick_input(guard(&Controller::on_start_pick_input));
  w.on_start_go(guard(&Controller::on_start_go));
  w.on_install_requested(guard(&Controller::on_install_requested));
  w.on_confirmed(guard(&Controller::on_confirmed));
  w.on_language_picked(guard(&Controller::on_language_picked));
  w.on_next_screen(guard(&Controller::on_next));
  w.on_prev_screen(guard(&Controller::on_prev));
  w.on_block_action(guard(&Controller::on_block_action));
  w.on_activate_focused(guard(&Controller::on_activate_focused));
  w.on_toggle_log(guard(&Controller::on_toggle_log));
  w.on_finish_action(guard(&Controller::on_finish_action));
  w.on_error_copy(guard(&Controller::on_error_copy));
  w.on_error_save(guard(&Controller::on_error_save));
  w.on_chosen(guard(&Controller::on_chosen));
  w.on_choice_cancelled(guard(&Controller::on_choice_cancelled));
  w.on_runtime_check(guard(&Controller::on_runtime_check));
  w.on_runtime_install(guard(&Controller::on_runtime_install));
  w.on_error_close(guard(&Controller::on_error_close));
  w.on_save_log(guard(&Controller::on_save_log));
  w.on_log_return(guard(&Controller::on_log_return));
  w.on_start_install(guard(&Controller::on_start_install));
  w.on_key_held([](std::string key) { logger()->info("keys: {} held, meant for what was replaced", key); });
  // The stop holds no window handle: it must work while the window goes.
  w.on_cancel_install([weak] {
    if (auto self = weak.lock()) {
      logger()->info("gui: cancel requested");
      // The failure the engine has reported is the run's end, whatever the stop would add.
      if (self->failure_reported()) {
        logger()->info("gui: the run has already failed; nothing to stop");
        return;
      }
      // The flag is raised in each case that gets this far; the checks below decide only whether
      // the view calls the run cancelled.
      self->stop_.cancel->store(true);
      // A run that has ended keeps its outcome; one past the point where a stop is acted on goes
      // to its end, and the screen does not call it stopped meanwhile.
      if (self->view_.runs_to_end && !self->view_.ended())
        logger()->info("gui: the install is past the point where a stop is acted on; it runs to its end");
      else if (!self->view_.ended())
        self->view_.cancelled = true;
    }
  });
}

void Controller::start(const Device& device) {
  auto& w = *window_;
  device_ = device;
  // Any other value leaves the window's own language. It is settled before the shared choice, the
  // wizard state and the pages are made, since they are built from it.
  if (options_.lang == "ru" || options_.lang == "en") w.set_lang(options_.lang);
  choices_.language->set(w.get_lang());
  if (options_.fullscreen && options_.gui != GuiMode::Mouse) ops_.set_fullscreen(true);
  logger()->info("gui: deck={} game_mode={} gamepad={}", yes_no(device.deck), yes_no(device.game_mode),
                 yes_no(device.gamepad));
  std::weak_ptr<Controller> weak = weak_from_this();
  // The window is not shown until run() starts the loop, so its scale and size are read a little
  // later, when they describe a window on screen.
  QTimer::singleShot(800, [weak] {
    auto self = weak.lock();
    if (!self || !self->win()) return;
    auto [wd, ht] = self->ops_.size_px();
    logger()->info("gui: scale={} window={}x{}", self->ops_.scale(), wd, ht);
  });
  // Auto means the mouse look everywhere but in game mode: a Deck on its desktop gets the mouse
  // look, the same Deck in game mode does not.
  const bool mouse = options_.gui == GuiMode::Mouse || (options_.gui == GuiMode::Auto && !device.game_mode);
  w.set_mode(mouse);
  // A Deck outside game mode shows no button glyphs even though it may report a gamepad; another
  // machine with a gamepad does show them.
  w.set_show_glyphs(device.game_mode || (!device.deck && device.gamepad));
  if (options_.game_title) w.set_game_name(*options_.game_title);

  state_ = wizard::WizardState::create(w.get_lang());
  build_pages();
  // The sheet appears only in the mouse look, and a page asked for by name skips it.
  start_sheet_ = !options_.page && mouse;
  if (options_.page) resolve_page(*options_.page);
  // Has to come before the invoke_ calls below and in fill_start_sheet's timer, which work by
  // calling the handlers registered here.
  register_handlers();
  if (start_sheet_) {
    drop_language_screens();
    // Removing screens shifts the positions after them, so the index starts over.
    state_.step = 0;
  }
  show_screen();
  if (options_.page && *options_.page == "browse") w.invoke_browse_for_folder();
  if (options_.ask) show_ask_preview(*options_.ask);
  w.set_w(shell_words(w.get_lang()));
  w.set_shots(screenshot_images());
  fill_tips(w);
  w.set_install_log(install_log_);
  if (options_.demo_blocks) {
    QObject::connect(&demo_ticker_, &QTimer::timeout, [weak] {
      if (auto self = weak.lock()) self->demo_tick();
    });
    demo_ticker_.start(700);
  }
  QObject::connect(&ready_timer_, &QTimer::timeout, [weak] {
    if (auto self = weak.lock()) self->ready_tick();
  });
  ready_timer_.start(2000);
  // Only connected here, not started, unlike the ready timer above, which ticks from now on.
  QObject::connect(&poll_timer_, &QTimer::timeout, [weak] {
    if (auto self = weak.lock()) self->poll_tick();
  });
  if (start_sheet_) fill_start_sheet(w);
  // A package that does not open says so before anything else: no screen shows figures of it.
  if (options_.package_failure) {
    // Filling the view also makes ended_in_failure report the package's failure, so closing the
    // window returns an error to the caller and not a success.
    view_.error = options_.package_failure->first;
    view_.error_code = options_.package_failure->second;
    view_.step = 1;
    error_raised_ = true;
    raise_error_screen();
    // Nothing to go back to: the same package fails the same way.
    w.set_error_retry_label("");
  }
}

// With code "C" and message "disk full" the result is "C: disk full"; with an empty code it is the
// message alone.
std::optional<std::string> Controller::ended_in_failure() const {
  if (!view_.error) return std::nullopt;
  return view_.error_code.empty() ? *view_.error : view_.error_code + ": " + *view_.error;
}

void Controller::shut_down(std::chrono::milliseconds bound) {
  if (worker_.alive()) logger()->info("gui: closing; the install is asked to stop");
  // Both flags are raised because they can belong to different runs: stop_ is that of the run on
  // show, which may still be waiting to start, while worker_cancel_ is that of the worker last
  // started.
  stop_.cancel->store(true);
  worker_cancel_->store(true);
  // Closed before the wait, since a worker that is waiting for an answer could not end otherwise.
  if (asker_) asker_->close();
  const bool deleting = stop_.delete_on_stop->load();
  // The wait is bounded, so a worker that hangs cannot keep the program open. When it runs out,
  // the message stored below becomes the error that run_inner returns.
  if (worker_.alive() && !worker_.wait(bound)) {
    logger()->warn("gui: the install worker did not stop within {} ms; leaving without it", bound.count());
    // Leaving ends the delete where it stands: the way out says so, and where.
    if (deleting) {
      left_on_close_ =
          "the install was stopped, but deleting what it wrote had not ended when the window closed; "
          "what is left of it is in " +
          qv_base::quoted(choices_.destination->get());
      logger()->warn("gui: {}", *left_on_close_);
    }
  }
}

// Does not adjust the current step, so a caller must reset it before the next show_screen, as both
// callers do.
void Controller::drop_language_screens() {
  std::erase_if(state_.screens, [](const pages::Screen& s) { return s.kind() == "language"; });
}

// Holds just the texts that follow a language pick on the sheet. The labels and hints of the two
// language buttons are set once in fill_start_sheet and stay as they were.
void Controller::fill_sheet_texts(MainWindow& w, const i18n::Catalog& c) {
  w.set_start_subtitle(c.get("start.subtitle"));
  w.set_start_input_caption(c.get("start.input"));
  w.set_start_mouse_label(c.get("start.mouse"));
  w.set_start_mouse_hint(c.get("start.mouse-hint"));
  w.set_start_touch_label(c.get("start.touch"));
  w.set_start_touch_hint(c.get("start.touch-hint"));
  w.set_start_cta(c.get("start.go"));
}

void Controller::fill_start_sheet(MainWindow& w) {
  const auto c = i18n::Catalog::load(w.get_lang());
  fill_sheet_texts(w, c);
  w.set_start_ru_label(c.get("start.ru"));
  w.set_start_ru_hint(c.get("start.ru-hint"));
  w.set_start_en_label(c.get("start.en"));
  w.set_start_en_hint(c.get("start.en-hint"));
  w.set_start_ask_input(device_.deck);
  if (device_.deck) w.set_start_input("touch");
  w.set_starting(true);
  // With QV_SHEET_GO set, the sheet goes on by itself after 400 ms. The value "ru" or "en" picks
  // that language first; another value keeps the current one.
  if (const char* go = std::getenv("QV_SHEET_GO")) {
    std::string value = qv_base::utf8_lossy(go);
    std::weak_ptr<Controller> weak = weak_from_this();
    QTimer::singleShot(400, [weak, value] {
      auto self = weak.lock();
      if (!self) return;
      auto win = self->win();
      if (!win) return;
      if (value == "ru" || value == "en") win->invoke_start_pick_lang(value);
      win->invoke_start_go();
    });
  }
}

// Turns a page name into a screen position, the first match winning. "browse" stands for the
// destination screen, a content page is matched by its page id and other screens by kind. An
// unknown name is logged with the kinds that exist, and the current step is kept.
void Controller::resolve_page(const std::string& p) {
  auto& screens = state_.screens;
  std::optional<size_t> found;
  for (size_t i = 0; i < screens.size() && !found; ++i) {
    const auto& s = screens[i];
    if (p == "browse" || p == "install") {
      if (s.kind() == (p == "browse" ? "destination" : "install")) found = i;
    } else if (s.kind() == "blocks" ? (s.page && s.page->id == p) : s.kind() == p) {
      found = i;
    }
  }
  if (!found) {
    std::string have;
    for (const auto& s : screens) have += (have.empty() ? "" : ", ") + qv_base::quoted(s.kind());
    logger()->warn("--page {}: no such screen; have [{}]", p, have);
    return;
  }
  state_.step = *found;
  if (screens[*found].kind() == "blocks") {
    // The position among the content pages is kept apart from the screen position, so both have to
    // point at the page that was asked for.
    state_.page_at = 0;
    for (size_t i = 0; i < state_.pages.size(); ++i)
      if (state_.pages[i].id == p) {
        state_.page_at = i;
        break;
      }
  }
}

void Controller::on_mode_changed(MainWindow& w, bool gamepad) {
  // The gamepad look draws fewer link tiles than the mouse look lists, so the stops differ.
  if (w.get_screen_kind() == "finish") {
    draw_finish_codes(w);
    number_finish_stops(w);
  }
  if (gamepad) {
    ops_.set_fullscreen(true);
    return;
  }
  // Only a window leaving full screen is centred on the area it covered; one that is a window
  // already (the start sheet's Go) stays where it is. A restore still pending keeps its area.
  if (ops_.fullscreen())
    remembered_size_ = ops_.size_px();
  else if (!restore_timer_.isActive())
    remembered_size_.reset();
  ops_.set_fullscreen(false);
  const auto size = remembered_size_;
  std::weak_ptr<Controller> weak = weak_from_this();
  // Drops the connection of an earlier switch; otherwise each switch would add one more slot, and
  // old ones would run with the area they captured.
  restore_timer_.disconnect();
  restore_timer_.setSingleShot(true);
  QObject::connect(&restore_timer_, &QTimer::timeout, [weak, size] {
    auto self = weak.lock();
    if (!self || !self->win()) return;
    self->ops_.set_size_px(1024, 640);
    if (size) {
      auto [wd, ht] = *size;
      // Centres the window on the old area: 1920x1080 gives (1920-1024)/2 = 448 and (1080-640)/2 =
      // 220. The comparisons come first because the sizes are unsigned, and a smaller area would
      // wrap to a huge number instead of going negative.
      self->ops_.set_position_px(wd > 1024 ? int32_t((wd - 1024) / 2) : 0, ht > 640 ? int32_t((ht - 640) / 2) : 0);
    }
  });
  restore_timer_.start(140);
}

// The window holds back keys for a moment after this (unless a key is being handled): the ones on
// their way were meant for what went.
void Controller::replaced_front(MainWindow& w) {
  logger()->info("gui: the front changed by itself");
  // A growing count and not a flag, so two replacements in a row are two changes of the property.
  w.set_front_replaced(w.front_replaced() + 1);
}

void Controller::on_quit(MainWindow& w) {
  const auto c = i18n::Catalog::load(w.get_lang());
  // A run counts from its start: the screen shows its stage only from the first poll on.
  if (w.installing() || running_) return ask(stop_install_question(c));
  if (w.get_screen_kind() == "finish") return leave_finish();
  ask(modal::quit_wizard(c));
}

void Controller::advance() {
  // On the last screen the step stays, and the same screen is drawn again.
  if (state_.step + 1 < state_.screens.size()) ++state_.step;
  show_screen();
}

void Controller::on_next(MainWindow& w) {
  // The finish screen waits for the run's end, also for a run still waiting to start.
  if (running_ && w.get_screen_kind() == "install") {
    logger()->info("gui: next ignored while the run goes on");
    return;
  }
  // A place the screen marks as one that cannot take the install is not gone on from.
  if (w.get_screen_kind() == "destination") {
    const std::string folder = w.get_install_path();
    // Checked again at this point because the folder may be the one the screen proposed and not
    // one the user picked.
    if (auto why = place_refusal(w, folder)) {
      logger()->warn("destination: {} is refused: {}", qv_base::quoted(folder), *why);
      remember_choice(folder);  // its row says why
      return;
    }
  }
  advance();
}

void Controller::on_prev(MainWindow&) {
  if (state_.step > 0) --state_.step;
  show_screen();
}

// Walks back to the nearest screen of the kind at or before the current one (or to the first).
void Controller::back_to(std::string_view kind) {
  auto& st = state_;
  // The step is brought into range before it is used as an index. With no screens it becomes 0,
  // and the loop's first test then fails before the list is read.
  if (st.step >= st.screens.size()) st.step = st.screens.empty() ? 0 : st.screens.size() - 1;
  while (st.step > 0 && st.screens[st.step].kind() != kind) --st.step;
  show_screen();
}

void Controller::on_confirmed(MainWindow& w) { logger()->info("gui: language confirmed as {}", w.get_lang()); }

void Controller::on_language_picked(MainWindow& w, std::string code) {
  logger()->info("gui: language picked: {}", code);
  choices_.language->set(code);
  w.set_w(shell_words(code));
  state_.lang = code;
  // Without a package summary there are no components to name again. With one, the chosen ids are
  // published anew from the relabelled model.
  if (auto s = summary::current()) {
    state_.components = components::relabel(s->discovered, s->sizes, state_.components, code == "ru");
    publish_chosen(*choices_.chosen_ids, state_.components);
  }
  fill_tips(w);
  show_screen();
  // A pick on the start sheet leaves the earlier-install question to the sheet's Start.
  if (w.starting()) return;
  // The flag is set before asking and is shared with on_start_go, so whichever of the two comes
  // first asks about an earlier install and the other does not repeat it.
  const bool was = installed_asked_;
  installed_asked_ = true;
  if (!was) ask_installed();
}

void Controller::on_start_pick_lang(MainWindow& w, std::string code) {
  // Set before the handler is invoked, because what that handler redraws reads the language from
  // the window.
  w.set_lang(code);
  w.invoke_language_picked(code);
  fill_sheet_texts(w, i18n::Catalog::load(code));
}

void Controller::on_start_pick_input(MainWindow& w, std::string kind) { w.set_start_input(kind); }

void Controller::on_start_go(MainWindow& w) {
  const bool touch = w.get_start_input() == "touch";
  // Cleared first, so that the screens drawn from here on are no longer under the sheet.
  w.set_starting(false);
  // The two calls take opposite senses: set_mode is given true for the mouse look, while the
  // mode_changed handler is given true for the gamepad look. Hence one value is negated and the
  // other is not.
  w.set_mode(!touch);
  w.invoke_mode_changed(touch);
  drop_language_screens();
  state_.step = 0;
  show_screen();
  // The sheet's stops are not the screen's: the screen under it starts at its first.
  w.set_focus_index(0);
  logger()->info("start: lang={} input={}", w.get_lang(), touch ? "touch" : "mouse");
  const bool was = installed_asked_;
  installed_asked_ = true;
  if (!was) ask_installed();
}

void Controller::on_error_close(MainWindow&) { ops_.quit(); }

// ---- the entries ---------------------------------------------------------------------------

namespace {
OpenWindow& opener() {
  // A function-local static exists from its first use, so the opener can be set even while other
  // globals are still being initialised.
  static OpenWindow o;
  return o;
}

std::expected<void, std::string> run_inner(WizardOptions options, SharedChoices choices, InstallBody body) {
  // Checked before any window is made, since the calls below need a running application object.
  if (!QGuiApplication::instance()) return std::unexpected("failed to create the wizard window: no application");
  QGuiApplication::setDesktopFileName(QString::fromUtf8(kAppId.data(), qsizetype(kAppId.size())));
  desk_entry();
  mime_entry();
  auto window = MainWindow::create();
  if (!opener()) return std::unexpected("failed to create the wizard window: the screens are not part of this build");
  // Declared before the controller, which keeps only a reference to the window operations, so that
  // they are destroyed after it.
  auto ops = opener()(window);
  if (!ops) return std::unexpected("failed to create the wizard window: " + ops.error());
  auto d = platform::Platform::detect();
  auto c = Controller::create(window, **ops, std::move(options), std::move(choices), std::move(body));
  c->start({d.deck, d.game_mode, d.gamepad});
  const int rc = (*ops)->run();
  // Runs whatever the loop returned, so the worker is asked to stop before any result is chosen.
  // The results are then tried in order: a failed loop, a delete that had not ended, a failed
  // install, and success when none applies.
  c->shut_down();
  if (rc != 0) return std::unexpected("wizard event loop failed: exit status " + std::to_string(rc));
  if (auto left = c->left_on_close()) return std::unexpected(*left);
  // Closed on a failure: the caller is not told the install went well.
  if (auto failure = c->ended_in_failure()) return std::unexpected("the install did not complete: " + *failure);
  return {};
}
}  // namespace

void set_window_opener(OpenWindow o) { opener() = std::move(o); }

std::expected<void, std::string> run(WizardOptions options, SharedChoices choices, InstallJob job) {
  return run_inner(std::move(options), std::move(choices), body_of(std::move(job)));
}

std::expected<void, std::string> run_demo_install(WizardOptions options, SharedChoices choices, Flag demo_flag,
                                                  bool demo_fail) {
  // The entry's flag is the verify choice the scripted run reads.
  if (demo_flag) choices.verify_first = demo_flag;
  DemoJob job;
  job.verify_first = choices.verify_first;
  job.fail = demo_fail;
  return run_inner(std::move(options), std::move(choices), body_of(std::move(job)));
}

}  // namespace qv_installer::gui
