#include <gtest/gtest.h>

#include "held_port.h"
#include "qv_core/steam/cef.h"
#include "support/temp_dir.h"

using namespace qv_core::steam::cef;
using nlohmann::json;

TEST(CefOps, RegisterAnswers) {
  struct Case {
    json answer;
    std::optional<std::uint32_t> id;
    std::string error;
  };
  const Case cases[] = {
      {{{"ok", true}, {"appid", 4294967295u}}, 4294967295u, ""},
      {{{"ok", true}, {"appid", 12}, {"why", "SetShortcutStartDir threw"}}, 12u, ""},
      {{{"ok", true}, {"appid", -1}}, std::nullopt, "Steam не принял ярлык: Steam не вернул appid"},
      {{{"ok", true}, {"appid", 1.5}}, std::nullopt, "Steam не принял ярлык: Steam не вернул appid"},
      {{{"ok", true}, {"appid", 4294967296ull}}, std::nullopt, "Steam не принял ярлык: Steam не вернул appid"},
      {{{"ok", true}}, std::nullopt, "Steam не принял ярлык: Steam не вернул appid"},
      {{{"ok", false}}, std::nullopt, "Steam не принял ярлык: без объяснения"},
      {{{"ok", "true"}, {"why", "нет"}}, std::nullopt, "Steam не принял ярлык: нет"},
      {json(nullptr), std::nullopt, "Steam не принял ярлык: непонятный ответ: null"},
  };
  for (const auto& c : cases) {
    auto r = read_register_answer(c.answer);
    if (c.id) {
      ASSERT_TRUE(r) << c.answer.dump();
      EXPECT_EQ(*r, *c.id);
    } else {
      ASSERT_FALSE(r) << c.answer.dump();
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

TEST(CefOps, ScriptsCarryPackageTextsOnlyAsLiterals) {
  SteamShortcut s;
  s.name = "Game\"); SteamClient.Apps.RemoveShortcut(1); (\"";
  s.exe = "/games/a\\b/`${x}`\n.exe";
  s.start_dir = "/games";
  s.launch_options = "</script> %command%";
  s.compat_tool = "proton\"; evil()";
  const std::string js = register_script(s);
  for (const auto& text : {s.name, s.exe, s.start_dir, s.launch_options, *s.compat_tool}) {
    EXPECT_NE(js.find(as_string(text)), std::string::npos) << text;
  }
  EXPECT_EQ(js.find("RemoveShortcut(1)\""), std::string::npos);
  EXPECT_NE(js.find("const native = false;"), std::string::npos);
  EXPECT_EQ(js.find("SetThirdPartyControllerConfiguration"), std::string::npos);
  s.compat_tool.reset();
  s.steam_input_off = true;
  const std::string native = register_script(s);
  EXPECT_NE(native.find("const native = true;"), std::string::npos);
  EXPECT_EQ(native.find("SpecifyCompatTool"), std::string::npos);
  EXPECT_NE(native.find("SteamClient.Apps.SetThirdPartyControllerConfiguration(appid, 0);"), std::string::npos);
  EXPECT_NE(collection_script(5, "a\"b").find(as_string("a\"b")), std::string::npos);
}

TEST(CefOps, FormatEntryTurnsEveryFailureIntoAWarning) {
  // A port nothing listens on: every step fails on its own and the next still runs.
  const qv_test::HeldPort held;
  const Endpoint dead{"127.0.0.1", held.port()};
  qv_test::TempDir d;
  qv_test::write_file(d / "hero.png", "h");
  qv_test::write_file(d / "icon.png", "i");
  qv_core::steam::grid::Artwork art{{{"hero", d / "hero.png"}, {"logo", d / "missing.png"}, {"icon", d / "icon.png"}}};
  const std::string down = "отладчик Steam не отвечает на " + dead.text();
  EXPECT_EQ(format_entry(5, art, "Shelf", dead), (std::vector<std::string>{"hero: " + down, "logo: файл не прочитался",
                                                                           "значок: " + down, "коллекция: " + down}));
  EXPECT_TRUE(format_entry(5, {}, "", dead).empty());
}
