// The destination, the folder browser, the ready screen and the picks.
#include "qv_base/log.h"
#include "qv_base/text.h"
#include "qv_config/game.h"
#include "qv_core/elevate.h"
#include "qv_core/fix.h"
#include "qv_core/host.h"
#include "qv_core/install/phase_windows.h"
#include "qv_core/preflight.h"
#include "qv_core/proton/proton.h"
#include "qv_core/steam/steam.h"
#include "qv_installer/gui/controller.h"
#include "qv_installer/package_helpers.h"
#include "qv_installer/summary.h"

namespace qv_installer::gui {
namespace fs = std::filesystem;

namespace {
auto logger() { return qv_base::log::get("qv_installer::gui"); }
// Every call to summary::needed_bytes in these methods passes this figure, so the medium rows, the
// refusal check and the ready screen start from one size.
constexpr uint64_t kDefaultBytes = 7'400'000'000ULL;

}  // namespace

// The runtime that publish_chosen took from the picked modules comes first, and the package's own
// entry is asked only when that one is absent or blank. A name of spaces alone counts as absent in
// both places, so callers never receive a blank name.
std::optional<std::string> wanted_runtime() {
  if (auto r = summary::build_runtime(); r && !qv_base::is_blank(*r)) return r;
  if (auto r = content::runtime(); r && !qv_base::is_blank(*r)) return r;
  return std::nullopt;
}

// Narrows wanted_runtime to a runtime that has to be present on the machine. No name, a name that
// does not parse and a native runtime all give an empty result, which on_runtime_install takes as
// nothing to do.
std::optional<std::string> required_runtime() {
  auto name = wanted_runtime();
  if (!name) return std::nullopt;
  auto r = qv_config::game::Runtime::parse(*name);
  if (!r || r->is_native()) return std::nullopt;
  return r->name;
}

// Judges all discovered modules, not the ticked ones, so a pick on the components screen cannot
// change the answer. Without a summary the package counts as an ordinary one.
bool is_fix_package() {
  auto s = summary::current();
  if (!s) return false;
  std::vector<qv_config::module::ModuleConfig> configs;
  for (const auto& m : s->discovered) configs.push_back(m.config);
  return qv_core::fix::is_fix(configs);
}

// A media system handed in through the services wins over the real one. The fallback is a static
// local, built on the first call that reaches it, so the returned reference stays valid after the
// method ends.
const qv_core::media::System& Controller::media_system() const {
  static const qv_core::media::RealSystem real;
  return services_.media ? *services_.media : real;
}

bool Controller::desktop_links() const { return qv_core::install::writes_desktop_links(services_.host); }

std::string medium_label(const qv_core::media::Candidate& c, const i18n::Catalog& cat) {
  const std::string mount = c.mount.string();
  // Cuts the mount at its first slash or backslash: "D:\" gives "D:", while "/media/usb" starts
  // with a slash and gives an empty text, which the next line replaces with the whole mount. A
  // mount without a separator is taken whole.
  std::string letter = mount.substr(0, mount.find_first_of("/\\"));
  if (letter.empty()) letter = mount;  // no drive letters here: the mount point names the medium
  const std::string label(qv_base::trim(c.label));
  if (!label.empty())
    return modal::fill(modal::fill(cat.get("destination.drive-named"), "label", label), "letter", letter);
  return modal::fill(cat.get("destination.drive"), "letter", letter);
}

// Lack of space is worded from the two byte counts. Any other kind uses the not-writable sentence
// with the reason text filled in as it came, so that part is not translated.
std::string unusable_words(const qv_core::media::Unusable& u, bool russian) {
  const auto c = i18n::Catalog::load(russian ? "ru" : "en");
  if (u.kind == qv_core::media::Unusable::Kind::NoSpace)
    return modal::fill(modal::fill(c.get("unusable.no-room"), "free", qv_core::preflight::format_bytes(u.free)),
                       "needed", qv_core::preflight::format_bytes(u.need));
  return modal::fill(c.get("unusable.not-writable"), "why", u.text);
}

// A needed size: the 1024-based figure, with the unit in the wizard's language as the figures
// beside it have theirs.
std::string needed_words(uint64_t bytes, bool russian) {
  std::string text = qv_core::preflight::format_bytes(bytes);
  if (!russian) return text;
  // Each suffix includes its leading space, so " B" does not match the end of "6.9 GB" and the
  // order of the pairs does not matter. That text loses " GB" and gains " ГБ"; a text with none of
  // these endings is returned unchanged.
  static constexpr std::pair<std::string_view, std::string_view> kUnits[] = {
      {" TB", " ТБ"}, {" GB", " ГБ"}, {" MB", " МБ"}, {" KB", " КБ"}, {" B", " Б"}};
  for (const auto& [en, ru] : kUnits)
    if (text.ends_with(en)) return text.substr(0, text.size() - en.size()) + std::string(ru);
  return text;
}

// The two known kinds get a sentence from the catalog. The remaining kind leaves the switch and
// shows the text the refusal carries, whatever the wizard's language.
std::string refusal_words(const qv_core::browse::Refusal& r, bool russian) {
  const auto c = i18n::Catalog::load(russian ? "ru" : "en");
  switch (r.kind) {
    case qv_core::browse::Refusal::Kind::NoPermission:
      return c.get("refusal.no-permission");
    case qv_core::browse::Refusal::Kind::ReadOnly:
      return c.get("refusal.read-only");
    case qv_core::browse::Refusal::Kind::Other:
      break;
  }
  return r.text;
}

// Row i describes candidate i. fill_destination depends on that order, because it uses the index
// of the best candidate as the number of the selected row.
std::vector<MediumView> medium_rows(const std::vector<qv_core::media::Candidate>& list, const i18n::Catalog& cat,
                                    bool russian, uint64_t needed) {
  std::vector<MediumView> rows;
  for (const auto& m : list) {
    MediumView r;
    r.kind = cat.get(m.removable ? "destination.removable" : "destination.internal");
    // remember_choice later reads this field back as a path prefix to find the medium a folder
    // lies on, so it has to stay the bare mount point without any added wording.
    r.filesystem = m.mount.string();  // the badge shows the medium's root
    r.free = human_bytes(m.free, russian);
    r.name = medium_label(m, cat);
    r.folder = m.path.string();
    r.problem = m.problem ? unusable_words(*m.problem, russian) : "";
    // The counts are unsigned, so the comparison comes before the subtraction: 5 GB free against 7
    // GB needed gives 0 instead of wrapping round to a huge figure.
    r.remaining = human_bytes(m.free > needed ? m.free - needed : 0, russian);
    r.removable = m.removable;
    r.usable = !m.problem;
    rows.push_back(std::move(r));
  }
  return rows;
}

// Puts the unfinished installs first and then one row for each medium, so a medium with an
// unfinished copy appears twice. It measures the media again rather than reusing the destination
// rows.
void Controller::show_places() {
  auto w = win();
  if (!w) return;
  const auto c = i18n::Catalog::load(w->get_lang());
  const bool ru = w->get_lang() == "ru";
  auto list = qv_core::media::candidates(media_system(), game_folder_name(w->get_game_name()),
                                         summary::needed_bytes(kDefaultBytes));
  std::vector<PlaceRow> rows;
  for (const auto& m : list)
    if (auto u = unfinished_on_disk(m.path))
      rows.push_back({modal::fill(c.get("browse.unfinished-detail"), "written", human_bytes(u->first, ru)),
                      c.get("browse.unfinished"), m.path.string()});
  for (const auto& m : list) {
    // A medium's row opens the parent of the proposed game folder, since show_folder works out the
    // destination from the opened folder and the game's folder name. The unfinished rows above
    // carry the game folder itself. A path without a parent is used as it is.
    const fs::path parent = m.path.has_parent_path() ? m.path.parent_path() : m.path;
    rows.push_back({human_bytes(m.free, ru), medium_label(m, c), parent.string()});
  }
  w->set_browse_places(std::move(rows));
}

// The steps depend on each other: the fix lookup and any kept folder settle the install path, the
// rows are built from the candidates, and only then can remember_choice adjust the row that holds
// a kept folder. The note comes last because it compares the final selection with the best medium.
void Controller::fill_destination(MainWindow& w) {
  const auto c = i18n::Catalog::load(lang_code(w));
  w.set_dest_caption(c.get("destination.caption"));
  w.set_dest_title(c.get("destination.title"));
  w.set_dest_installing_to(c.get("destination.installing-to"));
  w.set_dest_checked_note(c.get("destination.checked"));
  w.set_dest_best_note(c.get("destination.best"));
  w.set_dest_free_word(c.get("destination.free"));
  w.set_dest_remaining_prefix(c.get("destination.remaining"));
  w.set_dest_change_label(c.get("action.change"));
  if (auto s = summary::current()) {
    std::vector<qv_config::module::ModuleConfig> configs;
    for (const auto& m : s->discovered) configs.push_back(m.config);
    // A fix goes into the folder where the game is already installed, so its path comes from
    // find_install and the proposals of the media below never replace it.
    if (qv_core::fix::is_fix(configs)) {
      auto target = qv_core::fix::target_of(configs);
      // When the modules name no common target, an error of the same expected type is made up
      // here, so that a missing target and a failed search go through the same branch below.
      auto found = target ? qv_core::fix::find_install(*target)
                          : std::expected<fs::path, qv_core::fix::FixError>(std::unexpected(
                                qv_core::fix::FixError::not_installed("— модули пакета называют разные игры")));
      if (found) {
        logger()->info("fix: install found at {}", found->string());
        w.set_install_path(found->string());
      } else {
        logger()->warn("fix: {}", found.error().display());
        // The empty path makes place_refusal refuse the destination, and the trouble text stored
        // beside it replaces the general blocked note on the ready screen.
        w.set_install_path("");
        w.set_fix_trouble(found.error().display());
      }
    }
  }
  const uint64_t needed = summary::needed_bytes(kDefaultBytes);
  auto list = qv_core::media::candidates(media_system(), game_folder_name(w.get_game_name()), needed);
  auto best = qv_core::media::best(list);
  // A folder the user chose, or the earlier install whose base game is kept, outlives the
  // screen: coming back shows it again instead of the best medium's proposal.
  const std::string kept = w.get_install_path();
  const bool keep = !kept.empty() && (dest_chosen_ || !state_.installed.empty());
  const bool fix = summary::current() && is_fix_package();
  // The place the card shows is the one Next goes on with: the best medium's, or, with none usable,
  // the first one's, which Next then refuses as its row says.
  if (!fix && !keep && !list.empty()) w.set_install_path(list[best.value_or(0)].path.string());
  logger()->info("media: {} candidate(s)", list.size());
  w.set_needed_text(needed_words(needed, c.lang() == "ru"));
  w.set_media(medium_rows(list, c, w.get_lang() == "ru", needed));
  // With no usable medium this is -1 while the selected row is 0, so note_medium cannot take the
  // first row for the best one. The bound check comes before the narrowing to int.
  best_medium_ = best && *best <= size_t(INT32_MAX) ? int(*best) : -1;
  w.set_medium(std::max(best_medium_, 0));
  // Runs after the rows and the selection are set, because it rewrites the row of the medium
  // holding the kept folder and moves the selection there.
  if (!fix && keep) remember_choice(kept);
  w.set_media_expanded(false);
  note_medium(w);
}

// The gamepad card's note praises the medium only while it is the best one found; another pick
// gets the write-test note and the size, as the mouse look words it.
void Controller::note_medium(MainWindow& w) {
  // Reads the needed size back from the window, so fill_destination has to store that text before
  // it calls this.
  const auto c = i18n::Catalog::load(lang_code(w));
  w.set_dest_best_note(w.medium() == best_medium_ ? c.get("destination.best")
                                                  : c.get("destination.checked") + " " + w.get_needed_text() + ".");
}

// An empty result means the folder can be used. Otherwise the result is the reason in the wizard's
// language, except for the blank folder. Each call asks the media system afresh instead of reading
// the rows on screen, so the answer for one folder can change between showing it and choosing it.
std::optional<std::string> Controller::place_refusal(MainWindow& w, const std::string& folder) {
  // No place at all is none to go on with: the install would take a default the screen never showed.
  if (qv_base::is_blank(folder)) return "no folder is chosen";
  auto why = qv_core::media::refusal(media_system(), folder, summary::needed_bytes(kDefaultBytes));
  if (!why) return std::nullopt;
  return unusable_words(*why, w.get_lang() == "ru");
}

// Call this after the install path is set, since the path is read back from the window. The flag
// makes fill_destination keep the user's folder when the screen is shown again, even if there is
// no earlier install.
void Controller::destination_chosen(MainWindow& w) {
  dest_chosen_ = true;
  auto& st = state_;
  if (st.installed.empty()) return;
  auto earlier = already_installed();
  if (earlier && fs::path(w.get_install_path()) == earlier->folder) return;
  // The kept base game lies in the earlier folder; another folder gets the whole game.
  logger()->info("destination: another folder than the earlier install; the base game will be unpacked");
  // The kept ids live in three places: the wizard state, the remembered components and the skip
  // list. They are emptied together; a skip list left filled would still name the base game as
  // kept for a folder that does not hold it.
  st.installed.clear();
  components::remember_installed({});
  choices_.skip_list->set({});
}

// Hides the line when no runtime is wanted, and otherwise words it as native, carried by the
// package or left for a later check. It also clears the note, so a repaint removes the message
// that on_runtime_install leaves.
void Controller::paint_runtime(MainWindow& w, const i18n::Catalog& c) {
  auto name = wanted_runtime();
  if (!name) {
    w.set_ready_runtime_shown(false);
    return;
  }
  auto parsed = qv_config::game::Runtime::parse(*name);
  w.set_ready_runtime_install("");
  // A name that does not parse shows the native line, matching required_runtime, which gives no
  // runtime in that case either.
  if (!parsed || parsed->is_native()) {
    w.set_ready_runtime_line(c.get("ready.runtime-native"));
  } else {
    // Turns true when a selected module has the proton type. Only selected ids are looked at, so
    // unticking that module changes the line to the one about a later check.
    bool carried = false;
    if (auto s = summary::current())
      for (const auto& id : state_.components.selected_ids())
        for (const auto& m : s->discovered)
          if (m.id() == id && m.config.module.type == qv_config::module::ModuleType::proton) carried = true;
    // Nothing here looks up the installed runtimes, so claim no more than "checked later".
    const std::string key = carried ? "ready.runtime-carried" : "ready.runtime-later";
    w.set_ready_runtime_line(modal::fill(c.get(key), "runtime", parsed->name));
  }
  w.set_ready_runtime_note("");
  w.set_ready_runtime_check(c.get("ready.runtime-check"));
  // ready_tick repaints the runtime line only while this flag is false.
  w.set_ready_runtime_ok(true);
  w.set_ready_runtime_shown(true);
}

// Looks at row 0 alone and recognises it by its text, one of three Steam labels in the current
// language. When a shortcut, rights or script row stands there, nothing is changed.
void Controller::repaint_steam_row(MainWindow& w) {
  const auto c = i18n::Catalog::load(w.get_lang());
  auto rows = w.get_ready_changes();
  if (!rows || rows->size() == 0) return;
  const std::string restart = c.get("ready.steam-restart"), start = c.get("ready.steam-start"),
                    live = c.get("ready.steam-live");
  ReadyRow row = rows->row(0);
  if (row.label != restart && row.label != start && row.label != live) return;
  const bool runs = services_.steam_running ? services_.steam_running() : qv_core::steam::is_running();
  // The window's flag is asked first and gives the restart label. Without it, a running Steam
  // gives the live label and a stopped one the start label. The row is a copy, so it has to be
  // written back.
  row.label = w.steam_running() ? restart : runs ? live : start;
  rows->set_row(0, row);
}

// Rows are gathered in local lists and handed to the window at the end. The needed size starts as
// the summary's figure and may be replaced by the sum of the chosen modules, so the size line is
// built only after the contents.
void Controller::fill_ready(MainWindow& w) {
  const auto c = i18n::Catalog::load(lang_code(w));
  w.set_ready_title(c.get("ready.title"));
  w.set_ready_contents_caption(c.get("ready.contents"));
  w.set_ready_changes_caption(c.get("ready.changes"));
  w.set_ready_verify_label(c.get("ready.verify"));
  w.set_ready_verify_note(c.get("ready.verify-note"));
  w.set_ready_close_steam_label(c.get("ready.close-steam"));
  w.set_ready_close_steam_note(c.get("ready.close-steam-note"));
  // A failed search for the game a fix belongs to says more than the general note, so its text is
  // shown instead when there is one.
  w.set_ready_blocked_note(w.fix_trouble().isEmpty() ? c.get("ready.blocked") : w.fix_trouble().toStdString());
  w.set_steam_running(false);
  logger()->info("ready: steam running = false");
  uint64_t needed = summary::needed_bytes(kDefaultBytes);
  std::vector<ReadyRow> contents;
  auto s = summary::current();
  if (s) {
    // What goes to the installer: the ticked choices with the base game they need.
    auto ids = choices_.chosen_ids->get();
    // An empty choice stands for the summary's own module list, not for an empty install.
    if (ids.empty())
      for (const auto& m : s->modules) ids.push_back(m.id);
    // A module without a recorded size adds 0 and shows an empty size. Modules of 5,000,000,000
    // and 1,200,000,000 bytes make the needed size 6,200,000,000; a total of 0 leaves the
    // summary's figure in place.
    uint64_t total = 0;
    for (const auto& id : ids) {
      std::string name = id;
      for (const auto& m : s->discovered)
        if (m.id() == id) name = components::module_title(m, c.lang() == "ru");
      auto it = s->sizes.find(id);
      const uint64_t bytes = it == s->sizes.end() ? 0 : it->second;
      total += bytes;
      contents.push_back({bytes ? qv_core::preflight::format_bytes(bytes) : "", name, ""});
    }
    if (total != 0) needed = total;
  }
  // Reached without a summary or with no modules to list; one general row keeps the contents from
  // being empty.
  if (contents.empty())
    contents.push_back({qv_core::preflight::format_bytes(needed), c.get("ready.demo-contents"), ""});
  w.set_ready_steam_work(false);
  std::vector<ReadyRow> changes;
  // Desktop links only where this host's install writes them.
  if (s && desktop_links()) {
    for (const auto& m : s->discovered) {
      // The shortcut is read from the discovered module, but it counts only if the same id is
      // among the summary's modules. A blank shortcut name adds no row.
      const bool active = std::any_of(s->modules.begin(), s->modules.end(), [&](auto& a) { return a.id == m.id(); });
      if (active && m.config.shortcut && !qv_base::is_blank(m.config.shortcut->name))
        changes.push_back(
            {"", modal::fill(c.get("ready.change-shortcut-desktop"), "name", m.config.shortcut->name), "warn"});
    }
  }
  // Has to stay ahead of the rights and script rows: up to here the list holds shortcut rows
  // alone, so being empty means that no module named a shortcut.
  if (changes.empty() && desktop_links()) changes.push_back({"", c.get("ready.desktop-shortcut"), "warn"});
  // Any answer other than a plain yes adds the row, so a state that could not be determined is
  // announced too.
  if (summary::needs_rights() && qv_core::elevate::has_rights() != qv_core::elevate::Rights::Yes)
    changes.push_back({"", c.get("ready.change-admin"), "warn"});
  for (const auto& name : content::scripts(w.get_lang()))
    changes.push_back({"", modal::fill(c.get("ready.change-script"), "name", name), "warn"});
  std::string size = qv_core::preflight::format_bytes(needed);
  auto media = w.get_media();
  const int at = std::max(w.medium(), 0);
  if (media && at < media->size() && !media->row(at).remaining.empty())
    size += " · " + c.get("destination.left") + " " + media->row(at).remaining;
  w.set_ready_size_line(size);
  paint_runtime(w, c);
  std::vector<DepotChoice> depots;
  // Taken before the rows are replaced, so switched-off entries survive another visit to the
  // screen. The match is by position, and an entry without an old row starts switched on.
  auto old = w.get_ready_depots();
  const auto names = summary::depots();
  for (size_t i = 0; i < names.size(); ++i) {
    const bool on = old && int(i) < old->size() ? old->row(int(i)).on : true;
    // Only the shown text swaps slashes for spaces. remember_dependencies goes back to
    // summary::depots by index for the real names, so the rows must keep that order.
    depots.push_back({qv_base::replace_all(names[i], "/", " "), on});
  }
  w.set_ready_depots(std::move(depots));
  w.set_ready_depots_caption(c.get("ready.depots"));
  w.set_ready_depots_note(c.get("ready.depots-note"));
  // Reads the switches back from the window, so it must follow the call that stores the new rows.
  remember_dependencies(w);
  auto earlier = already_installed();
  w.set_ready_skip_shown(earlier.has_value());
  if (earlier) {
    // The kept ids decide both texts: any id means the base game is skipped, none means it will be
    // unpacked even though an earlier install exists.
    const bool on = !state_.installed.empty();
    w.set_ready_skip_on(on);
    w.set_ready_skip_line(c.get(on ? "ready.base-skipped" : "ready.base-fresh"));
    w.set_ready_skip_action(c.get(on ? "ready.base-skipped-action" : "ready.base-fresh-action"));
  }
  w.set_ready_contents(std::move(contents));
  w.set_ready_changes(std::move(changes));
}

// Stores the names whose switch is not off, and a name without a row counts as on. With three
// names and row 1 off, the names at 0 and 2 are stored.
void Controller::remember_dependencies(MainWindow& w) {
  auto rows = w.get_ready_depots();
  std::vector<std::string> kept;
  const auto names = summary::depots();
  for (size_t i = 0; i < names.size(); ++i)
    if (!(rows && int(i) < rows->size() && !rows->row(int(i)).on)) kept.push_back(names[i]);
  choices_.dependencies->set(kept);
}

void Controller::on_toggle_depot(MainWindow& w, int row) {
  auto rows = w.get_ready_depots();
  // The row number comes from the window, so both ends are checked before the model is read. The
  // changed copy is then written back, and the stored list is rebuilt from the rows.
  if (row < 0 || !rows || row >= rows->size()) return;
  auto r = rows->row(row);
  r.on = !r.on;
  rows->set_row(row, r);
  remember_dependencies(w);
}

// Switches between keeping the earlier base game and unpacking it again. Both directions end by
// publishing the skip list and drawing the screen anew; if nothing is kept and no earlier install
// is found, the list is just published empty again.
void Controller::on_toggle_skip(MainWindow& w) {
  auto& st = state_;
  if (!st.installed.empty()) {
    st.installed.clear();
    components::remember_installed({});
    // While the base game is kept the step list may have no destination screen. Unpacking the
    // whole game needs a folder to be picked, so the screen is added just before the ready screen.
    const bool has_dest =
        std::any_of(st.screens.begin(), st.screens.end(), [](auto& s) { return s.kind() == "destination"; });
    if (!has_dest) {
      auto ready = std::find_if(st.screens.begin(), st.screens.end(), [](auto& s) { return s.kind() == "ready"; });
      if (ready != st.screens.end()) {
        // The index is taken before the insertion, which invalidates the iterator. With the ready
        // screen at index 4 and the step at 4, the new screen takes index 4 and the step becomes
        // 5, so the user stays on the ready screen.
        const size_t at = size_t(ready - st.screens.begin());
        st.screens.insert(ready, pages::Screen{pages::Screen::Form::Destination, std::nullopt});
        if (st.step >= at) ++st.step;
      }
    }
  } else if (auto earlier = already_installed()) {
    // The kept files lie in the earlier folder, so the install path returns there together with
    // the ids, replacing any other folder picked since.
    w.set_install_path(earlier->folder.string());
    st.installed = earlier->ids;
    components::remember_installed(st.installed);
  }
  choices_.skip_list->set(st.installed);
  logger()->info("ready: base game {}", st.installed.empty() ? "will be unpacked" : "kept");
  show_screen();
}

void Controller::on_runtime_check(MainWindow& w) {
  paint_runtime(w, i18n::Catalog::load(w.get_lang()));
  logger()->info("ready: runtime re-checked, ok={}", w.ready_runtime_ok() ? "true" : "false");
}

// Asks the Steam client to install the runtime through its own address scheme. It stops quietly
// when no runtime is required or no app id is known for it. The note says only that the request
// was made; nothing here waits for the install.
void Controller::on_runtime_install(MainWindow& w) {
  const auto c = i18n::Catalog::load(w.get_lang());
  auto name = required_runtime();
  if (!name) return;
  // A name that cannot be normalised is still tried as written when the app id is looked up.
  const std::string canonical = qv_core::proton::normalize_name(*name).value_or(*name);
  auto id = qv_core::proton::steam_appid(canonical);
  if (!id) return;
  const std::string address = "steam://install/" + std::to_string(*id);
  logger()->info("ready: runtime install asked, {}", address);
  open_address(address, "ready", true);
  w.set_ready_runtime_note(c.get("ready.runtime-asked"));
}

// Does nothing unless the ready screen is up. The Steam flag is cleared before the row is
// repainted because the label depends on it, and once it is cleared later ticks skip that block.
void Controller::ready_tick() {
  auto w = win();
  if (!w || w->get_screen_kind() != "ready") return;
  if (w->steam_running()) {
    logger()->info("ready: steam running = false");
    w->set_steam_running(false);
    repaint_steam_row(*w);
  }
  if (!w->ready_runtime_ok()) paint_runtime(*w, i18n::Catalog::load(w->get_lang()));
}

// ---- picks -----------------------------------------------------------------------------------

void Controller::on_component_pick(MainWindow& w, std::string id) {
  auto s = summary::current();
  if (!s) return;
  auto& st = state_;
  // The click yields a whole new model. The kept ids are then compared with its active ones to see
  // whether the pick removed part of the earlier install.
  st.components = components::click(s->discovered, s->sizes, st.components, id, w.get_lang() == "ru");
  std::vector<std::string> removed;
  for (const auto& i : st.installed)
    if (std::find(st.components.active.begin(), st.components.active.end(), i) == st.components.active.end())
      removed.push_back(i);
  auto list = [](const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& i : ids) out += (out.empty() ? "" : ", ") + qv_base::quoted(i);
    return "[" + out + "]";
  };
  // One missing id drops the whole kept list: with a and b kept and only b still active, a is
  // removed and neither stays on the skip list.
  if (!removed.empty()) {
    logger()->info("components: {} removed — the base game returns", list(removed));
    st.installed.clear();
  }
  fill_components(w);
  // Also renews the build runtime from the new picks, which wanted_runtime reads when the ready
  // screen is painted.
  publish_chosen(*choices_.chosen_ids, st.components);
  choices_.skip_list->set(st.installed);
  components::remember_installed(st.installed);
  logger()->info("components: active {}", list(st.components.active));
}

