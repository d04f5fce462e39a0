// Questions on screen, their answers, and the probes that decide whether one is needed.
#include <fstream>
#include <set>

#include "qv_base/log.h"
#include "qv_base/text.h"
#include "qv_core/install/staging.h"
#include "qv_core/preflight.h"
#include "qv_core/resume.h"
#include "qv_installer/gui/controller.h"
#include "qv_installer/install_driver.h"
#include "qv_installer/package_helpers.h"
#include "qv_installer/recipe.h"
#include "qv_installer/summary.h"
#include "qv_library/db.h"
#include "qv_library/sidecar.h"

namespace qv_installer::gui {
namespace fs = std::filesystem;
using qv_core::install::Resolution;

namespace {
auto logger() { return qv_base::log::get("qv_installer::gui"); }

bool is_engine_kind(std::string_view k) { return k == "space" || k == "corrupt" || k == "runtime" || k == "steam"; }

// The module folders of an install in `folder` by name, those that are folders (links are not
// followed).
std::vector<fs::path> folders_named(const fs::path& folder, const std::set<std::string>& names) {
  std::vector<fs::path> out;
  for (const auto& n : names) {
    if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos) continue;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(folder / n, ec))) out.push_back(folder / n);
  }
  return out;
}

// The ledger of this package's unfinished install in `folder`, if there is one.
std::optional<qv_core::resume::Ledger> this_packages_ledger(const fs::path& folder) {
  auto s = summary::current();
  if (!s) return std::nullopt;
  auto ledger = qv_core::resume::Ledger::read(folder);
  if (!ledger) return std::nullopt;
  if (!ledger->matches(s->game_id, s->package_digest)) {
    logger()->info("resume: a ledger is here, but it belongs to another package");
    return std::nullopt;
  }
  return ledger;
}

// The module folders the run on show unpacks into: those its ledger names once it has one, and
// until then those of the chosen modules.
std::vector<fs::path> staging_in(const fs::path& folder, const std::vector<std::string>& chosen) {
  if (auto ledger = this_packages_ledger(folder)) return folders_named(folder, ledger->staging());
  return folders_named(folder, std::set<std::string>(chosen.begin(), chosen.end()));
}
}  // namespace

uint64_t bytes_within(const std::vector<fs::path>& folders, size_t budget, std::chrono::milliseconds time) {
  // 100,000 entries take half a second with the disk's cache warm and seconds without.
  return qv_core::preflight::bytes_within(folders, budget, time);
}

void Controller::ask(const modal::Question& q) {
  auto w = win();
  if (!w) return;
  // A question shown over a waiting engine question displaces it: the engine gets Abort.
  if (engine_question_) {
    asker_->withdraw(*engine_question_);
    engine_question_.reset();
  }
  asked_runtime_.reset();
  auto rows = answer_rows(q);
  const auto c = i18n::Catalog::load(w->get_lang());
  w->set_ask_tone(q.tone);
  w->set_ask_title(q.title);
  w->set_ask_body(q.body);
  w->set_ask_technical(q.technical);
  w->set_ask_hint(c.get("ask.hint"));
  w->set_ask_safe_id("safe");
  w->set_ask_actions(std::move(rows));
  w->set_focus_index(0);
  w->set_ask_kind(std::string(modal::short_name(q.kind)));
  w->set_asking(true);
  replaced_front(*w);
  logger()->info("ask: {}", modal::debug_name(q.kind));
}

// What stands on disk when asked: the run's module folders as they are now, or what the run
// counted, whichever is more (placed files have left those folders); "0 B" before the first byte.
modal::Question Controller::stop_install_question(const i18n::Catalog& c) {
  auto w = win();
  const std::string folder = w ? w->get_install_path() : "";
  uint64_t on_disk = view_.written();
  if (!folder.empty())
    on_disk = std::max(on_disk, bytes_within(staging_in(folder, choices_.chosen_ids->get()), kMeasureEntries));
  // Written as the other questions write sizes: the resume question names the same bytes alike.
  return modal::stop_install(c, human_bytes(on_disk, c.is_ru()), folder, w && w->over_complete());
}

void Controller::send_reply(Resolution r, std::string_view what) {
  const bool sent = engine_question_ && replies_.send({*engine_question_, std::move(r)});
  engine_question_.reset();
  if (!sent) logger()->warn("{}: nobody is waiting for it any more", what);
}

