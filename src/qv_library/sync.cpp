#include "qv_library/sync.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <system_error>
#include <unordered_map>

#include "qv_base/fd.h"
#include "qv_base/owned_fs.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_library/sidecar.h"

namespace fs = std::filesystem;

namespace qv_library::sync {

namespace {

LibraryResult<void> record(db::GameLibrary& lib, const sidecar::SidecarManifest& m, const fs::path& install_dir) {
  db::GameRow row;
  row.id = m.game.id;
  row.name = m.game.name;
  row.version = m.game.version;
  row.installdir = qv_base::utf8_lossy(install_dir.string());
  row.mount_uuid = m.install.mount_uuid;
  row.installed_at = m.install.installed_at;
  row.config_hash = m.install.config_hash;
  if (!m.game.proton.empty()) row.runtime = m.game.proton;
  QV_TRY(lib.upsert_game(row));

  for (const auto& c : m.components) QV_TRY(lib.upsert_component({m.game.id, c.id, c.version}));
  for (const auto& p : m.plugins_applied) QV_TRY(lib.upsert_plugin_applied({m.game.id, p.id, p.phase, p.applied_at}));
  return {};
}

}  // namespace

LibraryResult<std::string> reconcile(db::GameLibrary& lib, const fs::path& install_dir) {
  const sidecar::SidecarManifest m = QV_TRY(sidecar::SidecarManifest::read(install_dir));
  QV_TRY(record(lib, m, install_dir));
  return m.game.id;
}

namespace {

std::string utc_stamp(int64_t now) {
  std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

LibraryError io_error(int err) { return LibraryError::from_io(qv_base::IoError::from_errno(err)); }

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

fs::path with_suffix(fs::path p, const char* suffix) {
  p += suffix;
  return p;
}

constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

// A free name beside the file, for it and its journals: an earlier damaged copy of the same second
// is never overwritten.
fs::path aside_name(const fs::path& db_path, int64_t now) {
  fs::path base = db_path;
  base += ".damaged-" + utc_stamp(now);
  auto taken = [](const fs::path& name) {
    if (present(name)) return true;
    for (const char* suffix : kCompanions)
      if (present(with_suffix(name, suffix))) return true;
    return false;
  };
  fs::path name = base;
  for (int n = 2; taken(name); ++n) name = with_suffix(base, ("-" + std::to_string(n)).c_str());
  return name;
}

// A rename that never replaces what is at `to`.
LibraryResult<void> move_aside(const fs::path& from, const fs::path& to) {
  auto moved = qv_base::owned::rename(from, to, from.parent_path().empty() ? fs::path(".") : from.parent_path(), false);
  if (!moved)
    return std::unexpected(io_error(
        moved.error().kind == qv_base::IoKind::already_exists ? EEXIST : moved.error().os_error.value_or(EIO)));
  return {};
}

// The new library is made under this program's own temporary name beside the old one; a
// leftover of the same process id, and its journal, are ours and go first.
struct NewFile {
  fs::path path;
  explicit NewFile(const fs::path& db_path) {
    path = db_path.parent_path() / qv_base::owned::temp_name(qv_base::utf8_lossy(db_path.filename().string()));
    drop();
  }
  void drop() const {
    ::unlink(path.c_str());  // own temp: this process's new library
    for (const char* suffix : kCompanions) ::unlink(with_suffix(path, suffix).c_str());  // own temp: its journals
  }
};

// One folder the remaking looks at, and what its sidecar says.
struct Folder {
  fs::path dir;
  bool named = false;  // the damaged file names it
  bool also = false;   // the caller's own: its game is recorded there whatever else holds it
  std::optional<sidecar::SidecarManifest> manifest;
};

// The folders in order, each once: those the damaged file names, then the caller's. Which folder
// each game is recorded at: the caller's; else the one the damaged file named for it, while its
// sidecar still holds that game; else the first found. Every other folder holding a recorded game
// is a copy left out.
struct Plan {
  std::vector<Folder> folders;
  std::unordered_map<std::string, std::size_t> home;  // game id -> folder
};

Plan plan_folders(const std::vector<db::NamedGame>& named, const std::vector<fs::path>& also) {
  Plan plan;
  std::unordered_map<std::string, std::size_t> index;
  std::unordered_map<std::string, std::string> claimed;  // game id -> folder the damaged file named
  auto add = [&](const fs::path& dir) -> Folder& {
    auto [it, fresh] = index.try_emplace(dir.string(), plan.folders.size());
    if (fresh) plan.folders.push_back({dir, false, false, std::nullopt});
    return plan.folders[it->second];
  };
  for (const auto& g : named) {
    add(g.installdir).named = true;
    if (g.id) claimed.try_emplace(*g.id, g.installdir);
  }
  for (const auto& d : also) add(d).also = true;
  for (auto& f : plan.folders)
    if (auto m = sidecar::SidecarManifest::read(f.dir)) f.manifest = std::move(*m);

  for (std::size_t i = 0; i < plan.folders.size(); ++i)
    if (plan.folders[i].also && plan.folders[i].manifest) plan.home[plan.folders[i].manifest->game.id] = i;
  for (const auto& [id, dir] : claimed) {
    const std::size_t i = index.at(fs::path(dir).string());
    if (plan.folders[i].manifest && plan.folders[i].manifest->game.id == id) plan.home.try_emplace(id, i);
  }
  for (std::size_t i = 0; i < plan.folders.size(); ++i)
    if (plan.folders[i].manifest) plan.home.try_emplace(plan.folders[i].manifest->game.id, i);
  return plan;
}

LibraryResult<void> run_sql(db::GameLibrary& lib, const char* sql) {
  if (sqlite3_exec(lib.handle(), sql, nullptr, nullptr, nullptr) == SQLITE_OK) return {};
  return std::unexpected(LibraryError::sqlite(sqlite3_errmsg(lib.handle()), sqlite3_errcode(lib.handle())));
}

LibraryResult<void> fill(const fs::path& file, const Plan& plan, Remade& out) {
  auto lib = QV_TRY(db::GameLibrary::open(file));
  // The file is nobody's library until it is whole and renamed, so its journal need not reach the
  // disk: a kill then leaves the one temporary file, which the next remaking clears.
  QV_TRY(run_sql(lib, "PRAGMA journal_mode = MEMORY"));
  // One transaction: a folder a statement, each its own sync, would cost a disk flush apiece.
  QV_TRY(run_sql(lib, "BEGIN IMMEDIATE"));
  for (std::size_t i = 0; i < plan.folders.size(); ++i) {
    const Folder& f = plan.folders[i];
    if (!f.manifest) {
      if (f.named) out.not_found.push_back(f.dir);
      continue;
    }
    const std::size_t home = plan.home.at(f.manifest->game.id);
    if (home != i) {
      if (!plan.folders[home].also) out.copies.push_back({f.manifest->game.id, plan.folders[home].dir, f.dir});
      continue;
    }
    if (record(lib, *f.manifest, f.dir))
      out.games.push_back(f.manifest->game.id);
    else if (f.named)
      out.not_found.push_back(f.dir);
  }
  QV_TRY(run_sql(lib, "COMMIT"));
  return {};
}

// The old file keeps a name of its own before the new one takes its place, so a stop at any
// moment leaves the old library in place or the whole new one: a second name when the file
// system gives one, else a rename (a folder, or no hard links there).
LibraryResult<void> keep_aside(const fs::path& db_path, const fs::path& kept_as) {
  if (::link(db_path.c_str(), kept_as.c_str()) == 0) return {};
  return move_aside(db_path, kept_as);
}

}  // namespace

LibraryResult<Remade> remake(const fs::path& db_path, const std::vector<fs::path>& also, int64_t now) {
  const Plan plan = plan_folders(db::readable_games(db_path), also);
  // A remaking killed earlier left its new file behind.
  (void)qv_base::owned::remove_stale_temps(db_path.parent_path().empty() ? fs::path(".") : db_path.parent_path(),
                                           {qv_base::utf8_lossy(db_path.filename().string())});

  Remade out;
  const NewFile fresh(db_path);
  {
    // Created here, never through a link, with the old file's mode.
    mode_t mode = 0644;
    struct stat st {};
    if (::lstat(db_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    qv_base::UniqueFd fd(::open(fresh.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return std::unexpected(io_error(errno));
    (void)::fchmod(fd.get(), mode);  // the umask left out of the creation
  }
  if (auto filled = fill(fresh.path, plan, out); !filled) {
    fresh.drop();
    return std::unexpected(filled.error());
  }

  out.kept_as = aside_name(db_path, now);
  if (auto kept = keep_aside(db_path, out.kept_as); !kept) {
    fresh.drop();
    return std::unexpected(kept.error());
  }
  // The old file's journals go with it, untouched: beside the new file they would be played into it.
  for (const char* suffix : kCompanions) {
    const fs::path from = with_suffix(db_path, suffix);
    if (!present(from)) continue;
    if (auto moved = move_aside(from, with_suffix(out.kept_as, suffix)); !moved) {
      fresh.drop();
      return std::unexpected(moved.error());
    }
  }
  if (auto moved = qv_base::owned::rename(fresh.path, db_path,
                                          db_path.parent_path().empty() ? fs::path(".") : db_path.parent_path());
      !moved) {
    const int err = moved.error().os_error.value_or(EIO);
    fresh.drop();
    return std::unexpected(io_error(err));
  }
  return out;
}

}  // namespace qv_library::sync
