#pragma once
// The wizard controller: builds the wizard's state, registers every handler of the window and
// runs the install road. It talks only to the window contract (properties, list models,
// callbacks) and, for full screen and size, to a small window-operations seam.
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_base/clock.h"
#include "qv_base/process.h"
#include "qv_core/browse.h"
#include "qv_core/host.h"
#include "qv_core/media.h"
#include "qv_installer/cli.h"
#include "qv_installer/gui/finish_stops.h"
#include "qv_installer/gui/install_run.h"
#include "qv_installer/gui/install_view.h"
#include "qv_installer/gui/main_window.h"
#include "qv_installer/gui/render.h"
#include "qv_installer/install_driver.h"
#include "qv_installer/wizard/asker.h"
#include "qv_installer/wizard/carried.h"
#include "qv_installer/wizard/modal.h"
#include "qv_installer/wizard/state.h"

namespace qv_installer::gui {

struct WizardOptions {
  std::optional<std::string> ask;
  std::string lang = "ru";
  std::optional<std::string> game_title;
  std::optional<std::string> page;
  bool fullscreen = false;
  bool demo_blocks = false;
  bool has_package = false;
  // The package given that does not open: its message and machine code.
  std::optional<std::pair<std::string, std::string>> package_failure;
  GuiMode gui = GuiMode::Auto;
  // The program's own log: the finish screen names it until the user saves one of the run.
  std::filesystem::path log_file;
};

// What the controller does to the window itself, beyond its properties.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual void set_fullscreen(bool on) = 0;
  virtual bool fullscreen() const = 0;
  virtual std::pair<uint32_t, uint32_t> size_px() const = 0;
  virtual void set_size_px(uint32_t w, uint32_t h) = 0;
  virtual void set_position_px(int32_t x, int32_t y) = 0;
  virtual double scale() const = 0;
  // Ends the event loop.
  virtual void quit() = 0;
  // Shows the window and runs the event loop until it ends; its exit status.
  virtual int run() { return 0; }
};

// What one run executes on its worker thread: sends the engine's events, reads its run's stop flags.
using InstallBody = std::function<void(qv_core::install::ProgressChannel::Sender, StopFlags stop,
                                       std::shared_ptr<qv_core::install::Asker> asker)>;
// The window's language as a catalogue code: "ru", or "en" for anything else.
std::string lang_code(const MainWindow& w);

InstallBody body_of(InstallJob job);
InstallBody body_of(DemoJob job);

Words shell_words(const std::string& code);
void fill_tips(MainWindow& w);
std::optional<std::pair<std::string, std::string>> license_texts();
// The install band's screenshots, in file-name order, as addresses and natural sizes: a picture
// is decoded only when it is shown.
std::vector<ShotView> screenshot_images();
void publish_chosen(Shared<std::vector<std::string>>& chosen, const components::Model& model);
// The runtime the chosen modules or the package name; the one to ask Steam for.
std::optional<std::string> wanted_runtime();
std::optional<std::string> required_runtime();
struct RuntimeState {
  std::string name;
  std::vector<std::string> installed;
};
// Bytes written and in all of an unfinished install of this package in the folder, as its ledger
// says; `unfinished_on_disk` takes what its module folders hold now where that is more.
std::optional<std::pair<uint64_t, uint64_t>> unfinished(const std::filesystem::path& folder);
std::optional<std::pair<uint64_t, uint64_t>> unfinished_on_disk(const std::filesystem::path& folder);
// The bytes of the files under the folders, of their first `budget` entries and of what `time`
// allows (it runs while the window waits): a bounded cost for a folder of any size, a lower bound
// beyond it.
inline constexpr size_t kMeasureEntries = 100'000;
inline constexpr std::chrono::milliseconds kMeasureTime{150};
uint64_t bytes_within(const std::vector<std::filesystem::path>& folders, size_t budget,
                      std::chrono::milliseconds time = kMeasureTime);
