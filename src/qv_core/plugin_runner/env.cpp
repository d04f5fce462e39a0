/*
 * Turns the facts of an install into the environment variables handed to a plugin. An optional
 * fact that is not set leaves its variable out instead of making it empty, so a plugin can tell
 * the two apart. sudo_password is deliberately not among them.
 */
#include "qv_core/plugin_runner/env.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "qv_base/text.h"

namespace fs = std::filesystem;

namespace qv_core::plugin_runner::env {

std::string display_path(const fs::path& p) { return qv_base::utf8_lossy(p.string()); }

std::string upper(std::string_view s) {
  std::string out;
  // The root locale keeps the result independent of the user's language: under Turkish rules "i"
  // would not become "I".
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

EnvMap InstallContext::to_env_map(std::string_view phase) const {
  EnvMap m;
  m["QV_INSTALLER_VERSION"] = installer_version;
  m["QV_PHASE"] = std::string(phase);
  m["QV_LANG"] = lang;
  m["QV_LOG_DIR"] = display_path(log_dir);
  m["QV_SHOW_POPUPS"] = show_popups ? "1" : "0";
  m["QV_GAME_ID"] = game_id;
  m["QV_GAME_NAME"] = game_name;
  m["QV_GAME_VERSION"] = game_version;
  m["QV_INSTALLDIR"] = display_path(install_dir);
  // A sub-path written with a leading '/' is still inside the install folder.
  std::string_view sub = subpath;
  while (!sub.empty() && sub.front() == '/') sub.remove_prefix(1);
  // Joining with an absolute path would discard install_dir. With "/g", "/bin" and "run" the
  // stripped form gives "/g/bin/run", not "/bin/run"; QV_SUBPATH below keeps the slash as written.
  m["QV_GAMEEXE"] = display_path(install_dir / fs::path(std::string(sub)) / fs::path(exe));
  m["QV_SUBPATH"] = subpath;
  if (steam_root) m["QV_STEAM_ROOT"] = display_path(*steam_root);
  if (steam_userdata) m["QV_STEAM_USERDATA"] = display_path(*steam_userdata);
  if (appid) m["QV_APPID"] = std::to_string(*appid);
  m["QV_LAUNCH_OPTIONS"] = launch_options;
  if (proton_version) m["QV_PROTON_VERSION"] = *proton_version;
  if (proton_path) m["QV_PROTON_PATH"] = display_path(*proton_path);
  if (proton_wine) m["QV_PROTON_WINE"] = display_path(*proton_wine);
  if (prefix) {
    m["QV_PREFIX"] = display_path(*prefix);
    m["QV_PREFIX_DRIVE_C"] = display_path(*prefix / "drive_c");
  }
  m["QV_COMPONENTS_SELECTED"] = components_selected;
  if (components_removed) m["QV_COMPONENTS_REMOVED"] = *components_removed;
  if (components_added) m["QV_COMPONENTS_ADDED"] = *components_added;
  if (payload_dir) {
    m["QV_PAYLOAD_DIR"] = display_path(*payload_dir);
    m["QV_GRIDS_DIR"] = display_path(*payload_dir / "grids");
  }
  // Keys that differ only in case share one variable. The map is sorted, so of "A" and "a" the
  // value of "a" is written last and stays.
  for (const auto& [k, v] : custom) m["QV_CUSTOM_" + upper(k)] = v;
  return m;
}

}  // namespace qv_core::plugin_runner::env
