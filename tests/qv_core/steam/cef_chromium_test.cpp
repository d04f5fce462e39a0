// The debugger bridge against a real browser debugger, with stand-in client objects in the page.
#include <gtest/gtest.h>

#include <memory>

#include "chromium_peer.h"
#include "qv_core/steam/cef.h"
#include "support/temp_dir.h"

using namespace qv_core::steam::cef;
using nlohmann::json;
namespace grid = qv_core::steam::grid;

namespace {

class CefChromium : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { browser_ = std::make_unique<qv_test::Chromium>(qv_test::kStandInClient); }
  static void TearDownTestSuite() { browser_.reset(); }
  void SetUp() override {
    QV_REQUIRE_CHROMIUM(*browser_);
    ep_ = Endpoint{"127.0.0.1", browser_->port()};
    // The page is listed a moment before its title and script are in place.
    CefResult<json> ready = std::unexpected(CefError{NoSharedContext{}});
    for (int i = 0; i < 100 && !ready; ++i) {
      ready = js("__reset(); true");
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(ready) << "stand-in page not ready: " << ready.error().display();
  }
  CefResult<json> js(const std::string& script) { return run(script, ep_); }
  json calls() { return *js("__calls"); }
  // The calls of one name, without their name.
  std::vector<json> calls_of(const std::string& name) {
    std::vector<json> out;
    for (const auto& c : calls()) {
      if (c[0] == name) out.emplace_back(json(c.begin() + 1, c.end()));
    }
    return out;
  }

  static std::unique_ptr<qv_test::Chromium> browser_;
  Endpoint ep_;
};
std::unique_ptr<qv_test::Chromium> CefChromium::browser_;

}  // namespace

TEST_F(CefChromium, RequestSizesAcrossTheLengthForms) {
  const std::string empty_request =
      R"({"id":1,"method":"Runtime.evaluate","params":{"awaitPromise":true,"expression":"","returnByValue":true}})";
  for (size_t target : {125u, 126u, 65535u, 65536u}) {
    const size_t fill = target - empty_request.size() - 5;  // "/*" + fill + "*/1"
    const std::string script = "/*" + std::string(fill, 'a') + "*/1";
    ASSERT_EQ(empty_request.size() + script.size(), target);
    auto r = js(script);
    ASSERT_TRUE(r) << target << ": " << r.error().display();
    EXPECT_EQ(*r, json(1)) << target;
  }
  // Answers in all three server length forms, and values coming back unchanged.
  for (int n : {10, 200, 70000}) {
    auto r = js("'z'.repeat(" + std::to_string(n) + ")");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get<std::string>().size(), static_cast<size_t>(n));
  }
  EXPECT_EQ(*js("Promise.resolve({b: [1, 'д'], a: null})"), json::parse(R"({"a":null,"b":[1,"д"]})"));
  EXPECT_EQ(*js("undefined"), json(nullptr));
  auto thrown = js("(async () => { throw new Error('boom'); })()");
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(std::holds_alternative<Rejected>(thrown.error().kind));
  EXPECT_TRUE(available(ep_));
}

TEST_F(CefChromium, RegisterAddsThenReusesTheSameExecutable) {
  SteamShortcut s{"My Game", "/games/my/run.sh", "/games/my", "-fast", std::string("proton_9"), true};
  auto first = register_shortcut(s, ep_);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(*first, 3000000001u);
  EXPECT_EQ(calls_of("AddShortcut"),
            (std::vector<json>{json::array({"My Game", "/games/my/run.sh", "", "/games/my"})}));
  EXPECT_EQ(calls_of("SpecifyCompatTool"), (std::vector<json>{json::array({3000000001u, "proton_9"})}));
  EXPECT_EQ(calls_of("SetThirdPartyControllerConfiguration"), (std::vector<json>{json::array({3000000001u, 0})}));
  EXPECT_EQ(calls_of("SetShortcutLaunchOptions"), (std::vector<json>{json::array({3000000001u, "-fast"})}));

  ASSERT_TRUE(js("__calls = []; true"));
  auto again = register_shortcut(s, ep_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 3000000001u);
  EXPECT_TRUE(calls_of("AddShortcut").empty());
  EXPECT_TRUE(calls_of("RemoveShortcut").empty());
}

