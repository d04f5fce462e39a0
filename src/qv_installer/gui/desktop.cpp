/*
 * Installs the per-user files that give a Linux desktop the window's icon and the package's MIME
 * type. desk_entry and mime_entry take the same path: put the icon in place, write a small text
 * file when its content differs, then refresh the desktop's caches. An earlier step that fails or
 * finds nothing to change ends the path, so the outside programs run only after a text file was
 * written. Failures are logged and go no further, since both functions return nothing.
 */
#include "qv_installer/gui/desktop.h"

#include <cstdlib>
#include <system_error>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"

namespace qv_installer::gui {
namespace fs = std::filesystem;

namespace {

auto logger() { return qv_base::log::get("qv_installer::gui"); }

// An unset, empty or relative value counts as absent, so desktop_places falls back to the home
// folder: XDG_DATA_HOME=share gives no value here, and the base becomes ~/.local/share.
std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (v != nullptr && *v != '\0' && fs::path(v).is_absolute()) return fs::path(v);
  return std::nullopt;
}

// The per-user data folder holds the user's own files beside ours: a file is written beside and
// renamed over, and nothing is written through a link that leads out of `base`.
bool write_whole(const fs::path& base, const fs::path& p, std::string_view content) {
  // Parent folders come first, and a failure here ends the write before the file itself is
  // touched.
  if (auto made = qv_base::owned::make_folders(p.parent_path(), base); !made) {
    logger()->info("{}", made.error().message);
    return false;
  }
  auto wrote = qv_base::owned::write_file(p, content, {.owner = base});
  if (!wrote) logger()->info("{}", wrote.error().message);
  return wrote.has_value();
}

// True when the icon is in place (equal, written, or there but unreadable and left alone).
bool ensure_icon(const fs::path& base, const fs::path& file, std::string_view tag) {
  const auto icon = app_icon_png();
  // The view borrows the embedded bytes without copying them. It carries its own length, so zero
  // bytes inside the PNG do not cut the comparison or the write short.
  const std::string_view want(reinterpret_cast<const char*>(icon.data()), icon.size());
  std::error_code ec;
  // With the error_code overload a failed lookup does not throw; it counts as no file, and the
  // write below is tried.
  if (fs::is_regular_file(file, ec)) {
    auto have = qv_base::read_file(file);
    if (!have || *have == want) return true;
  }
  if (write_whole(base, file, want)) return true;
  logger()->info("{}: could not write {}", tag, file.string());
  return false;
}

// Writes `text` unless the file already holds it; true when it was written.
bool rewrite(const fs::path& base, const fs::path& file, const std::string& text, std::string_view tag) {
  // A missing or unreadable file compares as empty text, so it is written. False means either
  // "already equal" or "could not write"; callers stop in both cases, because neither leaves new
  // content to announce.
  if (qv_base::read_file(file).value_or("") == text) return false;
  if (write_whole(base, file, text)) return true;
  logger()->info("{}: could not write {}", tag, file.string());
  return false;
}

// A program that cannot be started and one that exits with a code other than 0 both give false,
// which lets refresh_icon_caches move on to its next candidate.
bool run_ok(qv_base::CommandRunner& runner, const std::string& program) {
  qv_base::ProcessSpec spec;
  spec.argv = {program, "--noincremental"};
  auto r = runner.run(spec);
  return r && r->exit_code == 0;
}

}  // namespace

// Without a usable variable or a known home folder, base and cache stay empty: the entry functions
// then return at once and the cache file is left alone. The runner is borrowed, not owned.
DesktopPlaces desktop_places() {
  DesktopPlaces p;
  p.runner = &qv_base::system_runner();
  auto home = qv_base::home_dir(qv_base::UserEnv::from_process());
  p.base = env_dir("XDG_DATA_HOME");
  if (!p.base && home) p.base = *home / ".local" / "share";
  p.cache = env_dir("XDG_CACHE_HOME");
  if (!p.cache && home) p.cache = *home / ".cache";
  return p;
}

