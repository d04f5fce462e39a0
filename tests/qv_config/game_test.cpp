/*
 * Checks how TOML recipe text becomes a GameConfig, and which message comes back when it can't.
 * Helpers build recipe strings, from_str reads and then validates them, and the tests compare the
 * loaded fields or the exact error text. Reading faults carry the prefix "TOML parse error: ",
 * rule violations found afterwards "validation error: ". Later tests cover how the runtime text is
 * chosen and classified, how titles and artwork are derived, and how from_file reports I/O faults.
 * One test redirects the log and has to silence it again before its stream goes away.
 */
#include "qv_config/game.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "qv_base/log.h"
#include "support/temp_dir.h"

using namespace qv_config;
using namespace qv_config::game;

namespace {

// The empty exe matters twice: the key is required, so leaving it out would fail with "missing
// field `exe`", and its empty value keeps the loader from building a legacy shortcut.
const std::string kGame = "schema_version = 1\n[game]\nid = \"g\"\nname = \"Game\"\nversion = \"1\"\nexe = \"\"\n";

// Top-level keys and tables go after [game] as tables; plain keys must come before it.
std::string recipe(const std::string& after_game, const std::string& top = "") {
  // after_game continues inside [game] until it opens a table of its own, so a bare `steam_appid =
  // 4294967296` is read as a game key, while text starting with "[steam]" begins a new section.
  return "schema_version = 1\n" + top + "\n[game]\nid = \"g\"\nname = \"Game\"\nversion = \"1\"\nexe = \"\"\n" +
         after_game + "\n";
}

// The marker "<loaded>" makes a recipe that unexpectedly loads show up as a plain text mismatch,
// and error() is touched just on failure.
std::string error_of(const std::string& text) {
  auto r = GameConfig::from_str(text);
  return r ? "<loaded>" : r.error().display();
}

}  // namespace

TEST(GameConfig, MinimalRecipeTakesEveryDefault) {
  auto r = GameConfig::from_str(kGame);
  ASSERT_TRUE(r) << r.error().display();
  const GameConfig& g = *r;
  EXPECT_EQ(g.game.subpath, "");
  EXPECT_FALSE(g.game.runtime);
  EXPECT_EQ(g.game.proton, "experimental");
  EXPECT_EQ(g.game.proton_source, ProtonSource::auto_);
  EXPECT_FALSE(g.game.steam_appid);
  EXPECT_FALSE(g.game.not_in_steam);
  EXPECT_EQ(g.launch.default_, "");
  EXPECT_EQ(g.steam.collection, "QuorVex");
  EXPECT_EQ(g.steam.compat_priority, 250u);
  EXPECT_FALSE(g.steam.install_into_app);
  EXPECT_FALSE(g.release.title);
  EXPECT_TRUE(g.components.empty());
  EXPECT_TRUE(g.plugins.empty());
  EXPECT_TRUE(g.archives.empty());
  EXPECT_TRUE(g.shortcuts.empty());  // exe is empty: no legacy shortcut
  EXPECT_FALSE(g.pages.order);
  EXPECT_TRUE(g.pages.overrides.empty());
  EXPECT_TRUE(g.custom.empty());
  EXPECT_FALSE(g.proton);
  EXPECT_TRUE(g.media.declared().empty());
  EXPECT_EQ(g.effective_proton_version(), "experimental");
  EXPECT_EQ(g.effective_runtime(), (Runtime{Runtime::Kind::Proton, "experimental"}));
}

