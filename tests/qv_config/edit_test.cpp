// The recipe editor over a commented recipe: every operation against the exact expected text,
// the untouched bytes kept, and the edited text read back by python3's tomllib.
#include "qv_config/edit.h"

#include <gtest/gtest.h>

#include <functional>

#include "qv_base/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qv_config::edit::Recipe;
using qv_config::edit::Value;
namespace edit_err = qv_config::edit::edit_err;

// Mixes the forms an edit has to leave alone: comments above and behind keys, both kinds of
// quotes, a hexadecimal number, dotted keys, an inline table, and an array of tables whose last
// row has a section of its own. Many expected texts below are derived from it, so a change here
// reaches them too.
const std::string kRecipe = R"(# Game recipe for the test
schema_version = 1   # format

[game]
id = "sample"            # stays
name = 'Sample Game'
version = "1.0"
tags = ["a", 2, "b"]
size = 0x10

# launch settings
[game.launch]
exe = "bin/game"
args.extra = "-x"
inline = { w = 1, h = 2 }

[[mods]]
id = "one"
on = true

[[mods]]
id = "two"

# third mod
[[mods]]
id = "three"
[mods.meta]
note = "3"
)";

Recipe load(const std::string& text) {
  // Throws rather than asserts, because a gtest ASSERT cannot be used in a function that returns a
  // value. The exception fails the test that called it.
  auto r = Recipe::from_text(text);
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

// What python3's tomllib makes of a text: its own error, or the output of `expr` over the document `d`.
std::string tomllib(const std::string& text, const std::string& expr) {
  // The text goes through a file that lasts only for this call. `expr` is pasted into the Python
  // source, and end='' keeps a line end out of the result. Failures come back as text as well, so
  // a comparison shows the reason instead of a bare mismatch. tomllib needs Python 3.11 or later.
  qv_test::TempDir tmp;
  qv_test::write_file(tmp / "r.toml", text);
  qv_base::ProcessSpec spec;
  spec.argv = {"python3", "-c",
               "import sys, tomllib\nd = tomllib.load(open(sys.argv[1], 'rb'))\nprint(" + expr + ", end='')",
               (tmp / "r.toml").string()};
  auto r = qv_base::system_runner().run(spec);
  if (!r) return "python3 did not start: " + r.error().display();
  return r->success() ? r->stdout_text : "tomllib: " + r->stderr_text;
}

}  // namespace

TEST(RecipeEditor, UntouchedTextsComeBackByteForByte) {
  // Besides the recipe: CRLF line ends with trailing blanks, and a text with a string that ends in
  // a quote of its own, a loosely spaced header, an array over several lines and no final line
  // end.
  const std::string texts[] = {
      kRecipe,
      "a = 1\r\n# c\r\n[t]\r\nb = 'x'  \r\n",
      "x = \"\"\"\nmulti\"\"\"\"\n  [  spaced . \"quoted key\" ]  # c\nv = [\n  1, # one\n  2,\n]\nw = {}",
      "",
  };
  for (const auto& t : texts) {
    auto r = load(t);
    EXPECT_EQ(r.text(), t);
  }
}