// The stored answer wins, then the setting's default. Only "1" turns into "0"; any other value, or
// a key with neither answer nor default, becomes "1". The full map is published before the rows
// are drawn again from it.
void Controller::on_setting_pick(MainWindow& w, std::string key) {
  auto& map = state_.settings;
  std::optional<std::string> current;
  if (auto it = map.find(key); it != map.end()) {
    current = it->second;
  } else {
    for (const auto& s : content::asked_settings())
      if (s.key == key) {
        current = s.default_value;
        break;
      }
  }
  const std::string next = current == "1" ? "0" : "1";
  map[key] = next;
  logger()->info("settings: {} = {}", key, next);
  choices_.answers->set(map);
  fill_settings(w, i18n::Catalog::load(w.get_lang()));
}

// The order matters: destination_chosen compares the new install path with the earlier folder, and
// note_medium compares the new selection with the best medium, so both are set first. Where the
// list has no such row, the path stays as it was.
void Controller::on_pick_medium(MainWindow& w, int row) {
  w.set_medium(row);
  auto media = w.get_media();
  const int at = std::max(row, 0);
  if (media && at < media->size()) w.set_install_path(media->row(at).folder);
  destination_chosen(w);
  note_medium(w);
}

// ---- folder browser ------------------------------------------------------------------------

