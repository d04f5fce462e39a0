// The Steam integration phase against a fixture Steam root, on the file road and the live road.
#include "qv_core/install/phase_steam.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "../no_source.h"
#include "chromium_peer.h"
#include "held_port.h"
#include "qv_base/text.h"
#include "qv_core/install/phase_records.h"
#include "qv_core/steam/appid.h"
#include "qv_core/steam/cef.h"
#include "qv_core/steam/vdf_binary.h"
#include "qv_core/steam/vdf_text.h"
#include "qv_library/sidecar.h"
#include "support/expect_value.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::install;
using qv_config::game::ShortcutConfig;
using qv_config::game::ShortcutMap;
using qv_core::steam::appid::calculate_appid;
namespace vdf = qv_core::steam::vdf_binary;
namespace cef = qv_core::steam::cef;
using nlohmann::json;

namespace {

using NoPackage = qv_core_test::NoSource;

// Runs the Steam phase and its helpers against a temporary Steam root and then reads back what
// they left. Host builds the root, the game folder and a scripted command runner, and hands out a
// fresh PhaseContext for each run. The runner's answer to pgrep chooses the road: no output leads
// to the files, a listed process leads to the client's debugger, with the files as fallback if it
// stays silent. Update tests call Host::record between runs, because the phase learns earlier ids
// from the sidecar. The debugger's remembered answer is shared by the whole process, so tests that
// use it clear it with forget_answer.
ShortcutConfig entry(std::string name, std::string exe, std::string prefix = "default",
                     std::optional<std::string> launch = std::nullopt,
                     std::optional<std::string> proton = std::nullopt) {
  ShortcutConfig c;
  c.name = std::move(name);
  c.exe = std::move(exe);
  c.prefix = std::move(prefix);
  c.launch_options = std::move(launch);
  c.proton = std::move(proton);
  return c;
}

qv_base::ProcessResult answered(std::string out) {
  qv_base::ProcessResult r;
  r.exit_code = 0;
  r.stdout_text = std::move(out);
  return r;
}

// A fixture host: a Steam root with two profiles (12345 the active one), config.vdf, and an
// installed game with artwork in .media.
struct Host {
  // Declared first because root and install are initialised from it, and destroyed last, after the
  // members that use its paths.
  qv_test::TempDir dir;
  fs::path root = dir / "steam";
  fs::path install = dir / "games/My Game";
  NoPackage source;
  GameInfo game;
  InstallTarget target;
  qv_test::FakeClock clock;
  qv_test::RecordingRunner runner;
  std::vector<InstallProgress> events;
  // Read by the runner's handler at the time of the call, so a test may set it after the fixture
  // is built.
  bool steam_running = false;

  Host() {
    fs::create_directories(root / "userdata/12345");
    fs::create_directories(root / "userdata/777");
    // The long id is the 64-bit form of profile 12345: 76561197960265728 + 12345 =
    // 76561197960278073. With MostRecent set it marks that folder under userdata as the active
    // one.
    qv_test::write_file(root / "config/loginusers.vdf",
                        "\"users\"\n{\n\t\"76561197960278073\"\n\t{"
                        "\n\t\t\"AccountName\"\t\t\"a\"\n\t\t\"MostRecent\"\t\t\"1\"\n\t}\n}\n");
    // The Steam block starts empty, so a CompatToolMapping found there after a run was written by
    // the phase.
    qv_test::write_file(root / "config/config.vdf",
                        "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{"
                        "\n\t\t\t}\n\t\t}\n\t}\n}\n");
    qv_test::write_file(install / "bin/game.exe", "MZ");
    qv_test::write_file(install / ".media/hero.png", "HERO");
    qv_test::write_file(install / ".media/icon.png", "ICON");
    // Artwork for a single shortcut lies in a subfolder named after its key, here "editor", and
    // stands in for the package's picture of the same kind.
    qv_test::write_file(install / ".media/editor/hero.jpg", "EDITOR HERO");
    game.id = "my-game";
    game.name = "My Game";
    game.exe = "bin/game.exe";
    game.runtime = "proton_9";
    game.collection = "QuorVex";
    target.install_dir = install;
    target.language = "en";
    target.steam_root = root;
    // The handler captures this, so a Host must stay where it was built. Both pgrep answers have
    // exit code 0; only the text tells a running client from none. Other commands succeed with no
    // output.
    runner.handler = [this](const qv_base::ProcessSpec& s) -> qv_base::IoResult<qv_base::ProcessResult> {
      if (s.argv[0] == "pgrep") return answered(steam_running ? "4242 /usr/lib/steam/steam\n" : "");
      return answered("");
    };
  }

  CoreResult run(PhaseContext& ctx, const SteamPhaseOptions& opts) { return run_steam_integration(ctx, opts); }
  // Warnings, shortcuts and ids start empty in each context, so a second run needs a new one to be
  // judged by itself. The events are different: the sender appends them to the Host, where they
  // pile up over all its runs.
  PhaseContext context() {
    return PhaseContext{.source = source,
                        .game = game,
                        .target = target,
                        .progress = ProgressSender([this](InstallProgress ev) { events.push_back(std::move(ev)); }),
                        .cancel = nullptr,
                        .asker = nullptr,
                        .plugin_host = nullptr,
                        .settings = {},
                        .plugins = {},
                        .clock = clock,
                        .runner = runner,
                        .warnings = {},
                        .sidecar_shortcuts = {},
                        .appids = {}};
  }
  // Sets nothing but skip_cef. What keeps a test off the live road is steam_running being false.
  static SteamPhaseOptions offline(bool skip_cef = false) {
    SteamPhaseOptions o;
    o.skip_cef = skip_cef;
    return o;
  }
  // The absolute path without quotes, which is the form the shortcut id is computed from;
  // shortcuts.vdf stores the same path inside quotes.
  std::string exe_text(const std::string& rel) const { return (install / rel).string(); }
  // Returns a copy of the table, since the parsed document is local to this call.
  vdf::VdfMap shortcuts_of(const std::string& profile) const {
    auto root_map = qv_test::value_of(vdf::read_file(root / "userdata" / profile / "config/shortcuts.vdf"));
    return *root_map.at("shortcuts").as_map();
  }
  // A shortcut of the user's own in the active profile, named like one of the game's.
  void user_shortcut(const std::string& name) {
    const fs::path file = root / "userdata/12345/config/shortcuts.vdf";
    fs::create_directories(file.parent_path());
    // Tests call this before any shortcuts.vdf exists: a missing file reads as a document that
    // already has an empty "shortcuts" table, which the next line relies on.
    vdf::VdfRoot doc = qv_test::value_of(vdf::read_file(file));
    auto& table = *doc.at("shortcuts").as_map();
    // The entry count serves as the next key, which works while the keys run from 0 without gaps.
    // In a fresh profile the user's entry gets "0", and the tests look for it there.
    table[std::to_string(table.size())] = user_entry(name);
    ASSERT_TRUE(vdf::write_file(file, doc));
  }
  // The entry carries LastPlayTime, a field the phase does not write, so comparing the whole map
  // shows whether the entry was rebuilt. Its id is computed from the quoted path, as the entry
  // stores it.
  static vdf::VdfMap user_entry(const std::string& name) {
    return {{"AppName", name},
            {"Exe", "\"/opt/Emulator/run.sh\""},
            {"LaunchOptions", "--rom my.rom"},
            {"LastPlayTime", std::int32_t{1711111111}},
            {"appid", static_cast<std::int32_t>(calculate_appid("\"/opt/Emulator/run.sh\"", name))}};
  }
  // The records step after the phase: the sidecar lists what was registered.
  void record(const PhaseContext& ctx) const {
    // Takes the shortcuts from the context, so pass the one of the run that has just ended.
    // Without this call the next run has no record of the ids registered before it.
    ASSERT_TRUE(build_manifest(game, target, ctx.sidecar_shortcuts, 0).write(install));
  }
  // Covers the warnings sent as events, from all runs of this Host. Notes the phase puts into
  // ctx.warnings are a separate list, and some appear only there.
  std::vector<std::string> warning_events() const {
    std::vector<std::string> w;
    for (const auto& e : events) {
      if (auto x = e.get_if<InstallProgress::Warning>()) w.push_back(x->text);
    }
    return w;
  }
};

bool has(const std::vector<std::string>& list, std::string_view needle) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& s) { return s.find(needle) != std::string::npos; });
}

