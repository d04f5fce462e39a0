/*
 * Checks how Steam's data folder and its user profiles are found, using throwaway directory trees.
 * The lookup goes from a home directory to a Steam root, then to the numeric folders under
 * userdata, and finally to the profile that config/loginusers.vdf marks as most recent.
 * profiles_for_shortcuts ties these together: it returns just the active profile when there is one
 * and otherwise all discovered profiles.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "qv_core/steam/steam.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::steam;

namespace {

// Puts the id and its opening brace on separate lines, the layout the parser needs; a case below
// shows that a brace on the id line yields no profile.
std::string login_block(const std::string& id, const std::string& most_recent) {
  return "\"users\"\n{\n\t\"" + id + "\"\n\t{\n\t\t\"AccountName\"\t\t\"someone\"\n\t\t\"MostRecent\"\t\t\"" +
         most_recent + "\"\n\t}\n}\n";
}

}  // namespace

// Candidates are created from lowest to highest priority, so each new one must displace the one
// found before it.
TEST(SteamRoot, FirstCandidateWithUserdataWins) {
  qv_test::TempDir home;
  EXPECT_FALSE(find_steam_root(home.path()));
  fs::create_directories(home / ".var/app/com.valvesoftware.Steam/data/Steam/userdata");
  EXPECT_EQ(find_steam_root(home.path()), home / ".var/app/com.valvesoftware.Steam/data/Steam");
  fs::create_directories(home / ".local/share/Steam/userdata");
  EXPECT_EQ(find_steam_root(home.path()), home / ".local/share/Steam");
  fs::create_directories(home / ".steam/steam");
  qv_test::write_file(home / ".steam/steam/userdata", "");  // a plain file counts too
  EXPECT_EQ(find_steam_root(home.path()), home / ".steam/steam");
  // The root search only needs userdata to exist, but listing profiles needs a directory, so the
  // same root fails here.
  EXPECT_FALSE(discover_user_profiles(home / ".steam/steam"));
}

TEST(SteamProfiles, OnlyNonZeroNumericFoldersInByteOrder) {
  qv_test::TempDir root;
  for (const char* d : {"0", "00", "abc", "-5", "12a", "45", "123", "+9"})
    fs::create_directories(root / "userdata" / d);
  qv_test::write_file(root / "userdata/77", "");
  auto p = discover_user_profiles(root.path());
  ASSERT_TRUE(p);
  // Order is by bytes, not by number: '+' sorts before the digits, and "123" before "45". "00" is
  // dropped because its value is zero, and 77 because it is a file.
  std::vector<fs::path> want{root / "userdata/+9", root / "userdata/123", root / "userdata/45"};
  EXPECT_EQ(*p, want);

  qv_test::TempDir empty;
  fs::create_directories(empty / "userdata/notes");
  auto e = discover_user_profiles(empty.path());
  ASSERT_TRUE(e);
  // A userdata folder without usable profiles gives an empty list, while a missing root is an
  // error.
  EXPECT_TRUE(e->empty());
  EXPECT_FALSE(discover_user_profiles(empty / "missing"));
}

TEST(SteamProfiles, ActiveProfileFromLoginUsers) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> want;  // profile folder name
  };
  // The folder name is the id minus a fixed base: 76561197960278073 - 76561197960265728 = 12345.
  // The base itself would give 0 and is rejected, and base + 1 points to folder 1, which does not
  // exist here.
  const std::string good = login_block("76561197960278073", "1");
  std::string crlf;
  for (char c : good) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const Case cases[] = {
      {"most recent", good, "12345"},
      {"windows line ends", crlf, "12345"},
      {"id not above the base", login_block("76561197960265728", "1"), std::nullopt},
      {"value 10 is not 1", login_block("76561197960278073", "10"), std::nullopt},
      {"brace on the id line", "\"users\"\n{\n\t\"76561197960278073\" {\n\t\t\"MostRecent\" \"1\"\n\t}\n}\n",
       std::nullopt},
      {"missing folder skipped, later block wins",
       "\"users\"\n{\n\"76561197960265729\"\n{\n\"MostRecent\" \"1\"\n}\n\"76561197960278073\"\n{\n\"MostRecent\" "
       "\"1\"\n}\n}\n",
       "12345"},
  };
  for (const auto& c : cases) {
    qv_test::TempDir root;
    fs::create_directories(root / "userdata/12345");
    // A second profile makes the fallback visible: with no active profile both folders come back,
    // otherwise only 12345.
    fs::create_directories(root / "userdata/999");
    qv_test::write_file(root / "config/loginusers.vdf", c.text);
    auto r = resolve_active_profile(root.path());
    ASSERT_TRUE(r) << c.name;
    if (c.want) {
      EXPECT_EQ(*r, root / "userdata" / *c.want) << c.name;
      EXPECT_EQ(*profiles_for_shortcuts(root.path()), std::vector<fs::path>{root / "userdata" / *c.want}) << c.name;
    } else {
      EXPECT_FALSE(*r) << c.name;
      std::vector<fs::path> all{root / "userdata/12345", root / "userdata/999"};
      EXPECT_EQ(*profiles_for_shortcuts(root.path()), all) << c.name;
    }
  }
}

TEST(SteamProfiles, InvalidUtf8LoginUsersFailsButShortcutsFallBack) {
  qv_test::TempDir root;
  fs::create_directories(root / "userdata/12345");
  fs::create_directories(root / "userdata/7");
  // The bytes 0xff and 0xfe can never occur in UTF-8. Resolving the active profile reports that as
  // an error, whereas the shortcut lookup absorbs it and returns both folders.
  qv_test::write_file(root / "config/loginusers.vdf", "\"users\"\n{\xff\xfe\n}\n");
  EXPECT_FALSE(resolve_active_profile(root.path()));
  auto p = profiles_for_shortcuts(root.path());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size(), 2u);
  // No file at all: none, not an error.
  qv_test::TempDir bare;
  auto r = resolve_active_profile(bare.path());
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}
