/*
 * Records an install in two places: the sidecar manifest inside the game folder, and the library
 * database when the target names one. run_sidecar_write drives it: it builds a manifest from the
 * game, the target and the resolved shortcuts, or for a fix extends the one already on disk,
 * writes it, and then updates the library. The order matters, because a damaged library is rebuilt
 * from the sidecars of the game folders. A sidecar that cannot be written fails the phase, while a
 * library problem ends as a warning. One timestamp, taken at the start, is shared by both records.
 */
#include "qv_core/install/phase_records.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "qv_base/log.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/install/progress.h"
#include "qv_library/atomic.h"
#include "qv_library/db.h"
#include "qv_library/sync.h"

namespace fs = std::filesystem;
using qv_library::sidecar::SidecarManifest;

namespace qv_core::install {

namespace {

// Trims '/' at both ends only: "/bin/x64/" gives "bin/x64", and a string of nothing but slashes
// gives an empty one. Backslashes and inner slashes stay.
std::string strip_slashes(std::string_view s) {
  size_t b = s.find_first_not_of('/');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of('/');
  return std::string(s.substr(b, e - b + 1));
}

// The sub-path and a '/' before a path relative to the game folder, when there is a sub-path.
std::string with_subpath(const GameInfo& game, const std::string& rel) {
  // With sub-path "/bin/" and rel "game.exe" the result is "bin/game.exe"; a blank sub-path leaves
  // rel untouched.
  if (qv_base::is_blank(game.subpath)) return rel;
  return strip_slashes(game.subpath) + "/" + rel;
}

// Follows links, and the error_code overload turns a missing or unreachable path into false
// instead of an exception.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A clock set before 1970 gives 0, so a negative time never reaches the records.
int64_t unix_seconds(const qv_base::Clock& clock) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<int64_t>(secs);
}

// Keeps the manifest a fix install is about to replace as `install.toml.qv-bak`. An existing
// backup is never replaced: it holds the oldest record, the one most worth keeping.
qv_base::IoResult<void> keep_backup(const fs::path& manifest) {
  fs::path backup = manifest;
  backup += ".qv-bak";
  std::error_code ec;
  // symlink_status looks at the name itself, so even a dangling link called like the backup counts
  // as an existing one and is left alone.
  if (fs::exists(fs::symlink_status(backup, ec))) return {};
  const auto bytes = QV_TRY(qv_base::read_file(manifest));
  return qv_library::atomic::write_atomic(backup, bytes);
}

}  // namespace

// A missing records folder passes. An existing one must be a folder, or a link to a folder that
// stays inside the install folder.
CoreResult check_records_folder(const fs::path& install_dir) {
  const fs::path at = install_dir / ".quorvex";
  std::error_code ec;
  // The link itself is looked at here: a dangling link must not pass for a missing folder. It gets
  // past this test and is refused by one of the two checks below.
  const auto st = fs::symlink_status(at, ec);
  if (!fs::exists(st)) return {};
  auto refuse = [&](int err, const std::string& why) -> CoreResult {
    return std::unexpected(
        CoreError(qv_base::IoError{qv_base::io_kind_from_errno(err), at.string() + ": " + why, err}));
  };
  if (fs::is_symlink(st) && !qv_base::is_confined(install_dir, at))
    return refuse(ELOOP, "a link out of the game folder stands where the install keeps its records");
  if (!fs::is_directory(fs::status(at, ec)))
    return refuse(ENOTDIR, "something other than a folder stands where the install keeps its records");
  // The records are written as new files renamed over these names: a link there is replaced, but a
  // folder or a FIFO would fail the write only after the whole unpack, or (the placed files'
  // record) leave the install without one.
  for (const char* name : {"install.toml", "placed.toml"}) {
    // Not followed, because the rename replaces a link whatever it points to. Only what a rename
    // cannot replace, or what is no ordinary record, is refused: a folder as EISDIR, the rest as
    // EINVAL.
    const auto rst = fs::symlink_status(at / name, ec);
    if (!fs::exists(rst) || fs::is_regular_file(rst) || fs::is_symlink(rst)) continue;
    const int err = fs::is_directory(rst) ? EISDIR : EINVAL;
    return std::unexpected(CoreError(qv_base::IoError{
        qv_base::io_kind_from_errno(err),
        (at / name).string() + ": something other than a file stands where the install keeps a record", err}));
  }
  return {};
}

