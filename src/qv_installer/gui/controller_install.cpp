// The install road of the window: the request, the start, the 100 ms poll, the stop and the log.
#include <thread>

#include "qv_base/log.h"
#include "qv_base/paths.h"
#include "qv_installer/gui/controller.h"
#include "qv_installer/summary.h"

namespace qv_installer::gui {

using qv_core::install::InstallProgress;

namespace {
auto logger() { return qv_base::log::get("qv_installer::gui"); }
constexpr int kLogRows = 400;

bool complete_install_in(const std::string& folder) {
  std::error_code ec;
  return !folder.empty() &&
         std::filesystem::is_regular_file(std::filesystem::path(folder) / ".quorvex/install.toml", ec);
}
}  // namespace

void Controller::on_install_requested(MainWindow& w) {
  if (!w.fix_trouble().isEmpty()) {
    logger()->warn("install: refused while the fix package has no install: {}", w.fix_trouble().toStdString());
    return;
  }
  const auto c = i18n::Catalog::load(w.get_lang());
  const std::string folder = w.get_install_path();
  const bool ru = c.lang() == "ru";
  // Checked first, as the command line refuses such a folder before anything else.
  if (auto other = other_game(folder)) {
    ask(modal::folder_taken(c, folder, other->shown, other->finished));
    return;
  }
  if (auto u = unfinished_on_disk(folder)) {
    ask(modal::resume_available(c, human_bytes(u->first, ru), human_bytes(u->second, ru)));
    return;
  }
  // A fix merges into its game's folder: the question that offers to empty it is never asked.
  if (!state_.installed.empty() || is_fix_package()) return advance();
  if (auto found = occupant(folder)) {
    ask(modal::folder_not_empty(c, folder, *found));
    return;
  }
  advance();
}

// The screens raise start_install when an install screen is made (also when the look changes);
// that only refreshes the cells. The run itself starts when the wizard moves onto the screen.
void Controller::on_start_install(MainWindow& w) {
  choices_.destination->set(w.get_install_path());
  logger()->info("install: destination {}", w.get_install_path());
  choices_.verify_first->store(w.verify_first());
  logger()->info("install: verify-all={}", w.verify_first() ? "true" : "false");
}

void Controller::start_run(MainWindow& w) {
  on_start_install(w);
  if (running_) return;
  if (worker_.alive()) {
    // The previous run is still winding down; the poll starts this one when it has ended. The
    // screen shows this run, waiting: the old run's last events and its end are not this one's.
    logger()->info("install: waiting for the previous run to end");
    start_waiting_ = true;
    running_ = true;
    // Its own stop flags: stopping it now leaves the old worker's answer as it was given.
    stop_ = {};
    w.set_delete_on_stop(false);
    w.set_over_complete(!choices_.clean_folder->load() && complete_install_in(w.get_install_path()));
    progress_.reset();
    view_ = InstallView::fresh(w.get_lang() == "ru");
    install_log_->reset({});
    const auto screen = install_screen_now(w);
    paint_stage(w, screen);
    paint_rest(w, screen);
    if (!poll_timer_.isActive()) poll_timer_.start(100);
    return;
  }
  begin_run(w);
}

void Controller::begin_run(MainWindow& w) {
  start_waiting_ = false;
  running_ = true;
  // Only this run's stop answer decides whether what it wrote goes.
  stop_ = {};
  worker_cancel_ = stop_.cancel;
  w.set_delete_on_stop(false);
  // A reinstall over a complete install: a delete takes this run's files and leaves that one.
  w.set_over_complete(!choices_.clean_folder->load() && complete_install_in(w.get_install_path()));
  view_ = InstallView::fresh(w.get_lang() == "ru");
  install_log_->reset({});
  line_count_ = 0;
  notes_built_ = false;
  leave_when_deleted_ = false;
  error_raised_ = false;
  held_error_.reset();
  // This run on screen from its start: until the first poll the last run's end would stay there,
  // and a key pressed meanwhile would act on that end.
  const auto screen = install_screen_now(w);
  paint_stage(w, screen);
  paint_rest(w, screen);
  auto [tx, rx] = qv_core::install::ProgressChannel::make();
  progress_.emplace(std::move(rx));
  if (options_.has_package && body_) {
    if (!worker_.start([body = body_, tx = std::move(tx), stop = stop_, asker = asker_] { body(tx, stop, asker); })) {
      logger()->warn("install: the worker could not start");
    }
  } else {
    const auto c = i18n::Catalog::load(w.get_lang());
    tx.send(InstallProgress::Error{c.get("install.no-package"), ""});
  }
  std::vector<SparkView> sparks;
  uint32_t x = 625341585u;
  for (int i = 0; i < 96; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    sparks.push_back({0, float((x & 0xFFFF) / 65535.0), float(i / 95.0)});
  }
  w.set_sparks(std::move(sparks));
  poll_timer_.start(100);
}

void Controller::poll_tick() {
  auto w = win();
  if (!w) return;
  if (start_waiting_ && !worker_.alive()) {
    if (view_.cancelled) {
      // Stopped while it waited: it never starts, and ends here as stopped.
      logger()->info("install: stopped before it started");
      start_waiting_ = false;
      progress_.emplace(qv_core::install::ProgressChannel::make().second);
    } else {
      begin_run(*w);
    }
  }
  if (!progress_) return;
  const std::string lang = w->get_lang();
  std::vector<std::pair<std::string, std::string>> pending;
  bool arrived = false;
  while (auto ev = progress_->try_recv()) {
    if (auto row = log_row(*ev, lang)) pending.push_back(std::move(*row));
    view_.apply(*ev);
    arrived = true;
  }
  std::vector<OptionView> rows;
  for (auto& [text, tone] : pending) {
    ++line_count_;
    log_lines_.push_back(clock_stamp() + " " + text);
    OptionView r;
    r.text = text;
    r.status = tone;
    r.time = clock_stamp();
    r.readonly = true;
    rows.push_back(std::move(r));
  }
  // Appended in one change and trimmed in another: rows that stay keep their delegates.
  if (!rows.empty()) {
    install_log_->append(std::move(rows));
    if (install_log_->size() > kLogRows) install_log_->remove_front(install_log_->size() - kLogRows);
  }
  w->set_install_log_total(int(std::min<uint64_t>(line_count_, INT32_MAX)));
  // The engine reports a damaged chunk and then asks about it: the report ends the run only once
  // the worker has ended without a later outcome, so the question stays answerable.
  if (view_.error && worker_.alive()) {
    held_error_ = std::pair{*view_.error, view_.error_code};
    view_.error.reset();
    view_.error_code.clear();
  } else if (held_error_ && !view_.ended() && !worker_.alive()) {
    view_.error = held_error_->first;
    view_.error_code = held_error_->second;
    arrived = true;
  }
  if (view_.finished || view_.cancelled) held_error_.reset();
  if (view_.error && view_.error_code.empty() && held_error_) view_.error_code = held_error_->second;
  if (!arrived && !view_.ended()) return;
  // The run ends by the user's own choice (a stop, another disk): what the engine reports of
  // that is no failure.
  if (view_.error && (stop_.cancel->load() || view_.cancelled)) {
    view_.error.reset();
    view_.cancelled = true;
  }
  const auto screen = install_screen_now(*w);
  paint_stage(*w, screen);
  if (view_.ended()) {
    // The screen's keys mean other things once the run has ended (its question goes too). A stop
    // the user answered for with no question left open ends it on their own key: no hold then.
    if (running_) {
      if (!(view_.cancelled && !w->asking())) replaced_front(*w);
      // What the next start's question will offer to go on from, in its words.
      stopped_left_.reset();
      if (view_.cancelled) stopped_left_ = unfinished_on_disk(w->get_install_path());
    }
    running_ = false;
    // The stop question belongs to the run: once it has ended there is nothing left to stop.
    if (w->asking() && w->get_ask_kind() == "stop") {
      logger()->info("ask: the stop question is withdrawn, the run has ended");
      w->set_asking(false);
      w->set_focus_index(0);
    }
    // The notes say whether the run stopped and whether what it wrote is still being deleted:
    // filled again once that is otherwise (the delete ended, or the engine finished past a stop
    // it could no longer act on).
    if (notes_built_ && finish_filled_for_ != finish_state()) {
      notes_built_ = false;
      if (w->get_screen_kind() == "finish") fill_finish(*w);
    }
    if (!notes_built_) {
      notes_built_ = true;
      finish_filled_for_ = finish_state();
      const auto c = i18n::Catalog::load(lang);
      auto notes = finish_notes(choices_.chosen_ids->get(), c);
      std::string brief;
      for (const auto& n : notes) brief += (brief.empty() ? "" : " · ") + n.tone + ":" + n.text;
      logger()->info("finish: {} row(s): {}", notes.size(), brief);
      w->set_finish_note_stops(0);
      w->set_finish_notes(std::move(notes));
      number_finish_stops(*w);
    }
    if (view_.error && !w->showing_error() && !error_raised_) {
      error_raised_ = true;
      raise_error_screen();
    }
  }
  paint_rest(*w, screen);
  if (leave_when_deleted_ && !deleting_now()) {
    logger()->info("finish: the delete has ended; closing");
    leave_when_deleted_ = false;
    ops_.quit();
  }
}

bool Controller::deleting_now() const {
  return view_.cancelled && !start_waiting_ && stop_.delete_on_stop->load() && worker_.alive();
}

InstallScreen Controller::install_screen_now(MainWindow& w) const {
  const std::string lang = w.get_lang();
  ScreenInputs in;
  in.lang = lang;
  in.verify_first = w.verify_first();
  in.scripts = !content::scripts(lang).empty();
  in.desktop_links = desktop_links();
  if (auto s = summary::current()) in.check_and_write = std::pair{s->packed_bytes, s->bytes_to_write};
  return install_screen(view_, in);
}

void Controller::paint_stage(MainWindow& w, const InstallScreen& screen) {
  w.set_install_stage(screen.install_stage);
  w.set_stage_title(screen.stage_title);
  w.set_stage_detail(screen.stage_detail);
  if (screen.progress) w.set_progress(*screen.progress);
}

void Controller::paint_rest(MainWindow& w, const InstallScreen& screen) {
  w.set_progress_known(screen.progress_known);
  w.set_throughput(screen.throughput);
  w.set_stages(screen.stages);
  w.set_stages_row1(screen.stages_row1);
  w.set_stages_row2(screen.stages_row2);
  if (view_.cancelled && stopped_left_) {
    const bool ru = w.get_lang() == "ru";
    w.set_done_of_total(human_bytes(stopped_left_->first, ru) + " / " + human_bytes(stopped_left_->second, ru));
  } else {
    w.set_done_of_total(screen.done_of_total);
  }
  const auto& all = install_log_->rows();
  std::vector<OptionView> mini(all.end() - std::min<ptrdiff_t>(6, ptrdiff_t(all.size())), all.end());
  w.set_mini_log(RowModel<OptionView>::make(std::move(mini)));
  w.set_current_file(screen.current_file);
  w.set_stat_size(screen.stat_size);
  w.set_stat_eta(screen.stat_eta);
  w.set_install_cancelled(screen.install_cancelled);
  // The stopped run's worker deletes what it wrote before it ends: till then it is not deleted.
  w.set_deleting(deleting_now());
  w.set_install_error(screen.install_error);
}

void Controller::on_toggle_log(MainWindow& w) {
  w.set_log_open(!w.log_open());
  w.set_focus_index(0);
}

void Controller::on_log_return(MainWindow& w) { w.set_log_tail_requests(w.log_tail_requests() + 1); }

SavedLogInfo Controller::saved_log_info(MainWindow& w) const {
  SavedLogInfo info;
  info.game_name = w.get_game_name();
  info.destination = w.get_browse_destination();
  info.module_lines = summary_module_lines();
  if (auto s = summary::current()) info.package_folder = s->folder;
  if (const char* home = std::getenv("HOME")) info.home = std::filesystem::path(home);
  info.unix_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(services_.clock->now().time_since_epoch()).count();
  return info;
}

void Controller::on_save_log(MainWindow& w) {
  auto r = write_log(saved_log_info(w), log_lines_);
  if (r) {
    logger()->info("save-log: {}", r->string());
    w.set_finish_log_path(r->string());
  } else {
    logger()->warn("save-log: {}", r.error().message);
    w.set_finish_log_path(r.error().message);
  }
}

}  // namespace qv_installer::gui