std::optional<std::string> occupant(const std::filesystem::path& folder);
// The other game whose install the folder holds, found as the command line's refusal finds it.
std::optional<OtherGame> other_game(const std::filesystem::path& folder);
bool is_fix_package();
std::map<std::string, std::string> remembered_settings();
struct EarlierInstall {
  std::filesystem::path folder;
  std::vector<std::string> ids;
};
std::optional<EarlierInstall> already_installed();
// The sample questions of the `--ask` previews by short name ("quit", "stop", "space", …).
std::optional<modal::Question> preview_question(const i18n::Catalog& c, std::string_view name);
std::vector<ModalAction> answer_rows(const modal::Question& q);
// The square QR image of a text; empty when it does not fit.
QImage plate(std::string_view text, uint32_t size);
struct LinkTile {
  std::string title, caption, url;
};
std::vector<LinkTile> finish_links(const std::string& lang);
std::optional<std::string> wallet_address();
std::vector<notes::NoteSpec> package_notes(const std::string& lang);

// The outside world the handlers reach: programs, the clock and the device.
struct Services {
  qv_base::CommandRunner* runner = &qv_base::system_runner();
  qv_base::Clock* clock = &qv_base::system_clock();
  std::function<bool()> steam_running;            // none: the real survey of the system
  const qv_core::media::System* media = nullptr;  // none: the real system
  qv_core::host::Host host = qv_core::host::Host::native();
};

// A medium's name for people: its label with its mount point, or the mount point alone.
std::string medium_label(const qv_core::media::Candidate& c, const i18n::Catalog& cat);
std::string unusable_words(const qv_core::media::Unusable& u, bool russian);
std::string refusal_words(const qv_core::browse::Refusal& r, bool russian);
// A needed size as the destination says it: the 1024-based figure, the unit in the language.
std::string needed_words(uint64_t bytes, bool russian);
std::vector<MediumView> medium_rows(const std::vector<qv_core::media::Candidate>& list, const i18n::Catalog& cat,
                                    bool russian, uint64_t needed);

class Controller : public std::enable_shared_from_this<Controller> {
 public:
  struct Device {
    bool deck = false, game_mode = false, gamepad = false;
  };
  static std::shared_ptr<Controller> create(std::shared_ptr<MainWindow> window, WindowOps& ops, WizardOptions options,
                                            SharedChoices choices, InstallBody body, Services services = {});
  ~Controller();

  // The start-up from the window's creation to the first screen (everything before the loop).
  void start(const Device& device);
  // After the event loop: stop any run, answer any open question, wait for the worker a while.
  void shut_down(std::chrono::milliseconds bound = std::chrono::seconds(10));

  // The install poll's tick (the timer runs it every 100 ms; tests call it directly).
  void poll_tick();
  // One line more on every rich log of the page on show (the `--demo-blocks` ticker).
  void demo_tick();
  bool worker_alive() const { return worker_.alive(); }
  bool wait_worker(std::chrono::milliseconds bound) const { return worker_.wait(bound); }
  const InstallView& view() const { return view_; }
  // The failure the wizard stands on (the last run's, or the package's), as the end reports it;
  // none when no run failed or a later one did not.
  std::optional<std::string> ended_in_failure() const;
  // After shut_down: what a "Stop and delete" whose delete had not ended may have left, and where.
  std::optional<std::string> left_on_close() const { return left_on_close_; }
  const wizard::WizardState& state() const { return state_; }
  wizard::WizardState& mutable_state() { return state_; }
  const std::vector<std::string>& log_lines() const { return log_lines_; }
  const SharedChoices& choices() const { return choices_; }
  const StopFlags& stop_flags() const { return stop_; }

  // Screen filling and the pieces the handlers share.
  void show_screen();
  void ask(const modal::Question& q);
  modal::Question stop_install_question(const i18n::Catalog& c);
  void raise_error_screen();
  std::vector<FinishNote> finish_notes(const std::vector<std::string>& chosen, const i18n::Catalog& c);
  std::string error_as_text();
  // The finish screen's stop table over the window's current notes, links and labels, and
  // the numbering published from it.
  std::vector<FinishStop> finish_table(MainWindow& w) const;
  void number_finish_stops(MainWindow& w);
  void draw_finish_codes(MainWindow& w);
  bool copy_to_clipboard(const std::string& text);
  void open_address(const std::string& address, std::string_view who, bool steam_too);
  void show_folder(const std::filesystem::path& dir);
  void remember_choice(const std::string& folder);
  void show_places();

