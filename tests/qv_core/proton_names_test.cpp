/*
 * Pins how Proton tool names are normalized, classified and matched to folders under a Steam root.
 * The name tests are plain tables: a spelling goes in, and a canonical name, app id, provider or
 * label comes out. The installed-tool tests build a small Steam tree in a temporary folder and
 * query it, so the answers depend on what the test itself created. The last table covers the
 * decision that weighs a wanted version against the installed names.
 */
#include <gtest/gtest.h>

#include "qv_core/proton/proton.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::proton;

namespace {

// An `out` of nullopt stands for input with no name in it, that is, empty or blank. A spelling
// that is not recognised comes back unchanged instead, outer spaces included, as " Odd Name "
// shows.
struct NormCase {
  const char* in;
  std::optional<std::string> out;
};

TEST(ProtonNames, NormalizeTable) {
  // "Proton 9.0" drops its zero minor and gives proton_9, while "9.0.1" and "9.0-2" are more than
  // a major version and come back untouched. A bracketed suffix is cut, so "MyBuild (test)" gives
  // mybuild, but "(beta)" has nothing before the bracket and is kept. Case folding has to cover
  // Cyrillic too, as the upper-case row shows.
  const NormCase cases[] = {
      {"Proton 9.0", "proton_9"},
      {"PROTON-10", "proton_10"},
      {"9", "proton_9"},
      {"9.0", "proton_9"},
      {"  Proton 10.0  ", "proton_10"},
      {"proton_11", "proton_11"},
      {"proton 9.0.1", "proton 9.0.1"},
      {"Proton - Experimental", "proton_experimental"},
      {"Proton Experimental (beta)", "proton_experimental"},
      {"GE-Proton9-20", "GE-Proton9-20"},
      {"ge 9.20", "GE-Proton9-20"},
      {"GE-Proton9-20-rtsp", "GE-Proton9-20-rtsp"},
      {"GE-ProtonX", "GE-ProtonX"},
      {"ge-proton", "ge-proton"},
      {"СНАЙПЕР", "steamlinuxruntime_sniper"},
      {"солдат", "steamlinuxruntime_soldier"},
      {"Proton 9.0-2", "Proton 9.0-2"},
      {"MyBuild (test)", "mybuild"},
      {"(beta)", "(beta)"},
      {"proton", "proton"},
      {"Proton", "Proton"},
      {" Odd Name ", " Odd Name "},
      {"hotfix", "proton_hotfix"},
      {"Proton Hotfix", "proton_hotfix"},
      {"хотфикс", "proton_hotfix"},
      {"legacy", "scout_ldlp"},
      {"CachyOS", "proton-cachyos"},
      {"proton_cachyos", "proton-cachyos"},
      {"lumen-proton", "LUMEN-Proton-1.0.4"},
      {"LUMEN-Proton-1.0.4", "LUMEN-Proton-1.0.4"},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_name(c.in), c.out) << c.in;
}

TEST(ProtonNames, AppIdsProviderDisplayRecipe) {
  EXPECT_EQ(steam_appid("Proton 9.0"), 2805730u);
  EXPECT_EQ(steam_appid("proton_9"), 2805730u);
  // A bare number has no app id here even though normalize_name turns it into proton_9, so the two
  // functions do not accept the same spellings.
  EXPECT_EQ(steam_appid("9"), std::nullopt);
  // A well-formed name with no known id gives nullopt, not zero.
  EXPECT_EQ(steam_appid("proton_12"), std::nullopt);
  EXPECT_EQ(steam_appid("Proton - Experimental"), 1493710u);
  EXPECT_EQ(steam_appid("scout_ldlp"), std::nullopt);
  EXPECT_EQ(steam_appid("steamlinuxruntime_sniper"), 1628350u);

  EXPECT_EQ(provider("Proton 9.0 (Beta)"), Provider::SteamTool);
  EXPECT_EQ(provider("proton cachyos"), Provider::CustomTool);
  EXPECT_EQ(provider("GE-Proton9-20"), Provider::CustomTool);
  EXPECT_EQ(provider("proton_experimental"), Provider::SteamTool);
  EXPECT_EQ(provider("steamlinuxruntime"), Provider::SteamTool);
  EXPECT_EQ(provider("scout_ldlp"), Provider::SteamTool);
  // The short alias is not resolved here and counts as custom, although display_name below expands
  // the same word to the Steam runtime.
  EXPECT_EQ(provider("sniper"), Provider::CustomTool);

  EXPECT_EQ(display_name("9"), "Proton 9");
  EXPECT_EQ(display_name("sniper"), "Steam Linux Runtime (sniper)");
  EXPECT_EQ(display_name("scout"), "Steam Linux Runtime (scout)");
  // Blank input is handed back as it is, whereas recipe_spelling answers nullopt for it.
  EXPECT_EQ(display_name("  "), "  ");
  EXPECT_EQ(recipe_spelling("Proton - Experimental"), "experimental");
  EXPECT_EQ(recipe_spelling("steamlinuxruntime"), "scout");
  EXPECT_EQ(recipe_spelling(" "), std::nullopt);
}

void mkdir(const fs::path& p) { fs::create_directories(p); }

TEST(ProtonInstalled, ListsToolsAndSteamRuntimes) {
  qv_test::TempDir root;
  mkdir(root / "compatibilitytools.d/GE-Proton9-20");
  mkdir(root / "steamapps/common/Proton 9.0");
  mkdir(root / "steamapps/common/SomeGame");
  mkdir(root / "steamapps/common/SteamLinuxRuntime_sniper");
  mkdir(root / "steamapps/common/proton");
  // Odd has no tool-like name and is listed because of its compatibilitytool.vdf; SomeGame has
  // neither and stays out.
  mkdir(root / "steamapps/common/Odd");
  qv_test::write_file(root / "steamapps/common/Odd/compatibilitytool.vdf", "");
  // Plain files must not be listed, even with a fitting name or in the tools folder.
  qv_test::write_file(root / "steamapps/common/proton_file", "");
  qv_test::write_file(root / "compatibilitytools.d/plain", "");
  // The result is one list over both folders in byte order, so capitals precede lower case and
  // "proton" comes last.
  EXPECT_EQ(list_installed(root.path()),
            (std::vector<std::string>{"GE-Proton9-20", "Odd", "Proton 9.0", "SteamLinuxRuntime_sniper", "proton"}));
  EXPECT_TRUE(list_installed(root / "nowhere").empty());
}

TEST(ProtonInstalled, FindsBySteamFolderNames) {
  qv_test::TempDir root;
  mkdir(root / "steamapps/common/Proton 9.0 (Beta)");
  mkdir(root / "steamapps/common/Proton - Experimental");
  // A decoy: matching proton_8 by prefix alone would accept "Proton 80" as well as "Proton 8.0".
  mkdir(root / "steamapps/common/Proton 80");
  mkdir(root / "steamapps/common/Proton 8.0");
  mkdir(root / "steamapps/common/SteamLinuxRuntime_sniper");
  EXPECT_EQ(find_proton_install_dir("proton_9", root.path()), root / "steamapps/common/Proton 9.0 (Beta)");
  EXPECT_EQ(find_proton_install_dir("proton_experimental", root.path()),
            root / "steamapps/common/Proton - Experimental");
  EXPECT_EQ(find_proton_install_dir("proton_8", root.path()), root / "steamapps/common/Proton 8.0");
  // The unsuffixed runtime must not settle for the sniper folder, which merely starts with the
  // same words.
  EXPECT_EQ(find_proton_install_dir("steamlinuxruntime", root.path()), std::nullopt);
  EXPECT_EQ(find_proton_install_dir("steamlinuxruntime_sniper", root.path()),
            root / "steamapps/common/SteamLinuxRuntime_sniper");

  // A folder needs its launcher, a wine or a tool manifest to count as installed.
  EXPECT_EQ(find_installed("proton_9", root.path()), std::nullopt);
  qv_test::write_file(root / "steamapps/common/Proton 9.0 (Beta)/files/bin/wine64", "");
  auto rt = find_installed("proton_9", root.path());
  ASSERT_TRUE(rt);
  EXPECT_EQ(rt->name, "proton_9");
  EXPECT_EQ(rt->wine, root / "steamapps/common/Proton 9.0 (Beta)/files/bin/wine64");
  // The launcher path is filled in although no such file was written; wine64 alone made the folder
  // count. find_proton_binary looks for the launcher itself and so still finds nothing.
  EXPECT_EQ(rt->proton, root / "steamapps/common/Proton 9.0 (Beta)/proton");
  EXPECT_EQ(find_proton_binary("proton_9", root.path()), std::nullopt);
}

TEST(ProtonInstalled, RuntimeComplete) {
  qv_test::TempDir t;
  mkdir(t / "only_files/files");
  mkdir(t / "empty");
  mkdir(t / "with_dist/dist");
  mkdir(t / "good/files");
  qv_test::write_file(t / "good/proton", "#!/bin/sh\n");
  EXPECT_FALSE(runtime_complete(t / "only_files"));
  // A folder with neither files nor dist passes without a launcher. Once one of those is there, as
  // in only_files and with_dist, the proton script is required.
  EXPECT_TRUE(runtime_complete(t / "empty"));
  EXPECT_FALSE(runtime_complete(t / "missing"));
  EXPECT_FALSE(runtime_complete(t / "with_dist"));
  EXPECT_TRUE(runtime_complete(t / "good"));
}

TEST(ProtonSituation, Table) {
  using S = Situation;
  struct Case {
    const char* wanted;
    bool carried;
    std::vector<std::string> installed;
    Situation expect;
  };
  // Names match across spellings: "Proton 9.0" satisfies proton_9. A match gives already_here when
  // the version is carried and ready when it is not. For a carried proton-cachyos, an installed
  // "Proton 9.0" does not count as a rival and the answer is will_install; adding GE-Proton9-20
  // turns it into wrong_version, which lists the GE build alone.
  const Case cases[] = {
      {"proton_9", false, {"Proton 9.0"}, S::ready()},
      {"proton_9", false, {}, S::steam_missing()},
      {"proton-cachyos", true, {"Proton 9.0"}, S::will_install()},
      {"proton-cachyos", true, {"GE-Proton9-20", "Proton 9.0"}, S::wrong_version({"GE-Proton9-20"})},
      {"proton-cachyos", false, {}, S::missing({})},
      {"proton-cachyos", true, {"proton_cachyos"}, S::already_here()},
      {"GE-Proton9-20", false, {"GE-Proton9-20"}, S::ready()},
  };
  for (const auto& c : cases) EXPECT_EQ(situation(c.wanted, c.carried, c.installed), c.expect) << c.wanted;
  EXPECT_EQ(S::missing({"a", "b"}).debug_text(), "Missing { installed: [\"a\", \"b\"] }");
  EXPECT_EQ(S::wrong_version({"GE"}).debug_text(), "WrongVersion { others: [\"GE\"] }");
  EXPECT_EQ(S::ready().debug_text(), "Ready");
}

}  // namespace
