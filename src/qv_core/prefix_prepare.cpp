// Preparing a prefix inside Steam's compatibility-data folder with a runtime's own tools.
#include <archive.h>

#include <system_error>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/ops/support.h"
#include "qv_core/prefix.h"
#include "qv_core/text.h"

namespace fs = std::filesystem;

namespace qv_core::prefix {
namespace {

auto logger() { return qv_base::log::get("qv_core::prefix"); }

std::string shown(const fs::path& p) { return qv_base::utf8_lossy(p.string()); }

// Runs `<runtime> run <args...>`, for example `<runtime> run wineboot --init`. `compat` must be
// the folder that holds `pfx`, not `pfx` itself. A null `steam_root` leaves the client path out of
// `spec.env`. A nonzero exit is not an error here, so callers check `exit_code` themselves.
qv_base::IoResult<qv_base::ProcessResult> run_runtime(qv_base::CommandRunner& runner, const fs::path& runtime,
                                                      std::vector<std::string> args, const fs::path& compat,
                                                      const fs::path* steam_root) {
  qv_base::ProcessSpec spec;
  spec.argv = {runtime.string(), "run"};
  for (auto& a : args) spec.argv.push_back(std::move(a));
  spec.env["STEAM_COMPAT_DATA_PATH"] = compat.string();
  if (steam_root) spec.env["STEAM_COMPAT_CLIENT_INSTALL_PATH"] = steam_root->string();
  return runner.run(spec);
}

// Creates `compat` before the run, so the runtime has a data folder to work in. A folder that
// cannot be made is an io error; a failed start and a nonzero exit each get their own text.
std::expected<void, CoreError> wineboot(qv_base::CommandRunner& runner, const fs::path& runtime, const fs::path& compat,
                                        const fs::path& steam_root) {
  std::error_code ec;
  fs::create_directories(compat, ec);
  if (ec) return std::unexpected(CoreError::io(ec));
  auto r = run_runtime(runner, runtime, {"wineboot", "--init"}, compat, &steam_root);
  if (!r) return std::unexpected(CoreError::other("wineboot --init failed to start: " + r.error().message));
  if (r->exit_code != 0)
    return std::unexpected(CoreError::other("wineboot --init exited with code " + std::to_string(r->exit_code)));
  return {};
}

struct Reader {
  struct archive* a = archive_read_new();
  ~Reader() { archive_read_free(a); }
};

}  // namespace

fs::path path_for(std::uint32_t appid, const fs::path& steam_root) {
  return steam_root / "steamapps" / "compatdata" / std::to_string(appid) / "pfx";
}

// Needs both a `pfx` folder and the absence of the incomplete marker, which lies beside `pfx` in
// the compat folder, not inside it.
bool prefix_ready(const fs::path& compat) {
  std::error_code ec;
  return fs::is_directory(compat / "pfx", ec) && !fs::exists(compat / std::string(kIncompleteMarker), ec);
}

std::expected<void, CoreError> initialize(const fs::path& runtime, std::uint32_t appid, const fs::path& steam_root,
                                          qv_base::CommandRunner& runner) {
  return wineboot(runner, runtime, path_for(appid, steam_root).parent_path(), steam_root);
}

std::expected<void, CoreError> wineboot_init(const fs::path& runtime, const fs::path& compat,
                                             const fs::path& steam_root, qv_base::CommandRunner& runner) {
  QV_TRY(wineboot(runner, runtime, compat, steam_root));
  complete_drives(compat / "pfx");
  logger()->info("prefix: wineboot --init completed at {}", shown(compat));
  return {};
}

// Best effort: a failure is logged and not returned, so callers go on. Nothing is done when
// `dosdevices` is already there, or when `drive_c` is not, so a folder without the shape of a
// prefix gets nothing added.
void complete_drives(const fs::path& prefix) {
  std::error_code ec;
  // symlink_status looks at the name itself, so a link whose target is missing still counts as
  // present and is left alone.
  if (fs::exists(fs::symlink_status(prefix / "dosdevices", ec))) return;
  if (!fs::is_directory(prefix / "drive_c", ec)) return;
  fs::create_directories(prefix / "dosdevices", ec);
  if (ec)
    logger()->warn("prefix: could not create dosdevices: {}", qv_base::IoError::from_error_code(ec).message);
  else
    logger()->info("prefix: added dosdevices in {}", shown(prefix));
}

// Unpacks into the compat folder and then completes `<compat>/pfx`, so the archive is expected to
// carry `pfx` at its top level.
qv_base::IoResult<void> extract_archive(const fs::path& archive, std::uint32_t appid, const fs::path& steam_root) {
  const fs::path compat = path_for(appid, steam_root).parent_path();
  std::error_code ec;
  fs::create_directories(compat, ec);
  if (ec) return std::unexpected(qv_base::IoError::from_error_code(ec));
  Reader r;
  archive_read_support_format_tar(r.a);
  archive_read_support_filter_gzip(r.a);
  // When libarchive reports a failure without an errno, EIO stands in, so the error does not carry
  // code 0.
  if (archive_read_open_filename(r.a, archive.c_str(), 32 * 1024) != ARCHIVE_OK)
    return std::unexpected(qv_base::IoError::from_errno(archive_errno(r.a) ? archive_errno(r.a) : EIO, shown(archive)));
  if (auto u = ops::unpack_tar(r.a, compat); !u) return std::unexpected(u.error());
  complete_drives(compat / "pfx");
  return {};
}

// Unpacks as extract_archive does, but into a compat folder the caller names, and records in a
// marker which archive the prefix came from.
std::expected<void, CoreError> extract_bundled_prefix(const fs::path& archive, const fs::path& compat) {
  std::error_code ec;
  fs::create_directories(compat, ec);
  if (ec) return std::unexpected(CoreError::io(ec));
  Reader r;
  archive_read_support_format_tar(r.a);
  archive_read_support_filter_gzip(r.a);
  if (archive_read_open_filename(r.a, archive.c_str(), 32 * 1024) != ARCHIVE_OK)
    return std::unexpected(
        CoreError::io(qv_base::IoError::from_errno(archive_errno(r.a) ? archive_errno(r.a) : EIO, shown(archive))));
  std::string climbed;
  // `climbed` is read only after unpack_tar has failed, and before the general io error, so a path
  // leading out of the folder gets a message that names it.
  if (auto u = ops::unpack_tar(r.a, compat, &climbed); !u) {
    if (!climbed.empty())
      return std::unexpected(CoreError::other("path traversal detected in prefix archive: " + climbed));
    return std::unexpected(CoreError::io(u.error()));
  }
  complete_drives(compat / "pfx");
  // Written last, so the marker follows only a completed unpack. A failed write just warns: the
  // prefix is in place by then and the call still succeeds.
  if (auto w =
          qv_base::owned::write_file(compat / std::string(kFromPackageMarker), archive.string(), {.owner = compat});
      !w)
    logger()->warn("prefix: {}", w.error().display());
  logger()->info("prefix: extracted {} -> {}", shown(archive), shown(compat));
  return {};
}

// Imports the files one run at a time, in list order, and stops at the first failure; the files
// before it stay imported. An empty list succeeds without starting the runtime.
std::expected<void, CoreError> import_reg_files(const fs::path& runtime, const fs::path& compat,
                                                const std::vector<fs::path>& files, qv_base::CommandRunner& runner) {
  for (const auto& f : files) {
    auto r = run_runtime(runner, runtime, {"regedit", "/S", f.string()}, compat, nullptr);
    if (!r) return std::unexpected(CoreError::other("regedit failed for " + shown(f) + ": " + r.error().message));
    if (r->exit_code != 0)
      return std::unexpected(
          CoreError::other("regedit exited with code " + std::to_string(r->exit_code) + " for " + shown(f)));
    logger()->info("prefix: imported {}", shown(f));
  }
  return {};
}

// Takes the `pfx` folder, while run_runtime needs the one above it. parent_path() works on the
// text alone, so `prefix` must not end in a slash: `/c/42/pfx/` would give `/c/42/pfx`.
std::expected<void, CoreError> apply_reg(const fs::path& runtime, const fs::path& prefix, const fs::path& file,
                                         qv_base::CommandRunner& runner) {
  auto r = run_runtime(runner, runtime, {"regedit", "/S", file.string()}, prefix.parent_path(), nullptr);
  if (!r) return std::unexpected(CoreError::other("regedit failed to start: " + r.error().message));
  if (r->exit_code != 0)
    return std::unexpected(CoreError::other("regedit exited with code " + std::to_string(r->exit_code)));
  return {};
}

// Works on the text alone: `C:\Games\a.ini` becomes `drive_c/Games/a.ini`, and `users\x`, which
// has no drive, becomes `users/x`. A `..` passes through unchanged, so the callers here hand the
// result to confine before using it.
std::string win_to_prefix_path(std::string_view windows_path) {
  std::string s(windows_path);
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.size() >= 2 && s[1] == ':') {
    char d = s[0];
    if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
    // Leading slashes go because one is added below: `C:a.ini` and `C:\a.ini` both end up as
    // `drive_c/a.ini`.
    std::string_view rest = std::string_view(s).substr(2);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return std::string("drive_") + d + "/" + std::string(rest);
  }
  return s;
}