 private:
  Controller(std::shared_ptr<MainWindow> window, WindowOps& ops, WizardOptions options, SharedChoices choices,
             InstallBody body, Services services);
  void register_handlers();
  std::shared_ptr<MainWindow> win() const { return weak_.upgrade(); }
  // Wraps a handler body so that it runs only while the window and the controller live.
  template <class... A>
  std::function<void(A...)> guard(void (Controller::*m)(MainWindow&, A...));

  // Handlers (one per window callback).
  void on_mode_changed(MainWindow& w, bool gamepad);
  void on_quit(MainWindow& w);
  void on_next(MainWindow& w);
  void on_prev(MainWindow& w);
  void on_activate_focused(MainWindow& w, int index);
  void on_block_action(MainWindow& w, std::string id, int number);
  void on_language_picked(MainWindow& w, std::string code);
  void on_start_pick_lang(MainWindow& w, std::string code);
  void on_start_pick_input(MainWindow& w, std::string kind);
  void on_start_go(MainWindow& w);
  void on_confirmed(MainWindow& w);
  void on_install_requested(MainWindow& w);
  void on_start_install(MainWindow& w);
  void on_toggle_log(MainWindow& w);
  void on_log_return(MainWindow& w);
  void on_save_log(MainWindow& w);
  void on_answer(MainWindow& w, std::string id);
  void on_chosen(MainWindow& w, int row);
  void on_choice_cancelled(MainWindow& w);
  void on_error_retry(MainWindow& w);
  void on_error_copy(MainWindow& w);
  void on_error_save(MainWindow& w);
  void on_error_close(MainWindow& w);
  void on_finish_action(MainWindow& w, std::string id, int index);
  void on_component_pick(MainWindow& w, std::string id);
  void on_setting_pick(MainWindow& w, std::string key);
  void on_pick_medium(MainWindow& w, int row);
  void on_toggle_depot(MainWindow& w, int row);
  void on_toggle_skip(MainWindow& w);
  void on_runtime_check(MainWindow& w);
  void on_runtime_install(MainWindow& w);
  void on_browse_for_folder(MainWindow& w);
  void on_browse_enter(MainWindow& w, int row);
  void on_browse_up(MainWindow& w);
  void on_browse_place(MainWindow& w, int row);
  void on_browse_crumb(MainWindow& w, int row);
  void on_browse_choose(MainWindow& w);
  void on_browse_make_folder(MainWindow& w, std::string typed);

  void ready_tick();
  void build_pages();
  void drop_language_screens();
  void fill_destination(MainWindow& w);
  // After the user picked a medium or a folder: kept from then on, and the end of a kept base
  // game that lies elsewhere.
  void destination_chosen(MainWindow& w);
  void paint_runtime(MainWindow& w, const i18n::Catalog& c);
  void repaint_steam_row(MainWindow& w);
  void remember_dependencies(MainWindow& w);
  void open_qr(MainWindow& w, int k, std::optional<std::string> next_key);
  std::optional<RuntimeState> runtime_state() const;
  void start_run(MainWindow& w);
  void begin_run(MainWindow& w);
  InstallScreen install_screen_now(MainWindow& w) const;
  void paint_stage(MainWindow& w, const InstallScreen& screen);
  void paint_rest(MainWindow& w, const InstallScreen& screen);
  void advance();
  void back_to(std::string_view kind);
  void fill_start_sheet(MainWindow& w);
  void fill_sheet_texts(MainWindow& w, const i18n::Catalog& c);
  void resolve_page(const std::string& page);
  void show_ask_preview(const std::string& name);
  bool ask_installed();
  void send_reply(qv_core::install::Resolution r, std::string_view what);
  qv_installer::gui::SavedLogInfo saved_log_info(MainWindow& w) const;
  void fill_components(MainWindow& w);
  void fill_settings(MainWindow& w, const i18n::Catalog& c);
  void fill_ready(MainWindow& w);
  void fill_finish(MainWindow& w);
  // What a content page is projected from: the language, the live values, the stored answers.
  render::RenderInput page_input() const;
  void fill_blocks(MainWindow& w, const pages::Page& page);
  // The page projected again, written row by row where only values changed (live logs kept).
  void refresh_blocks(MainWindow& w, const pages::Page& page);