std::string desktop_entry_text() {
  std::string s;
  s += "[Desktop Entry]\n";
  s += "Type=Application\n";
  s += "Name=QuorVex Installer\n";
  // The icon is named without folder or extension; the theme lookup finds it as the kAppId +
  // ".png" that desk_entry puts under hicolor, so the two names must change together.
  s += "Icon=" + std::string(kAppId) + "\n";
  // The entry is not meant to launch anything: `true` exits at once and NoDisplay keeps it out of
  // menus. It serves to tie the window, matched by StartupWMClass, to a name and icon.
  s += "Exec=true\n";
  s += "NoDisplay=true\n";
  s += "StartupWMClass=" + std::string(kAppId) + "\n";
  return s;
}

// The magic offset 0:80 lets the marker start anywhere from byte 0 to byte 80, so a head whose
// first line is "#!/bin/sh" still matches with the marker at byte 10. The icon name must stay
// equal to the PNG's file name in mime_entry.
std::string mime_package_text() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
         "  <mime-type type=\"" +
         std::string(kMimeType) +
         "\">\n"
         "    <comment>QuorVex game package</comment>\n"
         "    <comment xml:lang=\"ru\">Пакет игры QuorVex</comment>\n"
         "    <sub-class-of type=\"application/x-shellscript\"/>\n"
         "    <magic priority=\"80\">\n"
         "      <match type=\"string\" value=\"# QuorVex Installer\" offset=\"0:80\"/>\n"
         "    </magic>\n"
         "    <icon name=\"application-x-quorvex-run\"/>\n"
         "  </mime-type>\n"
         "</mime-info>\n";
}

void desk_entry(const DesktopPlaces& places) {
  if (!places.base) return;
  const fs::path icon = *places.base / "icons/hicolor/256x256/apps" / (std::string(kAppId) + ".png");
  // The icon goes first, so that an entry is not written that names an icon which could not be put
  // in place.
  if (!ensure_icon(*places.base, icon, "icon")) return;
  const fs::path entry = *places.base / "applications" / (std::string(kAppId) + ".desktop");
  if (!rewrite(*places.base, entry, desktop_entry_text(), "icon")) return;
  logger()->info("icon: desktop entry written to {}", entry.string());
  refresh_icon_caches(places);
}

void mime_entry(const DesktopPlaces& places) {
  if (!places.base) return;
  const fs::path icon = *places.base / "icons/hicolor/256x256/mimetypes/application-x-quorvex-run.png";
  if (!ensure_icon(*places.base, icon, "mime")) return;
  const fs::path package = *places.base / "mime/packages" / (std::string(kAppId) + ".xml");
  if (!rewrite(*places.base, package, mime_package_text(), "mime")) return;
  qv_base::ProcessSpec spec;
  // The tool takes the mime folder itself, not the packages folder below it where the XML was just
  // written.
  spec.argv = {"update-mime-database", (*places.base / "mime").string()};
  spec.capture_output = false;
  auto r = places.runner->run(spec);
  if (!r) {
    logger()->info("mime: no update-mime-database ({})", r.error().message);
    return;
  }
  if (!r->success()) {
    logger()->info("mime: update-mime-database said {}", r->exit_code);
    return;
  }
  logger()->info("mime: {} registered", kMimeType);
  refresh_icon_caches(places);
}

void refresh_icon_caches(const DesktopPlaces& places) {
  if (places.cache) {
    // The desktop's own cache of icons, dropped so that it is built again with ours; only that
    // one file, never through a link out of the cache folder.
    std::error_code ec;
    if (fs::is_directory(*places.cache, ec)) {
      if (auto r = qv_base::owned::remove_file(*places.cache / "icon-cache.kcache", *places.cache); !r)
        logger()->info("icon: {}", r.error().message);
    }
  }
  // The newer KDE tool is tried first, and the first success ends the loop. On a desktop with
  // neither tool both attempts fail quietly.
  for (const char* program : {"kbuildsycoca6", "kbuildsycoca5"}) {
    if (run_ok(*places.runner, program)) {
      logger()->info("icon: {} rebuilt the desktop database", program);
      return;
    }
  }
}

}  // namespace qv_installer::gui

// Declared at global scope because inside the namespace these would name different variables. The
// array has no known bound here, hence the separate size.
extern const uint8_t qv_app_icon_png[];
extern const size_t qv_app_icon_png_size;

std::span<const uint8_t> qv_installer::gui::app_icon_png() { return {qv_app_icon_png, qv_app_icon_png_size}; }
