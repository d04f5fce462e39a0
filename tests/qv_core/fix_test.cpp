#include "qv_core/fix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "qv_library/db.h"
#include "qv_library/sidecar.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::fix;
using qv_config::module::ModuleConfig;
using qv_config::module::ModuleType;

namespace {

ModuleConfig mod(ModuleType type, std::string target = "") {
  ModuleConfig m;
  m.module.type = type;
  m.compat.target_game = std::move(target);
  return m;
}

qv_base::UserEnv env_for(const fs::path& home) {
  qv_base::UserEnv env;
  std::map<std::string, std::string> vars{{"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()}};
  env.getenv = [vars](std::string_view k) -> std::optional<std::string> {
    auto it = vars.find(std::string(k));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  return env;
}

TEST(FixPackages, IsFixAndTarget) {
  EXPECT_FALSE(is_fix({}));
  EXPECT_EQ(target_of({}), std::nullopt);
  EXPECT_TRUE(is_fix({mod(ModuleType::fix), mod(ModuleType::patch)}));
  EXPECT_FALSE(is_fix({mod(ModuleType::fix), mod(ModuleType::basegame)}));
  EXPECT_EQ(target_of({mod(ModuleType::fix, "alpha"), mod(ModuleType::patch, "alpha")}), "alpha");
  EXPECT_EQ(target_of({mod(ModuleType::fix, "alpha"), mod(ModuleType::patch, "Alpha")}), std::nullopt);
  EXPECT_EQ(target_of({mod(ModuleType::fix, ""), mod(ModuleType::patch, "alpha")}), std::nullopt);
}

// A sidecar naming the game `id` in `dir`.
void sidecar_of(const fs::path& dir, const std::string& id) {
  qv_library::sidecar::SidecarManifest m;
  m.game.id = id;
  m.game.name = id;
  ASSERT_TRUE(m.write(dir));
}

TEST(FixPackages, FindsTheRecordedFolder) {
  qv_test::TempDir home;
  const auto env = env_for(home.path());
  fs::create_directories(home / "games/alpha");
  sidecar_of(home / "games/alpha", "alpha");
  {
    auto lib = qv_library::db::GameLibrary::open(qv_base::user_data_dir(env) / "library.db");
    ASSERT_TRUE(lib);
    qv_library::db::GameRow row;
    row.id = "alpha";
    row.name = "Alpha";
    row.installdir = (home / "games/alpha").string();
    ASSERT_TRUE(lib->upsert_game(row));
    row.id = "gone";
    row.installdir = (home / "games/gone").string();
    ASSERT_TRUE(lib->upsert_game(row));
  }
  EXPECT_EQ(find_install("alpha", env), home / "games/alpha");
  auto gone = find_install("gone", env);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(),
            "игра «gone» числится в " + (home / "games/gone").string() + ", но такой папки больше нет");
  auto never = find_install("beta", env);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().display(), "игра «beta» не найдена: её не ставил этот установщик, и чинить нечего");

  // The recorded folder no longer holds the game: emptied and refilled by hand, or another game's now.
  struct Case {
    const char* name;
    std::optional<std::string> sidecar;  // the game the folder's sidecar names; none: no sidecar
  } cases[] = {{"a file of the user's instead", std::nullopt}, {"another game installed there", "beta"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home / "games/alpha");
    fs::create_directories(home / "games/alpha");
    qv_test::write_file(home / "games/alpha/patched.txt", "mine");
    if (c.sidecar) sidecar_of(home / "games/alpha", *c.sidecar);
    auto taken = find_install("alpha", env);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind(), FixError::Kind::NotInstalled);
    EXPECT_EQ(taken.error().display(), "игра «alpha» не найдена: её не ставил этот установщик, и чинить нечего");
    EXPECT_FALSE(holding(home / "games/alpha", "alpha"));
  }
  sidecar_of(home / "games/alpha", "alpha");
  EXPECT_EQ(holding(home / "games/alpha", "alpha"), home / "games/alpha");

  // A library file that is not a database.
  qv_test::TempDir other;
  const auto bad_env = env_for(other.path());
  qv_test::write_file(qv_base::user_data_dir(bad_env) / "library.db", std::string(4096, 'x'));
  auto unreadable = find_install("alpha", bad_env);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), FixError::Kind::LibraryUnreadable);
  EXPECT_TRUE(unreadable.error().display().starts_with("библиотека установок не читается: "));
}

}  // namespace
