#include "qv_library/sync.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "qv_library/sidecar.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_library;

TEST(Reconcile, RecordsTheManifestWithoutRemovingAnything) {
  qv_test::TempDir d;
  auto lib = db::GameLibrary::open_in_memory();
  ASSERT_TRUE(lib);

  auto missing = sync::reconcile(*lib, d.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, LibraryError::Kind::Io);
  EXPECT_EQ(missing.error().io.kind, qv_base::IoKind::not_found);
  EXPECT_TRUE(lib->list_games()->empty());

  sidecar::SidecarManifest m;
  m.game = {"g", "Game", "2", "game.exe", ""};
  m.components = {{"base", "2", {"c1"}}, {"ru", "1", {}}, {"ru", "2", {}}};
  m.plugins_applied = {{"dxvk", "post_all", 9}};
  m.install.installed_at = 42;
  m.install.mount_uuid = "uuid";
  m.install.config_hash = "hash";
  ASSERT_TRUE(m.write(d.path()));

  db::GameRow old{"g", "Old", "1", "/elsewhere", std::nullopt, 1, 77, std::nullopt, "proton"};
  ASSERT_TRUE(lib->upsert_game(old));
  ASSERT_TRUE(lib->upsert_component({"g", "legacy", "1"}));

  for (int pass = 0; pass < 2; ++pass) {
    auto id = sync::reconcile(*lib, d.path());
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(*id, "g");
  }
  auto row = **lib->get_game("g");
  EXPECT_EQ(row, (db::GameRow{"g", "Game", "2", d.path().string(), "uuid", 42, std::nullopt, "hash", std::nullopt}));
  auto comps = *lib->list_components("g");
  std::sort(comps.begin(), comps.end(), [](auto& a, auto& b) { return a.component_id < b.component_id; });
  EXPECT_EQ(comps, (std::vector<db::ComponentRow>{{"g", "base", "2"}, {"g", "legacy", "1"}, {"g", "ru", "2"}}));

  m.game.proton = "GE-Proton9";
  ASSERT_TRUE(m.write(d.path()));
  ASSERT_TRUE(sync::reconcile(*lib, d.path()));
  EXPECT_EQ((**lib->get_game("g")).runtime, "GE-Proton9");
}