void Controller::show_folder(const fs::path& given) {
  auto w = win();
  if (!w) return;
  // The folder asked for may not exist yet, so the nearest one that does is listed: for
  // /games/new/x with only /games on the disk, /games is shown.
  const fs::path dir = qv_core::preflight::closest_existing_ancestor(given);
  const auto c = i18n::Catalog::load(w->get_lang());
  const bool ru = w->get_lang() == "ru";
  w->set_browse_title(c.get("browse.title"));
  w->set_browse_places_caption(c.get("browse.places"));
  w->set_browse_chosen_caption(c.get("browse.chosen"));
  w->set_browse_up_label(c.get("browse.up"));
  w->set_browse_here_label(c.get("browse.here"));
  w->set_browse_cancel_label(c.get("browse.cancel"));
  w->set_browse_new_folder_label(c.get("browse.new-folder"));
  w->set_browse_new_folder_name("Games");
  // The write probe decides each entry's access. A folder that refuses is still listed, with its
  // reason beside it.
  auto listing = qv_core::browse::list(dir, qv_core::browse::probe_write);
  std::vector<FolderRow> folders;
  for (const auto& e : listing.entries)
    folders.push_back({e.name, e.access ? "" : refusal_words(e.access.error(), ru)});
  const std::string error = listing.error.value_or("");
  w->set_browse_folders_caption(c.get("browse.folders") + " · " + std::to_string(folders.size()));
  w->set_browse_folders(std::move(folders));
  std::vector<CrumbRow> crumbs;
  // The root is the first crumb and each part adds one that carries its full path: /home/games
  // gives "/", "home" leading to /home, and "games" leading to /home/games. on_browse_crumb opens
  // that path directly.
  fs::path top = dir.root_path();
  crumbs.push_back({top.string(), top.string()});
  fs::path so_far = top;
  for (const auto& part : dir.relative_path()) {
    // A trailing separator yields an empty last part, which would add a nameless crumb.
    if (part.empty()) continue;
    so_far /= part;
    crumbs.push_back({qv_base::utf8_lossy(part.string()), so_far.string()});
  }
  w->set_browse_crumbs(std::move(crumbs));
  w->set_browse_at(dir.string());
  w->set_browse_error(error);
  // The destination and its refusal are worked out together for the folder shown. on_browse_choose
  // reads both back, so they have to be renewed whenever the folder changes.
  const std::string destination = qv_core::browse::destination(dir, game_folder_name(w->get_game_name())).string();
  w->set_browse_destination(destination);
  w->set_browse_refusal(place_refusal(*w, destination).value_or(""));
}