// Waits up to ten seconds for the stand-in client to answer, then forgets that answer.
void wait_for_client(const cef::Endpoint& endpoint) {
  // Starts as an error so that the loop is entered. In JavaScript typeof gives a string even for
  // an undefined name, so success means that the endpoint evaluates scripts, not that __reset
  // exists.
  cef::CefResult<nlohmann::json> ready = std::unexpected(cef::CefError{cef::NoSharedContext{}});
  for (int i = 0; i < 100 && !ready; ++i) {
    ready = cef::run("typeof __reset", endpoint);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A failed ASSERT returns from this function only, which is why callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(ready) << ready.error().display();
  // Drops the remembered answer, so the phase under test has to ask the client itself.
  cef::forget_answer();
}

}  // namespace

TEST(ShortcutResolution, GroupsOwnersAndMembers) {
  const fs::path install = "/g", steam = "/home/u/.steam/steam";
  // Shortcuts share a group when both prefix and Proton match, and an unset Proton takes the
  // default passed in. So a, b and d go together, c differs by prefix, and e, though also in
  // "default", stands apart because of proton_8. The first member of a group is its owner.
  ShortcutMap table = {{"a", entry("A", "a.exe")},
                       {"b", entry("B", "b.exe", "default", "-window")},
                       {"c", entry("C", "c.exe", "other")},
                       {"d", entry("D", "d.exe", "default", "gamemoderun %command%")},
                       {"e", entry("E", "e.exe", "default", "", std::string("proton_8"))}};
  auto groups = group_shortcuts_by_prefix(table, "proton_9");
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (PrefixGroup{"default", "proton_9", "a", {"a", "b", "d"}}));
  EXPECT_EQ(groups[1], (PrefixGroup{"other", "proton_9", "c", {"c"}}));
  EXPECT_EQ(groups[2], (PrefixGroup{"default", "proton_8", "e", {"e"}}));
  // The infos follow the order of the table, not of the groups: index 1 is b, 3 is d and 4 is e.
  auto infos = resolve_shortcut_infos(table, groups, install, steam, "sub");
  ASSERT_EQ(infos.size(), 5u);
  // The id comes from install folder, subfolder and executable joined, "/g/sub/a.exe", together
  // with the name.
  const std::uint32_t a_id = calculate_appid("/g/sub/a.exe", "A");
  EXPECT_EQ(infos[0].appid, a_id);
  EXPECT_TRUE(infos[0].is_owner);
  EXPECT_TRUE(infos[2].is_owner);
  EXPECT_TRUE(infos[4].is_owner);
  const std::string assign =
      "STEAM_COMPAT_DATA_PATH=\"/home/u/.steam/steam/steamapps/compatdata/" + std::to_string(a_id) + "\"";
  // Options without %command% are plain arguments, so the placeholder is put in front of them:
  // "-window" becomes the assignment, %command%, then -window. Options that already hold it, like
  // d's, just get the assignment in front.
  EXPECT_EQ(infos[1].launch_options, assign + " %command% -window");
  EXPECT_EQ(infos[3].launch_options, assign + " gamemoderun %command%");
  EXPECT_FALSE(infos[1].is_owner);
  // The info keeps the executable relative to the package; only the id and the launch options use
  // full paths.
  EXPECT_EQ(infos[1].exe, "b.exe");
  // A member without options.
  ShortcutMap two = {{"a", entry("A", "a.exe")}, {"b", entry("B", "b.exe")}};
  // With an empty subfolder the owner's path is "/g/a.exe", with no doubled slash, and a member
  // without options still gets %command% after the assignment.
  EXPECT_EQ(resolve_shortcut_infos(two, group_shortcuts_by_prefix(two, ""), install, steam, "")[1].launch_options,
            assign.substr(0, 0) + "STEAM_COMPAT_DATA_PATH=\"/home/u/.steam/steam/steamapps/compatdata/" +
                std::to_string(calculate_appid("/g/a.exe", "A")) + "\" %command%");
}

