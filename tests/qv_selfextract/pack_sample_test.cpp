/*
 * Loads the recipe of the sample game from the source tree and scans its files, tying the example
 * on disk to the code that packs it. Renaming the start script, or changing its mode, breaks this
 * test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "qv_config/game.h"
#include "qv_selfextract/pack.h"

namespace fs = std::filesystem;

// The sample game shipped with the sources: its recipe loads, and its tree has what the demo shows.
TEST(PackSampleGame, RecipeLoadsAndTreeScans) {
  const fs::path root = fs::path(QV_SOURCE_DIR) / "examples" / "sample-game";
  auto recipe = qv_config::game::GameConfig::from_file(root / ".meta" / "game.toml");
  ASSERT_TRUE(recipe.has_value()) << recipe.error().display();
  EXPECT_EQ(recipe->game.id, "sample");
  ASSERT_NE(recipe->find_shortcut("main"), nullptr);
  EXPECT_EQ(recipe->find_shortcut("main")->exe, "bin/start.sh");

  auto files = qv_selfextract::pack::scan_files(root);
  ASSERT_TRUE(files.has_value());
  // Both flags start false, so a file missing from the scan fails the test just as a start script
  // whose mode is not exactly 0755 does.
  bool script = false, cyrillic = false;
  for (const auto& f : *files) {
    if (f.rel_path == "bin/start.sh") script = qv_selfextract::pack::mode_of(f.abs_path) == 0755;
    if (f.rel_path == "Документы/Прочти меня.txt") cyrillic = true;
  }
  EXPECT_TRUE(script);
  EXPECT_TRUE(cyrillic);
}