// Finds the medium the folder lies on and turns its row into one for that folder, then selects it.
// It needs the rows to be in the window already, and when no mount point matches, rows and
// selection stay as they are.
void Controller::remember_choice(const std::string& folder) {
  auto w = win();
  if (!w) return;
  auto media = w->get_media();
  if (!media) return;
  int best = -1;
  size_t best_len = 0;
  for (int i = 0; i < media->size(); ++i) {
    const std::string root = media->row(i).filesystem;  // the medium's mount point
    if (root.empty()) continue;
    // For /media/usb/Games both "/" and "/media/usb" match and the longer one wins.
    // /media/usb2/Games matches only "/", since the character after "/media/usb" is not a slash.
    // Equality is tested first, so the indexed character exists.
    const bool under =
        folder == root || (folder.starts_with(root) && (root.back() == '/' || folder[root.size()] == '/'));
    // The longest mount point that is a whole-component prefix of the folder.
    if (under && (best < 0 || root.size() > best_len)) best = i, best_len = root.size();
  }
  if (best < 0) return;
  // The row's figures and its reason against the place are those of the chosen folder, which
  // need not lie on the disk the row's proposal lies on.
  const bool ru = w->get_lang() == "ru";
  const uint64_t needed = summary::needed_bytes(kDefaultBytes);
  // Measures the chosen folder itself, starting from an empty candidate, so nothing of the row's
  // earlier proposal gets into the figures.
  const auto c = qv_core::media::with_folder(media_system(), {}, folder, needed);
  auto row = media->row(best);
  row.folder = folder;
  row.free = human_bytes(c.free, ru);
  row.remaining = human_bytes(c.free > needed ? c.free - needed : 0, ru);
  row.problem = c.problem ? unusable_words(*c.problem, ru) : "";
  row.usable = !c.problem;
  media->set_row(best, row);
  w->set_medium(best);
  note_medium(*w);
}

