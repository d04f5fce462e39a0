#include "qv_core/desktop_shortcuts.h"

#include <gtest/gtest.h>

#include "qv_base/process.h"
#include "support/expect_value.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::install;
using qv_config::game::ShortcutConfig;
using qv_config::game::ShortcutMap;

namespace {

std::string lnkinfo(const fs::path& file) {
  qv_base::ProcessSpec spec;
  spec.argv = {"lnkinfo", file.string()};
  return qv_test::value_of(qv_base::system_runner().run(spec)).stdout_text;
}

ShortcutConfig sc(std::string name, std::string exe, std::optional<std::string> opts = std::nullopt,
                  std::optional<std::string> icon = std::nullopt) {
  ShortcutConfig c;
  c.name = std::move(name);
  c.exe = std::move(exe);
  c.launch_options = std::move(opts);
  c.icon = std::move(icon);
  return c;
}

}  // namespace

TEST(DesktopShortcuts, ArgumentsComeAfterTheCommandMarker) {
  struct Case {
    std::optional<std::string> opts;
    const char* args;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"   ", ""},
      {"PROTON_LOG=1 %command% -windowed", "-windowed"},
      {" -windowed -lang ru ", "-windowed -lang ru"},
      {"%command%", ""},
      {"A=1 %command% -x %command% -y", "-x %command% -y"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortcut_args(c.opts), c.args) << c.opts.value_or("<none>");
  EXPECT_EQ(link_file_name("Mod: A/B"), "Mod- A-B.lnk");
  EXPECT_EQ(link_file_name("a\\b"), "a-b.lnk");
}

TEST(DesktopShortcuts, OneLinkPerShortcutWithWarningsForTheRest) {
  qv_test::TempDir d;
  fs::path install = d / "Games" / "Ведьмак";
  qv_test::write_file(install / "bin" / "witcher.exe", "MZ");
  qv_test::write_file(install / "bin" / "config.exe", "MZ");
  qv_test::write_file(install / "bin" / "w.ico", "ico");
  ShortcutMap map = {
      {"main", sc("Mod: A/B", "witcher.exe", "DXVK_HUD=1 %command% -skipintro", "w.ico")},
      {"config", sc("", "config.exe", std::nullopt, "missing.ico")},
      {"editor", sc("Editor", "editor.exe")},
  };
  fs::path desktop = d / "home" / "Desktop";  // made by the writer
  qv_test::write_file(desktop / "config.lnk", "old");
  std::vector<std::string> warnings;
  place_desktop_links(desktop, {"The Witcher", "witcher.exe", "/bin/", &map}, install, warnings);

  EXPECT_EQ(warnings, (std::vector<std::string>{"ярлык «Editor» не положен: " +
                                                (install / "bin" / "editor.exe").string() + " — такого файла нет"}));
  std::string main = lnkinfo(desktop / "Mod- A-B.lnk");
  EXPECT_NE(main.find("Local path\t\t\t: " + (install / "bin" / "witcher.exe").string()), std::string::npos) << main;
  EXPECT_NE(main.find("Description\t\t\t: Mod: A/B"), std::string::npos) << main;
  EXPECT_NE(main.find("Working directory\t\t: " + (install / "bin").string()), std::string::npos) << main;
  EXPECT_NE(main.find("Command line arguments\t\t: -skipintro"), std::string::npos) << main;
  EXPECT_NE(main.find("Icon location\t\t\t: " + (install / "bin" / "w.ico").string()), std::string::npos) << main;

  // Named after its key, icon taken from the target, no arguments; the old link is replaced.
  std::string cfg = lnkinfo(desktop / "config.lnk");
  EXPECT_NE(cfg.find("Description\t\t\t: config"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("Icon location\t\t\t: " + (install / "bin" / "config.exe").string()), std::string::npos) << cfg;
  EXPECT_EQ(cfg.find("Command line arguments"), std::string::npos) << cfg;
}

TEST(DesktopShortcuts, GameWithoutShortcutTablesAndNoDesktop) {
  qv_test::TempDir d;
  qv_test::write_file(d / "game" / "game.exe", "MZ");
  ShortcutMap none;
  std::vector<std::string> warnings;
  place_desktop_links(d / "Desktop", {"Game", "game.exe", "", &none}, d / "game", warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(fs::is_regular_file(d / "Desktop" / "Game.lnk"));

  ShortcutMap two = {{"a", sc("A", "game.exe")}, {"b", sc("B", "game.exe")}};
  place_desktop_links(std::nullopt, {"Game", "game.exe", "", &two}, d / "game", warnings);
  EXPECT_EQ(warnings, (std::vector<std::string>{"не нашлось рабочего стола — ярлык не положен"}));
}