TEST_F(CefChromium, OnlySameExecutableDuplicatesAreRemoved) {
  // Two entries of our executable and another game that merely shares the display name.
  ASSERT_TRUE(
      js("__add(11, 'My Game', '/games/my/run.sh'); __add(12, 'Old copy', '/games/my/run.sh');"
         "__add(13, 'My Game', '/other/game.exe'); appStore.allApps.push({appid: 14, app_type: 0, display_name: 'My "
         "Game'}); true"));
  SteamShortcut s{"My Game", "/games/my/run.sh", "/games/my", "", std::string("proton_9"), false};
  auto id = register_shortcut(s, ep_);
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, 11u);
  EXPECT_EQ(calls_of("RemoveShortcut"), (std::vector<json>{json::array({12})}));
  EXPECT_EQ(*js("appStore.allApps.map((a) => a.appid)"), json::parse("[11, 13, 14]"));
}

TEST_F(CefChromium, NativeGameReplacesAnUnusablePreviousEntry) {
  struct Case {
    const char* details;
    bool native;
    bool replaced;
  };
  const Case cases[] = {
      {"{eAppOwnershipFlags: 16}", true, true},
      {"{strCompatToolName: 'proton_8'}", true, true},
      {"{eAppOwnershipFlags: 16}", false, false},
      {"{eAppOwnershipFlags: 8, strCompatToolName: ''}", true, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(js("__reset(); __add(21, 'N', '/n/game', " + std::string(c.details) + "); true"));
    SteamShortcut s{"N", "/n/game", "/n", "", c.native ? std::nullopt : std::optional<std::string>("proton_9"), false};
    auto id = register_shortcut(s, ep_);
    ASSERT_TRUE(id) << c.details;
    EXPECT_EQ(*id, c.replaced ? 3000000001u : 21u) << c.details;
    EXPECT_EQ(calls_of("RemoveShortcut").size(), c.replaced ? 1u : 0u) << c.details;
  }
}

TEST_F(CefChromium, HostileTextsStayTexts) {
  const std::string name = "x\"); SteamClient.Apps.RemoveShortcut(99); (\"`${1+1}`\\\n</script>";
  ASSERT_TRUE(js("__add(99, 'keep', '/keep'); true"));
  SteamShortcut s{name, "/g/'quote\"d'.exe", "/g", "%command% \"; alert(1)", std::string("t\");x(\""), false};
  auto id = register_shortcut(s, ep_);
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_TRUE(calls_of("RemoveShortcut").empty());
  EXPECT_EQ(calls_of("SetShortcutName"), (std::vector<json>{json::array({*id, name})}));
  EXPECT_EQ(calls_of("AddShortcut")[0][1], json("/g/'quote\"d'.exe"));
  EXPECT_EQ(calls_of("SpecifyCompatTool")[0][1], json("t\");x(\""));
  ASSERT_TRUE(set_launch_options(*id, "'); RemoveShortcut(99); ('", ep_));
  EXPECT_EQ(calls_of("SetShortcutLaunchOptions").back(), json::array({*id, "'); RemoveShortcut(99); ('"}));
}

TEST_F(CefChromium, ThrowAfterAddingStillRegisters) {
  ASSERT_TRUE(js("__throwStartDir = true; true"));
  auto id = register_shortcut(SteamShortcut{"T", "/t", "/", "", std::nullopt, false}, ep_);
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, 3000000001u);
  ASSERT_TRUE(js("SteamClient.Apps.AddShortcut = async () => 0; true"));
  auto empty = register_shortcut(SteamShortcut{"U", "/u", "/", "", std::nullopt, false}, ep_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "Steam не принял ярлык: AddShortcut вернул пусто");
}