void Controller::on_browse_for_folder(MainWindow& w) {
  // The default install folder is the start when there is no medium row or the selected row's
  // folder has no real parent.
  fs::path start = qv_core::host::Host::default_installdir();
  auto media = w.get_media();
  const int at = std::max(w.medium(), 0);
  if (media && at < media->size()) {
    fs::path p = media->row(at).folder;
    // The row holds the proposed game folder, so browsing begins one level above it. A root's
    // parent is the root itself, which is why the two are compared.
    if (p.has_parent_path() && p.parent_path() != p) start = p.parent_path();
  }
  // The places are filled once for each opening of the browser. show_folder leaves them alone, and
  // the focus sums in on_browse_enter and on_browse_up count them.
  show_places();
  show_folder(start);
  w.set_browsing(true);
  w.set_focus_index(0);
}

void Controller::on_browse_enter(MainWindow& w, int row) {
  auto rows = w.get_browse_folders();
  row = std::max(row, 0);
  if (!rows || row >= rows->size()) return;
  show_folder(fs::path(w.get_browse_at()) / rows->row(row).name);
  // The stops are the places, the folders, Up and Choose: the first folder, or Up without one.
  auto places = w.get_browse_places();
  w.set_focus_index(places ? places->size() : 0);
}

void Controller::on_browse_up(MainWindow& w) {
  fs::path at = w.get_browse_at();
  // At the root there is nowhere to go, so the folder and the focus stay as they are.
  if (!at.has_parent_path() || at.parent_path() == at) return;
  show_folder(at.parent_path());
  // Up stays focused, wherever the new folder list puts it.
  auto places = w.get_browse_places();
  auto folders = w.get_browse_folders();
  // With 3 places and 5 folders the stops 0 to 7 are taken, so Up is stop 8.
  w.set_focus_index((places ? places->size() : 0) + (folders ? folders->size() : 0));
}