// The recipe mixes in things the loader must tolerate: unknown keys (`mystery`, `extra`, `note`),
// schema version 99 and bilingual names written as a table or as an array. Its "base" component
// has required = true, without which validation would refuse a recipe that lists components.
TEST(GameConfig, FullRecipeReadsEveryCollection) {
  const std::string text = R"(
schema_version = 99
mystery = 5
[game]
id = "g"
name = "Game"
version = "1"
exe = "bin/game.exe"
runtime = "sniper"
proton_source = "installed_only"
steam_appid = 0
card_id = -3
[steam]
install_into_app = true
compat_priority = 4294967295
[launch]
ru = "-ru"
[[components]]
id = "base"
name = { ru = "Основа", en = "Base" }
archives = []
required = true
size_bytes = 10
[[components]]
id = "extra"
name = ["Доп", "Extra"]
description = { ru = "р", en = "e", note = "dropped" }
archives = ["a1"]
[[plugins]]
id = "p1"
[[plugins]]
id = "p2"
phase = "post_all"
after = ["p1"]
config = { my-key = true, n = 3 }
[archives.a1]
[archives.a2]
format = "raw"
sha256 = "ab"
chunks = [{ id = "c1", size_compressed = 1, size_decompressed = 2 }]
[pages]
order = []
overrides = { x = 1.5 }
[custom]
nested = { deep = [1, { t = "x" }] }
[proton]
version = "Proton 9.0"
extra = 1
download = { repo = "o/r", asset = "p.tar.gz" }
[shortcuts.zeta]
name = "Z"
exe = "z.exe"
[shortcuts.alpha]
name = " "
exe = "a.exe"
prefix = "own"
start_dir = "/bin/"
)";
  auto r = GameConfig::from_str(text);
  ASSERT_TRUE(r) << r.error().display();
  const GameConfig& g = *r;
  EXPECT_EQ(g.schema_version, 99u);
  // An appid of 0 counts as given. That is also why install_into_app = true passes here: the rule
  // asks whether a number exists, not whether it is positive.
  EXPECT_EQ(g.game.steam_appid, 0u);
  EXPECT_EQ(g.game.card_id, -3);
  EXPECT_EQ(g.launch.default_, "");
  ASSERT_EQ(g.components.size(), 2u);
  // The array form fills the language fields in the order ru, en, so "Extra" at index 1 lands in
  // en.
  EXPECT_EQ(g.components[1].name.en, "Extra");
  EXPECT_EQ(g.components[1].description->en, "e");
  EXPECT_FALSE(g.components[1].required);
  EXPECT_FALSE(g.components[1].default_selected);
  EXPECT_FALSE(g.components[1].size_bytes);
  ASSERT_EQ(g.plugins.size(), 2u);
  EXPECT_FALSE(g.plugins[0].phase);
  EXPECT_TRUE(g.plugins[0].after.empty());
  EXPECT_TRUE(g.plugins[0].config.empty());
  EXPECT_EQ(g.plugins[1].phase, PluginPhase::post_all);
  EXPECT_EQ(g.plugins[1].config["my-key"].value<bool>(), true);
  const ArchiveEntry& a1 = g.archives.at("a1");
  EXPECT_EQ(a1.format, ArchiveFormat::tar_zstd);
  EXPECT_FALSE(a1.sha256);
  EXPECT_TRUE(a1.chunks.empty());
  ASSERT_EQ(g.archives.at("a2").chunks.size(), 1u);
  EXPECT_EQ(g.archives.at("a2").chunks[0].size_decompressed, 2u);
  // `order = []` yields a present but empty list, unlike the minimal recipe, where order is unset;
  // callers can tell the two apart.
  ASSERT_TRUE(g.pages.order);
  EXPECT_TRUE(g.pages.order->empty());
  EXPECT_EQ(g.custom["nested"]["deep"][1]["t"].value<std::string>(), "x");
  ASSERT_EQ(g.shortcuts.size(), 2u);  // declared shortcuts replace the legacy one, file order kept
  // Reading the entries by index is what proves the order: a container sorted by key would put
  // "alpha" ahead of "zeta".
  EXPECT_EQ(g.shortcuts[0].first, "zeta");
  EXPECT_EQ(g.shortcuts[0].second.prefix, "default");
  EXPECT_EQ(g.shortcuts[1].first, "alpha");
  EXPECT_EQ(g.shortcuts[1].second.start_dir, "/bin/");
  EXPECT_EQ(g.effective_proton_version(), "Proton 9.0");
  EXPECT_EQ(g.proton->download->asset, "p.tar.gz");
}

