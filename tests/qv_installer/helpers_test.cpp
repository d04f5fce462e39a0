#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "qv_core/resume.h"
#include "qv_installer/fetch_bootstrap.h"
#include "qv_installer/install_driver.h"
#include "qv_installer/installer_lock.h"
#include "qv_installer/main.h"
#include "qv_installer/package_helpers.h"
#include "qv_library/sidecar.h"
#include "support/temp_dir.h"

using namespace qv_installer;
namespace fs = std::filesystem;
using qv_selfextract::header::ArchiveMap;

namespace {
qv_base::UserEnv env_with(std::map<std::string, std::string> vars) {
  qv_base::UserEnv e;
  e.getenv = [vars](std::string_view k) -> std::optional<std::string> {
    auto it = vars.find(std::string(k));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  return e;
}
}  // namespace

TEST(Helpers, ExpandTilde) {
  auto env = env_with({{"HOME", "/home/u"}});
  EXPECT_EQ(expand_tilde("~/Games", env), fs::path("/home/u/Games"));
  EXPECT_EQ(expand_tilde("~", env), fs::path("~"));
  EXPECT_EQ(expand_tilde("~bob/x", env), fs::path("~bob/x"));
  EXPECT_EQ(expand_tilde("~/x", env_with({})), fs::path("~/x"));
}

TEST(Helpers, ArchivePathsGroupsAndNames) {
  ArchiveMap map;
  map.files["Game.Data/x.bin"].chunks = {"c2"};
  map.files[".meta/game.toml"].chunks = {"c1"};
  map.files["g.ru/a.txt"].chunks = {"c3", "c1"};
  EXPECT_EQ(find_game_name(map), "Game");
  auto groups = chunk_groups(map);
  EXPECT_EQ(groups.count(".meta"), 0u);
  EXPECT_EQ(groups["g.ru"], (std::set<std::string>{"c1", "c3"}));
  EXPECT_EQ(groups["Game.Data"], (std::set<std::string>{"c2"}));
}

// Runs of files of one module and one chunk, a group's chunk coming back after another's, a top-level
// file and hidden folders between: every group gets every chunk its files name.
TEST(Helpers, ChunkGroupsOverRunsOfOneChunk) {
  ArchiveMap map;
  map.files["a/1"].chunks = {"c1"};
  map.files["a/2"].chunks = {"c1"};
  map.files["a/3"].chunks = {"c2"};
  map.files["a/4"].chunks = {"c1"};
  map.files["a/5"].chunks = {"c2", "c3"};
  map.files["a/6"].chunks = {"c2"};
  map.files["ab"].chunks = {"c2"};
  map.files["ab/x"].chunks = {"c4"};
  map.files[".h/1"].chunks = {"c5"};
  map.files[".h/2"].chunks = {"c5"};
  map.files["b/1"].chunks = {"c5"};
  const auto groups = chunk_groups(map);
  EXPECT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups.at("a"), (std::set<std::string>{"c1", "c2", "c3"}));
  EXPECT_EQ(groups.at("ab"), (std::set<std::string>{"c2", "c4"}));
  EXPECT_EQ(groups.at("b"), (std::set<std::string>{"c5"}));
}

// The name comes from the first file that is not hidden; a map of chunk lists alone gives it too.
TEST(Helpers, GameNameFromTheFirstShownFile) {
  ArchiveMap listed;
  listed.chunks["c1"].files = {".meta/game.toml", ".media/x"};
  listed.chunks["c2"].files = {".x", "Title.Base/a", "Other/b"};
  EXPECT_EQ(find_game_name(listed), "Title");
  ArchiveMap hidden;
  hidden.files[".meta/game.toml"].chunks = {"c1"};
  EXPECT_EQ(find_game_name(hidden), std::nullopt);
  EXPECT_EQ(find_game_name(ArchiveMap{}), std::nullopt);
}

