// Screen filling: the common step list, then the captions, rows and values of the screen shown.
#include "qv_base/log.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_core/elevate.h"
#include "qv_core/fix.h"
#include "qv_core/preflight.h"
#include "qv_installer/gui/controller.h"
#include "qv_installer/gui/render.h"
#include "qv_installer/summary.h"
#include "qv_installer/wizard/modal.h"

namespace qv_installer::gui {
namespace fs = std::filesystem;

namespace {
auto logger() { return qv_base::log::get("qv_installer::gui"); }
QString qs(const std::string& s) { return QString::fromStdString(s); }
constexpr uint64_t kDefaultBytes = 7'400'000'000ULL;

// A value that does not fit gives the fallback, not the largest int: 3,000,000,000 with a fallback
// of 0 becomes 0.
int clamp_int(uint64_t v, int fallback) { return v > uint64_t(INT32_MAX) ? fallback : int(v); }
}  // namespace

Words shell_words(const std::string& code) {
  const auto c = i18n::Catalog::load(code);
  Words w;
// Each entry of words.inc turns into one assignment from the catalog c to a field of w, so both
// names must be in scope at the include. The macro is undefined straight after, which leaves the
// name free for another use of the list.
#define QV_WORD(field, key) w.field = qs(c.get(key));
#include "qv_installer/gui/words.inc"
#undef QV_WORD
  return w;
}

// A licence text: a file of a folder or a text the package carries; blank counts as missing.
std::optional<std::pair<std::string, std::string>> license_texts() {
  using Source = std::function<std::optional<std::string>(const std::string&)>;
  // Builds a reader for one folder. The path is captured by copy because the returned function
  // outlives the parameter.
  auto folder = [](fs::path dir) -> Source {
    return [dir](const std::string& code) -> std::optional<std::string> {
      auto s = qv_base::read_text_file(dir / ("license." + code + ".txt"));
      if (!s || qv_base::is_blank(*s)) return std::nullopt;
      return *s;
    };
  };
  std::vector<Source> sources;
  // The order of the sources is their priority: the folder from the environment, then the text in
  // the package, then the folders relative to the working directory.
  if (const char* d = std::getenv("QV_LICENSE_DIR")) sources.push_back(folder(d));
  sources.push_back([](const std::string& code) -> std::optional<std::string> {
    auto t = content::text("license." + code + ".txt");
    if (!t || qv_base::is_blank(*t)) return std::nullopt;
    return t;
  });
  for (const char* d : {"license", "assets/license", "../assets/license"}) sources.push_back(folder(d));
  // The first source with either language wins, and it fills the gap from its own other text. A
  // folder with only the English file therefore supplies English for both, even if a later source
  // has the Russian one.
  for (const auto& s : sources) {
    auto ru = s("ru"), en = s("en");
    if (ru || en) return std::pair{ru ? *ru : *en, en ? *en : *ru};
  }
  return std::nullopt;
}

// A folder named in the environment is taken without a check and rules out the package's own.
// Otherwise the package's screenshots folder is used if it exists. An empty result is normal and
// leaves the band plain.
std::vector<ShotView> screenshot_images() {
  std::optional<fs::path> folder;
  if (const char* d = std::getenv("QV_DEMO_ASSETS")) {
    folder = fs::path(d);
  } else if (auto s = summary::current(); s && s->folder) {
    std::error_code ec;
    if (fs::is_directory(*s->folder / "screenshots", ec)) folder = *s->folder / "screenshots";
  }
  std::vector<ShotView> out;
  if (!folder) {
    logger()->info("screenshots: none found; the install band will be plain");
    return out;
  }
  logger()->info("screenshots: from {}", folder->string());
  std::vector<std::string> names;
  std::error_code ec;
  // An error ends the walk without throwing, and the names found so far are still used.
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (qv_base::is_valid_utf8(n) && (n.ends_with(".jpg") || n.ends_with(".png"))) names.push_back(n);
  }
  // A directory walk has no fixed order, so the names are sorted to give the same sequence each
  // time. The order is by character: "10.jpg" comes before "2.jpg".
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    if (!qv_base::is_plain_file_name(n)) continue;
    // A picture that cannot be turned into a shot is left out, and the others are still shown.
    if (auto shot = shot_from_file(QString::fromStdString((*folder / n).string()))) out.push_back(std::move(*shot));
  }
  return out;
}

void publish_chosen(Shared<std::vector<std::string>>& chosen, const components::Model& model) {
  auto ids = model.selected_ids();
  auto s = summary::current();
  // The one ungrouped base game is no row, yet the installer refuses a module list without it.
  if (s && !ids.empty()) {
    // The base game goes in front only when exactly one exists and the selection lacks it, so a
    // selection of one add-on becomes the game followed by the add-on. With several base games the
    // selection is published untouched.
    auto games = components::of_type(s->discovered, qv_config::module::ModuleType::basegame);
    if (games.size() == 1 && std::find(ids.begin(), ids.end(), games.front()->id()) == ids.end())
      ids.insert(ids.begin(), games.front()->id());
  }
  chosen.set(ids);
  std::optional<std::string> runtime;
  if (s && !ids.empty()) {
    // Walks the modules in discovery order, not in the order of the picks, and the first chosen
    // one whose shortcut names a runtime decides.
    for (const auto& m : s->discovered) {
      if (std::find(ids.begin(), ids.end(), m.id()) == ids.end()) continue;
      if (m.config.shortcut && m.config.shortcut->runtime) {
        runtime = *m.config.shortcut->runtime;
        break;
      }
    }
  }
  // Also called with an empty value, so the runtime of an earlier selection does not outlive it.
  summary::set_build_runtime(runtime);
}