// With no [shortcuts] table and a non-empty game.exe, the loader builds one entry called "main"
// from the game name, the exe and the default launch options, and logs a migration hint.
TEST(GameConfig, LegacyExeBecomesTheMainShortcutWithOneWarning) {
  std::ostringstream log;
  qv_base::log::init(std::make_shared<spdlog::sinks::ostream_sink_mt>(log), "qv_config=warn");
  const std::string base =
      "schema_version = 1\n[game]\nid = \"g\"\nname = \"Game\"\nversion = \"1\"\nexe = \"bin/game.exe\"\n";

  auto r = GameConfig::from_str(base + "[launch]\ndefault = \"-skipintro\"\n");
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->shortcuts.size(), 1u);
  const auto& [key, sc] = r->shortcuts[0];
  EXPECT_EQ(key, "main");
  EXPECT_EQ(sc.name, "Game");
  EXPECT_EQ(sc.exe, "bin/game.exe");
  EXPECT_EQ(sc.launch_options, "-skipintro");
  EXPECT_EQ(sc.prefix, "default");
  // These three must remain unset rather than become empty strings; the game's own proton default,
  // "experimental", is not copied into the shortcut.
  EXPECT_FALSE(sc.proton || sc.icon || sc.start_dir);
  const std::string warning = "[compat] using legacy single-shortcut layout; consider migrating to [shortcuts.main]";
  const std::string logged = log.str();
  EXPECT_NE(logged.find(warning), std::string::npos) << logged;
  // First and last position agree when the text occurs once. Both would also be npos if it were
  // absent, so the check above is needed for this one to mean anything.
  EXPECT_EQ(logged.find(warning), logged.rfind(warning));

  auto no_launch = GameConfig::from_str(base);
  ASSERT_TRUE(no_launch);
  // Without [launch] the default option text is "", and the shortcut then gets no launch_options
  // at all instead of an empty string.
  EXPECT_FALSE(no_launch->shortcuts.at(0).second.launch_options);

  // Drops the warnings from the two earlier loads, so the emptiness check below speaks for the
  // declared recipe alone.
  log.str("");
  auto declared = GameConfig::from_str(base + "[shortcuts.main]\nname = \"M\"\nexe = \"m.exe\"\n");
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->shortcuts.at(0).second.exe, "m.exe");
  EXPECT_EQ(log.str(), "");
  // ostream_sink_mt holds a reference to `log`, a local variable, so the logger is pointed at a
  // null sink before that stream is destroyed.
  qv_base::log::init(std::make_shared<spdlog::sinks::null_sink_mt>(), "off");
}

