/*
 * Checks how the TOML text of a module becomes a ModuleConfig and which exact message a broken one
 * gives. Helpers extend a valid header in one of two places, from_str reads the values in file
 * order and then applies the validation rules, and the tests inspect the fields or the error text.
 * Reading stops at the first faulty value, so a validation message implies that the text itself
 * was readable. Other tests cover the ID grammar, from_file with its I/O faults and size limit,
 * and unknown_keys, which reports keys that from_str accepts without complaint.
 */
#include "qv_config/module.h"

#include <gtest/gtest.h>

#include "qv_config/record.h"
#include "support/temp_dir.h"

using namespace qv_config;
using namespace qv_config::module;

namespace {

// The header ends inside [module], so appended text such as `author = ...` becomes a module key.
// with_top cuts the first line off with substr(19), the length of "schema_version = 1" plus its
// newline; a change to that line needs a matching change to the number.
const std::string kHead =
    "schema_version = 1\n[module]\nid = \"game.base\"\nname = \"Игра\"\ntype = \"basegame\"\nversion = \"1.0\"\n";

// module_extra lands in the still open [module] table, while rest has to begin with a table header
// of its own; a plain key there would be taken as another module key.
std::string with_module(std::string module_extra, std::string rest = "") {
  return "schema_version = 1\n[module]\nid = \"game.base\"\nname = \"Игра\"\ntype = \"basegame\"\nversion = \"1.0\"\n" +
         module_extra + "\n" + rest;
}

// Top-level keys must come before the [module] table.
std::string with_top(std::string top) { return "schema_version = 1\n" + top + "\n" + kHead.substr(19); }

std::string error_of(const std::string& text) {
  auto r = ModuleConfig::from_str(text);
  if (r) return "<loaded>";
  return r.error().display();
}

}  // namespace

TEST(ModuleConfig, MinimalFileTakesEveryDefault) {
  auto r = ModuleConfig::from_str(kHead);
  ASSERT_TRUE(r) << r.error().display();
  const ModuleConfig& m = *r;
  EXPECT_EQ(m.schema_version, 1u);
  EXPECT_EQ(m.module.id, "game.base");
  EXPECT_EQ(m.module.type, ModuleType::basegame);
  EXPECT_EQ(m.module.author, "");
  EXPECT_EQ(m.module.created, "");
  EXPECT_EQ(m.module.order, 0);
  // This flag defaults to true, unlike the [display] flags below, so a module has to opt out
  // explicitly.
  EXPECT_TRUE(m.module.needs_steam_closed);
  EXPECT_EQ(m.compat.platform, Platform::any);
  EXPECT_TRUE(m.compat.requires_.empty());
  EXPECT_TRUE(m.compat.conflicts_with.empty());
  EXPECT_EQ(m.content.manifest, "");
  // The stored field keeps "" when the key is missing; manifest_path() supplies the default name,
  // so code that opens the manifest has to go through it.
  EXPECT_EQ(m.content.manifest_path(), "manifest.toml");
  EXPECT_TRUE(m.content.reg_files.empty());
  EXPECT_FALSE(m.display.group_optional);
  EXPECT_FALSE(m.display.selected_by_default);
  EXPECT_FALSE(m.display.recommended);
  EXPECT_EQ(m.launch.launch_options, "");
  EXPECT_FALSE(m.shortcut.has_value());
  EXPECT_TRUE(m.operations.empty());
  EXPECT_EQ(m.game_id(), "game");
  EXPECT_EQ(m.local_id(), "base");
}