// Sets up the wizard from the package: the component model first, then the pages allowed by what
// it offers, then the step list made from those pages. Remembered settings are loaded last and
// replace the settings map as a whole.
void Controller::build_pages() {
  auto& w = *window_;
  auto licence = license_texts();
  logger()->info("license: {}", licence ? "loaded" : "none");
  const bool ru = w.get_lang() == "ru";
  auto s = summary::current();
  state_.components = s ? components::build(s->discovered, s->sizes, ru) : components::Model{};
  bool has_choices = false;
  // The components page is worth showing only if something on it can change: a group that can be
  // switched, or a single choice that is not locked.
  for (const auto& g : state_.components.groups) {
    if (g.switchable) has_choices = true;
    for (const auto& c : g.choices)
      if (!c.locked) has_choices = true;
  }
  bool is_fix = false;
  if (s) {
    std::vector<qv_config::module::ModuleConfig> configs;
    for (const auto& m : s->discovered) configs.push_back(m.config);
    is_fix = qv_core::fix::is_fix(configs);
  }
  // Published here already, because the components page may be left out and no pick would then do
  // it.
  publish_chosen(*choices_.chosen_ids, state_.components);
  pages::PageContext ctx;
  ctx.game_name = options_.game_title.value_or("");
  if (licence) ctx.license = pages::LocalizedString{licence->first, licence->second};
  if (auto order = content::page_order(); order && !order->empty()) ctx.page_order = order;
  ctx.show_components = has_choices;
  ctx.show_settings = !content::asked_settings().empty();
  state_.pages = options_.demo_blocks ? std::vector<pages::Page>{render::demo_page()} : pages::build(ctx);
  // Set before the step list is made, so a fix, which goes into the game's existing folder, gets
  // no destination screen.
  ctx.skip_destination = is_fix;
  if (options_.demo_blocks) ctx.pages = state_.pages;
  state_.screens = pages::screens(ctx);
  if (options_.demo_blocks) state_.step = 1;
  auto remembered = remembered_settings();
  if (!remembered.empty()) {
    logger()->info("settings: {} answer(s) remembered", remembered.size());
    state_.settings = remembered;
    choices_.answers->set(remembered);
  }
}

// Reports the current step to the window and then fills that screen from the state. Handlers call
// it again to refresh the same screen, so focus and the start of the install depend on what was
// shown before.
void Controller::show_screen() {
  auto w = win();
  if (!w) return;
  const auto& st = state_;
  // A step beyond the list is shown under the language kind, and the method returns before it
  // would index the list to fill anything.
  const bool past = st.step >= st.screens.size();
  const std::string kind = past ? "language" : std::string(st.screens[st.step].kind());
  w->set_screen_kind(kind);
  w->set_at(clamp_int(st.step, 0));
  // Another screen starts at its first stop; a pick or toggle that shows this one again leaves
  // the focus on the control that was pressed.
  std::string screen_id = kind;
  // Pages of blocks share one kind, so the page id is added: moving from one such page to the next
  // resets the focus, while refreshing the same page does not.
  if (!past && st.screens[st.step].page) screen_id += ":" + st.screens[st.step].page->id;
  if (screen_id != focus_screen_) w->set_focus_index(0);
  focus_screen_ = screen_id;
  auto names = st.step_names();
  w->set_total_steps(clamp_int(names.size(), 1));
  w->set_step_names(std::move(names));
  // The stored kind is updated before start_run is called, so if the install screen is shown again
  // it does not count as newly entered and no second run starts.
  const bool entered = kind != last_kind_;
  last_kind_ = kind;
  if (entered) logger()->info("screen: {}", kind);
  if (past) return;
  if (kind == "install") {
    // The run starts when the wizard moves onto the install screen, never because one was made.
    if (entered) start_run(*w);
  } else if (kind == "blocks") {
    if (st.screens[st.step].page) fill_blocks(*w, *st.screens[st.step].page);
  } else if (kind == "components") {
    fill_components(*w);
  } else if (kind == "settings") {
    fill_settings(*w, i18n::Catalog::load(w->get_lang()));
  } else if (kind == "destination") {
    fill_destination(*w);
  } else if (kind == "ready") {
    fill_ready(*w);
  } else if (kind == "finish") {
    fill_finish(*w);
  }
}

render::RenderInput Controller::page_input() const {
  render::RenderInput in;
  in.lang = state_.lang;
  in.runtime = render::sample_runtime();
  // A pointer to the live settings, not a copy, so the input must not outlive the controller.
  in.answers = &state_.settings;
  return in;
}