void Controller::on_browse_place(MainWindow& w, int row) {
  auto rows = w.get_browse_places();
  // A negative row, meaning no selection, is taken as the first one, as in the other browser
  // lists.
  row = std::max(row, 0);
  if (rows && row < rows->size()) show_folder(rows->row(row).path);
}

void Controller::on_browse_crumb(MainWindow& w, int row) {
  auto rows = w.get_browse_crumbs();
  row = std::max(row, 0);
  if (rows && row < rows->size()) show_folder(rows->row(row).path);
}

void Controller::on_browse_choose(MainWindow& w) {
  // show_folder has already found this destination unusable, and its reason is on the screen.
  if (!w.browse_refusal().isEmpty()) return;
  const std::string dest = w.get_browse_destination();
  // Looked at again as it is taken: the disk may have filled up since the folder was shown.
  if (auto why = place_refusal(w, dest)) {
    logger()->warn("browse: {} is refused: {}", qv_base::quoted(dest), *why);
    w.set_browse_refusal(*why);
    return;
  }
  // The path is set first because destination_chosen reads it back to compare it with the earlier
  // install. The browser closes only at the end, so a refusal above leaves it open on the same
  // folder.
  w.set_install_path(dest);
  remember_choice(dest);
  destination_chosen(w);
  logger()->info("destination: {}", dest);
  w.set_browsing(false);
  w.set_focus_index(0);
}

void Controller::on_browse_make_folder(MainWindow& w, std::string typed) {
  std::string t = qv_base::replace_all(qv_base::trim(typed), "\\", "/");
  // Only the part after the last separator is kept, so the new folder is a direct child of the one
  // shown: "a\b" gives "b". A text ending in a slash leaves an empty name, which is turned down
  // below.
  const std::string name(qv_base::trim(t.substr(t.rfind('/') == std::string::npos ? 0 : t.rfind('/') + 1)));
  if (name.empty() || name == "." || name == ".." || name.find(':') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    logger()->warn("browse: unusable folder name: {}", qv_base::quoted(name));
    return;
  }
  const fs::path target = fs::path(w.get_browse_at()) / name;
  std::error_code ec;
  // A directory that already exists is no error here, so typing its name simply opens it. With the
  // error code passed in, a file system failure is reported on the screen instead of being thrown.
  fs::create_directories(target, ec);
  if (ec) {
    logger()->warn("browse: could not create {}: {}", target.string(), ec.message());
    w.set_browse_error(ec.message());
    return;
  }
  logger()->info("browse: created {}", target.string());
  // Opening the new folder lists it and works out the destination and the refusal again for that
  // place.
  show_folder(target);
}

}  // namespace qv_installer::gui