  std::shared_ptr<MainWindow> window_;
  WeakWindow weak_;
  WindowOps& ops_;
  WizardOptions options_;
  SharedChoices choices_;
  InstallBody body_;
  Services services_;
  const qv_core::media::System& media_system() const;
  // Whether this host's install writes desktop links: the ready list, the stage chips and the
  // finish screen promise one only then.
  bool desktop_links() const;

  wizard::WizardState state_;
  InstallView view_;
  std::shared_ptr<RowModel<OptionView>> install_log_ = RowModel<OptionView>::make();
  std::vector<std::string> log_lines_;
  bool installed_asked_ = false;
  bool dest_chosen_ = false;
  bool start_sheet_ = false;
  Device device_;
  std::string last_kind_;
  std::string focus_screen_;  // the screen whose stops the focus index counts

  // The install road.
  // The stop flags of the run on show (going, or waiting for the previous worker to end), and
  // the cancel flag of the worker last started, which a waiting run's stop leaves alone.
  StopFlags stop_;
  Flag worker_cancel_ = stop_.cancel;
  std::optional<std::string> left_on_close_;
  WorkerSlot worker_;
  bool running_ = false;
  bool start_waiting_ = false;  // a start asked for while the previous worker still winds down
  std::optional<qv_core::install::ProgressChannel::Receiver> progress_;
  uint64_t line_count_ = 0;
  bool notes_built_ = false;
  bool error_raised_ = false;
  // The row of the best medium found (-1: none), and the note that follows the pick.
  int best_medium_ = -1;
  void note_medium(MainWindow& w);
  // Why the install may not go to `folder`, in the words the destination's rows use: the one rule
  // for the place the screen proposes and for a folder chosen in the browser. None when it may.
  std::optional<std::string> place_refusal(MainWindow& w, const std::string& folder);
  void replaced_front(MainWindow& w);
  // A stopped run's unfinished install as the folder holds it (written, all).
  std::optional<std::pair<uint64_t, uint64_t>> stopped_left_;
  // A fault the engine reported while it still runs (it may ask what to do and go on).
  std::optional<std::pair<std::string, std::string>> held_error_;
  bool failure_reported() const { return held_error_.has_value() || view_.error.has_value(); }
  // A stopped run whose worker is still deleting what it wrote ("Stop and delete").
  bool deleting_now() const;
  // What the finish notes and the finish screen were last filled for: the run stopped or not,
  // its delete going on or not. A run whose end shows otherwise later is filled again.
  std::pair<bool, bool> finish_filled_for_{false, false};
  std::pair<bool, bool> finish_state() const { return {view_.cancelled, deleting_now()}; }
  // Finish was pressed during the delete: the window goes once the delete has ended.
  bool leave_when_deleted_ = false;
  // The finish screen's way out: at once, or once the delete has ended.
  void leave_finish();
  QTimer poll_timer_;
  QTimer ready_timer_;
  QTimer restore_timer_;
  QTimer demo_ticker_;
  uint64_t demo_count_ = 0;
  std::optional<std::pair<uint32_t, uint32_t>> remembered_size_;  // the full-screen area to centre on

  // Questions: the asker's reply channel and the engine question on show, if any.
  asker::ReplyChannel::Sender replies_;
  std::shared_ptr<asker::WizardAsker> asker_;
  std::optional<uint64_t> engine_question_;
  // The wanted and the installed runtimes of the open runtime question.
  std::optional<RuntimeState> asked_runtime_;
};

// The two wizard entries: the real install and the scripted one. Both run on the main thread,
// which must already have a QGuiApplication, and return when the window's event loop ends.
using OpenWindow = std::function<std::expected<std::unique_ptr<WindowOps>, std::string>(std::shared_ptr<MainWindow>)>;
// Set by the program that links the screens; the entries fail without one.
void set_window_opener(OpenWindow opener);
// The program's wizard road from the parsed command line: options, shared choices, the job.
int run_wizard_road(const Cli& cli, const std::optional<std::filesystem::path>& pack);
WizardOptions wizard_options(const Cli& cli, const std::optional<std::filesystem::path>& pack);
std::expected<void, std::string> run(WizardOptions options, SharedChoices choices, InstallJob job);
std::expected<void, std::string> run_demo_install(WizardOptions options, SharedChoices choices, Flag demo_flag,
                                                  bool demo_fail);

}  // namespace qv_installer::gui
