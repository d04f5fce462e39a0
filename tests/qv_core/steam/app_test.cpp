#include "qv_core/steam/app.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::steam::app;

TEST(SteamApp, LineReader) {
  EXPECT_EQ(first_quoted("x \"a b\" \"c\""), "a b");
  EXPECT_EQ(first_quoted("\"\""), "");
  EXPECT_FALSE(first_quoted("\"open"));
  const std::string text =
      "\"AppState\"\n{\n\t\"installdirX\"\t\"wrong\"\r\n\t\"installdir\"\t\t\"Game\"\n\t\"installdir\" \"later\"\n}";
  EXPECT_EQ(value_of(text, "installdir"), "Game");
  EXPECT_FALSE(value_of("\t\"name\"\n", "name"));
}

TEST(SteamApp, Libraries) {
  qv_test::TempDir d;
  const fs::path root = d / "root";
  fs::create_directories(root);
  EXPECT_EQ(libraries(root), std::vector<fs::path>{root});
  fs::create_directories(root / "steamapps");
  fs::create_directories(d / "lib2/steamapps");
  fs::create_directories(d / "nosteamapps");
  fs::create_directories(d / "back\\slash/steamapps");
  qv_test::write_file(root / "steamapps/libraryfolders.vdf", "\"libraryfolders\"\n{\n\"0\"\n{\n\t\t\"path\"\t\t\"" +
                                                                 root.string() + "/\"\n}\n\"1\"\n{\n\"path\" \"" +
                                                                 (d / "lib2").string() + "\"\n\"path\"\n\"path\" \"" +
                                                                 (d / "nosteamapps").string() + "\"\n\"path\" \"" +
                                                                 d.path().string() + "/back\\\\slash\"\n}\n}\n");
  EXPECT_EQ(libraries(root), (std::vector<fs::path>{root, d / "lib2", d / "back\\slash"}));
}

TEST(SteamApp, State) {
  struct Case {
    const char* name;
    std::string manifest;
    bool make_folder;
    AppState want;
  };
  qv_test::TempDir d;
  const fs::path root = d.path();
  const fs::path game = root / "steamapps/common/Game";
  const Case cases[] = {
      {"installed", "\"StateFlags\" \"4\"\n\"installdir\" \"Game\"\n", true, Installed{game}},
      {"folder missing", "\"StateFlags\" \"4\"\n\"installdir\" \"Game\"\n\"BytesDownloaded\" \"5\"\n", false,
       Downloading{5, 0}},
      {"flags without bit 4", "\"StateFlags\" \"1026\"\n\"installdir\" \"Game\"\n\"BytesToDownload\" \"+9\"\n", true,
       Downloading{0, 9}},
      {"no installdir", "\"StateFlags\" \"4\"\n\"BytesDownloaded\" \"1\"\n\"BytesToDownload\" \"2\"\n", true,
       Downloading{1, 2}},
      {"bad numbers", "\"StateFlags\" \"x\"\n\"BytesDownloaded\" \"-1\"\n\"installdir\" \"Game\"\n", true,
       Downloading{0, 0}},
  };
  for (const auto& c : cases) {
    fs::remove_all(root / "steamapps");
    fs::create_directories(root / "steamapps");
    if (c.make_folder) fs::create_directories(game);
    qv_test::write_file(root / "steamapps/appmanifest_1493710.acf", c.manifest);
    EXPECT_TRUE(state(root, 1493710) == c.want) << c.name;
  }
  EXPECT_TRUE(state(root, 42) == AppState{NotFound{}});
}

TEST(SteamApp, EarlierLibraryWins) {
  qv_test::TempDir d;
  const fs::path root = d / "root";
  fs::create_directories(root / "steamapps");
  fs::create_directories(d / "lib/steamapps/common/G");
  qv_test::write_file(root / "steamapps/libraryfolders.vdf", "\"path\" \"" + (d / "lib").string() + "\"\n");
  qv_test::write_file(d / "lib/steamapps/appmanifest_5.acf", "\"StateFlags\" \"4\"\n\"installdir\" \"G\"\n");
  EXPECT_TRUE(state(root, 5) == (AppState{Installed{d / "lib/steamapps/common/G"}}));
  qv_test::write_file(root / "steamapps/appmanifest_5.acf", "\"StateFlags\" \"2\"\n\"BytesToDownload\" \"10\"\n");
  EXPECT_TRUE(state(root, 5) == (AppState{Downloading{0, 10}}));
}