void Controller::on_answer(MainWindow& w, std::string id) {
  const std::string kind = w.get_ask_kind();
  w.set_asking(false);
  w.set_focus_index(0);
  logger()->info("answer: {} to {}", id, qv_base::quoted(kind));
  auto& st = state_;
  if (is_engine_kind(kind)) {
    if (kind == "runtime" && id == "other") {
      auto rs = runtime_state();
      if (rs && !rs->installed.empty()) {
        const auto c = i18n::Catalog::load(w.get_lang());
        w.set_choice_title(c.get("choose.runtime.title"));
        w.set_choice_body(modal::fill(c.get("choose.runtime.body"), "wanted", rs->name));
        w.set_choice_cancel(c.get("choose.runtime.cancel"));
        w.set_choice_options(rs->installed);
        w.set_focus_index(0);
        w.set_choosing(true);
      } else {
        w.set_asking(true);
      }
      return;
    }
    const Resolution r = id == "safe"    ? Resolution::retry()
                         : id == "other" ? Resolution::alternative()
                                         : Resolution::abort();
    // The engine goes on past the fault it reported: that report no longer ends the run.
    if (r != Resolution::abort()) {
      poll_tick();
      held_error_.reset();
    }
    send_reply(r, "answer " + id);
    if (kind == "space" && id == "other") {
      view_.cancelled = true;
      back_to("destination");
    }
    return;
  }
  if (kind == "quit") {
    if (id == "danger") ops_.quit();
  } else if (kind == "stop") {
    const bool stopping = id == "other" || id == "danger";
    // What the engine has sent so far counts before the answer: a failure it reported stays one.
    if (stopping) poll_tick();
    // A press that left before the run ended and its question went: there is nothing to stop.
    if (!running_ && view_.ended()) {
      logger()->info("answer: the run has ended; nothing to stop");
    } else if (stopping && failure_reported()) {
      logger()->info("answer: the run has already failed; the stop is not passed on");
    } else if (stopping) {
      // The run on show owns the answer: a waiting run's stop never reaches the old worker.
      stop_.delete_on_stop->store(id == "danger");
      w.set_delete_on_stop(id == "danger");
      w.invoke_cancel_install();
    }
  } else if (kind == "resume") {
    if (id == "safe") {
      advance();
    } else if (id == "danger") {
      // Only staging named like a module of this package is the unfinished install's, and only
      // what the package's modules and operations may write is its runs'.
      std::vector<qv_source::DiscoveredModule> modules;
      if (auto s = summary::current()) modules = s->discovered;
      qv_core::install::discard_unfinished_install(placing_target(modules, w.get_install_path()),
                                                   joined_module_maps(modules));
      logger()->info("resume: ledger discarded, starting over");
      advance();
    }
  } else if (kind == "folder") {
    if (id == "safe") {
      advance();
    } else if (id == "other") {
      back_to("destination");
    } else if (id == "danger") {
      choices_.clean_target->set(w.get_install_path());
      choices_.clean_folder->store(true);
      advance();
    }
  } else if (kind == "taken") {
    // Another game's folder is neither updated nor emptied: every answer leads to another one.
    back_to("destination");
    if (id == "other" && state_.step < state_.screens.size() && state_.screens[state_.step].kind() == "destination")
      on_browse_for_folder(w);
  } else if (kind == "installed") {
    if (id == "danger") {
      ops_.quit();
    } else if (id == "other") {
      st.installed.clear();
      choices_.skip_list->set({});
      logger()->info("installed: reinstalling everything");
    } else if (id == "safe") {
      choices_.skip_list->set(st.installed);
      std::erase_if(st.screens, [](const pages::Screen& s) { return s.kind() == "destination"; });
      if (st.step >= st.screens.size()) st.step = st.screens.empty() ? 0 : st.screens.size() - 1;
      show_screen();
      logger()->info("installed: reusing {}", w.get_install_path());
    }
  }
}

void Controller::on_chosen(MainWindow& w, int row) {
  auto options = w.get_choice_options();
  if (row < 0 || !options || row >= options->size()) return;
  const std::string pick = options->row(row);
  logger()->info("runtime: {} chosen instead", pick);
  w.set_choosing(false);
  w.set_focus_index(0);
  send_reply(Resolution::use(pick), "runtime choice");
}

void Controller::on_choice_cancelled(MainWindow& w) {
  w.set_choosing(false);
  w.set_focus_index(0);
  w.set_asking(true);
}

std::optional<RuntimeState> Controller::runtime_state() const {
  auto name = wanted_runtime();
  RuntimeState rs{name.value_or(""), {}};
  // The engine's question names both; the package's wish stands when it has one.
  if (asked_runtime_) {
    if (rs.name.empty()) rs.name = asked_runtime_->name;
    rs.installed = asked_runtime_->installed;
  }
  if (rs.name.empty()) return std::nullopt;
  return rs;
}

