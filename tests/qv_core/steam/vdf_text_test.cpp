/*
 * Checks the editing of Steam's config.vdf, where one tool mapping per id is added, replaced or
 * removed while the rest of the text stays as it was. Each test writes a config into its own
 * temporary folder, calls the edit, and compares the whole file and its .bak copy with text built
 * from mapping_entry. An edit that changes something must leave a backup of the earlier file. A
 * refused edit, or one with nothing to do, must leave the config alone and make no backup.
 */
#include "qv_core/steam/vdf_text.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::steam::vdf_text;

namespace {

// A config whose Steam block has no CompatToolMapping, so an edit has to create that block.
const std::string kPlain =
    "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
    "\t\t\t\t\"AutoUpdateWindowEnabled\"\t\t\"0\"\n\t\t\t}\n\t\t}\n\t}\n}\n";

// The entries go in as given, right before the tabs of the closing brace. mapping_entry returns no
// final newline, so callers add one to each entry.
std::string with_mapping(const std::string& entries) {
  return "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
         "\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{\n" +
         entries + "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
}

struct Fixture {
  qv_test::TempDir dir;
  fs::path config() const { return dir / "config/config.vdf"; }
  fs::path backup() const { return dir / "config/config.vdf.bak"; }
  explicit Fixture(const std::string& text) { qv_test::write_file(config(), text); }
  std::string read() const { return qv_test::read_file(config()); }
};

}  // namespace

TEST(VdfText, EntryLayout) {
  EXPECT_EQ(mapping_entry(7, "proton_9", 250),
            "\t\t\t\t\t\"7\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"name\"\t\t\"proton_9\"\n\t\t\t\t\t\t\"config\"\t\t\"\"\n"
            "\t\t\t\t\t\t\"priority\"\t\t\"250\"\n\t\t\t\t\t}");
}

TEST(VdfText, NewBlockBeforeTheSteamBlockEndsWithBackup) {
  Fixture f(kPlain);
  ASSERT_TRUE(apply_compat_tool_mapping(f.config(), 7, "proton_9", 250));
  // close is where the tabs before Steam's closing brace begin, and adding 3 steps over them to
  // the brace itself. The new block is therefore expected between those tabs and the brace, which
  // ends up at the start of its own line.
  const size_t close = kPlain.find("\t\t\t}\n\t\t}");
  const std::string block =
      "\t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{\n" + mapping_entry(7, "proton_9", 250) + "\n\t\t\t\t}\n";
  EXPECT_EQ(f.read(), kPlain.substr(0, close + 3) + block + kPlain.substr(close + 3));
  EXPECT_EQ(qv_test::read_file(f.backup()), kPlain);

  // A second id goes right before the block's closing brace character; the first backup stays.
  const std::string after_first = f.read();
  ASSERT_TRUE(apply_compat_tool_mapping(f.config(), 8, "proton_8", 250));
  EXPECT_EQ(qv_test::read_file(f.backup()), kPlain);
  // The 5 covers the newline after the first entry and the four tabs before the block's closing
  // brace.
  const size_t brace =
      after_first.find(mapping_entry(7, "proton_9", 250)) + mapping_entry(7, "proton_9", 250).size() + 5;
  EXPECT_EQ(f.read(),
            after_first.substr(0, brace) + mapping_entry(8, "proton_8", 250) + "\n" + after_first.substr(brace));
}

