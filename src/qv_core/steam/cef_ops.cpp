// What the installer asks of the running client through the debugger. Every value that comes
// from the package enters a script only as a JSON string literal (or as a decimal id), so no
// name, path or option can change what a script does.
#include <array>
#include <utility>

#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/steam/cef.h"
#include "qv_core/steam/fsutil.h"

namespace qv_core::steam::cef {
using nlohmann::json;

namespace {

CefError rejected(std::string text) { return CefError{Rejected{std::move(text)}}; }

std::string why_or(const json& answer, std::string fallback) {
  if (answer.is_object()) {
    auto w = answer.find("why");
    if (w != answer.end() && w->is_string()) return w->get<std::string>();
  }
  return fallback;
}

bool ok_true(const json& answer) {
  if (!answer.is_object()) return false;
  auto ok = answer.find("ok");
  return ok != answer.end() && ok->is_boolean() && ok->get<bool>();
}

constexpr std::array<std::pair<std::string_view, int>, 4> kArtKinds = {
    {{"portrait", 0}, {"hero", 1}, {"logo", 2}, {"capsule", 3}}};

const grid::ArtworkEntry* first_of(const grid::Artwork& art, std::string_view kind) {
  for (const auto& e : art.entries) {
    if (e.kind == kind) return &e;
  }
  return nullptr;
}

}  // namespace

std::string register_script(const SteamShortcut& s) {
  const std::string tool =
      s.compat_tool ? "SteamClient.Apps.SpecifyCompatTool(appid, " + as_string(*s.compat_tool) + ");" : "";
  const std::string controller =
      s.steam_input_off ? "SteamClient.Apps.SetThirdPartyControllerConfiguration(appid, 0);" : "";
  std::string js;
  js += "(async () => {\n";
  js += "  const exe = " + as_string(s.exe) + ";\n";
  js += "  const name = " + as_string(s.name) + ";\n";
  js += "  const startDir = " + as_string(s.start_dir) + ";\n";
  js += "  const launch = " + as_string(s.launch_options) + ";\n";
  js += "  const native = " + std::string(s.compat_tool ? "false" : "true") + ";\n";
  js += R"JS(  let previous = 0;
  // An earlier shortcut of this executable is updated in place, never removed: the client takes a
  // removed shortcut's prefix with it, and with it the saves, the play time and the controller layout.
  // Only further entries of the same executable are duplicates (every AddShortcut makes a new one).
  // A shortcut that merely shares the display name is another game and stays.
  // The path is not in allApps; appDetailsStore gives it, one app at a time.
  try {
    const all = (window.appStore && window.appStore.allApps) || [];
    for (const entry of all.filter((a) => a && a.app_type === 1073741824)) {
      let path = "";
      try {
        await window.appDetailsStore.RequestAppDetails(entry.appid);
        const details = window.appDetailsStore.GetAppDetails(entry.appid);
        path = String((details && details.strShortcutExe) || "");
        if (path.startsWith('"')) path = path.slice(1);
        if (path.endsWith('"')) path = path.slice(0, -1);
      } catch (e) {
        path = "";
      }
      if (path !== exe) continue;
      if (!previous) {
        previous = entry.appid;
        continue;
      }
      await SteamClient.Apps.RemoveShortcut(entry.appid);
    }
  } catch (e) {}
  // A native game has no prefix to lose: a previous entry of an invalid platform (it refuses every
  // launch) or with a compatibility tool (an empty tool name does not take it off) is replaced.
  if (previous && native) {
    try {
      const details = window.appDetailsStore.GetAppDetails(previous);
      const flags = (details && details.eAppOwnershipFlags) || 0;
      const tool = details && details.strCompatToolName;
      if ((flags & 16) || (typeof tool === "string" && tool !== "")) {
        await SteamClient.Apps.RemoveShortcut(previous);
        previous = 0;
      }
    } catch (e) {}
  }
  const appid = previous || (await SteamClient.Apps.AddShortcut(name, exe, "", startDir));
  if (!appid) return { ok: false, why: "AddShortcut вернул пусто" };
  try {
    SteamClient.Apps.SetShortcutName(appid, name);
    SteamClient.Apps.SetShortcutStartDir(appid, startDir);
    SteamClient.Apps.SetShortcutLaunchOptions(appid, launch);
)JS";
  js += "    " + tool + "\n";
  js += "    " + controller + "\n";
  js += R"JS(  } catch (e) {
    return { ok: true, appid: appid, why: String(e) };
  }
  return { ok: true, appid: appid };
})())JS";
  return js;
}

