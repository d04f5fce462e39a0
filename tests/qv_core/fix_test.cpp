#include "qv_core/fix.h"

#include <gtest/gtest.h>

#include "qv_library/db.h"
#include "support/temp_dir.h"

using namespace qv_core::fix;
using qv_config::module::ModuleConfig;
using qv_config::module::ModuleType;
namespace fs = std::filesystem;

namespace {
ModuleConfig mod(ModuleType t, std::string target) {
  ModuleConfig m;
  m.module.type = t;
  m.compat.target_game = std::move(target);
  return m;
}
qv_base::UserEnv env_for(const fs::path& data_home) {
  qv_base::UserEnv e;
  std::string d = data_home.string();
  e.getenv = [d](std::string_view k) -> std::optional<std::string> {
    if (k == "XDG_DATA_HOME") return d;
    return std::nullopt;
  };
  return e;
}
}  // namespace

TEST(Fix, WhatIsAFixAndForWhichGame) {
  auto fix = mod(ModuleType::fix, "alpha"), patch = mod(ModuleType::patch, "alpha"), base = mod(ModuleType::basegame, "alpha");
  auto other = mod(ModuleType::mod, "Alpha"), untargeted = mod(ModuleType::fix, "");
  EXPECT_FALSE(is_fix({}));
  EXPECT_TRUE(is_fix({&fix, &patch}));
  EXPECT_FALSE(is_fix({&fix, &patch, &base}));
  EXPECT_EQ(target_of({}), std::nullopt);
  EXPECT_EQ(target_of({&fix, &patch}), "alpha");
  EXPECT_EQ(target_of({&fix, &other}), std::nullopt);
  EXPECT_EQ(target_of({&untargeted, &untargeted}), std::nullopt);
}

TEST(Fix, FindInstallThroughTheLibrary) {
  qv_test::TempDir d;
  auto env = env_for(d.path());
  fs::create_directories(d / "games/alpha");
  {
    auto lib = qv_library::db::GameLibrary::open_default(env);
    ASSERT_TRUE(lib.has_value());
    qv_library::db::GameRow row;
    row.id = "alpha";
    row.installdir = (d / "games/alpha").string();
    ASSERT_TRUE(lib->upsert_game(row).has_value());
    row.id = "gone";
    row.installdir = (d / "games/gone").string();
    ASSERT_TRUE(lib->upsert_game(row).has_value());
  }
  EXPECT_EQ(find_install("alpha", env).value(), d / "games/alpha");
  auto gone = find_install("gone", env);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().display(), "игра «gone» числится в " + (d / "games/gone").string() + ", но такой папки больше нет");
  auto never = find_install("beta", env);
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error().display(), "игра «beta» не найдена: её не ставил этот установщик, и чинить нечего");

  qv_test::write_file(d / "quorvex/library.db", "this is not a database at all, not even close to one....");
  auto broken = find_install("alpha", env);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, FixError::Kind::LibraryUnreadable);
  EXPECT_TRUE(broken.error().display().starts_with("библиотека установок не читается: "));
}