// Messages are matched in full, so wording, quoting and the choice of which fault is reported
// first all count. With size_bytes = -5 followed by name = 1, the size is reported because it
// stands earlier in the text.
TEST(GameConfig, BrokenRecipesGiveTheirMessage) {
  const std::string t = "TOML parse error: ";
  const std::string v = "validation error: ";
  const std::string shortcut = "[shortcuts.main]\nname = \"M\"\nexe = \"m\"\n";
  // Integer limits follow the field type: u32 ends at 4294967295, so 4294967296 is refused, as is
  // -1. Among the rules, game.id is checked before game.name, and a shortcut's key before its
  // name. Keys take ASCII letters, digits and underscore: "Main_2" and "_" get as far as the field
  // checks, while "main-2", "my key" and "игра" do not.
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", t + "missing field `schema_version`"},
      {"schema_version = 1\n", t + "missing field `game`"},
      {"schema_version = 1\n[game]\n", t + "missing field `id`"},
      {"schema_version = 1\n[game]\nid = \"g\"\nname = \"n\"\nversion = \"1\"\n", t + "missing field `exe`"},
      {"schema_version = -1\n[game]\n", t + "invalid value: integer `-1`, expected u32"},
      {"schema_version = 4294967296\n", t + "invalid value: integer `4294967296`, expected u32"},
      {"schema_version = 1\ngame = 1\n", t + "invalid type: integer `1`, expected struct GameSection"},
      {recipe("", "launch = \"x\""), t + "invalid type: string \"x\", expected struct LaunchSection"},
      {recipe("", "steam = []"), t + "invalid type: sequence, expected struct SteamSection"},
      {recipe("", "release = 1"), t + "invalid type: integer `1`, expected struct ReleaseSection"},
      {recipe("", "media = 1"), t + "invalid type: integer `1`, expected struct MediaSection"},
      {recipe("", "pages = 1"), t + "invalid type: integer `1`, expected struct PagesSection"},
      {recipe("", "proton = \"9.0\""), t + "invalid type: string \"9.0\", expected struct ProtonTableConfig"},
      {recipe("", "custom = 1"), t + "invalid type: integer `1`, expected a map"},
      {recipe("", "components = {}"), t + "invalid type: map, expected a sequence"},
      {recipe("", "shortcuts = 1"), t + "invalid type: integer `1`, expected a map"},
      {recipe("[steam]\ncompat_priority = -1"), t + "invalid value: integer `-1`, expected u32"},
      {recipe("[steam]\ninstall_into_app = \"yes\""), t + "invalid type: string \"yes\", expected a boolean"},
      {recipe("steam_appid = 4294967296"), t + "invalid value: integer `4294967296`, expected u32"},
      {recipe("proton_source = \"Installed_only\""),
       t + "unknown variant `Installed_only`, expected one of `auto`, `bundle`, `url`, `installed_only`"},
      {recipe("proton_source = 1"), t + "invalid type: integer `1`, expected enum ProtonSource"},
      {recipe("[pages]\norder = [1]"), t + "invalid type: integer `1`, expected a string"},
      {recipe("[media]\nsteamgrid_id = -2"), t + "invalid value: integer `-2`, expected u64"},
      {recipe("[proton]\nextra = 1"), t + "missing field `version`"},
      // The faulty download comes first in the file, before the missing version is noticed.
      {recipe("[proton]\ndownload = { repo = \"r\" }"), t + "missing field `asset`"},
      {recipe("[proton]\nversion = \"v\"\ndownload = { repo = \"r\" }"), t + "missing field `asset`"},
      {recipe("[proton]\nversion = \"v\"\ndownload = \"r\""),
       t + "invalid type: string \"r\", expected struct ProtonDownloadConfig"},
      {recipe("[[components]]\narchives = []"), t + "missing field `id`"},
      {recipe("[[components]]\nid = \"c\"\nname = { ru = \"р\", en = \"e\" }"), t + "missing field `archives`"},
      {recipe("[[components]]\nid = \"c\"\nname = \"Base\"\narchives = []"),
       t + "invalid type: string \"Base\", expected struct LocalizedString"},
      {recipe("[[components]]\nid = \"c\"\nname = { en = \"e\" }\narchives = []"), t + "missing field `ru`"},
      {recipe("[[components]]\nid = \"c\"\nsize_bytes = -5\nname = 1"),
       t + "invalid value: integer `-5`, expected u64"},
      {recipe("", "components = [1]"), t + "invalid type: integer `1`, expected struct Component"},
      {recipe("[[plugins]]\nphase = \"post_unpack\""), t + "missing field `id`"},
      {recipe("[[plugins]]\nid = \"p\"\nphase = \"later\""),
       t + "unknown variant `later`, expected one of `pre_install`, `post_unpack`, `post_prefix_setup`, "
           "`post_reg_import`, `post_steam_integration`, `post_all`"},
      {recipe("[[plugins]]\nid = \"p\"\nconfig = []"), t + "invalid type: sequence, expected a map"},
      {recipe("[archives.a]\nformat = \"zip\""),
       t + "unknown variant `zip`, expected one of `tar.zstd`, `tar.gz`, `raw`"},
      {recipe("[archives.a]\nchunks = [{ id = \"c\", size_compressed = 1 }]"), t + "missing field `size_decompressed`"},
      {recipe("", "archives = { a = 1 }"), t + "invalid type: integer `1`, expected struct ArchiveEntry"},
      {recipe("[shortcuts.s]\nname = \"n\""), t + "missing field `exe`"},
      {recipe("[shortcuts.s]\nname = \"n\"\nexe = \"e\"\nicon = 1"),
       t + "invalid type: integer `1`, expected a string"},
      {recipe("", "shortcuts = { s = \"x\" }"), t + "invalid type: string \"x\", expected struct ShortcutConfig"},
      {recipe("[game]\nid = \"h\""), t + "duplicate field `game`"},
      {recipe("[proton]\nversion = \"a\"\nversion = \"b\""), t + "duplicate field `version`"},
      // Validation.
      {"schema_version = 1\n[game]\nid = \"\"\nname = \"\"\nversion = \"1\"\nexe = \"\"\n", v + "game.id is required"},
      {"schema_version = 1\n[game]\nid = \"g\"\nname = \"\"\nversion = \"1\"\nexe = \"\"\n",
       v + "game.name is required"},
      {recipe("[steam]\ninstall_into_app = true"),
       v + "steam.install_into_app requires game.steam_appid: without the number there is nothing to look for"},
      {recipe("[[components]]\nid = \"c\"\nname = [\"р\", \"e\"]\narchives = []"),
       v + "at least one component must have required = true"},
      {recipe("[shortcuts.main-2]\nname = \"n\"\nexe = \"e\""),
       v + "shortcut key 'main-2' must be non-empty alphanumeric + underscore"},
      {recipe("[shortcuts.\"my key\"]\nname = \"n\"\nexe = \"e\""),
       v + "shortcut key 'my key' must be non-empty alphanumeric + underscore"},
      {recipe("[shortcuts.\"игра\"]\nname = \"n\"\nexe = \"e\""),
       v + "shortcut key 'игра' must be non-empty alphanumeric + underscore"},
      {recipe("[shortcuts.\"\"]\nname = \"\"\nexe = \"e\""),
       v + "shortcut key '' must be non-empty alphanumeric + underscore"},
      {recipe(shortcut + "[shortcuts.bad-1]\nname = \"\"\nexe = \"e\"\n[shortcuts.bad-2]\nname = \"n\"\nexe = \"e\""),
       v + "shortcut key 'bad-1' must be non-empty alphanumeric + underscore"},
      {recipe("[shortcuts.Main_2]\nname = \"\"\nexe = \"e\""), v + "shortcuts.Main_2.name is required"},
      {recipe("[shortcuts._]\nname = \" \"\nexe = \"\""), v + "shortcuts._.exe is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

// Two views of the same choice are compared: the text as written and the parsed runtime. The text
// comes from [proton].version, then a non-blank runtime key, then game.proton. It is kept
// untrimmed, so " ge " stays as it is while the parsed form holds "ge".
TEST(GameConfig, RuntimeTextAndRuntime) {
  struct Case {
    std::string game_keys, proton_table, version;
    // nullopt is expected for the blank runtime key, even though the version text in that case
    // falls back to "experimental".
    std::optional<Runtime> runtime;
  } cases[] = {
      {"runtime = \"sniper\"", "[proton]\nversion = \"Proton 9.0\"", "Proton 9.0",
       Runtime{Runtime::Kind::Proton, "Proton 9.0"}},
      {"runtime = \"sniper\"", "", "sniper", Runtime{Runtime::Kind::SteamLinuxRuntime, "sniper"}},
      {"runtime = \"  \"", "", "experimental", std::nullopt},
      {"runtime = \" ge \"\nproton = \"x\"", "", " ge ", Runtime{Runtime::Kind::Proton, "ge"}},
      {"proton = \"native\"", "", "native", Runtime{Runtime::Kind::Native, ""}},
  };
  for (const auto& c : cases) {
    auto r = GameConfig::from_str(recipe(c.game_keys + "\n" + c.proton_table));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->effective_proton_version(), c.version) << c.game_keys;
    EXPECT_EQ(r->effective_runtime(), c.runtime) << c.game_keys;
  }
}

// Parsing trims the text, including Unicode spaces such as U+00A0 and U+3000, then compares it
// without regard to case, Cyrillic included. Matching covers the whole word: "sniper" is reserved,
// but "sniper3" and "steamlinuxruntime_sniper" are taken as Proton names.
TEST(Runtime, ParseFoldsReservedSpellings) {
  using K = Runtime::Kind;
  struct Case {
    std::string text;
    // What is stored depends on the kind: Steam Linux Runtime names are lowercased ("Soldier\n"
    // gives "soldier"), native spellings store an empty string, and Proton names keep their case.
    // Blank input gives no runtime.
    std::optional<Runtime> want;
  } cases[] = {
      {"Soldier\n", Runtime{K::SteamLinuxRuntime, "soldier"}},
      {"СКАУТ", Runtime{K::SteamLinuxRuntime, "скаут"}},
      {"Легаси", Runtime{K::SteamLinuxRuntime, "легаси"}},
      {"NaTiVe", Runtime{K::Native, ""}},
      {"LINUX", Runtime{K::Native, ""}},
      {"None", Runtime{K::Native, ""}},
      {"НАТИВНАЯ", Runtime{K::Native, ""}},
      {"нативно", Runtime{K::Native, ""}},
      {"  Proton 11.0 ", Runtime{K::Proton, "Proton 11.0"}},
      {"steamlinuxruntime_sniper", Runtime{K::Proton, "steamlinuxruntime_sniper"}},
      {"sniper3", Runtime{K::Proton, "sniper3"}},
      {"\u00a0GE-Proton\u00a0", Runtime{K::Proton, "GE-Proton"}},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"\u3000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Runtime::parse(c.text), c.want) << c.text;
}

TEST(GameSections, TitleForAndDeclaredArtwork) {
  ReleaseSection r;
  // Worked through: the colon, slash and question mark go, runs of spaces shrink to one, and the
  // ends are trimmed.
  EXPECT_EQ(r.title_for("  Alpha:  Beta / Gamma? "), "Alpha Beta Gamma");
  EXPECT_EQ(r.title_for("\"*/:<> ?\\|"), "");
  r.title = "  Title  ";
  EXPECT_EQ(r.title_for("ignored"), "Title");
  r.title = "   ";
  // A title of blanks is treated as missing, so the name passed in is used.
  EXPECT_EQ(r.title_for("Name"), "Name");

  MediaSection m;
  m.splash = "s.png";
  m.icon = "";
  using P = std::pair<std::string_view, std::string_view>;
  // With capsule unset, splash fills the capsule slot. icon is set to "" and still listed, since
  // what counts is being set, not being non-empty.
  EXPECT_EQ(m.declared(), (std::vector<P>{{"capsule", "s.png"}, {"icon", ""}}));
  m.capsule = "c.png";
  EXPECT_EQ(m.declared().at(0), (P{"capsule", "c.png"}));
}

TEST(GameConfig, FromFileReadsAndReportsIo) {
  qv_test::TempDir dir;
  qv_test::write_file(dir / "game.toml", kGame);
  EXPECT_TRUE(GameConfig::from_file(dir / "game.toml"));
  // The bytes 0xff and 0xfe never occur in UTF-8, so the fault is reported as an I/O error about
  // the stream, not as a TOML parse error.
  qv_test::write_file(dir / "bad.toml", "\xff\xfe");
  auto bad = GameConfig::from_file(dir / "bad.toml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "I/O error: stream did not contain valid UTF-8");
  auto missing = GameConfig::from_file(dir / "none.toml");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io());
}
