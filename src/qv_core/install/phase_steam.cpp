/*
 * Puts a game's shortcuts into Steam and takes out those an earlier install left behind.
 * run_steam_integration reads the old record, carries the prefix over, then passes one list of
 * ShortcutInfo through registration, profile files, tool mapping and clean-up. Live registration
 * changes the appids in that list, so whatever is keyed by appid has to come after it. Shortcuts
 * the client's debugger does not take fall back to each profile's shortcuts.vdf. Failed steps
 * become warnings or log lines, and the phase itself returns success. The final list is left in
 * the context for the sidecar and for run_start_steam.
 */
#include "qv_core/install/phase_steam.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <system_error>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/proton/proton.h"
#include "qv_core/steam/appid.h"
#include "qv_core/steam/collections.h"
#include "qv_core/steam/fsutil.h"
#include "qv_core/steam/steam.h"
#include "qv_core/steam/vdf_binary.h"
#include "qv_core/steam/vdf_text.h"
#include "qv_library/sidecar.h"

namespace qv_core::install {
namespace fs = std::filesystem;
namespace steam = qv_core::steam;
using steam::vdf_binary::VdfMap;
using steam::vdf_binary::VdfValue;

namespace {

// The "=" belongs to the searched text, so the bare name elsewhere in the launch options is not
// taken for an assignment.
constexpr std::string_view kCompatVar = "STEAM_COMPAT_DATA_PATH=";
constexpr std::uint32_t kCompatPriority = 250;

std::shared_ptr<spdlog::logger> logger() { return qv_base::log::get("qv_core::install"); }

// Bytes that are not UTF-8 are replaced here, so the result may no longer name the real folder.
// run_steam_integration therefore checks folder_is_text before it builds any shortcut path.
std::string text_of(const fs::path& p) { return qv_base::utf8_lossy(p.string()); }

// The quotes keep a Steam folder with blanks in its path together as one value.
std::string prefix_assignment(std::string_view compat_folder) {
  return std::string(kCompatVar) + "\"" + std::string(compat_folder) + "\"";
}

// Steam keeps one prefix folder per appid, so a shortcut whose appid changes also gets a different
// prefix: appid 123 uses steamapps/compatdata/123.
std::string compat_folder_of(const fs::path& steam_root, std::uint32_t appid) {
  return text_of(steam_root) + "/steamapps/compatdata/" + std::to_string(appid);
}

// The first `n` bytes, cut back to the start of a character.
std::string cut_bytes(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  // Bytes of the form 10xxxxxx continue a UTF-8 character. With two 2-byte letters and n = 3, byte
  // 3 is a continuation, so the cut moves back to 2 and keeps one whole letter.
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

// The pointer leads into `table` and holds only while the table lives unchanged; null when the key
// is absent.
const qv_config::game::ShortcutConfig* find_entry(const qv_config::game::ShortcutMap& table, std::string_view key) {
  for (const auto& [k, v] : table) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace

// ---- shortcut resolution -------------------------------------------------------------------------

fs::path game_path(const fs::path& install_dir, std::string_view subpath, std::string_view relative) {
  fs::path p = install_dir;
  // A sub-path written with a leading '/' is still inside the install folder.
  while (!subpath.empty() && subpath.front() == '/') subpath.remove_prefix(1);
  while (!subpath.empty() && subpath.back() == '/') subpath.remove_suffix(1);
  // Appending an absolute path to a std::filesystem::path replaces what was there, which is why
  // the slashes had to come off first: "/bin/" is joined as "bin".
  if (!subpath.empty()) p /= std::string(subpath);
  if (!relative.empty()) p /= std::string(relative);
  return p;
}

// Shortcuts share a prefix only when both prefix name and runtime agree, so the same prefix name
// under two runtimes makes two groups. The first key met becomes the owner, which makes the
// table's order matter: the prefix folder is named after the owner's appid.
std::vector<PrefixGroup> group_shortcuts_by_prefix(const qv_config::game::ShortcutMap& table,
                                                   std::string_view default_runtime) {
  std::vector<PrefixGroup> groups;
  for (const auto& [key, entry] : table) {
    const std::string runtime = entry.proton ? *entry.proton : std::string(default_runtime);
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const PrefixGroup& g) { return g.prefix == entry.prefix && g.runtime == runtime; });
    if (it == groups.end()) {
      groups.push_back(PrefixGroup{entry.prefix, runtime, key, {}});
      // push_back may move the vector's storage and invalidate `it`, so the iterator is taken
      // anew.
      it = std::prev(groups.end());
    }
    it->members.push_back(key);
  }
  return groups;
}

std::string shortcut_working_dir(const qv_config::game::ShortcutConfig& entry) {
  if (!entry.start_dir) return {};
  std::string_view s = *entry.start_dir;
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  // "." and a missing start folder both come out empty, which game_path turns into the game's own
  // folder. "/bin/" gives "bin".
  if (s == ".") return {};
  return std::string(s);
}

// Owners keep their launch options as written; the other members get the owner's prefix folder put
// in front. The appids are the computed ones and may change later, when the client assigns its own
// in register_live.
std::vector<ShortcutInfo> resolve_shortcut_infos(const qv_config::game::ShortcutMap& table,
                                                 const std::vector<PrefixGroup>& groups, const fs::path& install_dir,
                                                 const fs::path& steam_root, std::string_view subpath) {
  std::vector<ShortcutInfo> out;
  for (const auto& [key, entry] : table) {
    ShortcutInfo info;
    info.key = key;
    info.name = entry.name;
    info.exe = entry.exe;
    // The id follows from the full program path and the name, so moving the game or renaming the
    // shortcut gives another id. The later search for stale entries rests on this.
    info.appid = steam::appid::calculate_appid(text_of(game_path(install_dir, subpath, entry.exe)), entry.name);
    const PrefixGroup* group = nullptr;
    for (const auto& g : groups) {
      if (std::find(g.members.begin(), g.members.end(), key) != g.members.end()) {
        group = &g;
        break;
      }
    }
    info.prefix = group ? group->prefix : entry.prefix;
    const std::string own = entry.launch_options.value_or("");
    // A shortcut found in no group counts as its own owner and needs no redirection.
    if (!group || group->owner == key) {
      info.launch_options = own;
      info.is_owner = true;
    } else {
      const auto* owner = find_entry(table, group->owner);
      // Must be computed from the same path and name as the owner's own id above, or the member
      // would point at a folder the owner does not use.
      const std::uint32_t owner_id =
          owner ? steam::appid::calculate_appid(text_of(game_path(install_dir, subpath, owner->exe)), owner->name)
                : info.appid;
      const std::string assignment = prefix_assignment(compat_folder_of(steam_root, owner_id));
      // Steam puts the game's command in place of %command%, so the assignment has to stand before
      // it. Own options "-w" become: assignment, %command%, -w. Own options "X=1 %command%"
      // already have the placeholder and only get the assignment in front.
      if (own.empty())
        info.launch_options = assignment + " %command%";
      else if (own.find("%command%") != std::string::npos)
        info.launch_options = assignment + " " + own;
      else
        info.launch_options = assignment + " %command% " + own;
      info.is_owner = false;
    }
    info.start_dir = shortcut_working_dir(entry);
    out.push_back(std::move(info));
  }
  return out;
}

// Takes out every assignment of the variable and puts a single new one in front. Options without
// the variable come back unchanged, so a shortcut that never pointed at a shared prefix does not
// gain one.
std::string rewrite_prefix_path(std::string_view options, std::string_view compat_folder) {
  if (options.find(kCompatVar) == std::string_view::npos) return std::string(options);
  std::string rest;
  size_t pos = 0;
  while (pos < options.size()) {
    const size_t at = options.find(kCompatVar, pos);
    if (at == std::string_view::npos) {
      rest += options.substr(pos);
      break;
    }
    rest += options.substr(pos, at - pos);
    size_t v = at + kCompatVar.size();
    if (v < options.size() && options[v] == '"') {
      const size_t close = options.find('"', v + 1);
      // Position just past the closing quote. With no closing quote the rest of the text counts as
      // the value and is dropped.
      pos = close == std::string_view::npos ? options.size() : close + 1;
    } else {
      // An unquoted value ends at the first blank; the blank itself stays in the remainder.
      const size_t blank = options.find(' ', v);
      pos = blank == std::string_view::npos ? options.size() : blank;
    }
  }
  // Given the old assignment followed by " %command% -w", the remainder is "%command% -w", and the
  // result is the new assignment, one blank and that remainder.
  const std::string_view remainder = qv_base::trim(rest);
  return prefix_assignment(compat_folder) +
         (remainder.empty() ? std::string(" %command%") : " " + std::string(remainder));
}

// ---- shortcut table entry ------------------------------------------------------------------------

namespace {

// The path a shortcut's Exe names: one pair of quotes taken off.
fs::path exe_of(std::string_view exe) {
  // The length test keeps a lone quote character from being treated as a pair.
  if (exe.size() >= 2 && exe.front() == '"' && exe.back() == '"') exe = exe.substr(1, exe.size() - 2);
  return fs::path(std::string(exe));
}

// Whether `path` lies inside `folder`, component by component.
bool lies_in(const fs::path& path, const fs::path& folder) {
  // Works on the text alone and resolves no links. Comparing whole components keeps "/games/ab/x"
  // out of "/games/a", and normalising first keeps "/games/a/../b" out of it as well.
  const fs::path p = path.lexically_normal(), f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  // Something must follow the folder's components: the folder is not inside itself.
  return pi != p.end();
}

// False for a missing Exe or one that is not a string. The test for an empty folder is needed
// because lies_in would find no component to compare and accept any non-empty path.
bool exe_lies_in(const VdfMap& entry, const fs::path& folder) {
  auto exe = entry.find("Exe");
  return exe != entry.end() && exe->second.as_string() && !folder.empty() &&
         lies_in(exe_of(*exe->second.as_string()), folder);
}

}  // namespace

// Narrows ids from a record down to those that a profile confirms with both the same appid and a
// program inside the game folder. Files that are missing, unreadable or not regular confirm
// nothing and raise no error, so in doubt an id is left out.
std::set<std::uint32_t> ids_with_entry_in(const std::set<std::uint32_t>& ids, const std::vector<fs::path>& profiles,
                                          const fs::path& install_dir) {
  std::set<std::uint32_t> out;
  if (ids.empty()) return out;
  for (const auto& profile : profiles) {
    const fs::path file = profile / "config" / "shortcuts.vdf";
    std::error_code ec;
    // symlink_status does not follow links, so a link in place of the table is skipped.
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
    auto root = steam::vdf_binary::read_file(file);
    if (!root) continue;
    auto it = root->find("shortcuts");
    const VdfMap* shortcuts = it == root->end() ? nullptr : it->second.as_map();
    if (!shortcuts) continue;
    for (const auto& [key, value] : *shortcuts) {
      const VdfMap* entry = value.as_map();
      if (!entry) continue;
      auto id = entry->find("appid");
      if (id == entry->end() || !id->second.as_int()) continue;
      // The table stores the id as a signed 32-bit number; the cast brings back the unsigned form
      // that the rest of the code compares.
      const auto appid = static_cast<std::uint32_t>(*id->second.as_int());
      if (ids.count(appid) && exe_lies_in(*entry, install_dir)) out.insert(appid);
    }
  }
  return out;
}

// Either sign is enough here: a registered id, or a program inside the folder. The id alone covers
// an entry whose program path was changed. Removal in remove_shortcut_entries is stricter and asks
// for both.
bool ShortcutOwnership::owns(const VdfMap& entry) const {
  auto id = entry.find("appid");
  if (id != entry.end() && id->second.as_int() && registered.count(static_cast<std::uint32_t>(*id->second.as_int())))
    return true;
  return exe_lies_in(entry, folder);
}

// Adds or replaces one shortcut in one profile's table, reading and writing the whole file each
// time. Everything already in the table apart from the replaced entry goes back as it was read.
CoreResult write_shortcut_entry(const fs::path& profile, const ShortcutInfo& info, const steam::grid::Artwork& art,
                                const fs::path& install_dir, std::string_view subpath, std::string_view collection,
                                const std::set<std::uint32_t>& registered) {
  // Artwork comes first because the entry stores the path of the installed icon. If it fails, the
  // table is not touched.
  auto icon = steam::grid::install_for_profile(profile, info.appid, art, install_dir);
  if (!icon) return std::unexpected(CoreError::io(icon.error()));
  const fs::path config = profile / "config";
  if (auto made = steam::detail::make_folders(config); !made) return std::unexpected(CoreError::io(made.error()));
  const fs::path file = config / "shortcuts.vdf";
  // A file we cannot read is reported and left alone: rewriting it would lose the user's shortcuts.
  auto root = steam::vdf_binary::read_file(file);
  if (!root) return std::unexpected(CoreError::io(root.error()));
  auto it = root->find("shortcuts");
  // A table without the "shortcuts" key gets an empty one, so a first shortcut takes the same road
  // as later ones.
  if (it == root->end()) it = root->emplace("shortcuts", VdfValue(VdfMap{})).first;
  if (VdfMap* shortcuts = it->second.as_map()) {
    // The appid goes in as signed 32 bits: 3000000000 is stored as -1294967296, and the readers
    // cast it back.
    VdfMap entry{
        {"appid", static_cast<std::int32_t>(info.appid)},
        {"AppName", info.name},
        {"Exe", "\"" + text_of(game_path(install_dir, subpath, info.exe)) + "\""},
        {"StartDir", text_of(game_path(install_dir, subpath, info.start_dir))},
        {"LaunchOptions", info.launch_options},
        {"icon", *icon ? text_of(**icon) : std::string()},
        {"IsHidden", std::int32_t{0}},
    };
    if (!collection.empty()) entry.emplace("tags", VdfValue(VdfMap{{"0", std::string(collection)}}));
    // Only an entry of this game is replaced: a user's own shortcut of the same name stays, and
    // ours goes beside it.
    const ShortcutOwnership ours{registered, install_dir};
    bool replaced = false;
    for (auto& [key, value] : *shortcuts) {
      const VdfMap* old = value.as_map();
      // Ownership is only the first test; id or name must match as well, so two shortcuts of the
      // same game do not overwrite each other.
      if (!old || !ours.owns(*old)) continue;
      auto id = old->find("appid");
      auto name = old->find("AppName");
      const bool same_id =
          id != old->end() && id->second.as_int() && static_cast<std::uint32_t>(*id->second.as_int()) == info.appid;
      const bool same_name = name != old->end() && name->second.as_string() && *name->second.as_string() == info.name;
      // The name match catches the case where the program moved inside the folder: the id is new,
      // but the old entry should be replaced, not doubled.
      if (same_id || same_name) {
        // The assignment destroys the map that `old`, `id` and `name` point into, and empties
        // `entry`; the loop has to end right here.
        value = VdfValue(std::move(entry));
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      // The next number after the count; a table with gaps may already use it.
      size_t n = shortcuts->size();
      while (shortcuts->count(std::to_string(n))) ++n;
      // With keys 0, 1 and 3 the count is 3, which is taken, so the new entry gets 4.
      shortcuts->emplace(std::to_string(n), VdfValue(std::move(entry)));
    }
  }
  if (auto w = steam::vdf_binary::write_file(file, *root); !w) return std::unexpected(CoreError::io(w.error()));
  return {};
}

// Returns how many entries were taken out. No table, no ids or no shortcuts map is a plain 0,
// while a table that cannot be read is an error.
qv_base::IoResult<size_t> remove_shortcut_entries(const fs::path& profile, const std::set<std::uint32_t>& appids,
                                                  const fs::path& install_dir) {
  const fs::path file = profile / "config" / "shortcuts.vdf";
  std::error_code ec;
  if (appids.empty() || !fs::exists(fs::symlink_status(file, ec))) return size_t{0};
  auto root = QV_TRY(steam::vdf_binary::read_file(file));
  auto it = root.find("shortcuts");
  VdfMap* shortcuts = it == root.end() ? nullptr : it->second.as_map();
  if (!shortcuts) return size_t{0};
  const size_t before = shortcuts->size();
  // Both id and program folder must match, so an id alone never costs the user an entry that
  // starts something elsewhere.
  std::erase_if(*shortcuts, [&](const auto& kv) {
    const VdfMap* entry = kv.second.as_map();
    if (!entry) return false;
    auto id = entry->find("appid");
    return id != entry->end() && id->second.as_int() &&
           appids.count(static_cast<std::uint32_t>(*id->second.as_int())) && exe_lies_in(*entry, install_dir);
  });
  const size_t removed = before - shortcuts->size();
  // With nothing removed the file is not rewritten.
  if (removed > 0) QV_TRY(steam::vdf_binary::write_file(file, root));
  return removed;
}

// ---- the phase -----------------------------------------------------------------------------------

SteamPhaseOptions SteamPhaseOptions::from_process() {
  SteamPhaseOptions o;
  // Only the variable's presence counts; an empty value switches it on too.
  o.skip_cef = std::getenv("QV_SKIP_CEF") != nullptr;
  o.session = steam::process::SessionEnv::from_process();
  return o;
}

CoreResult run_steam_integration(PhaseContext& ctx) {
  return run_steam_integration(ctx, SteamPhaseOptions::from_process());
}

namespace {

// A Steam step that failed without failing the install: logged and shown in the user's language.
void warn_steam(PhaseContext& ctx, Word key, qv_base::Fills values) {
  // `values` fills the text once, and the log and the user get the same message.
  const std::string msg = ctx.word(key, values);
  logger()->warn("[steam] {}", msg);
  ctx.warn(msg);
}

// Debugger marker: the client opens its debugger from its next start on.
void enable_debugger(PhaseContext& ctx, const fs::path& root) {
  // Return before the note, so that a user whose marker is already in place is not told about it
  // at every install.
  if (steam::cef::key_present(root)) return;
  if (auto marker = steam::cef::enable_debugging(root)) {
    std::string note =
        "Положили в папку Steam файл " + text_of(*marker) +
        " — он включает отладчик клиента. Со следующего запуска Steam установка больше не будет просить его закрыть.";
    logger()->info("{}", note);
    ctx.add_warning(std::move(note));
  } else {
    // Not a warning for the user: without the debugger the shortcuts still go in through the
    // profile files.
    logger()->info("could not enable the Steam debugger: {}", marker.error().display());
  }
}

struct ClientState {
  bool running = false;
  bool answers = false;  // its debugger answers, so shortcuts can be added live
};

// Whether the client runs, asked once through the engine's runner.
ClientState survey_client(PhaseContext& ctx, const SteamPhaseOptions& opts) {
  const steam::process::SteamControl control(ctx.runner, ctx.clock, opts.session);
  auto presence = control.survey();
  ClientState state;
  // A survey that fails counts as not running, which sends the shortcuts to the profile files.
  state.running = presence && !std::holds_alternative<steam::process::NotRunning>(*presence);
  state.answers = state.running && steam::cef::available(opts.endpoint);
  // The client runs but cannot be reached, so the user is told; the files are written all the
  // same.
  if (state.running && !state.answers) ctx.add_warning(std::string(ctx.word(Word::steam_client_stale)));
  return state;
}

std::vector<fs::path> read_profiles(PhaseContext& ctx, const fs::path& root, const SteamPhaseOptions& opts) {
  // An empty list makes the profile loops of the later steps do nothing, so no profile file is
  // touched in this mode.
  if (opts.skip_cef) return {};
  auto found = steam::profiles_for_shortcuts(root);
  if (found) return std::move(*found);
  const std::string folder = text_of(root / "userdata");
  warn_steam(ctx, Word::steam_profiles_unreadable, {{"folder", folder}, {"why", found.error().display()}});
  return {};
}

std::string profile_id(const fs::path& p) { return qv_base::utf8_lossy(p.filename().string()); }

// The target's resolved shortcuts, else the game's, else one for the game's own exe.
std::vector<ShortcutInfo> shortcut_infos(const PhaseContext& ctx, const fs::path& root) {
  const GameInfo& game = ctx.game;
  const fs::path& install_dir = ctx.target.install_dir;
  // Shortcuts already resolved for the target are taken as they are, with the ids and launch
  // options they carry; nothing is computed again.
  if (!ctx.target.shortcuts.empty()) return ctx.target.shortcuts;
  if (!game.shortcuts.empty()) {
    return resolve_shortcut_infos(game.shortcuts, group_shortcuts_by_prefix(game.shortcuts, game.runtime), install_dir,
                                  root, game.subpath);
  }
  ShortcutInfo only;
  only.key = "main";
  only.name = game.name;
  only.exe = game.exe;
  only.launch_options = game.launch_options;
  // The same prefix name has to turn up at the next install for carry_prefix_over to match the two
  // by prefix; otherwise it falls back to the key "main".
  only.prefix = "default";
  only.is_owner = true;
  only.appid = steam::appid::calculate_appid(text_of(game_path(install_dir, game.subpath, game.exe)), game.name);
  return {std::move(only)};
}

// What an earlier install of this game in this folder registered, from its sidecar; nothing for a
// fix (which adds to a game and replaces none of its shortcuts) or another game's record.
struct Earlier {
  std::vector<qv_library::sidecar::SidecarShortcut> shortcuts;
  std::set<std::string> components;
  // Appid 0 stands for a shortcut without an id and is left out, so it cannot match an entry by
  // accident.
  std::set<std::uint32_t> ids() const {
    std::set<std::uint32_t> out;
    for (const auto& s : shortcuts)
      if (s.appid != 0) out.insert(s.appid);
    return out;
  }
};

// What the sidecar names, with the ids of it a profile's shortcut into this folder bears out: the
// sidecar is a file in the game folder, which anything may have written. Read once per phase.
struct Recorded {
  std::vector<qv_library::sidecar::SidecarShortcut> shortcuts;
  std::set<std::string> components;
  std::set<std::uint32_t> borne;
};

Recorded read_recorded(const PhaseContext& ctx) {
  Recorded r;
  auto side = qv_library::sidecar::SidecarManifest::read(ctx.target.install_dir);
  // No readable sidecar, another game's id or no Steam folder all give an empty record, and with
  // it nothing to carry over or remove.
  if (!side || side->game.id != ctx.game.id || !ctx.target.steam_root) return r;
  std::set<std::uint32_t> named;
  for (const auto& s : side->shortcuts)
    if (s.appid != 0) named.insert(s.appid);
  auto profiles = steam::profiles_for_shortcuts(*ctx.target.steam_root);
  // If the profiles cannot be listed, no id is borne out, and the file road then treats no earlier
  // shortcut as this game's.
  r.borne = ids_with_entry_in(named, profiles ? *profiles : std::vector<fs::path>{}, ctx.target.install_dir);
  r.shortcuts = std::move(side->shortcuts);
  for (const auto& c : side->components) r.components.insert(c.id);
  return r;
}

// An id the sidecar names is this game's only while a profile's shortcut of that id starts a
// program in this folder. `client_owns`, on the live road, asks the client about an id the
// profiles' files do not bear out.
Earlier earlier_registration(const PhaseContext& ctx, const Recorded& rec,
                             const std::function<bool(std::uint32_t)>& client_owns = {}) {
  Earlier e;
  for (const auto& s : rec.shortcuts) {
    // The client is asked only about ids the files did not confirm. Without `client_owns`, as in
    // carry_prefix_over, the files alone decide.
    if (s.appid != 0 && (rec.borne.count(s.appid) || (client_owns && client_owns(s.appid))))
      e.shortcuts.push_back(s);
    else if (s.appid != 0)
      logger()->info("[steam] the record's shortcut {} ({}) has no entry in this folder: not this game's", s.name,
                     s.appid);
  }
  e.components = rec.components;
  // Clearing the list leaves nothing to carry over, nothing to retire and no registered ids. The
  // components stay, but they matter only for earlier shortcuts.
  if (ctx.target.is_fix) e.shortcuts.clear();
  return e;
}

// Declared ahead because run_steam_integration calls it before its definition further down. It
// takes the record already read; the public overload with one argument reads it itself.
void carry_prefix_over(PhaseContext& ctx, const Recorded& rec);

// The earlier shortcuts this install no longer has: another id under the same key (renamed), or a
// key that is gone. A shortcut of a module installed earlier and not chosen this time stays.
std::vector<qv_library::sidecar::SidecarShortcut> stale_shortcuts(const Earlier& earlier,
                                                                  const std::vector<ShortcutInfo>& infos,
                                                                  const InstallTarget& target) {
  // Expects `infos` with final ids, so after live registration. An earlier "main" with id 10 is
  // stale when "main" now has id 12, and kept when any shortcut still has id 10.
  std::vector<qv_library::sidecar::SidecarShortcut> out;
  for (const auto& e : earlier.shortcuts) {
    if (e.appid == 0) continue;
    const bool kept =
        std::any_of(infos.begin(), infos.end(), [&](const ShortcutInfo& i) { return i.appid == e.appid; });
    if (kept) continue;
    const bool same_key =
        std::any_of(infos.begin(), infos.end(), [&](const ShortcutInfo& i) { return i.key == e.key; });
    // The shortcut's key is compared with module ids: the earlier install had a component of that
    // id, and this one did not choose it.
    const bool module_not_chosen =
        earlier.components.count(e.key) &&
        std::find(target.modules.begin(), target.modules.end(), e.key) == target.modules.end();
    if (!same_key && module_not_chosen) continue;
    // Each appid goes in once, so the client is not asked to remove the same shortcut twice.
    if (std::none_of(out.begin(), out.end(), [&](const auto& o) { return o.appid == e.appid; })) out.push_back(e);
  }
  return out;
}

// The folder name is what Steam starts the game from: a name that is no text gives a dead shortcut.
bool folder_is_text(const PhaseContext& ctx) {
  // Checks the joined path, so bad bytes in the sub-path count as well as those in the install
  // folder.
  return qv_base::is_valid_utf8(game_path(ctx.target.install_dir, ctx.game.subpath, "").string());
}

// Used when the panel adds the shortcuts: no profile is written, yet each key has to count as
// placed, or no tool would be mapped.
std::set<std::string> all_keys(const std::vector<ShortcutInfo>& infos) {
  std::set<std::string> out;
  for (const auto& i : infos) out.insert(i.key);
  return out;
}

// New files a killed run left beside the Steam files it was replacing: this program's own pattern,
// of a process that is gone.
void sweep_leftovers(const fs::path& root, const std::vector<fs::path>& profiles) {
  // Runs before this phase writes any of these files itself. Only the named files are given, so
  // temporary files of other names in Steam's folders are not candidates.
  std::size_t n = qv_base::owned::remove_stale_temps(root / "config", {"config.vdf", "config.vdf.bak"});
  for (const auto& p : profiles) {
    n += qv_base::owned::remove_stale_temps(p / "config", {"shortcuts.vdf"});
    n += qv_base::owned::remove_stale_temps(p / "config/grid", steam::grid::is_artwork_name);
    n += qv_base::owned::remove_stale_temps(p / "config/cloudstorage", {"cloud-storage-namespace-1.json"});
  }
  if (n > 0) logger()->info("[steam] {} file(s) left by an earlier run that was stopped: removed", n);
}

// The plan, for diagnosis.
void log_plan(const std::vector<ShortcutInfo>& infos, const std::vector<fs::path>& profiles) {
  auto log = logger();
  log->info("steam_integration — {} shortcuts × {} profiles", infos.size(), profiles.size());
  // Prefix names in order of first appearance, so the log follows the order of the shortcuts.
  std::vector<std::string> order;
  for (const auto& i : infos) {
    if (std::find(order.begin(), order.end(), i.prefix) == order.end()) order.push_back(i.prefix);
  }
  // Groups by prefix name alone, a coarser view than group_shortcuts_by_prefix, and only for
  // reading.
  for (const auto& prefix : order) {
    std::string owner = "none", keys;
    for (const auto& i : infos) {
      if (i.prefix != prefix) continue;
      if (i.is_owner && owner == "none") owner = i.key;
      keys += (keys.empty() ? "" : ", ") + i.key;
    }
    log->info("  group '{}' owner={} members=[{}]", prefix, owner, keys);
  }
  for (const auto& p : profiles) {
    const std::string id = profile_id(p);
    if (id.empty()) continue;
    log->info("  profile {}:", id);
    for (const auto& i : infos) {
      if (i.is_owner)
        log->info("    {}  appid={} (owner)  exe={}", i.key, i.appid, i.exe);
      else
        log->info("    {}  appid={} (member) launch={}", i.key, i.appid, cut_bytes(i.launch_options, 60));
    }
  }
}

// Artwork: the package's set, and each shortcut's own set over it.
class ShortcutArtwork {
 public:
  // Reads all artwork once, up front. The sets are kept by shortcut key and not by appid, because
  // live registration may still change the appids.
  ShortcutArtwork(const fs::path& install_dir, const std::vector<ShortcutInfo>& infos) {
    const fs::path media = install_dir / ".media";
    base_ = of_folder(media);
    if (base_.empty()) logger()->info("no artwork in the package; the shortcut will have no library art");
    for (const auto& i : infos) {
      steam::grid::Artwork own;
      // The key becomes a folder name, so it is joined in a way that may refuse it; a refused key
      // just has no artwork of its own.
      if (auto dir = qv_base::confined_join(media, i.key)) own = of_folder(*dir);
      if (!own.empty()) logger()->info("  {}: {} own artwork file(s) in .media/{}", i.key, own.size(), i.key);
      // Stored for each shortcut, even one without its own pictures, which then gets the package's
      // set.
      of_[i.key] = own.over(base_);
    }
  }
  // The reference points into this object and must not outlive it. An unknown key gets the
  // package's set.
  const steam::grid::Artwork& of(const std::string& key) const {
    auto it = of_.find(key);
    return it == of_.end() ? base_ : it->second;
  }

 private:
  // The package's own folder only: a link in its place leads to files that are not the package's.
  static steam::grid::Artwork of_folder(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return {};
    return steam::grid::Artwork::from_media_dir(dir);
  }
  steam::grid::Artwork base_;
  std::map<std::string, steam::grid::Artwork> of_;
};

struct RuntimeChoice {
  std::string tool;     // the compatibility tool's name
  bool native = false;  // a native game maps no tool
};

RuntimeChoice runtime_choice(const PhaseContext& ctx) {
  // The same choice as in the runtime check: an override wins over the game's runtime.
  const std::string runtime = ctx.target.runtime_override.value_or(ctx.game.runtime);
  const auto parsed = qv_config::game::Runtime::parse(runtime);
  // Text that does not parse counts as native, so no tool is mapped under a name Steam may not
  // know. A name that cannot be normalised is used as written.
  return {proton::normalize_name(runtime).value_or(runtime), !parsed || parsed->is_native()};
}

// Live registration through the client; the keys it took, with their appids updated.
std::set<std::string> register_live(PhaseContext& ctx, const fs::path& root, std::vector<ShortcutInfo>& infos,
                                    const RuntimeChoice& runtime, const SteamPhaseOptions& opts) {
  auto log = logger();
  const GameInfo& game = ctx.game;
  const fs::path& install_dir = ctx.target.install_dir;
  std::set<std::string> live_keys;
  const bool input_off = qv_base::trim(game.steam_input) == "off";
  for (auto& i : infos) {
    steam::cef::SteamShortcut s;
    s.name = i.name;
    s.exe = text_of(game_path(install_dir, game.subpath, i.exe));
    s.start_dir = text_of(game_path(install_dir, game.subpath, i.start_dir));
    s.launch_options = i.launch_options;
    // A native game leaves the field unset, so the client is not told to run it through a tool.
    if (!runtime.native) s.compat_tool = runtime.tool;
    s.steam_input_off = input_off;
    auto got = steam::cef::register_shortcut(s, opts.endpoint);
    if (!got) {
      const std::string msg = i.key + ": через отладчик не вышло (" + got.error().display() + ")";
      log->warn("{}", msg);
      ctx.add_warning(msg);
      continue;
    }
    // The old id is kept because relocate needs both: what was prepared under the computed id,
    // such as a prefix carried over earlier, belongs under the id the client gave.
    const std::uint32_t old_id = i.appid;
    for (const auto& note : steam::cef::relocate(root, old_id, *got)) log->info("  {}: {}", i.key, note);
    log->info("  {}: Steam added the shortcut live, appid {} → {}", i.key, old_id, *got);
    i.appid = *got;
    live_keys.insert(i.key);
  }
  return live_keys;
}

// Members of a shared prefix point at the folder of their owner's appid, which the client gave live.
void follow_owner_prefixes(PhaseContext& ctx, const fs::path& root, std::vector<ShortcutInfo>& infos,
                           const std::set<std::string>& live_keys, const SteamPhaseOptions& opts) {
  auto log = logger();
  // Gathered in a pass of its own, since a member may stand before its owner in the list.
  std::map<std::string, std::uint32_t> owner_appids;
  for (const auto& i : infos) {
    if (i.is_owner) owner_appids[i.prefix] = i.appid;
  }
  for (auto& i : infos) {
    if (i.is_owner) continue;
    auto owner = owner_appids.find(i.prefix);
    if (owner == owner_appids.end()) continue;
    const std::string updated = rewrite_prefix_path(i.launch_options, compat_folder_of(root, owner->second));
    // Equal text means the owner kept its computed id or the options name no prefix; then neither
    // the list nor the client needs a change.
    if (updated == i.launch_options) continue;
    i.launch_options = updated;
    log->info("  {}: shared prefix is now {} (was the computed one)", i.key, owner->second);
    // A live shortcut is already in the client and has to be changed there. The others are still
    // unwritten and pick up the new options from `infos` in write_profiles.
    if (live_keys.count(i.key)) {
      if (auto r = steam::cef::set_launch_options(i.appid, i.launch_options, opts.endpoint); !r) {
        const std::string msg = i.key + ": shared prefix path not updated (" + r.error().display() + ")";
        log->warn("{}", msg);
        ctx.add_warning(msg);
      }
    }
  }
}

// Every profile, every shortcut: artwork and entry format for the live ones, shortcuts.vdf for the
// rest. Returns the keys that reached Steam (live, or into at least one profile's table).
std::set<std::string> write_profiles(PhaseContext& ctx, const std::vector<fs::path>& profiles,
                                     const std::vector<ShortcutInfo>& infos, const ShortcutArtwork& artwork,
                                     const std::set<std::string>& live_keys, const std::set<std::uint32_t>& registered,
                                     const SteamPhaseOptions& opts) {
  auto log = logger();
  const GameInfo& game = ctx.game;
  std::set<std::string> formatted;
  // Live shortcuts count as placed from the start, even if no profile is found or their artwork
  // fails below.
  std::set<std::string> reached = live_keys;
  for (const auto& profile : profiles) {
    const std::string id = profile_id(profile);
    for (const auto& i : infos) {
      const auto& art = artwork.of(i.key);
      if (live_keys.count(i.key)) {
        if (auto r = steam::grid::install_for_profile(profile, i.appid, art, ctx.target.install_dir); !r) {
          warn_steam(ctx, Word::steam_artwork_not_written,
                     {{"name", i.name}, {"profile", id}, {"why", r.error().display()}});
        }
        // The client's entry is formatted once per shortcut and not once per profile: with three
        // profiles the insert succeeds only on the first pass.
        if (formatted.insert(i.key).second) {
          for (const auto& problem : steam::cef::format_entry(i.appid, art, game.collection, opts.endpoint)) {
            log->warn("  {}: {}", i.key, problem);
            ctx.add_warning(i.key + ": " + problem);
          }
        }
      } else if (auto r = write_shortcut_entry(profile, i, art, ctx.target.install_dir, game.subpath, game.collection,
                                               registered);
                 !r) {
        warn_steam(ctx, Word::steam_shortcut_not_written,
                   {{"name", i.name}, {"profile", id}, {"why", r.error().display()}});
        // Without an entry in this profile there is nothing to put into its collection. Another
        // profile may still take the shortcut.
        continue;
      } else {
        reached.insert(i.key);
      }
      log->info("  profile {}: {} appid={} ({})", id, i.key, i.appid,
                i.is_owner ? "owner of '" + i.prefix + "'" : "shares '" + i.prefix + "' with owner");
      if (!game.collection.empty()) {
        // The id used is the final one. A failure here does not take the key out of `reached`,
        // since the shortcut itself is in place.
        if (auto r = steam::collections::add_to_collection(profile, game.collection, i.appid, ctx.clock); !r) {
          ctx.warn("collection write to profile " + id + " failed for " + i.key + ": " + r.error().display());
        }
      }
    }
  }
  return reached;
}

// The compatibility tool for every distinct appid, where the client's config exists.
void map_compat_tool(PhaseContext& ctx, const fs::path& root, const std::vector<ShortcutInfo>& infos,
                     const std::set<std::string>& reached, const RuntimeChoice& runtime) {
  const fs::path config = root / "config" / "config.vdf";
  std::error_code ec;
  const auto config_status = fs::status(config, ec);
  // The mapping is an addition to the client's own file, so a missing config.vdf is left missing,
  // not created.
  if (runtime.native || ec || !fs::exists(config_status)) return;
  const std::string& tool = runtime.tool;
  std::set<std::uint32_t> mapped;
  for (const auto& i : infos) {
    // A shortcut that reached no profile has no entry for Steam to run with the tool.
    if (!reached.count(i.key)) continue;
    // Two shortcuts with the same appid share one mapping, so the file is written once for them.
    if (!mapped.insert(i.appid).second) continue;
    if (auto r = steam::vdf_text::apply_compat_tool_mapping(config, i.appid, tool, kCompatPriority); !r) {
      const std::string file = text_of(config);
      warn_steam(ctx, Word::steam_tool_not_mapped,
                 {{"tool", tool}, {"name", i.name}, {"file", file}, {"why", r.error().display()}});
    }
  }
}

// Takes out what the earlier version registered and this one no longer has: the entry (through
// the client when it holds the shortcuts, else in each profile's table), its pictures, its place
// in the game's collection and its compatibility tool mapping. Its prefix was carried over first.
void retire_stale(PhaseContext& ctx, const fs::path& root, const std::vector<fs::path>& profiles,
                  const std::vector<qv_library::sidecar::SidecarShortcut>& stale, bool live,
                  const SteamPhaseOptions& opts) {
  // Expects a list from which shortcuts without a placed successor were already taken out;
  // whatever is in it gets removed. Each failure is a warning and the remaining steps go on.
  if (stale.empty()) return;
  auto log = logger();
  std::set<std::uint32_t> ids;
  for (const auto& e : stale) ids.insert(e.appid);
  auto fail = [&](const std::string& name, const std::string& where, const std::string& why) {
    warn_steam(ctx, Word::steam_earlier_not_removed, {{"name", name}, {"where", where}, {"why", why}});
  };
  // The road follows the client and not the single shortcut: when live, the tables are left to the
  // client, and only artwork and collections are handled per profile below.
  if (live) {
    for (const auto& e : stale) {
      if (auto r = steam::cef::remove(e.appid, opts.endpoint); !r)
        fail(e.name, "Steam", r.error().display());
      else
        log->info("  {}: the earlier shortcut {} removed through the client", e.key, e.appid);
    }
  }
  for (const auto& profile : profiles) {
    const std::string id = profile_id(profile);
    const std::string where = text_of(profile);
    if (!live) {
      if (auto r = remove_shortcut_entries(profile, ids, ctx.target.install_dir); !r)
        fail(stale.front().name, where, r.error().display());
      else if (*r > 0)
        log->info("  profile {}: {} earlier shortcut(s) taken out of shortcuts.vdf", id, *r);
    }
    for (const auto& e : stale) {
      if (auto r = steam::grid::remove_for_profile(profile, e.appid); !r) fail(e.name, where, r.error().display());
      // Without a collection name nothing was added to one, so there is nothing to take out.
      if (ctx.game.collection.empty()) continue;
      if (auto r = steam::collections::remove_from_collection(profile, ctx.game.collection, e.appid, ctx.clock); !r)
        fail(e.name, where, r.error().display());
    }
  }
  const fs::path config = root / "config" / "config.vdf";
  std::error_code ec;
  if (!fs::exists(fs::status(config, ec))) return;
  for (const auto& e : stale) {
    if (auto r = steam::vdf_text::remove_compat_tool_mapping(config, e.appid); !r)
      fail(e.name, text_of(config), r.error().display());
  }
}

}  // namespace

CoreResult run_steam_integration(PhaseContext& ctx, const SteamPhaseOptions& opts) {
  if (!ctx.target.steam_root) return {};
  const fs::path root = *ctx.target.steam_root;
  // Stops before anything is changed in Steam; the install itself still succeeds.
  if (!folder_is_text(ctx)) {
    warn_steam(ctx, Word::steam_folder_not_text, {{"folder", text_of(ctx.target.install_dir)}});
    return {};
  }

  // Has to be read before any shortcut is written, because new entries replace the very ones that
  // confirm the recorded ids.
  const Recorded recorded = read_recorded(ctx);
  // Done while the list still has computed ids, so the prefix lands under the id that
  // register_live later passes to relocate as the old one.
  if (ctx.target.steam_integration) carry_prefix_over(ctx, recorded);
  enable_debugger(ctx, root);
  const ClientState client = survey_client(ctx, opts);
  const std::vector<fs::path> profiles = read_profiles(ctx, root, opts);
  sweep_leftovers(root, profiles);
  std::vector<ShortcutInfo> infos = shortcut_infos(ctx, root);
  log_plan(infos, profiles);
  // Built from the keys before registration; those do not change when the ids do.
  const ShortcutArtwork artwork(ctx.target.install_dir, infos);
  const RuntimeChoice runtime = runtime_choice(ctx);

  bool live = false;
  if (opts.skip_cef)
    logger()->info("QV_SKIP_CEF: the panel adds the shortcuts, the prefix stays put");
  else
    live = client.running && client.answers;
  const fs::path& install_dir = ctx.target.install_dir;
  // Asked before register_live, so the answers concern what the client held before this install.
  const Earlier earlier = earlier_registration(
      ctx, recorded, !live ? std::function<bool(std::uint32_t)>{} : [&](std::uint32_t appid) {
        // No answer or an empty program path means the id is not taken for this game's.
        auto exe = steam::cef::shortcut_exe(appid, opts.endpoint);
        return exe && !exe->empty() && lies_in(exe_of(*exe), install_dir);
      });
  const std::set<std::uint32_t> registered = earlier.ids();
  std::set<std::string> live_keys;
  if (live) {
    live_keys = register_live(ctx, root, infos, runtime, opts);
    // Must come before write_profiles, so that members written to the files already carry the
    // owner's live id.
    follow_owner_prefixes(ctx, root, infos, live_keys, opts);
  }

  const auto reached =
      opts.skip_cef ? all_keys(infos) : write_profiles(ctx, profiles, infos, artwork, live_keys, registered, opts);
  map_compat_tool(ctx, root, infos, reached, runtime);
  // A renamed shortcut's earlier entry goes once its successor is in place, never before.
  auto stale = stale_shortcuts(earlier, infos, ctx.target);
  // Entries whose successor reached neither the client nor a table stay, or the user would be left
  // with no shortcut at all. A key that is gone entirely has no successor to wait for and is
  // removed.
  std::erase_if(stale, [&](const auto& e) {
    const bool renamed = std::any_of(infos.begin(), infos.end(), [&](const ShortcutInfo& i) { return i.key == e.key; });
    return renamed && !reached.count(e.key);
  });
  retire_stale(ctx, root, profiles, stale, live, opts);

  ctx.appids.clear();
  // The ids are copied out before the next line moves the list away. They are the final ones, live
  // where the client gave them.
  for (const auto& i : infos) ctx.appids.push_back(i.appid);
  ctx.sidecar_shortcuts = std::move(infos);
  return {};
}

// For callers that need the prefix moved ahead of the phase. A second call is harmless: the moved
// folder no longer exists under its old id and is passed over.
void carry_prefix_over(PhaseContext& ctx) {
  if (!ctx.target.steam_root || !ctx.target.steam_integration || !folder_is_text(ctx)) return;
  carry_prefix_over(ctx, read_recorded(ctx));
}

namespace {

// Example: the earlier owner of "default" had id 10 and the new one has id 12, so compatdata/10
// becomes compatdata/12 and the saves go with it.
void carry_prefix_over(PhaseContext& ctx, const Recorded& rec) {
  const Earlier earlier = earlier_registration(ctx, rec);
  if (earlier.shortcuts.empty()) return;
  const fs::path root = *ctx.target.steam_root;
  const fs::path compat = root / "steamapps" / "compatdata";
  const std::vector<ShortcutInfo> infos = shortcut_infos(ctx, root);
  for (const auto& e : earlier.shortcuts) {
    // Members kept their data in the owner's folder, so only an owner has a prefix to move.
    if (!e.is_owner || e.appid == 0) continue;
    // The prefix stays where a shortcut of this install still uses it.
    if (std::any_of(infos.begin(), infos.end(), [&](const ShortcutInfo& i) { return i.appid == e.appid; })) continue;
    // The prefix name is tried first, as it names the shared data; the same key is the fallback
    // for a prefix that was renamed. Only owners qualify, since a member's own folder is not used.
    // With neither, the old prefix stays where it is.
    auto heir = std::find_if(infos.begin(), infos.end(),
                             [&](const ShortcutInfo& i) { return i.is_owner && i.prefix == e.prefix; });
    if (heir == infos.end())
      heir =
          std::find_if(infos.begin(), infos.end(), [&](const ShortcutInfo& i) { return i.is_owner && i.key == e.key; });
    if (heir == infos.end()) continue;
    const fs::path from = compat / std::to_string(e.appid), to = compat / std::to_string(heir->appid);
    std::error_code ec;
    // Tested before the target: after a successful move the old folder is gone and the new one
    // exists, which must not bring up the warning below.
    if (!fs::is_directory(fs::symlink_status(from, ec))) continue;
    // The saves stay where they are, and the user is told where: the game now starts in the other.
    if (fs::exists(fs::symlink_status(to, ec))) {
      const std::string text = "the earlier prefix " + text_of(from) + ", saves and all, was not carried over to " +
                               text_of(to) + ": something already stands there";
      logger()->warn("[prefix] {}", text);
      ctx.warn(text);
      continue;
    }
    // A failed move leaves the install running; the text names both folders so the user can find
    // the saves.
    if (auto moved = qv_base::owned::rename(from, to, compat, false); !moved) {
      const std::string text = "the earlier prefix " + text_of(from) + ", saves and all, was not carried over to " +
                               text_of(to) + ": " + moved.error().display();
      logger()->warn("[prefix] {}", text);
      ctx.warn(text);
    } else
      logger()->info("[prefix] {}: the earlier prefix {} carried over to {}", heir->key, e.appid, heir->appid);
  }
}

}  // namespace

void run_start_steam(PhaseContext& ctx, bool start_steam) {
  // The ids come from run_steam_integration, so this has to run after it. With none there is no
  // shortcut worth starting the client for.
  if (!start_steam || ctx.appids.empty()) return;
  auto log = logger();
  ctx.note(std::string(ctx.word(Word::steam_starting)));
  const steam::process::SteamControl control(ctx.runner, ctx.clock, steam::process::SessionEnv::from_process());
  auto started = control.start_client();
  // Three outcomes: an error is a warning for the user, an empty result means no client is
  // installed and is only logged, and a value tells which kind of client was started.
  if (!started) {
    const std::string err = started.error().display();
    log->warn("[steam] could not start: {}", err);
    ctx.add_warning(ctx.word(Word::steam_not_started, {{"why", err}}));
  } else if (!*started) {
    log->info("[steam] no client installed; nothing to start");
  } else {
    log->info("[steam] started ({})", steam::process::flavour_text(**started));
  }
}

}  // namespace qv_core::install