// Whatever a package calls its game, the result is one folder name: never a way up, never a
// path of its own.
TEST(Helpers, GameFolderNameIsOneSafeComponent) {
  // Two-byte letters and a three-byte sign: the cut at the file system's 255 bytes never splits one.
  const std::string long_ru = std::string(2, 'x') + [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "я";
    return s;
  }();
  const std::string long_sign = [] {
    std::string s = "x";
    for (int i = 0; i < 100; ++i) s += "€";
    return s;
  }();
  struct Case {
    std::string name;
    std::string folder;
  } cases[] = {
      {"Sample Game", "Sample Game"},
      {"  Spaced  ", "Spaced"},
      {"../../Evil", "..-..-Evil"},
      {"..", "Unknown Game"},
      {".", "Unknown Game"},
      {" ", "Unknown Game"},
      {"/etc", "-etc"},
      {"a\\b/c", "a-b-c"},
      {"Игра: часть 2", "Игра: часть 2"},
      {std::string(300, 'a'), std::string(255, 'a')},
      {long_ru, long_ru.substr(0, 254)},
      {long_sign, long_sign.substr(0, 253)},
      {std::string(254, 'a') + "€", std::string(254, 'a')},
      {std::string(254, 'a') + " b", std::string(254, 'a')},
      {"Tab\there", "Tab-here"},
      {"Two\nlines", "Two-lines"},
      {"Esc\x1b[31mred", "Esc-[31mred"},
      {"Del\x7f", "Del-"},
      {"C1\u0085\u009bx", "C1--x"},
      {"\x01", "-"},
  };
  for (const auto& c : cases) {
    const auto folder = qv_installer::game_folder_name(c.name);
    EXPECT_EQ(folder, c.folder) << c.name;
    EXPECT_EQ(std::filesystem::path(folder).filename(), std::filesystem::path(folder)) << c.name;
  }
}

// The head's name, then the recipe's, then the package file's stem; the folder made from it
// stays one component.
TEST(Helpers, PackageGameNameAndItsFolder) {
  const std::optional<std::string> none;
  struct Case {
    std::optional<std::string> head, recipe;
    const char* pack;
    const char* name;
    const char* folder;
  } cases[] = {
      {"Sample Game", none, "/p/setup.run", "Sample Game", "Sample Game"},
      {" Spaced ", none, "/p/setup.run", " Spaced ", "Spaced"},
      {"Head", "Recipe", "/p/setup.run", "Head", "Head"},
      {none, "Alpha Quest", "/p/game.run", "Alpha Quest", "Alpha Quest"},
      {"  \t", "Beta Saga", "/p/game.run", "Beta Saga", "Beta Saga"},
      {none, "a/b", "/p/game.run", "a/b", "a-b"},
      {none, " ", "/p/otter-setup.run", "otter-setup", "otter-setup"},
      {none, none, "/p/otter-setup.run", "otter-setup", "otter-setup"},
      {"  \t", none, "/p/otter-setup.run", "otter-setup", "otter-setup"},
      {"", none, "/p/game.v2.run", "game.v2", "game.v2"},
      {"../../Evil", none, "/p/setup.run", "../../Evil", "..-..-Evil"},
      {"/abs", none, "/p/setup.run", "/abs", "-abs"},
      {none, none, "/p/...run", "..", "Unknown Game"},
      {none, none, "/p/\xff\xfe.run", "Unknown Game", "Unknown Game"},
      {none, none, "", "Unknown Game", "Unknown Game"},
  };
  for (const auto& c : cases) {
    const auto name = package_game_name(c.head, c.recipe, c.pack);
    EXPECT_EQ(name, c.name) << c.pack;
    EXPECT_EQ(game_folder_name(name), c.folder) << c.pack;
  }
}