TEST(RecipeEditor, EveryOperationKeepsTheRestOfTheFile) {
  auto r = load(kRecipe);
  ASSERT_TRUE(r.set_int("schema_version", 2));
  ASSERT_TRUE(r.set("game.version", "2"));
  ASSERT_TRUE(r.set_list("game.tags", {"x", "y"}));
  // A new key goes to the end of its own section, after `inline`, and the backslash is escaped as
  // it is written.
  ASSERT_TRUE(r.set("game.launch.dir", "C:\\Games"));
  // `args` exists only as a dotted key, so the new key is written in the same form right after
  // `args.extra`, without a section of its own.
  ASSERT_TRUE(r.set("game.launch.args.more", "y"));
  ASSERT_TRUE(r.set_bool("game.launch.inline.full", true));
  // Neither `extra` nor `deep` exists yet. One header, [extra.deep], is added at the end and is
  // enough to define both.
  ASSERT_TRUE(r.set("extra.deep.key", "v"));
  r.clear("game.size");
  // Clearing a key that is not there changes nothing.
  r.clear("game.absent");
  ASSERT_TRUE(r.row_set_bool("mods", 1, "on", false));
  r.row_clear("mods", 0, "on");
  // Row numbers refer to the order at the time of the call, so the two edits above still see "one"
  // as 0 and "two" as 1. After the move the order is two, three, one; "three" keeps the comment
  // above it and its [mods.meta] section.
  r.row_move("mods", 0, 2);
  // A root key has to stand before the first header, since below [game] it would belong to that
  // table. It therefore goes after `schema_version` although it is set last.
  ASSERT_TRUE(r.set("top", "new root key"));

  EXPECT_EQ(r.text(), R"(# Game recipe for the test
schema_version = 2   # format
top = "new root key"

[game]
id = "sample"            # stays
name = 'Sample Game'
version = "2"
tags = ["x", "y"]

# launch settings
[game.launch]
exe = "bin/game"
args.extra = "-x"
args.more = "y"
inline = { w = 1, h = 2, full = true }
dir = "C:\\Games"

[[mods]]
id = "two"
on = false

# third mod
[[mods]]
id = "three"
[mods.meta]
note = "3"

[[mods]]
id = "one"

[extra.deep]
key = "v"
)");
  // Exact text alone would not show that the result still means the right thing, so a separate
  // parser reads it and checks that `meta` stayed with "three".
  EXPECT_EQ(tomllib(r.text(),
                    "','.join(m['id'] for m in d['mods']), d['mods'][1]['meta']['note'], "
                    "d['game']['launch']['inline'], d['game']['launch']['dir']"),
            "two,three,one 3 {'w': 1, 'h': 2, 'full': True} C:\\Games");
}

