// The error screen and the finish screen: their filling, notes, actions and the two openers.
#include <cstring>

#include "qv_base/log.h"
#include "qv_base/text.h"
#include "qv_core/qr.h"
#include "qv_installer/gui/controller.h"
#include "qv_installer/gui/finish_stops.h"
#include "qv_installer/stages.h"
#include "qv_installer/summary.h"

namespace qv_installer::gui {

namespace {
auto logger() { return qv_base::log::get("qv_installer::gui"); }

// The title and advice are catalog keys, not finished texts; raise_error_screen looks them up in
// the window's language. The views point at string literals, so the table owns nothing.
struct CodeTexts {
  std::string_view code, title, advice;
};
// A code without a row here keeps the error.unknown texts. Codes must stay unique, as the lookup
// runs through the whole table and a later duplicate would win.
constexpr CodeTexts kCodes[] = {
    {"PACK_CORRUPT", "error.pack-corrupt.title", "error.pack-corrupt.advice"},
    {"DISK_SPACE_INSUFFICIENT", "error.disk-space.title", "error.disk-space.advice"},
    {"IO_ERROR", "error.io.title", "error.io.advice"},
    {"PROTON_UNAVAILABLE", "error.proton.title", "error.proton.advice"},
    {"PLUGIN_FAILED", "error.plugin.title", "error.plugin.advice"},
    {"STEAM_RUNNING", "error.steam.title", "error.steam.advice"},
    {"INSTALLER_BUSY", "error.busy.title", "error.busy.advice"},
};

// Goes by the wording of the message, since the error code alone does not tell a bad chunk from
// other damage. Both parts must be there, in this case: "chunk 12: sha256 mismatch" passes, while
// a message that has "sha256" but no "chunk " does not.
bool names_failed_checksum(std::string_view message) {
  return message.find("chunk ") != std::string_view::npos && message.find("sha256") != std::string_view::npos;
}
}  // namespace

// Draws the text as a square RGB code of exactly size by size pixels. If no pixels can be made for
// the text, the result is a null image, so callers need no error path of their own.
QImage plate(std::string_view text, uint32_t size) {
  auto px = qv_core::qr::pixels(text, size);
  if (!px) return {};
  QImage img{int(size), int(size), QImage::Format_RGB888};
  // Copied row by row because QImage pads each scan line to a multiple of four bytes, while the
  // source rows are packed. Sizes 320 and 440 give 960 and 1320 bytes and need no padding, but 441
  // would give 1323 bytes in a row of 1324, and one single copy would slant the picture. The
  // offset is widened to size_t before it is multiplied.
  for (uint32_t y = 0; y < size; ++y)
    std::memcpy(img.scanLine(int(y)), px->data() + size_t(y) * size * 3, size_t(size) * 3);
  return img;
}

// Fills the error screen from view_ and the log lines, then puts it in front. poll_tick calls it
// once per run, guarded by error_raised_, after the run has ended with an error; that flag is
// cleared only when the next run begins. Without a window it does nothing.
void Controller::raise_error_screen() {
  auto w = win();
  if (!w) return;
  const auto c = i18n::Catalog::load(w->get_lang());
  const std::string code = view_.error_code;
  const std::string message = view_.error.value_or("");
  // The stage number comes from step and the stage title from chip, two separate values. A step of
  // 0 or less is shown as 1, and a chip above 6 is taken as 6, so the cast below gets no larger
  // value.
  const int n = std::max(view_.step, int32_t{1});
  const std::string shown = code.empty() ? "—" : code;
  std::string_view title = "error.unknown.title", advice = "error.unknown.advice";
  for (const auto& t : kCodes)
    if (t.code == code) title = t.title, advice = t.advice;
  // The checksum advice only where a chunk failed its checksum; other damage to the package's
  // data (its description files) gets the general one, and the message names the place.
  if (code == "PACK_CORRUPT" && !names_failed_checksum(message)) advice = "error.pack-damaged.advice";
  const auto stage = static_cast<stages::Stage>(std::min<uint8_t>(view_.chip, 6));
  // The log gets the English stage title whatever the window's language; the facts on the screen
  // use the window's own.
  logger()->error("error: stage {} ({}) code={} — {}", n, stages::title_in(stage, "en"), shown, message);
  w->set_error_heading(c.get("error.heading") + " · " +
                       modal::fill(modal::fill(c.get("error.heading-stage"), "n", std::to_string(n)), "total", "4"));
  w->set_error_title(c.get(title));
  w->set_error_body(c.get(advice) + "\n\n" + message);
  std::string game = w->get_game_name();
  if (auto s = summary::current(); s && !s->modules.empty()) game += " · " + s->modules.front().id;
  const std::string stage_text = std::to_string(n) + " · " + stages::title_in(stage, w->get_lang());
  w->set_error_facts(std::vector<FactView>{{c.get("error.fact.installer"), "0.1.0-alpha.15"},
                                           {c.get("error.fact.game"), game},
                                           {c.get("error.fact.stage"), stage_text},
                                           {c.get("error.fact.code"), shown}});
  // At most the last eight lines. The count is capped by the size so that the start can't fall
  // before the beginning: with 3 lines it is end - 3, with none the range is empty.
  std::vector<std::string> tail(log_lines_.end() - std::min<ptrdiff_t>(8, ptrdiff_t(log_lines_.size())),
                                log_lines_.end());
  w->set_error_log(std::move(tail));
  w->set_error_hint(c.get("error.hint"));
  w->set_error_status("");
  // A disk too small is left through retry too: it leads back past the ready screen to the
  // choice of disk the advice speaks of, also when nothing was written yet.
  const bool back = unfinished(w->get_install_path()) || code == "DISK_SPACE_INSUFFICIENT";
  // The label is left empty when the folder holds no unfinished install and the code is not the
  // disk space one.
  w->set_error_retry_label(back ? c.get("error.retry") : "");
  w->set_error_copy_label(c.get("error.copy"));
  w->set_error_save_label(c.get("error.save"));
  w->set_error_close_label(c.get("error.close"));
  // An open question is dismissed with the screen; a waiting engine gets Abort.
  if (engine_question_) {
    // Withdrawn before the reset, because the reset drops the handle that the withdrawal needs.
    asker_->withdraw(*engine_question_);
    engine_question_.reset();
  }
  w->set_asking(false);
  w->set_focus_index(0);
  w->set_showing_error(true);
  replaced_front(*w);
}

// Reads the texts back from the window, so the copy matches what the error screen shows, in its
// language. It relies on raise_error_screen having filled them, and carries only the short log
// tail, not the whole log. A facts or log model that is not there is skipped.
std::string Controller::error_as_text() {
  auto w = win();
  if (!w) return {};
  std::string s = w->get_error_heading() + "\n" + w->get_error_title() + "\n" + w->get_error_body() + "\n\n";
  if (auto facts = w->get_error_facts())
    for (const auto& f : facts->rows()) s += f.label + ": " + f.value + "\n";
  s += "\n";
  if (auto log = w->get_error_log())
    for (const auto& l : log->rows()) s += l + "\n";
  return s;
}

bool Controller::copy_to_clipboard(const std::string& text) {
  auto w = win();
  if (!w) return false;
  // The text travels through this property, so it has to be set before the window is asked to
  // copy.
  w->set_clip_text(text);
  const bool ok = w->invoke_copy_to_clipboard();
  if (ok)
    logger()->info("error: error text copied to the clipboard");
  else
    logger()->warn("error: the clipboard did not accept the text");
  return ok;
}

// Only leads back to the ready screen; nothing is started here. The old error stays in view_ until
// the next run replaces the view.
void Controller::on_error_retry(MainWindow& w) {
  logger()->info("error: retry — back to the summary");
  w.set_showing_error(false);
  w.set_focus_index(0);
  back_to("ready");
}

// The copy is made first and its result picks the status text, so a refused clipboard is told to
// the user and not just logged.
void Controller::on_error_copy(MainWindow& w) {
  const auto c = i18n::Catalog::load(w.get_lang());
  w.set_error_status(c.get(copy_to_clipboard(error_as_text()) ? "error.copied" : "error.copy-failed"));
}

// Writes all of log_lines_, unlike the copy button, which takes the tail on the screen. The result
// goes to the error screen's status line; on_save_log writes the same log but reports in the
// finish screen's path field.
void Controller::on_error_save(MainWindow& w) {
  const auto c = i18n::Catalog::load(w.get_lang());
  auto r = write_log(saved_log_info(w), log_lines_);
  if (r) {
    logger()->info("error: log saved to {}", r->string());
    w.set_error_status(modal::fill(c.get("error.saved"), "path", r->string()));
  } else {
    logger()->warn("error: could not save the log: {}", r.error().message);
    w.set_error_status(modal::fill(c.get("error.save-failed"), "why", r.error().message));
  }
}

// ---- finish --------------------------------------------------------------------------------

std::vector<FinishNote> Controller::finish_notes(const std::vector<std::string>& chosen, const i18n::Catalog& c) {
  // Rows are shown in the order they are added here: shortcuts, checks, installed modules, their
  // after-install texts, script results, warnings, the stop, and the package's own notes last.
  std::vector<FinishNote> out;
  auto w = win();
  // A stopped run does not count as failed: poll_tick clears the error when the user stopped,
  // before it asks for these notes.
  const bool failed = view_.error.has_value();
  auto note = [&](std::string tone, std::string text, std::string detail = {}) {
    FinishNote n;
    n.tone = std::move(tone);
    n.text = std::move(text);
    n.detail = std::move(detail);
    out.push_back(std::move(n));
  };
  auto is_chosen = [&](const std::string& id) { return std::find(chosen.begin(), chosen.end(), id) != chosen.end(); };
  // The app ids stand for shortcuts added to Steam; a host that writes no desktop links names those.
  if (view_.outcome && !view_.outcome->appids.empty()) {
    if (desktop_links())
      note("ok", c.get("finish.note-desktop"), c.get("finish.note-desktop-detail"));
    else
      note("ok", c.get("finish.note-shortcut"), c.get("finish.note-shortcut-detail"));
  }
  if (!failed && w && w->verify_first()) note("ok", c.get("finish.note-verified"));
  auto s = summary::current();
  if (!failed && s) {
    // Lists the chosen modules except the base game. With the base game, A and B chosen it reads
    // "A, B"; with the base game alone it stays empty and the row is left out.
    std::string what;
    for (const auto& m : s->discovered)
      if (is_chosen(m.id()) && m.config.module.type != qv_config::module::ModuleType::basegame)
        what += (what.empty() ? "" : ", ") + components::module_title(m, c.lang() == "ru");
    if (!what.empty()) note("ok", modal::fill(c.get("finish.note-installed"), "what", what));
    // A second pass, so that the after-install texts follow the installed row. Here the base game
    // is not left out: its text gets a row too.
    for (const auto& m : s->discovered) {
      if (!is_chosen(m.id())) continue;
      const std::string text(
          qv_base::trim(c.lang() == "ru" ? m.config.display.after_install_ru : m.config.display.after_install_en));
      // The text is trimmed first, so one made only of blanks adds no row.
      if (!text.empty()) note("warn", text, components::module_title(m, c.lang() == "ru"));
    }
  }
  // Script results and the outcome's warnings are added for a failed run as well; unlike the rows
  // above, they don't depend on failed.
  for (const auto& [status, message] : view_.script_results) note(status == "warn" ? "warn" : "ok", message);
  if (view_.outcome)
    for (const auto& warning : view_.outcome->warnings) note("warn", warning);
  // After "Stop and delete" nothing of the run is left to carry on from, once its worker has
  // deleted it: till then the screen says the delete goes on.
  if (!failed && view_.cancelled && !stop_.delete_on_stop->load())
    note("warn", c.get("finish.note-kept"), c.get("finish.note-kept-detail"));
  else if (!failed && view_.cancelled && deleting_now())
    note("warn", c.get("install.stopped-deleting"), c.get("finish.note-deleting-detail"));
  else if (!failed && view_.cancelled)
    for (const auto& left : view_.delete_left) note("warn", left);
  for (const auto& spec : package_notes(w ? w->get_lang() : c.lang())) {
    // Filled by hand because the note helper sets no action or target, and on_finish_action needs
    // the target to open something.
    FinishNote n;
    n.tone = spec.tone;
    n.text = spec.text;
    n.detail = spec.detail;
    n.action = spec.action;
    n.target = spec.target;
    out.push_back(std::move(n));
  }
  return out;
}

// Sets every text of the finish screen for one of three ends: installed, stopped, failed. It may
// run again for the same run, as poll_tick refills the screen when a delete ends, so each branch
// also clears the fields that only the other one uses. The error and the stop are read from the
// window, where paint_rest puts them, not from view_.
void Controller::fill_finish(MainWindow& w) {
  const std::string code = lang_code(w);
  const auto c = i18n::Catalog::load(code);
  const std::string error = w.get_install_error();
  const bool cancelled = w.install_cancelled();
  if (error.empty()) {
    // Only a stopped run can be deleting. Once the delete has ended, the tone goes back to "ok"
    // unless something was left behind.
    const bool deleting = cancelled && deleting_now();
    // A delete that could not take everything away says so in its rows.
    w.set_finish_tone(deleting || (cancelled && !view_.delete_left.empty()) ? "warn" : "ok");
    w.set_finish_headline(c.get(cancelled ? "finish.stopped" : "finish.installed"));
    w.set_finish_subtitle(w.get_game_name());
    w.set_finish_status_badge(c.get(deleting ? "finish.badge-deleting" : "finish.badge-done"));
    w.set_finish_primary_title(c.get("action.finish-install"));
    w.set_finish_primary_detail(desktop_links() ? c.get("finish.on-desktop") : "");
    // While the delete goes on the installer is not to be closed yet: its row says so.
    w.set_finish_hint(deleting ? "" : c.get("finish.hint"));
    w.set_finish_report_heading("");
    w.set_finish_report_body("");
  } else {
    w.set_finish_tone("error");
    w.set_finish_headline(c.get("finish.failed"));
    // The error is shown twice, here as the subtitle and below as the body of the report.
    w.set_finish_subtitle(error);
    w.set_finish_status_badge(c.get("finish.badge-unfinished"));
    w.set_finish_primary_title(c.get("action.close-installer"));
    w.set_finish_primary_detail("");
    w.set_finish_hint(c.get("finish.log-saved"));
    w.set_finish_report_heading(c.get("finish.report"));
    w.set_finish_report_body(error);
  }
  w.set_finish_status_line(w.get_game_name());
  w.set_finish_save_label(c.get("action.save-log"));
  w.set_finish_log_label(c.get("finish.log"));
  // Only an empty field gets the default path, so what on_save_log has put there survives a
  // refill.
  if (w.get_finish_log_path().empty()) w.set_finish_log_path(options_.log_file.string());
  w.set_finish_footer_note(c.get("finish.removable-note-plain"));
  w.set_finish_support_heading(c.get("finish.support"));
  w.set_finish_support_body(c.get("finish.support-note"));
  w.set_finish_more_label("");
  w.set_finish_tile_count(4);
  std::vector<FinishLink> tiles;
  for (const auto& l : finish_links(code)) {
    FinishLink t;
    t.title = l.title;
    t.caption = l.caption;
    t.url = l.url;
    tiles.push_back(std::move(t));
  }
  // The tiles go in without their codes; draw_finish_codes reads them back from the window and
  // adds the pictures, so this has to come before it.
  w.set_finish_links(std::move(tiles));
  w.set_finish_mascot_heading("");
  w.set_finish_mascot_line("");
  // Without a wallet both the heading and the address are empty, and the empty address in turn
  // makes draw_finish_codes clear the wallet's code.
  auto wallet = wallet_address();
  w.set_finish_wallet_heading(wallet ? c.get("finish.wallet") : "");
  w.set_finish_wallet_note(c.get("finish.wallet-note"));
  w.set_finish_wallet_address(wallet.value_or(""));
  w.set_finish_wallet_copy(c.get("action.copy-address"));
  w.set_finish_wallet_copied(c.get("action.copied"));
  w.set_finish_close_label(c.get("action.close-installer"));
  // These two come last because they read back what was set above: the links and the wallet
  // address for the codes, and the links, the tile count and the more label for the numbering.
  draw_finish_codes(w);
  number_finish_stops(w);
}

// The codes are made at the size the open look's overlay draws them, pixel for pixel: a code
// stretched to another size gets modules of uneven width.
void Controller::draw_finish_codes(MainWindow& w) {
  const uint32_t size = w.mode() ? 320 : 440;
  if (auto links = w.get_finish_links())
    for (int i = 0; i < links->size(); ++i) {
      // The row is taken as a copy, given its picture and written back, so its title, caption and
      // address stay as they were.
      FinishLink t = links->row(i);
      t.qr = plate(t.url, size);
      links->set_row(i, std::move(t));
    }
  const std::string wallet = w.finish_wallet_address().toStdString();
  // The empty address is caught first, as otherwise a code would be drawn for the bare prefix with
  // no address behind it.
  w.set_finish_wallet_code(wallet.empty() ? QImage() : plate("ton://transfer/" + wallet, size));
}

// Built afresh from what the window holds now, for the numbering and for the "activate" action
// alike, so both agree on which stop has which index. A missing model counts as empty. Anything
// that changes the notes, links, tile count, more label or mode also changes the stops.
std::vector<FinishStop> Controller::finish_table(MainWindow& w) const {
  auto notes = w.get_finish_notes();
  auto links = w.get_finish_links();
  return finish_stop_table(notes ? notes->rows() : std::vector<FinishNote>{}, links ? links->size() : 0,
                           w.finish_tile_count(), !w.finish_more_label().isEmpty(), w.mode());
}

// Publishes the table's numbering for the screens: each note's first stop, the note stops and
// the stop count.
void Controller::number_finish_stops(MainWindow& w) {
  // Call this again after the notes or links are replaced. Only rows whose weight differs are
  // written back, so the others are not touched.
  if (auto notes = w.get_finish_notes()) {
    auto numbered = numbered_notes(notes->rows());
    for (size_t r = 0; r < numbered.size(); ++r)
      if (notes->row(int(r)).weight != numbered[r].weight) notes->set_row(int(r), numbered[r]);
  }
  // Built after the weights are written back, because it reads the note rows from the window
  // again.
  const auto table = finish_table(w);
  w.set_finish_note_stops(finish_note_stops(table));
  w.set_finish_stops(int(std::min<size_t>(table.size(), INT32_MAX)));
}

// k is the row of a link, or -1 for the wallet's code. next_key has three cases: no value leaves
// the next label as it is, an empty string clears it, and otherwise it is a catalog key.
void Controller::open_qr(MainWindow& w, int k, std::optional<std::string> next_key) {
  w.set_finish_qr_index(k);
  w.set_finish_qr_open(true);
  const auto c = i18n::Catalog::load(w.get_lang());
  w.set_finish_qr_hint(c.get("finish.qr-hint"));
  if (next_key) w.set_finish_qr_next_label(next_key->empty() ? "" : c.get(*next_key));
  w.set_finish_qr_close_label(c.get("action.close"));
  w.set_focus_index(0);
}

// One entry for the finish screen's buttons and keys, told apart by id. The meaning of index
// depends on the id: a link row, a note row, or for "activate" a stop in the finish table. An
// unknown id is only logged.
void Controller::on_finish_action(MainWindow& w, std::string id, int index) {
  auto links = w.get_finish_links();
  const int n = links ? links->size() : 0;
  if (id == "qr") {
    open_qr(w, index, w.mode() ? std::string() : std::string("action.qr-next"));
  } else if (id == "more") {
    // Opens the third link, so it needs at least three of them.
    if (n >= 3) open_qr(w, 2, std::string("action.qr-next"));
  } else if (id == "qr-wallet") {
    open_qr(w, -1, std::nullopt);
  } else if (id == "qr-next") {
    // Steps to the next link and wraps round: with 4 links, 3 goes to 0, and the wallet's -1 goes
    // to 0 as well. The divisor is at least 1, so no links at all can't divide by zero. A
    // remainder keeps the sign of a negative index in C++, which is why a result below 0 is turned
    // into 0.
    const int m = n >= 2 ? n : 1;
    w.set_finish_qr_index((w.finish_qr_index() + 1) % m < 0 ? 0 : (w.finish_qr_index() + 1) % m);
  } else if (id == "qr-close") {
    w.set_finish_qr_open(false);
    w.set_focus_index(0);
  } else if (id == "open") {
    // A negative index is taken as the first row; one past the end opens nothing.
    const int at = std::max(index, 0);
    if (links && at < n) open_address(links->row(at).url, "finish", false);
  } else if (id == "note-main" || id == "note-alt") {
    auto notes = w.get_finish_notes();
    const int at = std::max(index, 0);
    if (notes && at < notes->size() && !notes->row(at).target.empty())
      open_address(notes->row(at).target, "finish", false);
    else
      logger()->info("finish: note {} pressed, nothing to open", index);
  } else if (id == "primary" || id == "close") {
    leave_finish();
  } else if (id == "save-log") {
    on_save_log(w);
  } else if (id == "activate") {
    // With a code open, activating closes it whatever stop has the focus, so the stops beneath it
    // can't be run by key.
    if (w.finish_qr_open()) {
      w.set_finish_qr_open(false);
      w.set_focus_index(0);
    } else {
      // The focused stop runs what it shows, looked up in the same table the highlight follows.
      const auto table = finish_table(w);
      // The stop's own id and index are passed on, not the focus index, which counts across notes
      // and links together.
      if (index >= 0 && size_t(index) < table.size())
        w.invoke_finish_action(table[size_t(index)].id, table[size_t(index)].index);
      else
        logger()->info("finish: no stop {} to activate", index);
    }
  } else {
    logger()->info("finish: {} pressed, not wired yet", id);
  }
}

// The window's close waits for the worker's delete on the way out; Finish waits for it with the
// window still open, which says the delete goes on, and closes it once the delete has ended.
void Controller::leave_finish() {
  // With no delete running it quits at once. Otherwise only the flag is set, and poll_tick quits
  // when the delete has ended; a second press changes nothing and is not logged again.
  if (!deleting_now()) return ops_.quit();
  if (!leave_when_deleted_) logger()->info("finish: the window closes once the delete has ended");
  leave_when_deleted_ = true;
}

// One opener for every address from the package: web addresses (and Steam's for the runtime),
// never an option-like text, always as one argument.
void Controller::open_address(const std::string& address, std::string_view who, bool steam_too) {
  // The prefixes are compared as written, in lower case and with both slashes; anything else is
  // refused and logged, and no program is started. The finish screen passes false for steam_too,
  // so its links and notes open web addresses only.
  const bool web = address.starts_with("http://") || address.starts_with("https://");
  const bool steam = steam_too && address.starts_with("steam://");
  if ((!web && !steam) || address.starts_with("-")) {
    logger()->warn("{}: refusing to open {} — not an http(s) address", who, qv_base::quoted(address));
    return;
  }
#ifdef _WIN32
  const std::string program = "explorer";
#else
  const std::string program = "xdg-open";
#endif
  qv_base::ProcessSpec spec;
  spec.argv = {program, address};
  spec.capture_output = false;
  // Success means only that the opener was started; whether the page then came up is not known
  // here. A failure is logged and the screen stays as it is.
  auto r = services_.runner->spawn_detached(spec);
  if (r)
    logger()->info("{}: opened {} ({})", who, address, program);
  else
    logger()->warn("{}: could not open {} via {}: {}", who, address, program, r.error().message);
}

}  // namespace qv_installer::gui