TEST(VdfText, ExistingEntries) {
  const std::string same = mapping_entry(7, "proton_9", 250) + "\n";
  {  // identical, also with other surrounding white space: untouched, no backup
    for (const std::string& e : {same, "  " + same + "\n\n"}) {
      Fixture f(with_mapping(e));
      ASSERT_TRUE(apply_compat_tool_mapping(f.config(), 7, "proton_9", 250));
      EXPECT_EQ(f.read(), with_mapping(e));
      EXPECT_FALSE(fs::exists(f.backup()));
    }
  }
  {  // another tool: replaced in place
    // The neighbours 6 and 9 show that the replacement starts and ends exactly at the old entry.
    Fixture f(with_mapping(mapping_entry(6, "a", 1) + "\n" + mapping_entry(7, "old", 250) + "\n" +
                           mapping_entry(9, "b", 1) + "\n"));
    ASSERT_TRUE(apply_compat_tool_mapping(f.config(), 7, "proton_9", 250));
    EXPECT_EQ(f.read(), with_mapping(mapping_entry(6, "a", 1) + "\n" + same + mapping_entry(9, "b", 1) + "\n"));
  }
  {  // the id written as another entry's value is not that entry: both stay whole
    // Entry 6 has the priority 250, so a plain search for the quoted text "250" would hit that
    // value and damage entry 6.
    const std::string others = mapping_entry(6, "a", 250) + "\n" + mapping_entry(9, "b", 1) + "\n";
    const std::string before = with_mapping(others);
    Fixture f(before);
    ASSERT_TRUE(apply_compat_tool_mapping(f.config(), 250, "proton_9", 250));
    // This pattern fits just the mapping's own closing brace, because an entry's closing brace is
    // followed by a line with at least four tabs.
    const size_t brace = before.find("}\n\t\t\t}");
    EXPECT_EQ(f.read(), before.substr(0, brace) + mapping_entry(250, "proton_9", 250) + "\n" + before.substr(brace));
  }
  {  // an id without braces counts as absent
    // Here 7 is a key with a text value instead of a block. That line stays, and a full entry is
    // added after it.
    const std::string before = with_mapping("\t\t\t\t\t\"7\"\t\t\"x\"\n");
    Fixture f(before);
    ASSERT_TRUE(apply_compat_tool_mapping(f.config(), 7, "proton_9", 250));
    const size_t brace = before.find("}\n\t\t\t}");
    EXPECT_EQ(f.read(), before.substr(0, brace) + same + before.substr(brace));
  }
}

TEST(VdfText, FailuresLeaveTheFileAlone) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A key with no block after it is reported as malformed, an open brace without its partner as
  // unmatched. In the last case both blocks are left open, and the inner one is named.
  const Case cases[] = {
      {"\"Other\"\n{\n}\n", "cannot find \"Steam\" section in config.vdf"},
      {"\"Steam\"\n", "malformed Steam section"},
      {"\"Steam\"\n{\n\t\"x\"\t\"y\"\n", "unmatched brace in Steam section"},
      {"\"Steam\"\n{\n\"CompatToolMapping\"\n}\n", "malformed CompatToolMapping section"},
      {"\"Steam\"\n{\n\"CompatToolMapping\"\n{\n", "unmatched brace in CompatToolMapping"},
  };
  for (const auto& c : cases) {
    Fixture f(c.text);
    auto r = apply_compat_tool_mapping(f.config(), 7, "t", 250);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_EQ(f.read(), c.text);
    EXPECT_FALSE(fs::exists(f.backup()));
  }
  qv_test::TempDir d;
  // A config that does not exist is an Io error, a different kind of failure from text that cannot
  // be edited.
  auto missing = apply_compat_tool_mapping(d / "config.vdf", 7, "t", 250);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), qv_core::CoreError::Kind::Io);
}

TEST(VdfText, QuotedBracesAndHostileToolNames) {
  // A brace inside a quoted value does not end the block early.
  const std::string text = "\"Steam\"\n{\n\t\"Motd\"\t\t\"}{ closing }\"\n\t\"x\"\t\t\"\\\"}\"\n}\n";
  Fixture f(text);
  // Written raw, this name would close its own quotes and add a second priority line to the entry.
  // The quotes, newline and tabs must come out as two-character escapes inside one value.
  ASSERT_TRUE(apply_compat_tool_mapping(f.config(), 7, "bad\"\n\t\t\t\t\t\t\"priority\"\t\t\"1", 250));
  const std::string out = f.read();
  // Dropping the last two characters leaves out Steam's closing brace and the newline, so
  // everything before that brace must be unchanged.
  EXPECT_TRUE(out.starts_with(text.substr(0, text.size() - 2)));
  EXPECT_TRUE(out.ends_with("\t\t\t\t}\n}\n"));
  EXPECT_NE(out.find("\"name\"\t\t\"bad\\\"\\n\\t\\t\\t\\t\\t\\t\\\"priority\\\"\\t\\t\\\"1\""), std::string::npos);
  // The brace at index 2 is inside quotes and does not count, so the match is the one at index 4.
  // In the next text the inner pair closes but the outer brace never does, which gives no result.
  EXPECT_EQ(find_matching_brace("{\"}\"}", 0), 4u);
  EXPECT_EQ(find_matching_brace("{ { } ", 0), std::nullopt);
}