void Controller::fill_blocks(MainWindow& w, const pages::Page& page) {
  auto rows = render::project_with(page, page_input());
  w.set_page_focus_count(clamp_int(render::page_focus_count(page), 0));
  w.set_page_blocks(std::move(rows));
}

// Updates the shown blocks in place if their number and kinds still match, which leaves unchanged
// rows alone. Any difference in shape replaces the whole model.
void Controller::refresh_blocks(MainWindow& w, const pages::Page& page) {
  auto fresh = render::project_with(page, page_input());
  auto shown = w.get_page_blocks();
  bool same_shape = shown && shown->size() == int(fresh.size());
  for (int i = 0; same_shape && i < int(fresh.size()); ++i) same_shape = shown->row(i).kind == fresh[size_t(i)].kind;
  if (!same_shape) {
    w.set_page_blocks(std::move(fresh));
    return;
  }
  for (int i = 0; i < int(fresh.size()); ++i) {
    auto old = shown->row(i);
    auto& now = fresh[size_t(i)];
    // A log block keeps the content it already shows; this refresh does not write to it.
    if (now.kind == "rich-log") continue;
    const bool rows_equal = old.rows && now.rows && old.rows->rows() == now.rows->rows();
    auto a = old, b = now;
    // Nested rows are separate models behind pointers, so two with equal content would still
    // compare as different. They are compared by content above and taken out here, leaving the
    // remaining fields for the equality test.
    a.rows = b.rows = nullptr;
    if (rows_equal && a == b) continue;
    // Keeps the nested model already on screen when only other fields of the block changed.
    if (rows_equal) now.rows = old.rows;
    shown->set_row(i, std::move(now));
  }
}

void Controller::fill_components(MainWindow& w) {
  const auto c = i18n::Catalog::load(lang_code(w));
  const auto& model = state_.components;
  std::vector<ChoiceRow> rows;
  bool locked = false;
  for (const auto& g : model.groups) {
    // A switchable group gets a heading row that carries the group's own id, so a pick on it
    // arrives like a pick on a choice. While it is switched off, its choices are not listed.
    const bool heading = g.switchable;
    if (heading) {
      ChoiceRow h;
      h.group = h.title = g.title;
      h.id = g.id;
      h.mode = "any";
      h.group_start = true;
      h.checked = g.enabled;
      rows.push_back(h);
      if (!g.enabled) continue;
    }
    for (size_t i = 0; i < g.choices.size(); ++i) {
      const auto& ch = g.choices[i];
      ChoiceRow r;
      r.description = ch.description;
      r.size = ch.bytes ? qv_core::preflight::format_bytes(ch.bytes) : "";
      r.group = g.title;
      r.id = ch.id;
      r.title = ch.title;
      r.mode = g.multi ? "any" : "one";
      r.locked = ch.locked;
      // The first choice opens the group only where no heading row has done so.
      r.group_start = i == 0 && !heading;
      r.recommended = ch.recommended;
      r.checked = ch.ticked;
      locked = locked || ch.locked;
      rows.push_back(r);
    }
  }
  // Adds up the selected ids, not the visible rows. An id without a recorded size adds nothing.
  uint64_t total = 0;
  if (auto s = summary::current())
    for (const auto& id : model.selected_ids())
      if (auto it = s->sizes.find(id); it != s->sizes.end()) total += it->second;
  w.set_components_title(c.get("components.title"));
  w.set_components_note(locked ? c.get("components.note") : "");
  w.set_components_recommended(c.get("components.recommended"));
  w.set_components_size_line(qv_core::preflight::format_bytes(total) + " · " + c.get("components.size"));
  w.set_components_problem(model.error.value_or(""));
  // Logged before the rows are moved into the window, which leaves the list unusable here.
  for (const auto& r : rows)
    logger()->info("components: [{}] {} — {}{}{}", r.mode, r.group, r.title, r.checked ? " ✓" : "",
                   r.locked ? " (fixed)" : "");
  w.set_component_rows(std::move(rows));
}

void Controller::fill_settings(MainWindow& w, const i18n::Catalog& c) {
  std::vector<ChoiceRow> rows;
  for (const auto& s : content::asked_settings()) {
    // Only yes-or-no settings can be drawn as a tick; other kinds get no row and keep their value.
    if (s.kind != "bool") continue;
    std::string label = c.lang() == "ru" ? s.label_ru : s.label_en;
    // The label in the current language is blank here, so joining the two yields the other one: a
    // blank Russian label beside "Shadows" gives "Shadows".
    if (qv_base::is_blank(label)) label = s.label_ru + s.label_en;
    auto it = state_.settings.find(s.key);
    // The stored answer comes before the default, the same rule on_setting_pick follows, so a pick
    // reverses the state that is shown.
    const std::string value = it != state_.settings.end() ? it->second : s.default_value;
    ChoiceRow r;
    r.id = s.key;
    r.title = label;
    r.mode = "any";
    r.checked = value == "1";
    rows.push_back(r);
  }
  w.set_settings_title(c.get("settings.title"));
  w.set_settings_note(c.get("settings.note"));
  w.set_settings_rows(std::move(rows));
}

}  // namespace qv_installer::gui