// The sample questions of the `--ask` previews (and of the screenshot tool), by short name.
std::optional<modal::Question> preview_question(const i18n::Catalog& c, std::string_view n) {
  std::optional<modal::Question> q;
  // Sample figures in the preview's own units, as the real questions give them.
  const bool ru = c.lang() == "ru";
  auto gb = [ru](uint64_t tenths) { return human_bytes(tenths * 100'000'000, ru); };
  if (n == "quit") q = modal::quit_wizard(c);
  if (n == "stop") q = modal::stop_install(c, gb(134), "/home/deck/Games/Игра");
  if (n == "space") q = modal::out_of_space(c, gb(12), gb(218), "/home/deck/Games/Игра");
  if (n == "steam") q = modal::steam_wont_close(c);
  if (n == "folder") q = modal::folder_not_empty(c, "/home/deck/Games/Игра", "Otter Q.T. on Duty! 1.0 · 24.1 GB");
  if (n == "taken") q = modal::folder_taken(c, "/home/deck/Games/Игра", "Otter Q.T. on Duty! (otter)");
  if (n == "resume") q = modal::resume_available(c, gb(218), gb(544));
  if (n == "corrupt")
    q = modal::chunk_corrupt(c, "basegame/8f3a1c2b9d4e5f60.qvpack", "8f3a1c2b9d4e5f60a1b2c3d4e5f60718",
                             "0000000000000000a1b2c3d4e5f60718");
  if (n == "runtime") {
    auto s = qv_core::proton::Situation::wrong_version({"GE-Proton9-27"});
    q = modal::runtime_missing(c, "GE-Proton11-3", {"Proton 9.0 (Beta)", "GE-Proton9-27"}, s);
  }
  return q;
}

// One answer row per answer, in the question's order; the kind fixes id and tone.
std::vector<ModalAction> answer_rows(const modal::Question& q) {
  std::vector<ModalAction> rows;
  for (const auto& a : q.actions) {
    const std::string id(modal::role_id(a.role));
    rows.push_back({a.detail, id, a.role == modal::Role::Other ? "neutral" : id, a.label});
  }
  return rows;
}

void Controller::show_ask_preview(const std::string& n) {
  auto w = win();
  if (!w) return;
  const auto c = i18n::Catalog::load(w->get_lang());
  if (n == "choose") {
    w->set_choice_title(c.get("choose.runtime.title"));
    w->set_choice_body(modal::fill(c.get("choose.runtime.body"), "wanted", "GE-Proton9-27"));
    w->set_choice_cancel(c.get("choose.runtime.cancel"));
    w->set_choice_options(std::vector<std::string>{"Proton 9.0 (Beta)", "GE-Proton10-32"});
    w->set_choosing(true);
    return;
  }
  auto q = preview_question(c, n);
  if (!q) {
    logger()->warn(
        "--ask {}: no such question; have quit, stop, folder, taken, space, corrupt, steam, runtime, resume, "
        "choose",
        n);
    return;
  }
  ask(*q);
  if (n == "runtime") asked_runtime_ = RuntimeState{"GE-Proton11-3", {"Proton 9.0 (Beta)", "GE-Proton9-27"}};
}

// ---- probes ---------------------------------------------------------------------------------

std::optional<std::pair<uint64_t, uint64_t>> unfinished(const fs::path& folder) {
  auto ledger = this_packages_ledger(folder);
  if (!ledger || ledger->bytes() == 0) return std::nullopt;
  return std::pair{ledger->bytes(), std::max(ledger->total(), ledger->bytes())};
}

std::optional<std::pair<uint64_t, uint64_t>> unfinished_on_disk(const fs::path& folder) {
  auto ledger = this_packages_ledger(folder);
  if (!ledger) return std::nullopt;
  // The ledger is saved every so often: its module folders hold what was written since.
  const uint64_t written =
      std::max(ledger->bytes(), bytes_within(folders_named(folder, ledger->staging()), kMeasureEntries));
  if (written == 0) return std::nullopt;
  return std::pair{written, std::max(ledger->total(), written)};
}

std::optional<std::string> occupant(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec || it == end) return std::nullopt;
  if (auto side = qv_library::sidecar::SidecarManifest::read(folder)) return side->game.name + " " + side->game.version;
  uint64_t count = 0;
  for (; !ec && it != end; it.increment(ec)) ++count;
  // The bytes of the whole tree: the entries here may be folders of any size.
  return std::to_string(count) + " — " + qv_core::preflight::format_bytes(qv_core::preflight::bytes_in(folder));
}

std::optional<OtherGame> other_game(const fs::path& folder) {
  auto s = summary::current();
  if (!s) return std::nullopt;
  auto other = other_game_at(folder, is_fix_package(), s->installed_game_id);
  // A cut-short install's ledger names its game by id only: the library may know its name.
  if (other && !other->finished)
    if (auto lib = qv_library::db::GameLibrary::open_default())
      if (auto row = lib->get_game(other->id); row && *row && !(*row)->name.empty())
        other->shown = (*row)->name + " (" + other->id + ")";
  return other;
}