CefResult<std::uint32_t> read_register_answer(const json& answer) {
  if (!answer.is_object())
    return std::unexpected(
        rejected("непонятный ответ: " + answer.dump(-1, ' ', false, json::error_handler_t::replace)));
  auto ok = answer.find("ok");
  if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) {
    auto id = answer.find("appid");
    if (id != answer.end() && (id->is_number_unsigned() || (id->is_number_integer() && id->get<std::int64_t>() >= 0))) {
      const auto v = id->get<std::uint64_t>();
      if (v <= 0xFFFFFFFFULL) return static_cast<std::uint32_t>(v);
    }
    return std::unexpected(rejected("Steam не вернул appid"));
  }
  return std::unexpected(rejected(why_or(answer, "без объяснения")));
}

CefResult<std::uint32_t> register_shortcut(const SteamShortcut& s, const Endpoint& ep) {
  return read_register_answer(QV_TRY(run(register_script(s), ep)));
}

CefResult<void> set_launch_options(std::uint32_t appid, std::string_view options, const Endpoint& ep) {
  QV_TRY(run("(async () => { SteamClient.Apps.SetShortcutLaunchOptions(" + std::to_string(appid) + ", " +
                 as_string(options) + "); return { ok: true }; })()",
             ep));
  return {};
}

std::string collection_script(std::uint32_t appid, std::string_view collection) {
  const std::string name = as_string(collection);
  return "(async () => {\n"
         "  let game = null;\n"
         "  for (let i = 0; i < 20 && !game; i++) {\n"
         "    const store = window.appStore;\n"
         "    game = store && typeof store.GetAppOverviewByAppID === \"function\" ? store.GetAppOverviewByAppID(" +
         std::to_string(appid) +
         ") : null;\n"
         "    if (!game) await new Promise((r) => setTimeout(r, 500));\n"
         "  }\n"
         "  if (!game) return { ok: false, why: \"Steam так и не узнал эту игру\" };\n"
         "  const shelves = (window.collectionStore && window.collectionStore.userCollections) || [];\n"
         "  const found = shelves.find((c) => c && c.displayName === " +
         name +
         ");\n"
         "  if (found) {\n"
         "    found.AsDragDropCollection().AddApps([game]);\n"
         "    await found.Save();\n"
         "  } else {\n"
         "    const made = window.collectionStore.NewUnsavedCollection(" +
         name +
         ", undefined, [game]);\n"
         "    await window.collectionStore.SaveCollection(made);\n"
         "  }\n"
         "  return { ok: true };\n"
         "})()";
}