TEST_F(CefChromium, FormatEntrySendsArtworkIconAndCollection) {
  qv_test::TempDir d;
  qv_test::write_file(d / "hero.PNG", "HERO");
  qv_test::write_file(d / "hero2.png", "second hero");
  qv_test::write_file(d / "logo", "LOGO");
  qv_test::write_file(d / "icon.ico", "I");
  grid::Artwork art{{{"hero", d / "hero.PNG"},
                     {"hero", d / "hero2.png"},
                     {"logo", d / "logo"},
                     {"portrait", d / "gone.png"},
                     {"icon", d / "icon.ico"}}};
  ASSERT_TRUE(js("__add(31, 'G', '/g'); __shelf('Мои игры'); true"));
  auto warnings = format_entry(31, art, "Мои игры", ep_);
  EXPECT_EQ(warnings, std::vector<std::string>{"portrait: файл не прочитался"});
  EXPECT_EQ(calls_of("SetArt"),
            (std::vector<json>{json::array({31, "HERO", "png", 1}), json::array({31, "LOGO", "png", 2})}));
  EXPECT_EQ(calls_of("SetShortcutIcon"), (std::vector<json>{json::array({31, (d / "icon.ico").string()})}));
  EXPECT_EQ(calls_of("AddApps"), (std::vector<json>{json::array({"Мои игры", json::array({31})})}));
  EXPECT_EQ(calls_of("Save").size(), 1u);

  // A new collection for a name the client lacks; nothing but the collection for an empty set.
  ASSERT_TRUE(js("__calls = []; true"));
  EXPECT_TRUE(format_entry(31, grid::Artwork{}, "New \"shelf\"", ep_).empty());
  EXPECT_EQ(calls_of("NewUnsavedCollection"),
            (std::vector<json>{json::array({"New \"shelf\"", true, json::array({31})})}));
  EXPECT_EQ(calls_of("SaveCollection").size(), 1u);
  EXPECT_TRUE(calls_of("SetArt").empty());
  ASSERT_TRUE(js("__calls = []; true"));
  EXPECT_TRUE(format_entry(31, art.over({}), "", ep_).size() == 1);  // only the unreadable portrait
  EXPECT_TRUE(calls_of("NewUnsavedCollection").empty());
}

TEST_F(CefChromium, InstallDialog) {
  auto ok = install_app(1493710, ep_);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(calls_of("CancelInstall").size(), 1u);  // the finished dialog (16) was cleared first
  EXPECT_EQ(calls_of("ExecuteSteamURL"), (std::vector<json>{json::array({"steam://install/1493710"})}));
  EXPECT_EQ(calls_of("SetInstallFolder"), (std::vector<json>{json::array({0})}));
  EXPECT_EQ(calls_of("ContinueInstall").size(), 1u);
  ASSERT_TRUE(remove(31, ep_));
  EXPECT_EQ(calls_of("RemoveShortcut"), (std::vector<json>{json::array({31})}));

  // A dialog that never opens is reported after the script's tries.
  ASSERT_TRUE(js("__reset(); __noDialog = true; true"));
  auto never = install_app(7, ep_);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().display(), "Steam не принял ярлык: the install dialog did not open");
}

TEST(CefChromiumPeer, PageWithoutSharedContextThenStopped) {
  qv_test::Chromium browser("<!doctype html><title>Other page</title><p>x</p>");
  QV_REQUIRE_CHROMIUM(browser);
  const Endpoint ep{"127.0.0.1", browser.port()};
  forget_answer();
  // The browser may list the page before its title is set; give it a moment.
  CefResult<std::vector<std::string>> titles;
  for (int i = 0; i < 50; ++i) {
    titles = list_targets(ep);
    if (titles && std::find(titles->begin(), titles->end(), "Other page") != titles->end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(titles);
  auto r = run("1", ep);
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<NoSharedContext>(r.error().kind));
  EXPECT_EQ(why_unavailable(ep), "в отладчике Steam нет контекста SharedJSContext");
  EXPECT_TRUE(available(ep));  // it answers all the same

  browser.stop();  // its port stays held by `browser`, so no other peer can answer there
  forget_answer();
  auto gone = run("1", ep);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(std::holds_alternative<NotResponding>(gone.error().kind));
  EXPECT_FALSE(available(ep));
  forget_answer();
}