TEST(RecipeEditor, ReadingAnswers) {
  auto r = load(kRecipe);
  // Strings come back without their quotes; other values keep their spelling, so 0x10 is not
  // turned into 16 and an inline table is returned as written. Tables made by headers or dotted
  // keys, and arrays of tables, have no single value to return and give nullopt.
  struct Case {
    const char* path;
    std::optional<std::string> want;
  } cases[] = {
      {"game", std::nullopt},
      {"game.name", "Sample Game"},
      {"game.size", "0x10"},
      {"schema_version", "1"},
      {"game.launch.inline", "{ w = 1, h = 2 }"},
      {"game.launch.inline.h", "2"},
      {"game.launch.args.extra", "-x"},
      {"game.launch.args", std::nullopt},
      {"game.name.x", std::nullopt},
      {"mods", std::nullopt},
      {"mods.id", std::nullopt},
      {"absent", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(r.get(c.path), c.want) << c.path;

  // `tags` also holds the integer 2, which is left out because only strings are listed.
  EXPECT_EQ(r.list("game.tags"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(r.list("game.name").empty());
  EXPECT_EQ(r.rows("mods"), 3u);
  EXPECT_EQ(r.rows("game"), 0u);
  EXPECT_EQ(r.rows("absent"), 0u);
  EXPECT_EQ(r.row_get("mods", 1, "id"), "two");
  // `meta` of this row is a section and so has no value text, while row 3 below is one past the
  // end.
  EXPECT_EQ(r.row_get("mods", 2, "meta"), std::nullopt);
  EXPECT_EQ(r.row_get("mods", 3, "id"), std::nullopt);

  // A text of digits is written as a string and read back as the same digits.
  ASSERT_TRUE(r.set("game.version", "42"));
  EXPECT_EQ(r.get("game.version"), "42");
  EXPECT_NE(r.text().find("version = \"42\""), std::string::npos);
}

TEST(RecipeEditor, FailedPutsNameTheSegmentAndTouchNothing) {
  struct Case {
    const char* path;
    const char* display;
  } cases[] = {
      {"game.name.x.y", "в пути «game.name.x.y» участок «x» — не таблица"},
      {"game.name.x", "в пути «game.name.x» участок «game.name» — не таблица"},
      {"mods.x", "в пути «mods.x» участок «mods» — не таблица"},
      {"game.tags.x", "в пути «game.tags.x» участок «game.tags» — не таблица"},
  };
  for (const auto& c : cases) {
    // Loaded afresh for each path, so the comparison with kRecipe shows that this very call left
    // no half-made change.
    auto r = load(kRecipe);
    auto put = r.set_int(c.path, 1);
    ASSERT_FALSE(put) << c.path;
    EXPECT_TRUE(put.error().is<edit_err::NotTable>());
    EXPECT_EQ(put.error().display(), c.display);
    EXPECT_EQ(r.text(), kRecipe);
  }
  auto r = load(kRecipe);
  // The recipe has rows 0 to 2, so 3 is the first number out of range. Setting a key there reports
  // an error, while the removing and moving calls below simply do nothing.
  auto row = r.row_set("mods", 3, "id", "four");
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().display(), "в пути «mods[3]» участок «3» — не таблица");
  r.row_remove("mods", 3);
  r.row_clear("mods", 3, "id");
  r.row_move("mods", 0, 3);
  r.row_move("mods", 1, 1);
  EXPECT_EQ(r.text(), kRecipe);
}

TEST(RecipeEditor, TablesAndRowsGiveWayToValues) {
  auto r = load(kRecipe);
  // The whole [game.launch] section goes, with the comment above it, and the value becomes the
  // last key of [game].
  ASSERT_TRUE(r.set("game.launch", "plain"));
  // All three rows and [mods.meta] give way to one key, which moves up among the root keys. `mods`
  // is then no longer an array of tables, so the row_remove() that follows has nothing to act on.
  ASSERT_TRUE(r.set_int("mods", 0));
  r.row_remove("mods", 0);
  EXPECT_EQ(r.text(), R"(# Game recipe for the test
schema_version = 1   # format
mods = 0

[game]
id = "sample"            # stays
name = 'Sample Game'
version = "1.0"
tags = ["a", 2, "b"]
size = 0x10
launch = "plain"
)");
  EXPECT_EQ(tomllib(r.text(), "d['game']['launch'], d['mods']"), "plain 0");

  auto rows = load(kRecipe);
  rows.row_remove("mods", 1);
  // With "two" removed, "three" has become row 1. Its [mods.meta] section must disappear when the
  // inline table is put, or `meta` would be defined twice and tomllib would reject the text.
  ASSERT_TRUE(rows.row_put("mods", 1, "meta", *Value::parse("{ note = \"x\" }")));
  EXPECT_EQ(tomllib(rows.text(), "d['mods']"), "[{'id': 'one', 'on': True}, {'id': 'three', 'meta': {'note': 'x'}}]");
}

// A table that goes takes everything under it along: its dotted keys, its sub-tables in their
// own sections, and the sections of a table that only its sub-tables spell.
TEST(RecipeEditor, WhatIsRemovedOrReplacedGoesWithEverythingUnderIt) {
  struct Case {
    const char* name;
    std::function<void(Recipe&)> edit;
    std::string text;
    std::string read;  // tomllib over the edited text
    std::string parsed;
  };
  const std::string args_line = "args.extra = \"-x\"\n";
  // The expected text is made by cutting one line out of the recipe, which also shows that nothing
  // else may change.
  std::string without_args = kRecipe;
  without_args.erase(without_args.find(args_line), args_line.size());
  const Case cases[] = {
      {"clear of a dotted table", [](Recipe& r) { r.clear("game.launch.args"); }, without_args,
       "'args' in d['game']['launch'], d['game']['launch']['exe']", "False bin/game"},
      {"set over a table with a sub-table", [](Recipe& r) { ASSERT_TRUE(r.set("game", "gone")); },
       "# Game recipe for the test\nschema_version = 1   # format\ngame = \"gone\"\n" +
           kRecipe.substr(kRecipe.find("\n[[mods]]")),
       "d['game'], len(d['mods'])", "gone 3"},
      {"clear of a table that only its sub-table spells",
       [](Recipe& r) {
         // Setting and then clearing must give back the recipe exactly, so the blank line added
         // before [extra.deep] has to go with its header.
         ASSERT_TRUE(r.set("extra.deep.key", "v"));
         r.clear("extra");
       },
       kRecipe, "'extra' in d", "False"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = load(kRecipe);
    c.edit(r);
    EXPECT_EQ(r.text(), c.text);
    EXPECT_EQ(tomllib(r.text(), c.read), c.parsed);
  }
}

TEST(RecipeEditor, NewLinesFollowTheFilesLineEnds) {
  // The last line has no line end, so one must be added before `b`, or both keys would run
  // together. With no line end in the text to follow, "\n" is used, and a new section gets a blank
  // line before it.
  auto r = load("a = 1");
  ASSERT_TRUE(r.set_int("b", 2));
  ASSERT_TRUE(r.set_int("t.c", 3));
  EXPECT_EQ(r.text(), "a = 1\nb = 2\n\n[t]\nc = 3\n");

  // The new line takes over the CRLF already used in the text.
  auto crlf = load("a = 1\r\n[t]\r\n");
  ASSERT_TRUE(crlf.set_int("t.c", 3));
  EXPECT_EQ(crlf.text(), "a = 1\r\n[t]\r\nc = 3\r\n");
}

TEST(RecipeEditor, LoadingAndSaving) {
  qv_test::TempDir tmp;
  const fs::path file = tmp / "game.toml";
  qv_test::write_file(file, kRecipe);
  auto r = Recipe::open(file);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(r->set_int("schema_version", 3));
  ASSERT_TRUE(r->save()) << r->save().error().display();
  EXPECT_EQ(qv_test::read_file(file), r->text());
  // The text is written under a temporary name and then renamed, so a successful save leaves no
  // such file behind.
  EXPECT_FALSE(fs::exists(tmp / "game.toml.tmp"));

  auto missing = Recipe::open(tmp / "none.toml");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<edit_err::Read>());
  // rfind(prefix, 0) == 0 asks whether the text starts with the prefix. What follows is the
  // system's own message and is not pinned down.
  EXPECT_EQ(missing.error().display().rfind("не удалось прочитать " + (tmp / "none.toml").string() + ": ", 0), 0u);

  // The byte E9 followed by a quote is not valid UTF-8. That counts as a failure to read, not as a
  // TOML syntax error.
  qv_test::write_file(tmp / "latin1.toml", "a = \"\xe9\"\n");
  auto latin1 = Recipe::open(tmp / "latin1.toml");
  ASSERT_FALSE(latin1);
  EXPECT_TRUE(latin1.error().is<edit_err::Read>());

  qv_test::write_file(tmp / "bad.toml", "a = \n");
  auto bad = Recipe::open(tmp / "bad.toml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display().rfind((tmp / "bad.toml").string() + " — не TOML: ", 0), 0u);
  // A recipe made from text has no path, so the message begins directly with the dash.
  auto bad_text = Recipe::from_text("a = ");
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().display().rfind(" — не TOML: ", 0), 0u);

  // Without a path there is nowhere to save, which is reported as a write error.
  auto unsaved = load("a = 1\n");
  auto no_path = unsaved.save();
  ASSERT_FALSE(no_path);
  EXPECT_TRUE(no_path.error().is<edit_err::Write>());

  // A name without a dot gets ".toml.tmp"; a folder in that place makes the write fail under that name.
  qv_test::write_file(tmp / "recipe", "a = 1\n");
  fs::create_directories(tmp / "recipe.toml.tmp");
  auto plain = Recipe::open(tmp / "recipe");
  ASSERT_TRUE(plain);
  auto blocked = plain->save();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().as<edit_err::Write>().path, tmp / "recipe.toml.tmp");
  // The failed write concerned only the temporary name, so the recipe itself still holds its old
  // text.
  EXPECT_EQ(qv_test::read_file(tmp / "recipe"), "a = 1\n");

  // A rename that fails (a non-empty folder now stands where the recipe was) is a write error
  // naming the recipe's path, and what stands there is left alone.
  qv_test::write_file(tmp / "moved.toml", "a = 1\n");
  // Opened while it is still a file; the folder takes its place only afterwards. The temporary
  // file can then be written, and it is the rename that fails.
  auto moved = Recipe::open(tmp / "moved.toml");
  ASSERT_TRUE(moved);
  fs::remove(tmp / "moved.toml");
  qv_test::write_file(tmp / "moved.toml/inside", "kept");
  auto lost = moved->save();
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().is<edit_err::Write>());
  EXPECT_EQ(lost.error().as<edit_err::Write>().path, tmp / "moved.toml");
  EXPECT_NE(lost.error().display().find((tmp / "moved.toml").string()), std::string::npos) << lost.error().display();
  EXPECT_EQ(qv_test::read_file(tmp / "moved.toml/inside"), "kept");
}

// Blanks around a value are accepted, but nothing may follow it: "1\nx = 2" could bring a second
// key into the recipe, and "1 # c" could turn the rest of its line into a comment.
TEST(RecipeEditor, ParsedValuesAreOneValueOnly) {
  EXPECT_TRUE(Value::parse("1979-05-27"));
  EXPECT_TRUE(Value::parse(" { a = [1, 2] } "));
  EXPECT_FALSE(Value::parse("1\nx = 2"));
  EXPECT_FALSE(Value::parse("1 # c"));
  EXPECT_FALSE(Value::parse(""));
}