TEST(Helpers, WithoutOverriddenSkipsRecipeAndMedia) {
  ArchiveMap map;
  for (auto p : {"g.hd/bin/x", "g.hd/.meta/game.toml", "g.hd/.media/a.png", "g.base/y"}) map.files[p].chunks = {"c"};
  EXPECT_EQ(without_overridden({{"g.hd", "hd"}}, map, "g.hd"), (std::set<std::string>{"hd/bin/x"}));
  EXPECT_EQ(without_overridden({}, map, "g.base"), (std::set<std::string>{"y"}));
}

TEST(Helpers, DefaultHeadCache) {
  auto env = env_with({{"HOME", "/h"}});
  EXPECT_EQ(default_head_cache("/public/Game 12GB/", env), fs::path("/h/.local/share/quorvex/cache/Game 12GB"));
  EXPECT_EQ(default_head_cache("///", env), fs::path("/h/.local/share/quorvex/cache"));
}

TEST(Helpers, OutputTomlScan) {
  using V = std::vector<std::string>;
  EXPECT_EQ(scan_output_toml(V{"--output-toml", "--dry-run"}), "-");
  EXPECT_EQ(scan_output_toml(V{"--output-toml", "x.toml"}), "x.toml");
  EXPECT_EQ(scan_output_toml(V{"--output-toml="}), "");
  EXPECT_EQ(scan_output_toml(V{"--dry-run"}), std::nullopt);
}

TEST(InstallerLock, SecondHolderIsBusyAndNamesTheFirst) {
  struct Case {
    const char* holder;
    const char* shown;
  } cases[] = {
      {"mygame", "mygame"},
      // A control character never splits install.who, so the process id stays the holder's.
      {"Alpha\nQuest", "Alpha Quest"},
      {"Tab\tCR\rESC\x1b!", "Tab CR ESC !"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    qv_test::TempDir d;
    auto first = InstallerLock::take(d.path(), c.holder);
    ASSERT_TRUE(first.has_value());
    auto second = InstallerLock::take(d.path(), "other");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code, qv_core::output::ErrorCode::InstallerBusy);
    EXPECT_NE(second.error().message.find("«" + std::string(c.shown) + "» (процесс " + std::to_string(getpid()) + ")"),
              std::string::npos)
        << second.error().message;
  }
}

// Whose folder a place is: an install there, around it or just inside it, finished or cut short,
// of a game other than ours; a fix meets none.
TEST(AnotherGame, AFinishedOrUnfinishedInstallHereOrAround) {
  qv_test::TempDir d;
  qv_library::sidecar::SidecarManifest alpha;
  alpha.game.id = "alpha";
  alpha.game.name = "Alpha Quest";
  ASSERT_TRUE(alpha.write(d / "Alpha Quest"));
  qv_core::resume::Ledger::new_ledger(d / "big", "big", "digest", 100).save();
  ASSERT_TRUE(fs::is_regular_file(d / "big/.quorvex/partial.toml"));
  fs::create_directories(d / "empty");
  qv_library::sidecar::SidecarManifest gamma;
  gamma.game.id = "gamma";
  gamma.game.name = "Gamma";
  ASSERT_TRUE(gamma.write(d / "shelf/Gamma"));
  fs::create_directories(d / "shelf/loose");
  struct Case {
    fs::path folder;
    bool fix;
    const char* own;
    std::optional<std::string> other;
  } cases[] = {
      {d / "empty", false, "beta", std::nullopt},
      {d / "new", false, "beta", std::nullopt},
      {d / "Alpha Quest", false, "alpha", std::nullopt},
      {d / "Alpha Quest", false, "beta", "Alpha Quest (alpha)"},
      {d / "Alpha Quest", true, "beta", std::nullopt},
      {d / "big", false, "beta", "big"},
      {d / "big", false, "big", std::nullopt},
      {d / "Alpha Quest/Alpha Quest", false, "beta", "Alpha Quest (alpha)"},
      {d / "Alpha Quest/deep/er", false, "alpha", std::nullopt},
      {d / "big/sub", false, "beta", "big"},
      {d / "empty/../big/./sub/", false, "beta", "big"},
      // A folder holding another game's folder, one level down.
      {d / "shelf", false, "beta", "Gamma (gamma)"},
      {d / "shelf", false, "gamma", std::nullopt},
      {d / "shelf/loose", false, "beta", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string() + " for " + c.own);
    EXPECT_EQ(another_game(c.folder, c.fix, c.own), c.other);
  }
}