TEST(ModuleConfig, FullFileReadsEverySection) {
  const std::string text = R"(
schema_version = 1
unknown_top = { x = 1 }
[module]
id = "game.hd.extra"
name = "HD"
type = "patch"
version = "2"
author = "me"
created = "2024-13-45"
order = -5
needs_steam_closed = false
zeta = 1
[compat]
target_game = "other"
requires = ["game.base", "x"]
conflicts_with = ["game.sd"]
platform = "linux"
[content]
manifest = "maps\\manifest.toml"
reg_files = ["reg/a.reg"]
edits = ["e"]
[display]
name_en = "HD en"
group = " build "
group_optional = true
selected_by_default = true
recommended = true
[launch]
launch_options_append = "-hd"
[shortcut]
name = "HD"
exe = "bin/run.exe"
proton = "GE-Proton"
prefix = "hd"
icon = ""
merge = true
[[operations]]
type = "remove"
target = "save/old.cfg"
[[operations]]
id = " fix "
type = "replace"
where = "prefix"
target = "a.cfg"
find = " "
backup = false
required = true
)";
  auto r = ModuleConfig::from_str(text);
  ASSERT_TRUE(r) << r.error().display();
  const ModuleConfig& m = *r;
  EXPECT_EQ(m.game_id(), "game");
  // The split is at the first dot, so "game.hd.extra" gives "game" and "hd.extra", not "game.hd"
  // and "extra".
  EXPECT_EQ(m.local_id(), "hd.extra");
  EXPECT_EQ(m.module.order, -5);
  EXPECT_FALSE(m.module.needs_steam_closed);
  EXPECT_EQ(m.compat.platform, Platform::linux);
  EXPECT_EQ(m.compat.requires_, (std::vector<std::string>{"game.base", "x"}));
  // The TOML string holds an escaped backslash, so the value contains a single one. It comes back
  // unchanged: the manifest path isn't held to the forward-slash rule that operation paths follow.
  EXPECT_EQ(m.content.manifest_path(), "maps\\manifest.toml");
  ASSERT_TRUE(m.shortcut);
  // The key `proton` fills the runtime field. That is why a file giving both `proton` and
  // `runtime` is refused with a duplicate `runtime`.
  EXPECT_EQ(m.shortcut->runtime, "GE-Proton");
  EXPECT_EQ(m.shortcut->icon, "");
  EXPECT_FALSE(m.shortcut->start_dir);
  EXPECT_TRUE(m.shortcut->merge);
  ASSERT_EQ(m.operations.size(), 2u);
  const Operation& a = m.operations[0];
  EXPECT_EQ(a.id, "");
  EXPECT_EQ(a.where, OperationRoot::install);
  EXPECT_EQ(a.source, "");
  EXPECT_FALSE(a.regex);
  EXPECT_TRUE(a.backup);
  EXPECT_FALSE(a.required);
  // With no id, name() joins type and target with a colon; validation messages use the same label.
  EXPECT_EQ(a.name(), "remove:save/old.cfg");
  EXPECT_EQ(m.operations[1].name(), " fix ");
  EXPECT_EQ(m.operations[1].where, OperationRoot::prefix);
  EXPECT_FALSE(m.operations[1].backup);
}

// Arrays fill fields by position: id, name, type, version for a module, and id, type, where,
// target for an operation. Trailing fields with defaults may be left out, so four module values
// suffice while three are refused. The field order is therefore part of the file format.
TEST(ModuleConfig, SectionsMayBeInlineArraysOfValues) {
  auto r = ModuleConfig::from_str(
      "schema_version = 1\nmodule = [\"game.base\", \"Игра\", \"basegame\", \"1.0\"]\n"
      "operations = [[\"\", \"remove\", \"install\", \"old.cfg\"]]\n");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->module.version, "1.0");
  EXPECT_TRUE(r->module.needs_steam_closed);
  ASSERT_EQ(r->operations.size(), 1u);
  EXPECT_EQ(r->operations[0].name(), "remove:old.cfg");
}