namespace {

// Paths from package data stay inside their own folder.
std::expected<fs::path, CoreError> confine(const fs::path& root, std::string_view rel) {
  auto p = ops::inside(root, rel);
  if (!p) return std::unexpected(CoreError::other(p.error()));
  return *p;
}

// A copy's source (under the package) and target (a Windows path under the prefix); nothing when
// the source is missing and may be.
std::expected<std::optional<std::pair<fs::path, fs::path>>, CoreError> copy_ends(const fs::path& source_dir,
                                                                                 const fs::path& prefix,
                                                                                 std::string_view source,
                                                                                 std::string_view target, bool required,
                                                                                 std::string_view what) {
  // Both ends are confined before the source is looked for, so a path that ops::inside rejects
  // fails the operation even where a missing source would be allowed.
  fs::path src = QV_TRY(confine(source_dir, source));
  fs::path dst = QV_TRY(confine(prefix, win_to_prefix_path(target)));
  std::error_code ec;
  if (fs::exists(src, ec)) return std::pair{std::move(src), std::move(dst)};
  if (required)
    return std::unexpected(CoreError::other("required " + std::string(what) + " source missing: " + shown(src)));
  return std::nullopt;
}

}  // namespace

// Runs the operations in manifest order. The first error ends the call, leaves earlier changes in
// place and drops the counts. On success it returns {applied, skipped}: three operations, one of
// them lacking an optional source, can give {2, 1}.
std::expected<std::pair<std::size_t, std::size_t>, CoreError> apply_ops(const fs::path& prefix,
                                                                        const fs::path& source_dir,
                                                                        const OpsManifest& manifest) {
  std::size_t applied = 0, skipped = 0;
  for (const auto& op : manifest) {
    if (const auto* c = std::get_if<CopyFileOp>(&op)) {
      auto ends = QV_TRY(copy_ends(source_dir, prefix, c->source, c->target, c->required, "copy_file"));
      std::error_code ec;
      // `!ends` comes first because the second test reads through it. An existing target counts as
      // skipped unless the operation overwrites.
      if (!ends || (fs::exists(ends->second, ec) && !c->overwrite)) {
        ++skipped;
        continue;
      }
      const auto& [src, dst] = *ends;
      fs::create_directories(dst.parent_path(), ec);
      if (ec) return std::unexpected(CoreError::io(ec));
      QV_TRY(qv_base::owned::copy_file(src, dst, {.owner = prefix}, {.inside = source_dir}));
      ++applied;
    } else if (const auto* d = std::get_if<CopyDirOp>(&op)) {
      auto ends = QV_TRY(copy_ends(source_dir, prefix, d->source, d->target, d->required, "copy_dir"));
      if (!ends) {
        ++skipped;
        continue;
      }
      QV_TRY(copy_dir_recursive(ends->first, ends->second, d->overwrite));
      ++applied;
    } else if (const auto* t = std::get_if<TextReplaceOp>(&op)) {
      const fs::path file = QV_TRY(confine(prefix, win_to_prefix_path(t->target)));
      std::error_code ec;
      if (!fs::exists(file, ec)) {
        if (t->required)
          return std::unexpected(CoreError::other("required text_replace target missing: " + shown(file)));
        ++skipped;
        continue;
      }
      auto read = qv_base::read_text_file(file);
      if (!read) return std::unexpected(CoreError::io(std::move(read).error()));
      const std::string old = std::move(*read);
      const std::string updated = ops::replace_all(old, t->find, t->replace);
      // Unchanged text means no write and no backup, so repeating a replacement once `find` no
      // longer occurs leaves the earlier backup as it was.
      if (updated == old) {
        ++skipped;
        continue;
      }
      // The old text is saved before the file is written, and a failed backup ends the call with
      // the file untouched. `user.ini` is saved as `user.ini.bak_qv`.
      if (t->backup) {
        fs::path backup = file;
        backup += ".bak_qv";
        QV_TRY(qv_base::owned::write_file(backup, old, {.owner = prefix}));
      }
      QV_TRY(qv_base::owned::write_file(file, updated, {.owner = prefix}));
      ++applied;
    }
  }
  return std::pair{applied, skipped};
}

}  // namespace qv_core::prefix