// Picks the executable to record by what is really on disk: the game's own exe first, then the
// first shortcut exe found under the sub-path. The result is relative to the sub-path, so
// build_manifest puts the sub-path in front.
std::string sidecar_exe(const GameInfo& game, const fs::path& install_dir) {
  // A sub-path written with a leading '/' is still inside the install folder.
  fs::path base = install_dir / strip_slashes(game.subpath);
  if (is_file(base / game.exe)) return game.exe;
  for (const auto& [key, sc] : game.shortcuts)
    if (!sc.exe.empty() && is_file(base / sc.exe)) return sc.exe;
  // Nothing was found on disk, so the configured name is recorded anyway and the manifest keeps an
  // exe entry.
  return game.exe;
}

// Touches the disk only through sidecar_exe. Exe paths and start folders are stored relative to
// the install folder, with the sub-path included.
SidecarManifest build_manifest(const GameInfo& game, const InstallTarget& target,
                               const std::vector<ShortcutInfo>& shortcuts, int64_t installed_at) {
  SidecarManifest m;
  m.schema_version = 1;
  m.game.id = game.id;
  m.game.name = game.name;
  m.game.version = game.version;
  m.game.exe = with_subpath(game, sidecar_exe(game, target.install_dir));
  m.game.proton = target.runtime_override ? *target.runtime_override : game.runtime;
  for (const auto& id : target.modules) {
    qv_library::sidecar::SidecarComponent c;
    c.id = id;
    c.version = game.version;
    // A module without an entry in module_chunks is still listed, with an empty chunk list.
    if (auto it = target.module_chunks.find(id); it != target.module_chunks.end()) c.chunks = it->second;
    m.components.push_back(std::move(c));
  }
  std::string sub = strip_slashes(game.subpath);
  for (const auto& s : shortcuts) {
    qv_library::sidecar::SidecarShortcut e;
    e.key = s.key;
    e.name = s.name;
    e.exe = with_subpath(game, s.exe);
    e.launch_options = s.launch_options;
    e.appid = s.appid;
    e.is_owner = s.is_owner;
    e.prefix = s.prefix;
    // Joining sub-path "bin" with an empty start_dir gives "bin/", which the outer strip turns
    // into "bin"; with "data" the result is "bin/data".
    e.start_dir = strip_slashes(qv_base::utf8_lossy((fs::path(sub) / s.start_dir).string()));
    m.shortcuts.push_back(std::move(e));
  }
  m.install.installed_at = installed_at;
  m.install.launch_options = game.launch_options;
  m.install.steam_input = game.steam_input;
  m.install.over_steam_app = target.over_steam_app;
  return m;
}