// A FIFO at the lock's place is refused at once; one at the holder's file is neither written
// nor read. An alarm ends the test program should either wait after all.
TEST(InstallerLock, AFifoInItsFolderIsNeverWaitedOn) {
  struct Case {
    const char* name;
    bool taken;
  } cases[] = {{"install.lock", false}, {"install.who", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir d;
    ASSERT_EQ(::mkfifo((d / c.name).c_str(), 0600), 0);
    ::alarm(20);
    auto lock = InstallerLock::take(d.path(), "g");
    ::alarm(0);
    ASSERT_EQ(lock.has_value(), c.taken);
    if (!c.taken) {
      EXPECT_EQ(lock.error().code, qv_core::output::ErrorCode::IoError);
      EXPECT_EQ(lock.error().message,
                "замок установщика " + (d / "install.lock").string() + ": not a regular file (a FIFO)");
      continue;
    }
    // The FIFO is no file to write the holder into; a second taker is told without waiting on it.
    ::alarm(20);
    auto second = InstallerLock::take(d.path(), "x");
    ::alarm(0);
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().message.find("«другая игра» (процесс ?)"), std::string::npos) << second.error().message;
  }
}

TEST(InstallerLock, EmptyWhoFileGivesPlaceholders) {
  qv_test::TempDir d;
  auto first = InstallerLock::take(d.path(), "g");
  ASSERT_TRUE(first.has_value());
  qv_test::write_file(d / "install.who", "");
  auto second = InstallerLock::take(d.path(), "x");
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().message.find("«другая игра» (процесс ?)"), std::string::npos);
}

// What stands at the lock's or the holder file's name is never written through, and a FIFO there
// never holds the run: the lock refuses anything but its own regular file, naming it; the holder
// file is replaced by a new one.
TEST(InstallerLock, WhatStandsAtItsFilesIsNotWrittenThrough) {
  struct Case {
    const char* name;
    const char* file;  // install.lock or install.who
    char kind;         // 'l' link to a file outside, 'n' dangling link, 'h' hard link, 'p' FIFO
    bool taken;
  } cases[] = {
      {"lock: a link to a file outside", "install.lock", 'l', false},
      {"lock: a link to nothing", "install.lock", 'n', false},
      {"lock: a FIFO", "install.lock", 'p', false},
      {"who: a link to a file outside", "install.who", 'l', true},
      {"who: a link to nothing", "install.who", 'n', true},
      {"who: a hard link", "install.who", 'h', true},
      {"who: a FIFO", "install.who", 'p', true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir d;
    const fs::path data = d / "data", outside = d / "outside.txt", at = data / c.file;
    fs::create_directories(data);
    qv_test::write_file(outside, "the user's own\n");
    if (c.kind == 'l') fs::create_symlink(outside, at);
    if (c.kind == 'n') fs::create_symlink(d / "nothing", at);
    if (c.kind == 'h') fs::create_hard_link(outside, at);
    if (c.kind == 'p') {
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    }
    auto lock = InstallerLock::take(data, "Game");
    EXPECT_EQ(lock.has_value(), c.taken);
    if (!lock) {
      EXPECT_EQ(lock.error().code, qv_core::output::ErrorCode::IoError);
      EXPECT_NE(lock.error().message.find(at.string()), std::string::npos) << lock.error().message;
    }
    EXPECT_EQ(qv_test::read_file(outside), "the user's own\n");
    EXPECT_FALSE(fs::exists(d / "nothing"));
    if (c.taken && c.kind != 'p') {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
    }
  }
}