std::map<std::string, std::string> remembered_settings() {
  std::map<std::string, std::string> out;
  auto s = summary::current();
  if (!s) return out;
  auto lib = qv_library::db::GameLibrary::open_default();
  if (!lib) return out;
  auto rows = lib->settings(s->game_id);
  if (!rows) return out;
  for (auto& [k, v] : *rows) out[k] = v;
  return out;
}

std::optional<EarlierInstall> already_installed() {
  auto s = summary::current();
  auto version = content::game_version();
  if (!s || !version) return std::nullopt;
  auto lib = qv_library::db::GameLibrary::open_default();
  if (!lib) return std::nullopt;
  auto row = lib->get_game(s->game_id);
  if (!row || !*row) return std::nullopt;
  const auto& game = **row;
  if (game.version != *version) {
    logger()->info("installed: {} is here at {}, package is {} — not the same build", s->game_id, game.version,
                   *version);
    return std::nullopt;
  }
  const fs::path dir = game.installdir;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    logger()->info("installed: {} is not reachable", dir.string());
    return std::nullopt;
  }
  if (!fs::is_regular_file(dir / ".quorvex/install.toml", ec)) {
    logger()->info("installed: no sidecar in {}", dir.string());
    return std::nullopt;
  }
  const qv_source::DiscoveredModule* base = nullptr;
  for (const auto& m : s->discovered)
    if (m.config.module.type == qv_config::module::ModuleType::basegame) {
      base = &m;
      break;
    }
  if (base && !base->config.content.manifest.empty()) {
    std::ifstream in(base->dir / base->config.content.manifest);
    std::string line;
    int checked = 0;
    while (in && checked < 5 && std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.starts_with("[files.\"")) continue;
      std::string name = line.substr(8, line.find('"', 8) - 8);
      if (auto slash = name.find('/'); slash != std::string::npos) name = name.substr(slash + 1);
      if (name.starts_with(".meta") || name.starts_with(".plugins") || name.starts_with(".media")) continue;
      ++checked;
      if (!fs::exists(dir / name, ec)) {
        logger()->info("installed: {} is missing — the install is gone", (dir / name).string());
        return std::nullopt;
      }
    }
  }
  std::vector<std::string> library_ids, side_ids, agreed;
  if (auto comps = lib->list_components(s->game_id))
    for (const auto& c : *comps) library_ids.push_back(c.component_id);
  if (auto side = qv_library::sidecar::SidecarManifest::read(dir))
    for (const auto& c : side->components) side_ids.push_back(c.id);
  for (const auto& id : library_ids) {
    const bool in_side = std::find(side_ids.begin(), side_ids.end(), id) != side_ids.end();
    const bool is_base = std::any_of(s->discovered.begin(), s->discovered.end(), [&](auto& m) {
      return m.id() == id && m.config.module.type == qv_config::module::ModuleType::basegame;
    });
    if (in_side && is_base) agreed.push_back(id);
  }
  auto list = [](const std::vector<std::string>& v) {
    std::string o;
    for (const auto& i : v) o += (o.empty() ? "" : ", ") + qv_base::quoted(i);
    return "[" + o + "]";
  };
  if (agreed.size() != library_ids.size() || agreed.size() != side_ids.size())
    logger()->info("installed: library says {}, the folder says {}", list(library_ids), list(side_ids));
  if (agreed.empty()) return std::nullopt;
  logger()->info("installed: both records agree on {}", list(agreed));
  return EarlierInstall{dir, agreed};
}

bool Controller::ask_installed() {
  auto earlier = already_installed();
  auto w = win();
  if (!earlier || !w) return false;
  const auto c = i18n::Catalog::load(w->get_lang());
  auto s = summary::current();
  const bool ru = w->get_lang() == "ru";
  std::vector<std::string> names;
  for (const auto& m : s->modules) {
    if (std::find(earlier->ids.begin(), earlier->ids.end(), m.id) == earlier->ids.end()) continue;
    if (m.name.empty()) break;
    auto found = std::find_if(s->discovered.begin(), s->discovered.end(), [&](auto& d) { return d.id() == m.id; });
    names.push_back(found != s->discovered.end() ? components::module_title(*found, ru) : m.name);
  }
  w->set_install_path(earlier->folder.string());
  state_.installed = earlier->ids;
  components::remember_installed(earlier->ids);
  components::Ids ticked;
  for (const auto& id : state_.components.selected_ids()) ticked.insert(id);
  state_.components = components::resolve(s->discovered, s->sizes, ticked, ru);
  auto join = [](const std::vector<std::string>& v) {
    std::string o;
    for (const auto& i : v) o += (o.empty() ? "" : ", ") + i;
    return o;
  };
  const std::string what = names.empty() ? join(earlier->ids) : join(names);
  ask(modal::already_installed(c, w->get_game_name(), content::game_version().value_or(""), what,
                               earlier->folder.string()));
  return true;
}

}  // namespace qv_installer::gui