// The case with schema version 2 also has a bad id, an empty name and an empty version, yet gets
// the version message, so the schema check must come first among the rules. For faults while
// reading, position in the file decides: with `type = "Mod"` above `order = "x"` the type is
// reported, and with the two swapped the order is.
TEST(ModuleConfig, BrokenFilesGiveTheirMessage) {
  const std::string v = "validation error: ";
  const std::string t = "TOML parse error: ";
  // Shared by the cases with an unknown module type. Names are case-sensitive, so "Mod" is
  // refused, and a new ModuleType would have to be added to this text.
  const std::string types = "one of `basegame`, `localization`, `voiceover`, `patch`, `proton`, `prefix`, `mod`, `fix`";
  // Merging puts files in the game root, where two builds would overwrite each other, so the rule
  // demands a display group. A group of blanks counts as none.
  const std::string merge_msg =
      "module \"game.base\": shortcut.merge кладёт файлы в корень игры, поэтому модуль обязан стоять в группе выбора — "
      "добавь [display].group, иначе две сборки перепишут друг друга";
  // Operation messages begin with name(): a copy step with neither id nor target is labelled
  // "copy:", which gives "operation copy:: copy needs a source" and shows that a missing source is
  // reported before an empty target. The path rule refuses ".." anywhere in the text, so "a..b/c"
  // fails although no segment equals "..". It applies to the source of a remove step as well.
  struct Case {
    std::string text, message;
  } cases[] = {
      // Reading.
      {"", t + "missing field `schema_version`"},
      {"schema_version = 1\n", t + "missing field `module`"},
      {"schema_version = 1\n[module]\nid = \"g.b\"\nname = \"n\"\nversion = \"1\"\n", t + "missing field `type`"},
      {"schema_version = 1\n[module]\n", t + "missing field `id`"},
      {"schema_version = -1\n[module]\n", t + "invalid value: integer `-1`, expected u32"},
      {"schema_version = \"1\"\n", t + "invalid type: string \"1\", expected u32"},
      {"schema_version = 1\nmodule = \"x\"\n", t + "invalid type: string \"x\", expected struct ModuleSection"},
      {"schema_version = 1\nmodule = [\"game.base\", \"n\", \"basegame\"]\n",
       t + "invalid length 3, expected struct ModuleSection with 8 elements"},
      {with_module("order = 2147483648"), t + "invalid value: integer `2147483648`, expected i32"},
      {with_module("needs_steam_closed = \"no\""), t + "invalid type: string \"no\", expected a boolean"},
      {with_module("", "[compat]\nrequires = \"game.x\""), t + "invalid type: string \"game.x\", expected a sequence"},
      {with_module("", "[compat]\nrequires = [1]"), t + "invalid type: integer `1`, expected a string"},
      {with_top("compat = 5"), t + "invalid type: integer `5`, expected struct CompatSection"},
      {with_top("display = true"), t + "invalid type: boolean `true`, expected struct DisplaySection"},
      {with_top("content = 1.5"), t + "invalid type: floating point `1.5`, expected struct ContentSection"},
      {with_top("launch = 1"), t + "invalid type: integer `1`, expected struct ModuleLaunchSection"},
      {with_top("shortcut = \"s\""), t + "invalid type: string \"s\", expected struct ShortcutSection"},
      {"schema_version = 1\n[module]\nid = \"g.b\"\nname = \"n\"\ntype = \"Mod\"\nversion = \"1\"\n",
       t + "unknown variant `Mod`, expected " + types},
      {"schema_version = 1\n[module]\nid = \"g.b\"\nname = \"n\"\ntype = 3\nversion = \"1\"\n",
       t + "invalid type: integer `3`, expected enum ModuleType"},
      {with_module("", "[compat]\nplatform = \"macos\""),
       t + "unknown variant `macos`, expected one of `any`, `linux`, `windows`"},
      {with_module("", "[[operations]]\ntype = \"remove\"\nwhere = \"root\"\ntarget = \"a\""),
       t + "unknown variant `root`, expected `install` or `prefix`"},
      {with_module("", "[[operations]]\ntype = \"Copy\"\ntarget = \"a\""),
       t + "unknown variant `Copy`, expected one of `copy`, `remove`, `replace`, `extract`, `rename`"},
      {with_module("", "[[operations]]\ntarget = \"a\""), t + "missing field `type`"},
      {with_module("", "[[operations]]\ntype = \"remove\""), t + "missing field `target`"},
      {with_top("operations = [[\"\", \"remove\", \"install\"]]"),
       t + "invalid length 3, expected struct Operation with 10 elements"},
      {with_top("operations = [\"x\"]"), t + "invalid type: string \"x\", expected struct Operation"},
      {with_module("", "[shortcut]\nname = \"s\"\nexe = \"a\"\nproton = \"p\"\nruntime = \"r\""),
       t + "duplicate field `runtime`"},
      {with_module("name = \"again\""), t + "duplicate field `name`"},
      // The first faulty value in file order wins over a later one and over missing keys.
      {"schema_version = 1\n[module]\ntype = \"Mod\"\norder = \"x\"\n", t + "unknown variant `Mod`, expected " + types},
      {"schema_version = 1\n[module]\norder = \"x\"\ntype = \"Mod\"\n", t + "invalid type: string \"x\", expected i32"},
      // Validation rules in order.
      {"schema_version = 2\n[module]\nid = \"Bad\"\nname = \"\"\ntype = \"mod\"\nversion = \"\"\n",
       v + "module.toml schema_version 2 not supported (this installer accepts 1)"},
      {"schema_version = 1\n[module]\nid = \"Game.Base\"\nname = \"n\"\ntype = \"mod\"\nversion = \"1\"\n",
       v + "module.id \"Game.Base\" is not a valid module ID (expected lowercase [a-z0-9][a-z0-9_-]* segments "
           "separated by '.')"},
      {"schema_version = 1\n[module]\nid = \"game\"\nname = \"n\"\ntype = \"mod\"\nversion = \"1\"\n",
       v + "module.id \"game\" must be in <game_id>.<module_id> form (missing '.')"},
      {"schema_version = 1\n[module]\nid = \"g.b\"\nname = \"   \"\ntype = \"mod\"\nversion = \"1\"\n",
       v + "module.name must not be empty"},
      {"schema_version = 1\n[module]\nid = \"g.b\"\nname = \"n\"\ntype = \"mod\"\nversion = \"\\t\"\n",
       v + "module.version must not be empty"},
      {with_module("created = \"2024-1-05\""), v + "module.created \"2024-1-05\" is not an ISO 8601 date (YYYY-MM-DD)"},
      {with_module("created = \" 2024-01-05\""),
       v + "module.created \" 2024-01-05\" is not an ISO 8601 date (YYYY-MM-DD)"},
      {with_module("", "[compat]\nrequires = [\"game.base\", \"Other.Mod\"]"),
       v + "compat.requires entry \"Other.Mod\" is not a valid module ID"},
      {with_module("", "[compat]\nrequires = [\"game.base\"]\nconflicts_with = [\"x y\"]"),
       v + "compat.conflicts_with entry \"x y\" is not a valid module ID"},
      {with_module("", "[compat]\nrequires = [\"game.base\"]"), v + "module \"game.base\" cannot require itself"},
      {with_module("", "[compat]\nconflicts_with = [\"game.base\"]"),
       v + "module \"game.base\" cannot conflict with itself"},
      {with_module("", "[shortcut]\nname = \"s\"\nexe = \"a\"\nmerge = true"), v + merge_msg},
      {with_module("", "[display]\ngroup = \"  \"\n[shortcut]\nname = \"s\"\nexe = \"a\"\nmerge = true"),
       v + merge_msg},
      {with_module("", "[[operations]]\ntype = \"remove\"\ntarget = \"a\\\\b\""),
       v + "operation remove:a\\b: target \"a\\\\b\" must be a relative path inside the module or the target root, "
           "with forward slashes and no '..'"},
      {with_module("", "[[operations]]\ntype = \"remove\"\ntarget = \"a..b/c\""),
       v + "operation remove:a..b/c: target \"a..b/c\" must be a relative path inside the module or the target "
           "root, with forward slashes and no '..'"},
      {with_module("", "[[operations]]\ntype = \"copy\"\ntarget = \"a\"\nsource = \"/etc\""),
       v + "operation copy:a: source \"/etc\" must be a relative path inside the module or the target root, with "
           "forward slashes and no '..'"},
      {with_module("", "[[operations]]\ntype = \"remove\"\ntarget = \"a\"\nsource = \"x/../y\""),
       v + "operation remove:a: source \"x/../y\" must be a relative path inside the module or the target root, "
           "with forward slashes and no '..'"},
      {with_module("", "[[operations]]\ntype = \"copy\"\ntarget = \"\""), v + "operation copy:: copy needs a source"},
      {with_module("", "[[operations]]\ntype = \"rename\"\ntarget = \"a\"\nsource = \" \""),
       v + "operation rename:a: rename needs a source"},
      {with_module("", "[[operations]]\ntype = \"remove\"\ntarget = \"\""),
       v + "operation remove:: target must not be empty"},
      {with_module("", "[[operations]]\nid = \"strip\"\ntype = \"replace\"\ntarget = \"a\""),
       v + "operation strip: replace needs something to find"},
      {with_module("", "[[operations]]\ntype = \"replace\"\ntarget = \"a\"\nfind = \"(\"\nregex = true"),
       v + "operation replace:a: \"(\" is not a valid regex: missing ): ("},
      {with_module("",
                   "[[operations]]\ntype = \"extract\"\ntarget = \"a\"\nsource = \"x.zip\"\n"
                   "[[operations]]\ntype = \"remove\"\ntarget = \" \""),
       v + "operation remove: : target must not be empty"},
      {with_module("", "[content]\nreg_files = [\"ok.reg\", \"../x.reg\"]"),
       v + "content.reg_files entry \"../x.reg\" must be a relative path inside the module folder (no '..' or "
           "leading '/')"},
      {with_module("", "[content]\nreg_files = [\"/x.reg\"]"),
       v + "content.reg_files entry \"/x.reg\" must be a relative path inside the module folder (no '..' or "
           "leading '/')"},
      {with_module("", "[content]\nmanifest = \"sub..dir/manifest.toml\""),
       v + "content.manifest \"sub..dir/manifest.toml\" must be relative inside the module folder"},
      {with_module("", "[shortcut]\nexe = \"a\""),
       v + "module \"game.base\" shortcut.name must not be empty when [shortcut] is present"},
      {with_module("", "[shortcut]\nname = \"s\"\nexe = \" \""),
       v + "module \"game.base\" shortcut.exe must not be empty when [shortcut] is present"},
      {with_module("", "[shortcut]\nname = \"s\"\nexe = \"/bin/sh\""),
       v + "module \"game.base\" shortcut.exe \"/bin/sh\" must be a relative path inside the module folder (no "
           "'..' or leading '/')"},
      {with_module("", "[shortcut]\nname = \"s\"\nexe = \"a\"\nshared_prefix_owner = \"\""),
       v + "module \"game.base\" shortcut.shared_prefix_owner \"\" is not a valid module ID"},
      {with_module("", "[shortcut]\nname = \"s\"\nexe = \"a\"\nshared_prefix_owner = \"game.base\""),
       v + "module \"game.base\" shortcut.shared_prefix_owner cannot reference itself"},
      {with_module("", "[shortcut]\nname = \"s\"\nexe = \"a\"\nprefix = \"  \""),
       v + "module \"game.base\" shortcut.prefix must not be empty when given                          (leave it "
           "out to share the game's prefix)"},
      {with_module("", "[shortcut]\nname = \"s\"\nexe = \"a\"\nicon = \"../i.png\""),
       v + "module \"game.base\" shortcut.icon \"../i.png\" must be a relative path inside the module folder (no "
           "'..' or leading '/')"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

// These texts sit close to the rules that reject. The date check looks at the shape, not the
// calendar, so "2024-13-45" loads. A `patch` module may merge without a display group, unlike the
// `basegame` one in the failing table. An unclosed "(" is accepted when regex is false, as it is
// then plain text to find.
TEST(ModuleConfig, RulesThatPass) {
  // Patterns pass through two layers of escaping, C++ and then TOML, so four backslashes before
  // "d+" here reach the regex check as one.
  const std::string passing[] = {
      with_module("created = \"2024-13-45\""),
      with_module("", "[display]\ngroup = \"builds\"\n[shortcut]\nname = \"s\"\nexe = \"a\"\nmerge = true"),
      "schema_version = 1\n[module]\nid = \"game.x_1-y\"\nname = \"n\"\ntype = \"patch\"\nversion = \"1\"\n"
      "[shortcut]\nname = \"s\"\nexe = \"a\"\nmerge = true\n",
      with_module("", "[[operations]]\ntype = \"replace\"\ntarget = \"a\"\nfind = \"(\"\nregex = false"),
      with_module("",
                  "[[operations]]\ntype = \"replace\"\ntarget = \"a\"\nfind = \"\\\\d+ {installdir}\"\nregex = true"),
      with_module(
          "", "[shortcut]\nname = \"s\"\nexe = \"a\"\nicon = \"\"\nprefix = \"own\"\nshared_prefix_owner = \"game.x\""),
      with_module("", "[display]\nfuture_key = [1, \"mixed\"]\n[launch]\nwhatever = {a = 1}"),
  };
  // GoogleTest evaluates the streamed part when the check fails, so the second parse in error_of
  // runs just then and supplies the reason.
  for (const auto& text : passing) EXPECT_TRUE(ModuleConfig::from_str(text)) << error_of(text);
}

// The grammar alone accepts "game" without a dot; the demand for a game part comes from
// ModuleConfig's validation. A segment must start with a lowercase letter or digit, so "game.-x"
// and "game._x" fail while "game.x_1-y" passes. The last letter of "game.bа" is Cyrillic; retyping
// it as a Latin "a" would make the id valid and the case fail.
TEST(ModuleId, GrammarAndSplit) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {{"game.base", true}, {"game", true},      {"game.x_1-y", true}, {"game.base.extra", true},
               {"0.9", true},       {"", false},         {"Game.Base", false}, {"game..base", false},
               {".base", false},    {"game.", false},    {"game.-x", false},   {"game._x", false},
               {"game.bа", false},  {"game base", false}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_module_id(c.id), c.valid) << c.id;

  ModuleConfig m;
  m.module.id = "game.base.extra";
  EXPECT_EQ(m.game_id(), "game");
  EXPECT_EQ(m.local_id(), "base.extra");
  // With no dot the whole id is local and the game part is empty. from_str refuses such an id, so
  // this state arises when the struct is filled by hand.
  m.module.id = "solo";
  EXPECT_EQ(m.game_id(), "");
  EXPECT_EQ(m.local_id(), "solo");
}

TEST(ModuleConfig, FromFileReportsIoFaults) {
  qv_test::TempDir dir;
  qv_test::write_file(dir / "module.toml", kHead);
  ASSERT_TRUE(ModuleConfig::from_file(dir / "module.toml"));

  auto missing = ModuleConfig::from_file(dir / "absent.toml");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io());
  // The wording is the system's text for ENOENT, number 2 on Linux, so the expected message is
  // tied to the platform.
  EXPECT_EQ(missing.error().display(), "I/O error: No such file or directory (os error 2)");

  // 0xe9 would open a three-byte sequence in UTF-8, but the next byte is the plain letter "r", so
  // decoding fails. The fault counts as I/O, not as a parse error.
  qv_test::write_file(dir / "latin1.toml", kHead + "author = \"J\xe9r\xf4me\"\n");
  auto bad = ModuleConfig::from_file(dir / "latin1.toml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "I/O error: stream did not contain valid UTF-8");

  // A directory in place of a file must come back as an I/O error too; the category is checked
  // here, not the wording.
  auto folder = ModuleConfig::from_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is_io());

  // A file past the limit is refused before it is all in memory.
  qv_test::write_file(dir / "huge.toml", kHead + "# " + std::string(qv_config::record::kFileLimit, 'x') + "\n");
  // The padding is a TOML comment as long as the limit, so together with the header the file is
  // just over it, and size is the sole reason for refusal. The message spells the limit out as 64
  // * 1024 * 1024 bytes, so changing kFileLimit means changing the expected text.
  auto huge = ModuleConfig::from_file(dir / "huge.toml");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().display(), "I/O error: file is larger than 67108864 bytes");
}

TEST(ModuleConfig, SyntaxErrorsAreTomlErrors) {
  auto r = ModuleConfig::from_str("schema_version = = 1\n");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_toml());
  // The prefix alone is compared, as the rest is the parser's own account of the fault.
  EXPECT_TRUE(r.error().display().starts_with("TOML parse error: ")) << r.error().display();
}

TEST(ModuleConfig, UnknownKeysAreListedPerSection) {
  const std::string text =
      with_module("zeta = 1\nalpha = 2", "[launch]\nodd = 1\n[shortcut]\nproton = \"x\"\nextra = 1");
  // Keys come back sorted within a section, "alpha" ahead of "zeta" despite the file order.
  // `proton` is absent because it is an accepted spelling of runtime, and the stray `odd` under
  // [launch] isn't reported either.
  EXPECT_EQ(ModuleConfig::unknown_keys(text),
            (std::vector<std::string>{"[module].alpha", "[module].zeta", "[shortcut].extra"}));
  // Text that can't be parsed gives an empty list, not an error, so an empty result doesn't prove
  // that the file is well formed.
  EXPECT_TRUE(ModuleConfig::unknown_keys("not = = toml").empty());
}