TEST(VdfText, EditsByStructureWhateverTheLayout) {
  const std::string entry = mapping_entry(7, "proton_9", 250);
  // Five leading tabs are dropped. An old entry is replaced from its key on, so whatever stands
  // before the key stays, while a newly added entry brings its own tabs.
  const std::string bare = entry.substr(5);  // the entry from its key on
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"block and old entry on one line",
       "\"Steam\" { \"CompatToolMapping\" { \"7\" { \"name\" \"old\" } } \"x\" \"y\" }\n",
       "\"Steam\" { \"CompatToolMapping\" { " + bare + " } \"x\" \"y\" }\n"},
      {"the word as a value in an earlier block",
       "\"Steam\"\n{\n\t\"Motd\"\t\"CompatToolMapping\"\n\t\"Other\"\n\t{\n\t}\n\t\"CompatToolMapping\"\n\t{\n\t}\n}\n",
       "\"Steam\"\n{\n\t\"Motd\"\t\"CompatToolMapping\"\n\t\"Other\"\n\t{\n\t}\n\t\"CompatToolMapping\"\n\t{\n\t" +
           entry + "\n}\n}\n"},
      {"a mapping block of another section is not ours", "\"Other\" { \"CompatToolMapping\" { } }\n\"Steam\" { }\n",
       "\"Other\" { \"CompatToolMapping\" { } }\n\"Steam\" { \t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{\n" + entry +
           "\n\t\t\t\t}\n}\n"},
      {"a mapping block nested deeper under Steam is not the one Steam reads",
       "\"Steam\" { \"Other\" { \"CompatToolMapping\" { } } }\n",
       "\"Steam\" { \"Other\" { \"CompatToolMapping\" { } } \t\t\t\t\"CompatToolMapping\"\n\t\t\t\t{\n" + entry +
           "\n\t\t\t\t}\n}\n"},
      {"comments and a quoted Steam value before the section",
       "// \"CompatToolMapping\" {\n\"A\" \"Steam\"\n\"Steam\" { \"CompatToolMapping\" { \"7\" { } } }\n",
       "// \"CompatToolMapping\" {\n\"A\" \"Steam\"\n\"Steam\" { \"CompatToolMapping\" { " + bare + " } }\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.before);
    ASSERT_TRUE(apply_compat_tool_mapping(f.config(), 7, "proton_9", 250));
    EXPECT_EQ(f.read(), c.after);
    EXPECT_EQ(qv_test::read_file(f.backup()), c.before);
    // Applying it again changes nothing.
    ASSERT_TRUE(apply_compat_tool_mapping(f.config(), 7, "proton_9", 250));
    EXPECT_EQ(f.read(), c.after);
  }
}

TEST(VdfText, FilesThatDoNotReadAsKeyValuesAreRefused) {
  // In turn: a quote that is never closed, one closing brace too many, a block without a key, and
  // 100000 open blocks.
  const std::string cases[] = {
      "\"Steam\" { \"CompatToolMapping\" { \"7\" { \"name\" \"unclosed } } }\n",
      "\"Steam\" { } }\n",
      "\"Steam\" { { } }\n",
      // Nesting that a recursive reader would follow until the stack ran out.
      [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "\"a\"{";
        return s;
      }(),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    Fixture f(text);
    auto r = apply_compat_tool_mapping(f.config(), 7, "proton_9", 250);
    ASSERT_FALSE(r);
    // The user must be told that the file was not touched, and the checks below hold the edit to
    // that.
    EXPECT_NE(r.error().display().find("left unchanged"), std::string::npos) << r.error().display();
    EXPECT_EQ(f.read(), text);
    EXPECT_FALSE(fs::exists(f.backup()));
  }
}