namespace {

// A step's failure text, and whether the file is no usable library at all.
struct LibraryFailure {
  std::string text;
  // Makes record_in_library rebuild the library; with false the failure is only reported.
  bool damaged = false;
};

std::unexpected<LibraryFailure> failed(std::string_view step, const qv_library::LibraryError& e) {
  return std::unexpected(LibraryFailure{std::string(step) + ": " + e.display(), e.damaged()});
}

// Stops at the first step that fails and names that step in the text. record_in_library calls it a
// second time after a rebuild, so every step has to bear being repeated.
std::expected<void, LibraryFailure> write_rows(const fs::path& db, const GameInfo& game, const InstallTarget& target,
                                               const std::map<std::string, std::string>& settings,
                                               int64_t installed_at) {
  auto lib = qv_library::db::GameLibrary::open(db);
  if (!lib) return failed("open failed", lib.error());

  qv_library::db::GameRow row;
  row.id = game.id;
  row.name = game.name;
  row.version = game.version;
  row.installdir = qv_base::utf8_lossy(target.install_dir.string());
  row.installed_at = installed_at;
  // A blank override counts as none and leaves the row's runtime unset.
  if (target.runtime_override && !qv_base::is_blank(*target.runtime_override)) row.runtime = *target.runtime_override;

  std::vector<qv_library::db::ComponentRow> components;
  for (const auto& id : target.modules) components.push_back({game.id, id, game.version});

  if (target.is_fix) {
    // A fix adds to the game it fixes: the game's own row and components stay as they are.
    auto existing = lib->get_game(game.id);
    // The result has two levels: an error means the lookup failed, an empty value means the game
    // has no row yet. Only in the second case does the fix add one.
    if (!existing) return failed("game upsert failed", existing.error());
    if (!*existing)
      if (auto r = lib->upsert_game(row); !r) return failed("game upsert failed", r.error());
    for (const auto& c : components)
      if (auto r = lib->upsert_component(c); !r) return failed("component upsert failed", r.error());
  } else {
    if (auto r = lib->upsert_game(row); !r) return failed("game upsert failed", r.error());
    if (auto r = lib->set_components(game.id, components); !r) return failed("component upsert failed", r.error());
  }
  // Settings are written for fixes and full installs alike, after the game's row has been dealt
  // with.
  for (const auto& [key, value] : settings)
    if (auto r = lib->upsert_setting(game.id, key, value); !r) return failed("setting upsert failed", r.error());
  return {};
}

}  // namespace

// Passes on the failure text alone. The damaged flag is dropped, so a caller of this function gets
// no rebuild; that happens in record_in_library.
std::expected<void, std::string> write_library(const fs::path& db, const GameInfo& game, const InstallTarget& target,
                                               const std::map<std::string, std::string>& settings,
                                               int64_t installed_at) {
  auto r = write_rows(db, game, target, settings, installed_at);
  if (!r) return std::unexpected(r.error().text);
  return {};
}

namespace {

// A list of folders in a warning: thousands of them would bury the rest of the report.
std::string first_few(const PhaseContext& ctx, const std::vector<std::string>& items) {
  constexpr std::size_t kShown = 5;
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < kShown; ++i) out += (i == 0 ? "" : ", ") + items[i];
  // With 7 items the first 5 are joined by commas and the tail is worded with n = 2; with 5 or
  // fewer there is no tail.
  if (items.size() > kShown) out += ", " + ctx.word(Word::library_more, {{"n", std::to_string(items.size() - kShown)}});
  return out;
}

// A library that cannot be written leaves the install's outcome alone and says so; a damaged
// one is kept aside under a dated name and made anew from the game folders' sidecars.
void record_in_library(PhaseContext& ctx, int64_t installed_at) {
  auto log = qv_base::log::get("qv_core::install");
  const fs::path& db = *ctx.target.library_db;
  auto r = write_rows(db, ctx.game, ctx.target, ctx.settings, installed_at);
  if (!r && r.error().damaged) {
    // This game's folder is passed along, and its sidecar has been dealt with by now, so the
    // rebuild can draw on it.
    auto remade = qv_library::sync::remake(db, {ctx.target.install_dir}, installed_at);
    if (remade) {
      std::vector<std::string> names;
      for (const auto& d : remade->not_found) names.push_back(qv_base::utf8_lossy(d.string()));
      const std::string lost = first_few(ctx, names);
      std::string text = ctx.word(lost.empty() ? Word::library_remade : Word::library_remade_lost,
                                  {{"path", qv_base::utf8_lossy(db.string())},
                                   {"why", r.error().text},
                                   {"kept", qv_base::utf8_lossy(remade->kept_as.string())},
                                   {"n", std::to_string(remade->games.size())},
                                   {"lost", lost}});
      log->warn("[library] {}", text);
      ctx.warn(text);
      if (!remade->copies.empty()) {
        names.clear();
        for (const auto& c : remade->copies)
          names.push_back(ctx.word(Word::library_copy, {{"folder", qv_base::utf8_lossy(c.left_out.string())},
                                                        {"game", c.game},
                                                        {"recorded", qv_base::utf8_lossy(c.recorded.string())}}));
        std::string copies = ctx.word(Word::library_copies_left_out, {{"copies", first_few(ctx, names)}});
        log->warn("[library] {}", copies);
        ctx.warn(copies);
      }
      // The second attempt writes this install's rows, settings included, into the new library. It
      // is the last one: if it fails too, the result falls through to the warning below.
      r = write_rows(db, ctx.game, ctx.target, ctx.settings, installed_at);
    } else {
      // Both reasons go into one warning: why the library could not be written and why it could
      // not be remade.
      r.error().text += "; " + remade.error().display();
    }
  }
  if (!r) {
    log->warn("[library] {}", r.error().text);
    ctx.warn(ctx.word(Word::library_not_recorded, {{"why", r.error().text}}));
  }
}

}  // namespace