std::vector<std::string> format_entry(std::uint32_t appid, const grid::Artwork& art, std::string_view collection,
                                      const Endpoint& ep) {
  std::vector<std::string> warnings;
  const std::string id = std::to_string(appid);
  if (!art.empty()) {
    for (const auto& [kind, number] : kArtKinds) {
      const auto* e = first_of(art, kind);
      if (!e) continue;
      auto data = qv_base::read_file(e->path);
      if (!data) {
        warnings.push_back(std::string(kind) + ": файл не прочитался");
        continue;
      }
      const std::string n = std::to_string(number);
      const std::string script = "(async () => { try { await SteamClient.Apps.ClearCustomArtworkForApp(" + id + ", " +
                                 n + "); } catch (e) {} await SteamClient.Apps.SetCustomArtworkForApp(" + id + ", " +
                                 as_string(to_base64(*data)) + ", " + as_string(detail::extension_or_png(e->path)) +
                                 ", " + n + "); return true; })()";
      if (auto r = run(script, ep); !r) warnings.push_back(std::string(kind) + ": " + r.error().display());
    }
    if (const auto* icon = first_of(art, "icon")) {
      const std::string script = "(() => { SteamClient.Apps.SetShortcutIcon(" + id + ", " +
                                 as_string(qv_base::utf8_lossy(icon->path.string())) + "); return true; })()";
      if (auto r = run(script, ep); !r) warnings.push_back("значок: " + r.error().display());
    }
  }
  if (!collection.empty()) {
    auto r = run(collection_script(appid, collection), ep);
    if (!r) {
      warnings.push_back("коллекция: " + r.error().display());
    } else if (!ok_true(*r)) {
      warnings.push_back("коллекция: " + rejected(why_or(*r, "не вышло")).display());
    }
  }
  return warnings;
}

std::string install_app_script(std::uint32_t appid) {
  const std::string id = std::to_string(appid);
  return "(async () => {\n"
         "  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));\n"
         "  // A finished or cancelled dialog (14, 16) stays in the manager and keeps the next one from\n"
         "  // opening; 7 is a dialog waiting for its button, perhaps someone else's, and is left alone.\n"
         "  const before = await SteamClient.Installs.GetInstallManagerInfo();\n"
         "  if (before && before.eInstallState !== 0 && before.eInstallState !== 7) {\n"
         "    SteamClient.Installs.CancelInstall();\n"
         "    await sleep(500);\n"
         "  }\n"
         "  // OpenInstallWizard opens nothing; the install address does.\n"
         "  SteamClient.URL.ExecuteSteamURL(\"steam://install/" +
         id +
         "\");\n"
         "  for (let i = 0; i < 20; i++) {\n"
         "    await sleep(250);\n"
         "    const info = await SteamClient.Installs.GetInstallManagerInfo();\n"
         "    if (info && info.eInstallState === 7 && (info.rgApps || []).some((a) => a && a.nAppID === " +
         id +
         ")) {\n"
         "      SteamClient.Installs.SetInstallFolder(0);  // the main library, where runtimes are looked for\n"
         "      SteamClient.Installs.ContinueInstall();\n"
         "      return { ok: true };\n"
         "    }\n"
         "  }\n"
         "  return { ok: false, why: \"the install dialog did not open\" };\n"
         "})()";
}

CefResult<void> install_app(std::uint32_t appid, const Endpoint& ep) {
  const auto answer = QV_TRY(run(install_app_script(appid), ep));
  if (ok_true(answer)) return {};
  return std::unexpected(rejected(why_or(answer, "no explanation")));
}

CefResult<std::string> shortcut_exe(std::uint32_t appid, const Endpoint& ep) {
  const std::string id = std::to_string(appid);
  const auto answer = QV_TRY(run("(async () => { try { await window.appDetailsStore.RequestAppDetails(" + id +
                                     "); } catch (e) {}\n"
                                     "  const d = window.appDetailsStore.GetAppDetails(" +
                                     id +
                                     ");\n"
                                     "  return { exe: String((d && d.strShortcutExe) || '') }; })()",
                                 ep));
  if (!answer.is_object() || !answer.contains("exe") || !answer["exe"].is_string()) return std::string();
  return answer["exe"].get<std::string>();
}

CefResult<void> remove(std::uint32_t appid, const Endpoint& ep) {
  QV_TRY(run(
      "(async () => { await SteamClient.Apps.RemoveShortcut(" + std::to_string(appid) + "); return { ok: true }; })()",
      ep));
  return {};
}

}  // namespace qv_core::steam::cef
