#include "qv_core/steam/grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::steam::grid;

namespace {
std::vector<std::string> kinds(const Artwork& a) {
  std::vector<std::string> k;
  for (const auto& e : a.entries) k.push_back(e.kind);
  std::sort(k.begin(), k.end());
  return k;
}
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> n;
  for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}
}  // namespace

TEST(Grid, CollectsKindsAndCopiesWithSuffixes) {
  qv_test::TempDir d;
  for (const char* f :
       {"hero.JPG", "Logo.png", "notes.txt", "capsule", "portrait.WebP", "hero.tar.gz", "cover.png", "icon.ico"})
    qv_test::write_file(d / "media" / f, f);
  fs::create_directories(d / "media/hero");  // a folder is no artwork
  auto art = Artwork::from_media_dir(d / "media");
  EXPECT_EQ(kinds(art), (std::vector<std::string>{"capsule", "hero", "icon", "logo", "portrait"}));
  auto icon = install_for_profile(d / "profile", 3039052226u, art);
  ASSERT_TRUE(icon);
  const fs::path grid = d / "profile/config/grid";
  EXPECT_EQ(*icon, grid / "3039052226_icon.ico");
  EXPECT_EQ(names_in(grid), (std::vector<std::string>{"3039052226.png", "3039052226_hero.jpg", "3039052226_icon.ico",
                                                      "3039052226_logo.png", "3039052226p.webp"}));
  EXPECT_EQ(qv_test::read_file(grid / "3039052226_hero.jpg"), "hero.JPG");
  // A second run replaces the copies.
  ASSERT_TRUE(install_for_profile(d / "profile", 3039052226u, art));
  EXPECT_TRUE(Artwork::from_media_dir(d / "missing").empty());
}

TEST(Grid, OverKeepsOwnKindsAndFillsTheRest) {
  qv_test::TempDir d;
  qv_test::write_file(d / "own/hero.png", "own");
  qv_test::write_file(d / "base/hero.png", "base");
  qv_test::write_file(d / "base/hero.jpg", "base2");
  qv_test::write_file(d / "base/icon.png", "i");
  auto own = Artwork::from_media_dir(d / "own");
  auto base = Artwork::from_media_dir(d / "base");
  ASSERT_EQ(base.size(), 3u);
  auto both = own.over(base);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both.entries[0].path, d / "own/hero.png");
  EXPECT_EQ(both.entries[1].kind, "icon");
  // Both heroes of one folder are copied, under their own extensions.
  ASSERT_TRUE(install_for_profile(d / "p", 7, base));
  EXPECT_TRUE(fs::exists(d / "p/config/grid/7_hero.png"));
  EXPECT_TRUE(fs::exists(d / "p/config/grid/7_hero.jpg"));
}

TEST(Grid, EmptySetTouchesNothingAndCopyErrorsStopAfterEarlierCopies) {
  qv_test::TempDir d;
  auto none = install_for_profile(d / "p", 7, Artwork{});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(d / "p/config"));

  qv_test::write_file(d / "m/hero.png", "h");
  Artwork art{{{"hero", d / "m/hero.png"}, {"logo", d / "m/gone.png"}, {"icon", d / "m/hero.png"}}};
  auto r = install_for_profile(d / "p", 7, art);
  EXPECT_FALSE(r);
  EXPECT_TRUE(fs::exists(d / "p/config/grid/7_hero.png"));
  EXPECT_FALSE(fs::exists(d / "p/config/grid/7_icon.png"));
}

// A link in the media folder is no artwork of the package, wherever it points.
TEST(Grid, LinksInTheMediaFolderAreNotArtwork) {
  qv_test::TempDir d;
  qv_test::write_file(d / "outside/secret.png", "SECRET");
  qv_test::write_file(d / "media/logo.png", "LOGO");
  fs::create_symlink(d / "outside/secret.png", d / "media/hero.png");
  fs::create_symlink("logo.png", d / "media/icon.png");
  auto art = Artwork::from_media_dir(d / "media");
  EXPECT_EQ(kinds(art), std::vector<std::string>{"logo"});
}