TEST(ShortcutResolution, StartDirAndRewrite) {
  struct Dir {
    std::optional<std::string> in;
    std::string out;
  };
  // The result is relative to the game folder: outer slashes and "." parts fall away, so "/bin/x/"
  // gives "bin/x" and "/./" gives an empty string, the same as an unset folder.
  for (const auto& d :
       {Dir{std::nullopt, ""}, Dir{"/bin/x/", "bin/x"}, Dir{"/./", ""}, Dir{"", ""}, Dir{"a/b", "a/b"}}) {
    ShortcutConfig c;
    c.start_dir = d.in;
    EXPECT_EQ(shortcut_working_dir(c), d.out);
  }
  struct Case {
    std::string in, out;
  };
  const std::string n = "STEAM_COMPAT_DATA_PATH=\"/new\"";
  // The old assignment is cut out and the new one goes to the front. In the second case the spaces
  // on both sides of the cut stay, hence two between A=1 and B=2. A value whose quote is never
  // closed ends at the next space, so %command% survives. Text without the assignment comes back
  // unchanged.
  const Case cases[] = {
      {"STEAM_COMPAT_DATA_PATH=\"/old path\" %command% -x", n + " %command% -x"},
      {"A=1 STEAM_COMPAT_DATA_PATH=/old B=2", n + " A=1  B=2"},
      {"STEAM_COMPAT_DATA_PATH=\"/unclosed %command%", n + " %command%"},
      {"-x", "-x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_prefix_path(c.in, "/new"), c.out) << c.in;
}

TEST(ShortcutEntry, WritesAndReplacesByName) {
  qv_test::TempDir d;
  const fs::path profile = d / "userdata/1";
  // The fields are key, name, executable, launch options, prefix, start folder, id and owner flag.
  ShortcutInfo info{"main", "Game", "bin/run.sh", "-x", "default", "bin", 3039052226u, true};
  ASSERT_TRUE(write_shortcut_entry(profile, info, {}, "/g", "", ""));
  auto first = vdf::read_file(profile / "config/shortcuts.vdf");
  // The profile folder does not exist yet, so the call has to create the path as well as the file.
  // With no collection there is no "tags" key at all, while a missing icon is written as an empty
  // string.
  const vdf::VdfMap want{{"AppName", "Game"},
                         {"Exe", "\"/g/bin/run.sh\""},
                         {"IsHidden", std::int32_t{0}},
                         {"LaunchOptions", "-x"},
                         {"StartDir", "/g/bin"},
                         {"appid", static_cast<std::int32_t>(3039052226u)},
                         {"icon", ""}};
  EXPECT_EQ(*first, (vdf::VdfRoot{{"shortcuts", vdf::VdfMap{{"0", want}}}}));

  // Only an entry of this game is replaced: one whose id the game registered, or whose executable
  // lies in the game's folder. A user's own shortcut of the same name stays, and ours goes beside it.
  struct Old {
    // The default id of 1 is neither the new shortcut's id nor a registered one, so such an entry
    // is judged by its name and executable.
    std::string key, name, exe;
    std::uint32_t appid = 1;
  };
  struct Case {
    const char* name;
    std::vector<Old> existing;
    std::set<std::uint32_t> registered;
    std::string expect_key;
    size_t size;
  };
  // An entry of the game is replaced under its own key, and the size stays. Where both "1" and
  // "10" are ours, "1" is taken and "10" is left. The folder "/game" shares the letters of "/g"
  // but lies outside it. A new entry goes one past the highest key: with 0 and 2 present it gets
  // 3, while the count, 2, would overwrite C.
  const Case cases[] = {
      {"ours of the same name under 3", {{"0", "A", "/g/a"}, {"3", "Game", "\"/g/old.sh\""}}, {}, "3", 2},
      {"1 before 10", {{"10", "Game", "/g/x"}, {"1", "Game", "/g/y"}}, {}, "1", 2},
      {"the user's own of the same name", {{"0", "Game", "\"/opt/Emulator/run.sh\""}}, {}, "1", 2},
      {"a name like the folder's is not inside it", {{"0", "Game", "\"/game/run.sh\""}}, {}, "1", 2},
      {"an id the game registered", {{"0", "Game", "/elsewhere/run", 77}}, {77}, "0", 1},
      {"ours by id under another name", {{"0", "Old Name", "/g/bin/run.sh", 3039052226}}, {}, "0", 1},
      {"new after 0 1 2", {{"0", "A", "/a"}, {"1", "B", "/b"}, {"2", "C", "/c"}}, {}, "3", 4},
      {"gap does not overwrite", {{"0", "A", "/a"}, {"2", "C", "/c"}}, {}, "3", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each old entry is given LastPlayTime and launch options of its own, so leftovers would show
    // if the new entry were merged into the old one.
    vdf::VdfMap sc;
    for (const auto& o : c.existing)
      sc[o.key] = vdf::VdfMap{{"AppName", o.name},
                              {"Exe", o.exe},
                              {"appid", static_cast<std::int32_t>(o.appid)},
                              {"LaunchOptions", "--rom my.rom"},
                              {"LastPlayTime", std::int32_t{1711111111}}};
    ASSERT_TRUE(
        vdf::write_file(profile / "config/shortcuts.vdf", {{"shortcuts", sc}, {"other", vdf::VdfMap{{"k", "v"}}}}));
    ASSERT_TRUE(write_shortcut_entry(profile, info, {}, "/g", "", "Shelf", c.registered));
    auto root = vdf::read_file(profile / "config/shortcuts.vdf");
    const auto& out = *root->at("shortcuts").as_map();
    auto got = *out.at(c.expect_key).as_map();
    // The replaced entry is written anew, so no field of the old one remains in it.
    EXPECT_FALSE(got.count("LastPlayTime"));
    EXPECT_EQ(*got.at("Exe").as_string(), "\"/g/bin/run.sh\"");
    EXPECT_EQ(*got.at("tags").as_map()->at("0").as_string(), "Shelf");
    EXPECT_EQ(out.size(), c.size);
    // Every other entry is as it was.
    for (const auto& o : c.existing) {
      // Where the shortcut was added under a new key, no old key matches and all the old entries
      // are compared.
      if (o.key == c.expect_key) continue;
      EXPECT_EQ(*out.at(o.key).as_map(), *sc.at(o.key).as_map()) << o.key;
    }
    // Tables beside "shortcuts" have to pass through a rewrite too.
    EXPECT_EQ(*root->at("other").as_map()->at("k").as_string(), "v");
  }
}

TEST(ShortcutEntry, OddFilesAreKept) {
  qv_test::TempDir d;
  const fs::path profile = d / "userdata/1";
  ShortcutInfo info{"main", "Game", "run", "", "default", "", 5, true};
  fs::create_directories(profile / "config");
  vdf::VdfRoot odd{{"x", vdf::VdfMap{}}};
  std::string bytes = *vdf::encode(odd);
  // A file that cannot be parsed stays byte for byte and is reported.
  const std::string broken = std::string(
      "\x00shortcuts\x00\x00"
      "0\x00\x07",
      15);
  // The contents hold NUL bytes, so the string was built with an explicit length and is compared
  // whole further down.
  qv_test::write_file(profile / "config/shortcuts.vdf", broken);
  auto r = write_shortcut_entry(profile, info, {}, "/g", "", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Io);
  EXPECT_EQ(qv_test::read_file(profile / "config/shortcuts.vdf"), broken);
  // A name with a NUL is refused before anything is written.
  qv_test::write_file(profile / "config/shortcuts.vdf", bytes);
  // The length argument keeps the NUL inside the name; without it the string would end at "a". The
  // file on disk can be parsed this time, so the refusal comes from the name.
  info.name = std::string("a\0b", 3);
  EXPECT_FALSE(write_shortcut_entry(profile, info, {}, "/g", "", ""));
  EXPECT_EQ(qv_test::read_file(profile / "config/shortcuts.vdf"), bytes);
}

TEST(SteamPhase, FileRoadIntoTheActiveProfile) {
  Host h;
  // Both shortcuts use the prefix "default", so main owns it and editor is the member. The fixture
  // has no bin/editor.exe, and the shortcut is registered all the same.
  h.game.shortcuts = {{"main", entry("My Game", "bin/game.exe")},
                      {"editor", entry("My Editor", "bin/editor.exe", "default", "-edit")}};
  auto ctx = h.context();
  ASSERT_TRUE(h.run(ctx, Host::offline()));
  const std::uint32_t main_id = calculate_appid(h.exe_text("bin/game.exe"), "My Game");
  const std::uint32_t editor_id = calculate_appid(h.exe_text("bin/editor.exe"), "My Editor");
  EXPECT_EQ(ctx.appids, (std::vector<std::uint32_t>{main_id, editor_id}));
  ASSERT_EQ(ctx.sidecar_shortcuts.size(), 2u);
  // The member's options have to name the folder of the owner's id, not of its own, or the two
  // programs would run in different prefixes.
  EXPECT_NE(ctx.sidecar_shortcuts[1].launch_options.find("/steamapps/compatdata/" + std::to_string(main_id) +
                                                         "\" %command% -edit"),
            std::string::npos);

  // The marker is in place and the note says so (no event for it).
  EXPECT_TRUE(fs::exists(h.root / ".cef-enable-remote-debugging"));
  EXPECT_TRUE(has(ctx.warnings, "он включает отладчик клиента"));
  EXPECT_FALSE(has(h.warning_events(), "отладчик"));

  // Only the active profile gets the shortcuts, with artwork and collection.
  EXPECT_FALSE(fs::exists(h.root / "userdata/777/config"));
  auto sc = h.shortcuts_of("12345");
  ASSERT_EQ(sc.size(), 2u);
  const auto& m = *sc.at("0").as_map();
  EXPECT_EQ(*m.at("Exe").as_string(), "\"" + h.exe_text("bin/game.exe") + "\"");
  EXPECT_EQ(*m.at("StartDir").as_string(), h.install.string());
  // The icon path points at the copy in the profile's grid folder, named after the id, not at the
  // file in the package.
  EXPECT_EQ(*m.at("icon").as_string(),
            (h.root / "userdata/12345/config/grid" / (std::to_string(main_id) + "_icon.png")).string());
  EXPECT_EQ(*m.at("tags").as_map()->at("0").as_string(), "QuorVex");
  const fs::path grid = h.root / "userdata/12345/config/grid";
  EXPECT_EQ(qv_test::read_file(grid / (std::to_string(editor_id) + "_hero.jpg")), "EDITOR HERO");  // its own hero
  EXPECT_TRUE(fs::exists(grid / (std::to_string(editor_id) + "_icon.png")));                       // the package's icon
  // The editor's own picture is a jpg and the package's a png; having both under one id would
  // leave two heroes for the same shortcut.
  EXPECT_FALSE(fs::exists(grid / (std::to_string(editor_id) + "_hero.png")));
  const auto collections =
      json::parse(qv_test::read_file(h.root / "userdata/12345/config/cloudstorage/cloud-storage-namespace-1.json"));
  // The file is an array of pairs, and the "value" in the second half of a pair is itself JSON
  // stored as a string, so it takes a second parse.
  EXPECT_EQ(json::parse(collections[0][1]["value"].get<std::string>())["added"], json::array({main_id, editor_id}));

  // Each id is mapped once in config.vdf, and the backup holds the old file.
  const std::string config = qv_test::read_file(h.root / "config/config.vdf");
  // The search includes the quotes, so an id cannot match as part of a longer number.
  EXPECT_NE(config.find("\"" + std::to_string(main_id) + "\""), std::string::npos);
  EXPECT_NE(config.find("\"" + std::to_string(editor_id) + "\""), std::string::npos);
  EXPECT_NE(config.find("\"name\"\t\t\"proton_9\""), std::string::npos);
  EXPECT_TRUE(fs::exists(h.root / "config/config.vdf.bak"));

  // A second install finds its entries by name and keeps them in place.
  auto again = h.context();
  ASSERT_TRUE(h.run(again, Host::offline()));
  EXPECT_EQ(h.shortcuts_of("12345").size(), 2u);
  // The marker file was there before this run, so nothing is switched on and the note is not
  // repeated.
  EXPECT_FALSE(has(again.warnings, "он включает отладчик"));
}

TEST(SteamPhase, DefaultShortcutEveryProfileAndNativeRuntime) {
  Host h;
  // Without loginusers.vdf no profile is known to be the active one, and each of the two gets the
  // shortcut.
  fs::remove(h.root / "config/loginusers.vdf");
  h.game.runtime = "native";
  const std::string config_before = qv_test::read_file(h.root / "config/config.vdf");
  auto ctx = h.context();
  ASSERT_TRUE(h.run(ctx, Host::offline()));
  ASSERT_EQ(ctx.sidecar_shortcuts.size(), 1u);
  // A game that lists no shortcuts gets one with the key "main", made from the game's name and
  // executable.
  EXPECT_EQ(ctx.sidecar_shortcuts[0], (ShortcutInfo{"main", "My Game", "bin/game.exe", "", "default", "",
                                                    calculate_appid(h.exe_text("bin/game.exe"), "My Game"), true}));
  EXPECT_EQ(h.shortcuts_of("12345").size(), 1u);
  EXPECT_EQ(h.shortcuts_of("777").size(), 1u);
  // A native game needs no compatibility tool, so config.vdf has to stay the same byte for byte.
  EXPECT_EQ(qv_test::read_file(h.root / "config/config.vdf"), config_before);
}

TEST(SteamPhase, SkipCefAndUnreadableProfiles) {
  {
    Host h;
    auto ctx = h.context();
    // Skipping this step leaves the profiles alone, but the id is still computed and the tool
    // mapping still goes into config.vdf.
    ASSERT_TRUE(h.run(ctx, Host::offline(true)));
    EXPECT_FALSE(fs::exists(h.root / "userdata/12345/config"));
    EXPECT_EQ(ctx.appids.size(), 1u);
    EXPECT_NE(qv_test::read_file(h.root / "config/config.vdf").find("CompatToolMapping"), std::string::npos);
  }
  {
    Host h;
    fs::remove_all(h.root / "userdata");
    // A plain file in place of the folder makes listing the profiles fail. The phase has to report
    // that and still succeed.
    qv_test::write_file(h.root / "userdata", "not a folder");
    h.target.language = "ru";
    auto ctx = h.context();
    ASSERT_TRUE(h.run(ctx, Host::offline()));
    EXPECT_TRUE(has(h.warning_events(), "профили Steam в " + (h.root / "userdata").string() + " не прочитались ("));
    EXPECT_EQ(ctx.appids.size(), 1u);
  }
}

TEST(SteamPhase, BrokenShortcutFileIsLeftAndReported) {
  Host h;
  // The length is given because the text begins with a NUL, at which a string made from the bare
  // literal would end: 1 + 9 + 1 + 1 = 12 bytes.
  const std::string broken = std::string("\x00shortcuts\x00\x01", 12);
  qv_test::write_file(h.root / "userdata/12345/config/shortcuts.vdf", broken);
  auto ctx = h.context();
  // A profile that cannot be written costs a warning, not the installation, so the phase still
  // returns success.
  ASSERT_TRUE(h.run(ctx, Host::offline()));
  EXPECT_EQ(qv_test::read_file(h.root / "userdata/12345/config/shortcuts.vdf"), broken);
  EXPECT_TRUE(has(h.warning_events(),
                  "shortcut \"My Game\" was not written to shortcuts.vdf of Steam profile 12345: I/O error: "));
}

TEST(SteamPhase, RunningClientWithSilentDebuggerStillWritesFiles) {
  Host h;
  h.steam_running = true;
  // An answer remembered from an earlier test could hide the silent port, so it is dropped first.
  cef::forget_answer();
  SteamPhaseOptions opts;
  // Has to outlive the run: while the port is held, a connect is refused and no other program can
  // be given it by chance.
  const qv_test::HeldPort silent;  // nothing listens on it
  opts.endpoint = cef::Endpoint{"127.0.0.1", silent.port()};
  auto ctx = h.context();
  ASSERT_TRUE(h.run(ctx, opts));
  EXPECT_TRUE(has(ctx.warnings, "Steam is open and its debugger does not answer"));  // in the user's language
  // With the debugger silent the phase falls back on the files even though the client is open.
  EXPECT_EQ(h.shortcuts_of("12345").size(), 1u);
  // Leaves nothing remembered about this endpoint for the tests that follow.
  cef::forget_answer();
}

TEST(SteamPhase, LiveRoadThroughTheClient) {
  qv_test::Chromium browser(qv_test::kStandInClient);
  QV_REQUIRE_CHROMIUM(browser);
  Host h;
  h.steam_running = true;
  // The spaces belong to the test: the setting still has to be recognised, as the two controller
  // calls counted below show.
  h.game.steam_input = " off ";
  h.game.shortcuts = {{"main", entry("My Game", "bin/game.exe")},
                      {"editor", entry("My Editor", "bin/editor.exe", "default", "-edit")}};
  SteamPhaseOptions opts;
  opts.endpoint = cef::Endpoint{"127.0.0.1", browser.port()};
  ASSERT_NO_FATAL_FAILURE(wait_for_client(opts.endpoint));

  // The owner's prefix and artwork were prepared under the computed id.
  const std::uint32_t main_id = calculate_appid(h.exe_text("bin/game.exe"), "My Game");
  // The client hands out ids of its own, 3000000001 and 3000000002, so whatever was prepared under
  // the computed id has to follow to the new one.
  qv_test::write_file(h.root / "steamapps/compatdata" / std::to_string(main_id) / "pfx/system.reg", "prefix");
  // Placed in the profile that is not active, to show that renaming artwork is not limited to the
  // active one.
  qv_test::write_file(h.root / "userdata/777/config/grid" / (std::to_string(main_id) + "_logo.png"), "LOGO");

  auto ctx = h.context();
  ASSERT_TRUE(h.run(ctx, opts));
  // The context reports the client's ids, in the order of the shortcuts, and no longer the
  // computed ones.
  EXPECT_EQ(ctx.appids, (std::vector<std::uint32_t>{3000000001u, 3000000002u}));
  // Nothing went into the files the client would overwrite; the prefix and artwork moved.
  EXPECT_FALSE(fs::exists(h.root / "userdata/12345/config/shortcuts.vdf"));
  EXPECT_EQ(qv_test::read_file(h.root / "steamapps/compatdata/3000000001/pfx/system.reg"), "prefix");
  EXPECT_FALSE(fs::exists(h.root / "steamapps/compatdata" / std::to_string(main_id)));
  EXPECT_TRUE(fs::exists(h.root / "userdata/777/config/grid/3000000001_logo.png"));
  EXPECT_TRUE(fs::exists(h.root / "userdata/12345/config/grid/3000000002_hero.jpg"));
  // The member now points at the owner's real prefix, in the client too.
  const std::string member = ctx.sidecar_shortcuts[1].launch_options;
  EXPECT_EQ(member,
            "STEAM_COMPAT_DATA_PATH=\"" + h.root.string() + "/steamapps/compatdata/3000000001\" %command% -edit");
  const json calls = *cef::run("__calls", opts.endpoint);
  // Each recorded call is an array with the function's name first and its arguments after it.
  auto named = [&](const std::string& n) {
    std::vector<json> out;
    for (const auto& c : calls) {
      if (c[0] == n) out.push_back(c);
    }
    return out;
  };
  EXPECT_EQ(named("AddShortcut").size(), 2u);
  EXPECT_EQ(named("SpecifyCompatTool").size(), 2u);
  EXPECT_EQ(named("SetThirdPartyControllerConfiguration").size(), 2u);
  // The last call counts: the member's options depend on the owner's id, which is known only once
  // the client has added the owner, so the final text must be the corrected one.
  EXPECT_EQ(named("SetShortcutLaunchOptions").back(), json::array({"SetShortcutLaunchOptions", 3000000002u, member}));
  EXPECT_EQ(named("SetArt").size(), 2u);                // one hero per shortcut, once despite one profile
  EXPECT_EQ(named("NewUnsavedCollection").size(), 2u);  // the stand-in keeps no collections
  // A run where everything succeeds sends no event at all, so a stray warning would show here.
  EXPECT_EQ(h.events.size(), 0u);
  // config.vdf maps the client's ids.
  EXPECT_NE(qv_test::read_file(h.root / "config/config.vdf").find("\"3000000001\""), std::string::npos);
  cef::forget_answer();
}

TEST(SteamPhase, StartsTheClientOnlyWhenAskedAndSomethingWasAdded) {
  struct Case {
    bool start;
    std::vector<std::uint32_t> appids;
    bool sh_ok;
    bool spawn_fails;
    size_t spawned;
    bool warned;
  };
  // A start takes all three: the request, at least one id and an installed client. A missing
  // client is passed over in silence, while a start that was tried and failed leaves a warning.
  const Case cases[] = {
      {false, {5}, true, false, 0, false}, {true, {}, true, false, 0, false}, {true, {5}, true, false, 1, false},
      {true, {5}, false, false, 0, false},  // no client installed: nothing started, no warning
      {true, {5}, true, true, 0, true},
  };
  for (const auto& c : cases) {
    Host h;
    // Replaces the fixture's handler. Commands other than sh fail here, so pgrep reports no
    // running client, and sh_ok decides whether the client counts as installed.
    h.runner.handler = [&](const qv_base::ProcessSpec& s) -> qv_base::IoResult<qv_base::ProcessResult> {
      qv_base::ProcessResult r;
      r.exit_code = (s.argv[0] == "sh" && c.sh_ok) ? 0 : 1;
      return r;
    };
    // Passes run on to the recording runner, so the checks before the start behave as usual, and
    // fails the start alone. Nothing reaches the inner runner's detached list, which is why that
    // case expects 0.
    struct FailingSpawn final : qv_base::CommandRunner {
      qv_test::RecordingRunner* inner;
      qv_base::IoResult<qv_base::ProcessResult> run(const qv_base::ProcessSpec& s) override { return inner->run(s); }
      qv_base::IoResult<int> spawn_detached(const qv_base::ProcessSpec&) override {
        return std::unexpected(qv_base::IoError::from_errno(ENOENT));
      }
    } failing;
    failing.inner = &h.runner;
    auto ctx = h.context();
    // Written out in full because Host::context ties the context to the recording runner, and this
    // one needs the failing runner.
    PhaseContext fctx{.source = h.source,
                      .game = h.game,
                      .target = h.target,
                      .progress = {},
                      .cancel = nullptr,
                      .asker = nullptr,
                      .plugin_host = nullptr,
                      .settings = {},
                      .plugins = {},
                      .clock = h.clock,
                      .runner = failing,
                      .warnings = {},
                      .sidecar_shortcuts = {},
                      .appids = {}};
    PhaseContext& use = c.spawn_fails ? fctx : ctx;
    use.appids = c.appids;
    run_start_steam(use, c.start);
    EXPECT_EQ(h.runner.detached.size(), c.spawned);
    if (c.spawned) {
      EXPECT_EQ(h.runner.detached[0].argv, std::vector<std::string>{"steam"});
    }
    EXPECT_EQ(has(use.warnings, "Steam could not be started: could not run `steam`: "), c.warned);
  }
}

namespace {

// The entries of this game in a table: those whose executable lies in the install folder.
std::vector<vdf::VdfMap> ours_in(const vdf::VdfMap& table, const fs::path& install) {
  std::vector<vdf::VdfMap> out;
  for (const auto& [k, v] : table) {
    const auto& e = *v.as_map();
    // The stored path opens with a quote, and the slash after the folder keeps a neighbour such as
    // "My Game 2" from counting as this game.
    if (e.count("Exe") && e.at("Exe").as_string()->starts_with("\"" + install.string() + "/")) out.push_back(e);
  }
  return out;
}

// A folder that does not exist gives an empty listing through the error code instead of an
// exception, so it counts as having no such file. A false result therefore means more after an
// earlier check has seen true.
bool names(const fs::path& folder, const std::string& start) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().starts_with(start)) return true;
  return false;
}

}  // namespace

TEST(SteamPhase, AUsersShortcutOfTheGamesNameStays) {
  Host h;
  h.user_shortcut("My Game");
  auto ctx = h.context();
  ASSERT_TRUE(h.run(ctx, Host::offline()));
  auto sc = h.shortcuts_of("12345");
  ASSERT_EQ(sc.size(), 2u);
  // The user's entry holds key "0" from before the run, so the game's goes to "1"; equality of the
  // whole map shows that no field was touched.
  EXPECT_EQ(*sc.at("0").as_map(), Host::user_entry("My Game"));
  EXPECT_EQ(*sc.at("1").as_map()->at("Exe").as_string(), "\"" + h.exe_text("bin/game.exe") + "\"");
  // A second install replaces its own entry, still beside the user's.
  auto again = h.context();
  ASSERT_TRUE(h.run(again, Host::offline()));
  // Comparing the whole table also catches a changed key or a third entry.
  EXPECT_EQ(h.shortcuts_of("12345"), sc);
}

// A renamed shortcut's new id already has a prefix folder (the user's, or left by Steam): neither
// folder is touched, and the warning says where the earlier prefix and its saves stay.
TEST(SteamPhase, APrefixAtTheRenamedIdKeepsBothAndSaysSo) {
  Host h;
  h.game.shortcuts = {{"main", entry("My Game", "bin/game.exe")}};
  // The id is computed from path and name together, so a new name gives a new id although the
  // program is the same.
  const std::uint32_t v1_id = calculate_appid(h.exe_text("bin/game.exe"), "My Game");
  const std::uint32_t v2_id = calculate_appid(h.exe_text("bin/game.exe"), "My Game II");
  const fs::path compat = h.root / "steamapps/compatdata";
  auto v1 = h.context();
  ASSERT_TRUE(h.run(v1, Host::offline()));
  // The second run learns from this record which id owned the prefix before.
  h.record(v1);
  qv_test::write_file(compat / std::to_string(v1_id) / "pfx/user.reg", "saves");
  // Moving the earlier prefix to the new id would overwrite this folder or mix the two, so the
  // phase has to leave both alone.
  qv_test::write_file(compat / std::to_string(v2_id) / "pfx/user.reg", "another");

  h.game.shortcuts[0].second.name = "My Game II";
  auto v2 = h.context();
  ASSERT_TRUE(h.run(v2, Host::offline()));
  EXPECT_EQ(qv_test::read_file(compat / std::to_string(v1_id) / "pfx/user.reg"), "saves");
  EXPECT_EQ(qv_test::read_file(compat / std::to_string(v2_id) / "pfx/user.reg"), "another");
  EXPECT_TRUE(has(h.warning_events(), (compat / std::to_string(v1_id)).string() + ", saves and all, was not carried"));
}

// v1 registers two shortcuts; v2 renames the first (a new id), v3 drops the second. Each update
// takes out what the earlier version registered and it no longer has, and the game keeps its prefix.
TEST(SteamPhase, AnUpdateReplacesRenamedAndDroppedShortcutsAndKeepsThePrefix) {
  Host h;
  // Bears the name of the first version's main shortcut but starts another program, so none of the
  // updates may take it for the game's.
  h.user_shortcut("QV Steam Игра");
  h.game.shortcuts = {{"main", entry("QV Steam Игра", "bin/game.exe")},
                      {"editor", entry("QV Редактор", "bin/editor.exe", "default", "-edit")}};
  const std::uint32_t v1_main = calculate_appid(h.exe_text("bin/game.exe"), "QV Steam Игра");
  const std::uint32_t editor = calculate_appid(h.exe_text("bin/editor.exe"), "QV Редактор");
  const std::uint32_t v2_main = calculate_appid(h.exe_text("bin/game.exe"), "QV Steam Игра II");
  const fs::path compat = h.root / "steamapps/compatdata";
  const fs::path grid = h.root / "userdata/12345/config/grid";
  // Reads the file anew on each call, because every run may rewrite it, and unpacks the inner JSON
  // string as well.
  auto collection = [&] {
    const auto doc =
        json::parse(qv_test::read_file(h.root / "userdata/12345/config/cloudstorage/cloud-storage-namespace-1.json"));
    return json::parse(doc[0][1]["value"].get<std::string>())["added"];
  };
  const std::string config = (h.root / "config/config.vdf").string();

  auto v1 = h.context();
  ASSERT_TRUE(h.run(v1, Host::offline()));
  h.record(v1);
  qv_test::write_file(compat / std::to_string(v1_main) / "pfx/user.reg", "saves");
  // Shows that pictures did exist under the old id; without this the later check that they are
  // gone would prove nothing.
  ASSERT_TRUE(names(grid, std::to_string(v1_main)));

  h.game.shortcuts[0].second.name = "QV Steam Игра II";
  auto v2 = h.context();
  ASSERT_TRUE(h.run(v2, Host::offline()));
  h.record(v2);
  auto sc = h.shortcuts_of("12345");
  EXPECT_EQ(*sc.at("0").as_map(), Host::user_entry("QV Steam Игра"));
  auto ours = ours_in(sc, h.install);
  // Still two: the renamed shortcut has replaced its predecessor and does not stand beside it.
  ASSERT_EQ(ours.size(), 2u);
  std::set<std::string> ours_names;
  for (const auto& e : ours) ours_names.insert(*e.at("AppName").as_string());
  EXPECT_EQ(ours_names, (std::set<std::string>{"QV Steam Игра II", "QV Редактор"}));
  // The saves moved with the prefix to the new owner's id, where the member now points.
  EXPECT_EQ(qv_test::read_file(compat / std::to_string(v2_main) / "pfx/user.reg"), "saves");
  EXPECT_FALSE(fs::exists(compat / std::to_string(v1_main)));
  // The closing quote after the id makes sure that the whole number was matched.
  EXPECT_NE(v2.sidecar_shortcuts[1].launch_options.find("compatdata/" + std::to_string(v2_main) + "\""),
            std::string::npos);
  // No mapping, picture or collection place of the old id is left.
  EXPECT_EQ(qv_test::read_file(config).find("\"" + std::to_string(v1_main) + "\""), std::string::npos);
  EXPECT_NE(qv_test::read_file(config).find("\"" + std::to_string(v2_main) + "\""), std::string::npos);
  EXPECT_FALSE(names(grid, std::to_string(v1_main)));
  EXPECT_TRUE(names(grid, std::to_string(v2_main)));
  // The editor kept its place, the old main id was taken out and the new one was added at the end,
  // hence this order.
  EXPECT_EQ(collection(), json::array({editor, v2_main}));

  // Removes the editor from the game. It is the last element, so main stays at index 0.
  h.game.shortcuts.pop_back();
  auto v3 = h.context();
  ASSERT_TRUE(h.run(v3, Host::offline()));
  h.record(v3);
  sc = h.shortcuts_of("12345");
  ASSERT_EQ(ours_in(sc, h.install).size(), 1u);
  EXPECT_EQ(*ours_in(sc, h.install)[0].at("AppName").as_string(), "QV Steam Игра II");
  EXPECT_EQ(*sc.at("0").as_map(), Host::user_entry("QV Steam Игра"));
  EXPECT_EQ(qv_test::read_file(config).find("\"" + std::to_string(editor) + "\""), std::string::npos);
  EXPECT_FALSE(names(grid, std::to_string(editor)));
  EXPECT_EQ(collection(), json::array({v2_main}));
  EXPECT_EQ(qv_test::read_file(compat / std::to_string(v2_main) / "pfx/user.reg"), "saves");
  // Covers all three runs, since the Host gathers their events. The streamed text is evaluated
  // only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(h.warning_events().empty()) << h.warning_events().front();
}

TEST(SteamPhase, AShortcutThatReachedNoProfileGetsNoMapping) {
  Host h;
  // A file with the folder's name makes creating the grid folder fail, and with it the write to
  // this profile.
  qv_test::write_file(h.root / "userdata/12345/config/grid", "a file where the grid folder goes");
  auto ctx = h.context();
  ASSERT_TRUE(h.run(ctx, Host::offline()));
  EXPECT_TRUE(has(h.warning_events(), "shortcut \"My Game\" was not written to shortcuts.vdf"));
  // A tool mapping for an id that no profile knows would be a stray entry in the client's
  // settings, so none may be written.
  EXPECT_EQ(qv_test::read_file(h.root / "config/config.vdf").find("CompatToolMapping"), std::string::npos);
}

TEST(SteamPhase, AFolderNamedInNoTextIsRefusedForSteamNamingIt) {
  Host h;
  // The byte 0xE9 opens a multi-byte sequence in UTF-8, and the space after it cannot continue
  // one, so the name is not valid text.
  h.install = h.dir / "games/caf\xe9 game";
  // The target was filled in by the constructor, so changing h.install alone would leave the phase
  // with the old folder.
  h.target.install_dir = h.install;
  qv_test::write_file(h.install / "bin/game.exe", "MZ");
  auto ctx = h.context();
  ASSERT_TRUE(h.run(ctx, Host::offline()));
  // The message has to be valid text itself, so it shows the name with the bad byte replaced.
  EXPECT_TRUE(has(h.warning_events(),
                  "the name of the game folder " + qv_base::utf8_lossy(h.install.string()) + " is not UTF-8 text"));
  EXPECT_FALSE(fs::exists(h.root / "userdata/12345/config/shortcuts.vdf"));
  // No ids may be reported for shortcuts that were not registered, or later steps would treat them
  // as real.
  EXPECT_TRUE(ctx.appids.empty());
}

// The client holds a user's shortcut of the game's name and one the earlier version registered
// that this one no longer has: the first stays, the second goes.
TEST(SteamPhase, LiveRoadKeepsTheUsersShortcutAndRemovesTheEarlierOne) {
  qv_test::Chromium browser(qv_test::kStandInClient);
  QV_REQUIRE_CHROMIUM(browser);
  Host h;
  h.steam_running = true;
  SteamPhaseOptions opts;
  opts.endpoint = cef::Endpoint{"127.0.0.1", browser.port()};
  ASSERT_NO_FATAL_FAILURE(wait_for_client(opts.endpoint));
  // Seeds the client before the run. as_string turns the path into a script literal, and the
  // closing true gives the script a plain value to return.
  ASSERT_TRUE(
      cef::run("__add(2999999990, 'My Game', '/opt/Emulator/run.sh'); "
               "__add(2999999991, 'My Old Editor', " +
                   cef::as_string(h.exe_text("bin/old-editor.exe")) + "); true",
               opts.endpoint));
  // Written by hand in place of an earlier install: it names 2999999991 as registered by this
  // game, and the current shortcuts no longer contain it.
  qv_library::sidecar::SidecarManifest earlier;
  earlier.game.id = h.game.id;
  earlier.shortcuts.push_back({"old-editor", "My Old Editor", "bin/old-editor.exe", "", 2999999991u, true, "old", {}});
  ASSERT_TRUE(earlier.write(h.install));

  auto ctx = h.context();
  ASSERT_TRUE(h.run(ctx, opts));
  const json calls = *cef::run("__calls", opts.endpoint);
  std::vector<json> removed;
  for (const auto& c : calls)
    if (c[0] == "RemoveShortcut") removed.push_back(c[1]);
  // Exactly one removal, of the recorded id whose program lies in the game folder. The other
  // shortcut has the game's name but no record and a program elsewhere.
  EXPECT_EQ(removed, std::vector<json>{2999999991u});
  EXPECT_EQ(ctx.appids, std::vector<std::uint32_t>{3000000001u});
  cef::forget_answer();
}

// The Steam files are the user's: a private one stays private, and a link at an artwork name is
// replaced by our picture, never written through to the file it names.
TEST(SteamPhase, RewritesKeepModesAndNeverWriteThroughAPictureLink) {
  Host h;
  h.user_shortcut("Other Game");
  const fs::path profile = h.root / "userdata/12345";
  const fs::path collections = profile / "config/cloudstorage/cloud-storage-namespace-1.json";
  // All three files have to exist before the run, because the test is about the mode kept when
  // they are rewritten.
  qv_test::write_file(collections, "[]");
  const fs::path files[] = {profile / "config/shortcuts.vdf", h.root / "config/config.vdf", collections};
  // Readable and writable by the owner alone. A rewrite that made a new file with default
  // permissions would open them to others.
  for (const auto& f : files) fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
  const std::uint32_t id = calculate_appid(h.exe_text("bin/game.exe"), "My Game");
  qv_test::write_file(h.dir / "pictures/me.png", "MY PICTURE");
  fs::create_directories(profile / "config/grid");
  // The link has the very name the icon will get, so a plain copy to that path would overwrite the
  // user's picture behind it.
  fs::create_symlink(h.dir / "pictures/me.png", profile / "config/grid" / (std::to_string(id) + "_icon.png"));

  auto ctx = h.context();
  ASSERT_TRUE(h.run(ctx, Host::offline()));
  EXPECT_TRUE(h.warning_events().empty()) << h.warning_events().front();
  for (const auto& f : files) {
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << f;
  }
  // The backup of a private config.vdf (it holds the client's login cache) is as private.
  const fs::path backup = h.root / "config/config.vdf.bak";
  ASSERT_TRUE(fs::exists(backup));
  EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(h.shortcuts_of("12345").size(), 2u);
  EXPECT_EQ(qv_test::read_file(h.dir / "pictures/me.png"), "MY PICTURE");
  const fs::path icon = profile / "config/grid" / (std::to_string(id) + "_icon.png");
  // symlink_status looks at the name itself. Following the link would report a regular file even
  // if the link were still there.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(icon)));
  EXPECT_EQ(qv_test::read_file(icon), "ICON");
}

// Artwork comes from the package's own files only: a media folder that is a link leads elsewhere.
TEST(SteamPhase, AMediaFolderThatIsALinkGivesNoArtwork) {
  Host h;
  fs::remove_all(h.install / ".media");
  qv_test::write_file(h.dir / "elsewhere/hero.png", "NOT THE PACKAGE'S");
  fs::create_symlink(h.dir / "elsewhere", h.install / ".media");
  auto ctx = h.context();
  ASSERT_TRUE(h.run(ctx, Host::offline()));
  // With no artwork found, the grid folder is not even created, and the shortcut is written with
  // an empty icon.
  EXPECT_FALSE(fs::exists(h.root / "userdata/12345/config/grid"));
  EXPECT_EQ(*h.shortcuts_of("12345").at("0").as_map()->at("icon").as_string(), "");
}

// A run killed while it replaced the Steam files left its new files beside them; the next run
// removes those of its own pattern whose process is gone, and nothing else.
TEST(SteamPhase, LeftoversOfAStoppedRunAreRemoved) {
  Host h;
  const fs::path config = h.root / "userdata/12345/config";
  const std::string gone = ".tmp.2147483646";  // above any process id the system gives
  // The pattern is a dot, the name of the file being replaced, ".tmp." and a process id. One
  // leftover is placed beside each kind of file the phase rewrites, artwork included.
  const fs::path left[] = {config / (".shortcuts.vdf" + gone), h.root / ("config/.config.vdf" + gone),
                           config / ("cloudstorage/.cloud-storage-namespace-1.json" + gone),
                           config / ("grid/.1_hero.png" + gone)};
  // A process that lives (the first one) may still be writing.
  // A name this program never writes there is the user's, of a gone process or not.
  const fs::path kept[] = {config / ".shortcuts.vdf.tmp.1",
                           config / ".notes.tmp",
                           config / "shortcuts.vdf.tmp.1x",
                           config / (".my-notes" + gone),
                           h.root / ("config/.notes.vdf" + gone),
                           config / ("grid/.wallpaper.png" + gone),
                           config / ("cloudstorage/.mine.json" + gone)};
  for (const auto& p : left) qv_test::write_file(p, "part");
  // Each of these misses one condition: the process is still alive, there is no process id, the
  // leading dot is missing and a letter follows the number, or the name in the middle is not one
  // the phase writes.
  for (const auto& p : kept) qv_test::write_file(p, "mine");
  auto ctx = h.context();
  ASSERT_TRUE(h.run(ctx, Host::offline()));
  for (const auto& p : left) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

// A renamed shortcut whose new entry could not be written keeps its earlier one.
TEST(SteamPhase, AnEarlierEntryStaysWhenItsSuccessorWasNotWritten) {
  Host h;
  // The game lists no shortcuts, so the single one takes its name from game.name. That is why
  // changing that field further down renames it.
  auto v1 = h.context();
  ASSERT_TRUE(h.run(v1, Host::offline()));
  h.record(v1);
  const fs::path grid = h.root / "userdata/12345/config/grid";
  // The first run created this folder. With a file in its place the second run cannot write to the
  // profile.
  fs::remove_all(grid);
  qv_test::write_file(grid, "a file where the grid folder goes");
  h.game.name = "My Game II";
  auto v2 = h.context();
  ASSERT_TRUE(h.run(v2, Host::offline()));
  auto sc = h.shortcuts_of("12345");
  ASSERT_EQ(sc.size(), 1u);
  // Taking out the old entry before its successor is in place would leave the user with no
  // shortcut at all.
  EXPECT_EQ(*sc.at("0").as_map()->at("AppName").as_string(), "My Game");
  // The tool mapping stays with the entry that was kept; without it that shortcut would lose its
  // Proton version.
  EXPECT_NE(qv_test::read_file(h.root / "config/config.vdf").find("\"" + std::to_string(v1.appids[0]) + "\""),
            std::string::npos);
}

// The sidecar is a file in the game folder that a package could have written: the ids it names
// are taken out or carried over only while a profile's shortcut of that id starts a program in
// this folder. Here it names another game's prefix as the earlier owner and the user's own
// shortcut as a dropped one; both, with the pictures and the tool mapping, stay the user's.
TEST(SteamPhase, AForgedRecordMovesNoOtherPrefixAndRemovesNoOtherShortcut) {
  for (const bool first_install : {true, false}) {
    SCOPED_TRACE(first_install ? "first install" : "over a genuine earlier install");
    Host h;
    h.user_shortcut("Other Game");
    h.game.shortcuts = {{"main", entry("My Game", "bin/game.exe")}};
    const std::uint32_t user_id = calculate_appid("\"/opt/Emulator/run.sh\"", "Other Game");
    const std::uint32_t other_game = 2999999123u;
    const std::uint32_t ours = calculate_appid(h.exe_text("bin/game.exe"), "My Game");
    const fs::path compat = h.root / "steamapps/compatdata";
    const fs::path grid = h.root / "userdata/12345/config/grid";
    const fs::path config = h.root / "config/config.vdf";
    // The second round first does a real install, so the profile holds an entry that does start a
    // program in this folder. The forged record must gain nothing from that.
    if (!first_install) {
      auto v1 = h.context();
      ASSERT_TRUE(h.run(v1, Host::offline()));
      qv_test::write_file(compat / std::to_string(ours) / "pfx/user.reg", "our saves");
    }
    qv_test::write_file(compat / std::to_string(other_game) / "pfx/user.reg", "their saves");
    qv_test::write_file(grid / (std::to_string(user_id) + "_hero.png"), "USER HERO");
    qv_test::write_file(grid / (std::to_string(user_id) + "p.png"), "USER POSTER");
    // Gives the user's own id a tool mapping, so that a removal by that id would show in
    // config.vdf as well.
    ASSERT_TRUE(qv_core::steam::vdf_text::apply_compat_tool_mapping(config, user_id, "proton_9", 250));
    qv_library::sidecar::SidecarManifest forged;
    forged.game.id = h.game.id;
    // Marked as owner of "default", the prefix main uses now. If the record were believed, that
    // folder would be moved to main's id.
    forged.shortcuts.push_back({"old-main", "Old Main", "bin/old.exe", "", other_game, true, "default", {}});
    // The key is not among the game's current shortcuts, so by the record alone it would count as
    // dropped and be taken out.
    forged.shortcuts.push_back({"gone", "Gone", "bin/gone.exe", "", user_id, false, "default", {}});
    ASSERT_TRUE(forged.write(h.install));

    auto ctx = h.context();
    ASSERT_TRUE(h.run(ctx, Host::offline()));
    EXPECT_EQ(qv_test::read_file(compat / std::to_string(other_game) / "pfx/user.reg"), "their saves");
    // On a first install nothing may have been carried over, so main has no prefix folder yet; in
    // the other round its own saves must still be in place.
    if (first_install)
      EXPECT_FALSE(fs::exists(compat / std::to_string(ours)));
    else
      EXPECT_EQ(qv_test::read_file(compat / std::to_string(ours) / "pfx/user.reg"), "our saves");
    const auto sc = h.shortcuts_of("12345");
    EXPECT_EQ(*sc.at("0").as_map(), Host::user_entry("Other Game"));
    EXPECT_EQ(qv_test::read_file(grid / (std::to_string(user_id) + "_hero.png")), "USER HERO");
    EXPECT_EQ(qv_test::read_file(grid / (std::to_string(user_id) + "p.png")), "USER POSTER");
    EXPECT_NE(qv_test::read_file(config).find("\"" + std::to_string(user_id) + "\""), std::string::npos);
    // The user's entry bears its id, but starts a program elsewhere: not taken out by id.
    EXPECT_EQ(remove_shortcut_entries(h.root / "userdata/12345", {user_id}, h.install), 0u);
    // The direct call to remove_shortcut_entries reports 0 removed, and the table has to agree
    // with that.
    EXPECT_EQ(h.shortcuts_of("12345").size(), sc.size());
  }
}