TEST(VdfText, AByteOrderMarkIsReadAndKept) {
  const std::string bom = "\xEF\xBB\xBF";
  Fixture f(bom + kPlain);
  ASSERT_TRUE(apply_compat_tool_mapping(f.config(), 7, "proton_9", 250));
  // The mark must not keep the first key from being read, and it must appear exactly once,
  // directly before that key.
  EXPECT_TRUE(f.read().starts_with(bom + "\"InstallConfigStore\""));
  EXPECT_NE(f.read().find(mapping_entry(7, "proton_9", 250)), std::string::npos);
}

// A backup that is no whole earlier file (a copy stopped by a kill or a full disk) is made again
// from the file as it stands before it changes; a whole one is never replaced.
TEST(VdfText, OnlyAWholeBackupIsKept) {
  struct Case {
    const char* name;
    std::string backup;
    bool kept;
  };
  // This text differs from kPlain, so a whole backup that was wrongly made again would be noticed.
  const std::string earlier = with_mapping(mapping_entry(1, "proton_7", 250) + "\n");
  const Case cases[] = {
      {"empty", "", false},
      {"cut short", kPlain.substr(0, kPlain.size() / 2), false},
      {"white space", "\n\n", false},
      {"a whole earlier file", earlier, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(kPlain);
    qv_test::write_file(f.backup(), c.backup);
    ASSERT_TRUE(apply_compat_tool_mapping(f.config(), 7, "proton_9", 250));
    EXPECT_EQ(qv_test::read_file(f.backup()), c.kept ? c.backup : kPlain);
  }
}

TEST(VdfText, RemovingAMappingTakesItsWholeLines) {
  // Each entry carries its own newline, so the result equals the config with b alone only if
  // removal takes the leading tabs and the line end too.
  const std::string a = mapping_entry(7, "proton_9", 250) + "\n", b = mapping_entry(8, "proton_8", 250) + "\n";
  Fixture f(with_mapping(a + b));
  auto r = remove_compat_tool_mapping(f.config(), 7);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(*r);
  EXPECT_EQ(f.read(), with_mapping(b));
  EXPECT_EQ(qv_test::read_file(f.backup()), with_mapping(a + b));
  // None there, or no block at all: nothing written.
  EXPECT_FALSE(*remove_compat_tool_mapping(f.config(), 7));
  EXPECT_EQ(f.read(), with_mapping(b));
  Fixture plain(kPlain);
  // A config without a mapping block is no error: the result is false, meaning nothing was
  // removed.
  EXPECT_FALSE(*remove_compat_tool_mapping(plain.config(), 7));
  EXPECT_FALSE(fs::exists(plain.backup()));
}

// The backup is the program's own file: a link at its name (into the home, where the Steam
// folder lies too) is replaced by the backup, never followed, whatever the link leads to; the
// backup is as private as config.vdf.
TEST(VdfText, ALinkAtTheBackupsNameIsReplacedNeverFollowed) {
  // In the second case the link leads to text that would pass as a whole backup. Judging it
  // through the link would keep the link, yet it must still be replaced.
  struct Case {
    const char* name;
    std::string theirs;  // the file the link leads to
  } cases[] = {{"a link to the user's notes", "my notes\n"}, {"a link to a whole file of that kind", kPlain}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(kPlain);
    const char* home = std::getenv("HOME");
    // The value is copied because the pointer from getenv may no longer hold it after setenv.
    const std::string saved = home ? home : "";
    setenv("HOME", f.dir.path().c_str(), 1);
    const fs::path notes = f.dir / "Documents/notes.txt";
    qv_test::write_file(notes, c.theirs);
    fs::permissions(f.config(), fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(notes, f.backup());
    auto r = apply_compat_tool_mapping(f.config(), 7, "proton_9", 250);
    // HOME is put back before the first check that can end the test, so a failure here does not
    // carry over into later tests.
    if (home) setenv("HOME", saved.c_str(), 1);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(qv_test::read_file(notes), c.theirs);
    // symlink_status looks at the name itself. Plain status would follow a link and report the
    // regular file behind it.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(f.backup())));
    EXPECT_EQ(qv_test::read_file(f.backup()), kPlain);
    EXPECT_EQ(fs::status(f.backup()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}