CoreResult run_sidecar_write(PhaseContext& ctx) {
  auto log = qv_base::log::get("qv_core::install");
  // Runs before any record is written, so that the manifest does not get ahead of the files it
  // describes.
  flush_to_disk(ctx.russian(), ctx.progress);
  int64_t installed_at = unix_seconds(ctx.clock);
  const fs::path& dir = ctx.target.install_dir;

  // Built for a fix as well: it is what gets written when the game's own sidecar is missing or
  // cannot be read.
  SidecarManifest manifest = build_manifest(ctx.game, ctx.target, ctx.sidecar_shortcuts, installed_at);
  bool write = true;
  if (ctx.target.is_fix) {
    fs::path file = SidecarManifest::file_path(dir);
    auto existing = SidecarManifest::read(dir);
    if (existing) {
      for (const auto& id : ctx.target.modules) {
        // A fix installed again keeps its first entry and time, so the list holds no second entry
        // for the same id.
        bool held = std::any_of(existing->fixes.begin(), existing->fixes.end(), [&](auto& f) { return f.id == id; });
        if (!held) existing->fixes.push_back({id, installed_at});
      }
      log->info("[sidecar] fix appended to game {}: {} fix(es) in total", existing->game.id, existing->fixes.size());
      // A failed backup is only logged here, since the old content was read and is carried over
      // into the manifest about to be written.
      if (auto b = keep_backup(file); !b) log->warn("[sidecar] no backup of the manifest: {}", b.error().display());
      manifest = std::move(*existing);
    } else {
      std::string text =
          "сайдкар игры не читается (" + existing.error().display() + ") — запись об исправлении пропущена";
      log->warn("[sidecar] {}", text);
      ctx.warn(text);
      // A sidecar that does not exist leaves nothing to preserve, so the new manifest is written
      // without a backup. Any other read error means a file may be there, and a copy has to
      // succeed first.
      bool missing = existing.error().kind == qv_library::LibraryError::Kind::Io &&
                     existing.error().io.kind == qv_base::IoKind::not_found;
      if (!missing) {
        // The unreadable file is still the game's record: it is replaced only once a copy is safe.
        if (auto b = keep_backup(file); !b) {
          std::string kept =
              "копия сайдкара игры не сохранилась (" + b.error().display() + ") — сайдкар оставлен как был";
          log->warn("[sidecar] {}", kept);
          ctx.warn(kept);
          // Skips only the sidecar: the library is still updated and the phase still succeeds,
          // with the warnings given above.
          write = false;
        }
      }
    }
  }

  if (write) {
    // Looked at right before the write, so that a bad records folder is reported by path and
    // reason. A failure returns before the library is touched.
    if (auto r = check_records_folder(dir); !r)
      return std::unexpected(CoreError::other("sidecar write failed: " + r.error().display()));
    if (auto r = manifest.write(dir); !r) {
      std::string text = "sidecar write failed: " + r.error().display();
      // An I/O failure keeps its cause next to the text, so a caller can still tell what kind of
      // error it was; other kinds carry text only.
      if (r.error().kind == qv_library::LibraryError::Kind::Io)
        return std::unexpected(CoreError::other(std::move(text), r.error().io));
      return std::unexpected(CoreError::other(std::move(text)));
    }
  }

  // Comes after the sidecar write, which a rebuild of the library relies on. Without a library
  // path the sidecar is the only record made here.
  if (ctx.target.library_db) record_in_library(ctx, installed_at);
  return {};
}

}  // namespace qv_core::install
