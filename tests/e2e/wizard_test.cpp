// The wizard end to end: the real program on a display of its own, driven by key presses only,
// installs what the headless installer installs from the same package.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "../qv_source/fetched_server.h"
#include "e2e/wizard_support.h"
#include "qv_base/read_file.h"
#include "qv_library/db.h"

namespace qv_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#define QV_NEED_WINDOW_TOOLS()                                      \
  if (!have_window_tools()) {                                       \
    if (std::getenv("CI")) FAIL() << "Xvfb and xdotool are needed"; \
    GTEST_SKIP() << "no Xvfb or xdotool";                           \
  }

// A base game and one optional extra, so the components screen shows.
fs::path pack_with_extra(const Sandbox& sb) {
  const fs::path tree = sb.dir / "tree";
  fs::create_directories(tree / "base");
  fs::copy(fs::path(QV_SOURCE_DIR) / "examples/sample-game", tree / "base", fs::copy_options::recursive);
  qv_test::write_file(tree / "hd/textures/hd.txt", "sharper textures\n");
  return sb.pack(tree, "sample", "Sample Game", {"--module", "sample.base=base", "--module", "sample.hd=hd:mod"});
}

// Where the wizard puts the game by default: the home's games folder.
fs::path wizard_game(const Sandbox& sb) { return sb.home() / "Games/Sample Game"; }

// The same package installed headless into the same place of another sandbox.
void install_headless(const Sandbox& sb, const fs::path& pack) {
  auto r = sb.install({"--pack", pack.string(), "--installdir", wizard_game(sb).string(), "--modules",
                       "sample.base,sample.hd", "--lang", "en"});
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
}

// The sidecar's text with the sandbox's own folder and the time stamps taken out.
std::string sidecar_text(const Sandbox& sb) {
  std::string text = qv_test::read_file(wizard_game(sb) / ".quorvex/install.toml");
  for (size_t at; (at = text.find(sb.dir.path().string())) != std::string::npos;)
    text.replace(at, sb.dir.path().string().size(), "<sandbox>");
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    if (line.find("_at = ") == std::string::npos) out += line + "\n";
    at = nl + 1;
  }
  return out;
}

struct Library {
  qv_library::db::GameRow game;
  std::vector<qv_library::db::ComponentRow> components;
};

Library library_of(const Sandbox& sb) {
  Library out;
  auto lib = qv_library::db::GameLibrary::open(sb.data() / "library.db");
  EXPECT_TRUE(lib.has_value());
  if (!lib) return out;
  auto g = lib->get_game("sample");
  EXPECT_TRUE(g && *g);
  if (g && *g) out.game = **g;
  out.game.installed_at = 0;
  out.game.installdir = fs::relative(out.game.installdir, sb.dir.path()).string();
  if (auto c = lib->list_components("sample")) out.components = *c;
  return out;
}

void expect_same_install(const Sandbox& wizard, const Sandbox& headless) {
  auto got = snapshot(wizard_game(wizard)), want = snapshot(wizard_game(headless));
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(got, want);
  EXPECT_TRUE(got.contains("textures/hd.txt"));
  EXPECT_EQ(sidecar_text(wizard), sidecar_text(headless));
  auto a = library_of(wizard), b = library_of(headless);
  EXPECT_EQ(a.game, b.game);
  EXPECT_EQ(a.components, b.components);
  EXPECT_EQ(a.components.size(), 2u);
}

struct Step {
  const char* keys;  // xdotool key names, sent in order
  const char* wait;  // what the log then says
};

// Sends each step's keys and waits for its log line; false (with the step in the failure) if one
// never comes.
bool walk(WizardRun& run, std::initializer_list<Step> steps) {
  for (const Step& s : steps) {
    if (*s.keys) run.keys(s.keys);
    if (!run.wait_log(s.wait, 60s)) {
      ADD_FAILURE() << "after keys \"" << s.keys << "\" the log never said \"" << s.wait << "\"\n"
                    << run.log_since_start() << run.output();
      return false;
    }
  }
  return true;
}

// Start sheet (English, then Go beside it), tick the extra, on past the destination to the ready
// screen.
bool mouse_to_ready(WizardRun& run) {
  return walk(run, {{"", "screen: components"},
                    {"Tab Return", "components: [any] Extras"},
                    {"Tab Return", "start: lang=en input=mouse"},
                    {"Return", "components: active [\"sample.base\", \"sample.hd\"]"},
                    {"Tab Return", "screen: destination"},
                    {"Tab Tab Return", "screen: ready"}});
}

bool gamepad_to_ready(WizardRun& run) {
  return walk(run, {{"", "screen: language"},
                    {"Right Return", "screen: components"},
                    {"Return", "components: active [\"sample.base\", \"sample.hd\"]"},
                    {"Tab Return", "screen: destination"},
                    {"Return", "screen: ready"}});
}

TEST(E2EWizard, KeysAloneInstallWhatTheHeadlessInstallerDoes) {
  QV_NEED_WINDOW_TOOLS();
  Sandbox headless;
  install_headless(headless, pack_with_extra(headless));
  for (const char* mode : {"mouse", "gamepad"}) {
    SCOPED_TRACE(mode);
    Sandbox sb;
    auto pack = pack_with_extra(sb);
    WizardRun run(sb, pack, mode);
    ASSERT_TRUE(run.ok()) << run.output() << run.log_since_start();
    ASSERT_TRUE(std::string(mode) == "mouse" ? mouse_to_ready(run) : gamepad_to_ready(run));
    // Ready: past the verification tick to Install; the run ends, then on to the finish screen.
    ASSERT_TRUE(walk(run, {{"Tab Return", "screen: install"}, {"", "finish: 1 row(s)"}, {"Return", "screen: finish"}}));
    EXPECT_EQ(run.log_since_start().find("error: stage"), std::string::npos) << run.log_since_start();
    run.process().kill_tree();
    expect_same_install(sb, headless);
  }
}

// A picture of the window, read from the PPM that the screenshot tool writes.
struct Shot {
  int w = 0, h = 0;
  std::string rgb;
  bool operator==(const Shot&) const = default;
  // The focus ring's line colour, give or take the renderer's rounding.
  bool ring(int x, int y) const {
    const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (size_t(y) * w + x);
    return std::abs(p[0] - 0xF2) <= 3 && std::abs(p[1] - 0xB4) <= 3 && std::abs(p[2] - 0x57) <= 3;
  }
};

Shot parse_ppm(const std::string& ppm) {
  Shot s;
  std::istringstream in(ppm);
  std::string magic;
  int most = 0;
  in >> magic >> s.w >> s.h >> most;
  if (magic != "P6" || most != 255 || s.w <= 0 || s.h <= 0) return {};
  in.get();
  const size_t at = size_t(in.tellg()), n = size_t(s.w) * s.h * 3;
  if (ppm.size() < at + n) return {};
  s.rgb = ppm.substr(at, n);
  return s;
}

// The window once it has stopped changing (or after a second: a screen may animate).
Shot settled_shot(WizardRun& run) {
  Shot last = parse_ppm(run.shot_ppm());
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(60ms);
    Shot now = parse_ppm(run.shot_ppm());
    if (now == last) break;
    last = std::move(now);
  }
  return last;
}

struct Box {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool empty() const { return x1 < x0; }
  bool near(const Box& o) const {
    return std::abs(x0 - o.x0) <= 2 && std::abs(y0 - o.y0) <= 2 && std::abs(x1 - o.x1) <= 2 && std::abs(y1 - o.y1) <= 2;
  }
};

std::string describe(const Box& b) {
  return std::to_string(b.x0) + "," + std::to_string(b.y0) + " to " + std::to_string(b.x1) + "," + std::to_string(b.y1);
}

// The ring that showed up between two pictures: the box of the pixels that took the ring's
// colour. Empty when fewer than a ring's worth did.
Box new_ring(const Shot& now, const Shot& before) {
  Box b{now.w, now.h, -1, -1};
  int count = 0;
  for (int y = 0; y < now.h; ++y)
    for (int x = 0; x < now.w; ++x)
      if (now.ring(x, y) && !(before.w == now.w && before.h == now.h && before.ring(x, y))) {
        ++count;
        b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
      }
  return count >= 24 ? b : Box{};
}

// Whether the picture shows a whole ring on `b`: its line on all four sides, inside the window.
bool whole_ring(const Shot& s, const Box& b) {
  if (b.empty() || b.x0 < 1 || b.y0 < 1 || b.x1 > s.w - 2 || b.y1 > s.h - 2) return false;
  if (b.x1 - b.x0 < 12 || b.y1 - b.y0 < 12) return false;
  // Along each side, past the rounded corners, most pixels of a 4-wide band carry the line.
  auto side = [&](bool across, int from, int to, int at0) {
    int hit = 0, n = 0;
    for (int i = from; i <= to; ++i, ++n) {
      bool on = false;
      for (int d = 0; d < 4 && !on; ++d) on = across ? s.ring(i, at0 + d) : s.ring(at0 + d, i);
      hit += on;
    }
    return n > 0 && hit * 10 >= n * 8;
  };
  const int rx = std::min(16, (b.x1 - b.x0) / 4), ry = std::min(16, (b.y1 - b.y0) / 4);
  return side(true, b.x0 + rx, b.x1 - rx, b.y0) && side(true, b.x0 + rx, b.x1 - rx, b.y1 - 3) &&
         side(false, b.y0 + ry, b.y1 - ry, b.x0) && side(false, b.y0 + ry, b.y1 - ry, b.x1 - 3);
}

// Tabs from the first stop of what is on screen round to it again; after each press the newly
// focused control's ring is in the picture, whole and inside the window. Leaves the focus on
// the first stop. A key puts it there first (Tab, then back), as a user's first press would.
void tab_round(WizardRun& run, const std::string& where) {
  SCOPED_TRACE(where);
  const fs::path shots = QV_E2E_SHOTS_DIR;
  run.keys("Tab");
  Shot before = settled_shot(run);
  run.keys("shift+Tab");
  Shot now = settled_shot(run);
  ASSERT_GT(now.w, 0) << "no picture of the window";
  const Box first = new_ring(now, before);
  ASSERT_TRUE(whole_ring(now, first)) << "the first stop's ring at " << describe(first);
  for (int press = 1; press <= 60; ++press) {
    run.keys("Tab");
    before = std::move(now);
    now = settled_shot(run);
    const Box b = new_ring(now, before);
    if (!whole_ring(now, b)) {
      fs::create_directories(shots);
      std::ofstream(shots / ("tab-round-" + where + ".ppm"), std::ios::binary) << "P6\n"
                                                                               << now.w << " " << now.h << "\n255\n"
                                                                               << now.rgb;
      FAIL() << "after Tab " << press << " no whole ring in the window (found " << describe(b) << ")";
    }
    if (b.near(first)) return;
  }
  FAIL() << "60 presses of Tab never came back to the first stop";
}

// In each look, every screen of a walk to the finish screen, and the folder browser: Tab
// reaches every stop, and each one shows its ring whole in the window.
namespace {

// Another game's package as users keep them beside this one: `aaa` in a sub-folder with its own
// head, `qvh` with its head and module folder flat beside this head. Hand-made module files name
// no target game.
void lay_other_games(const Sandbox& sb, const fs::path& pkg) {
  for (const char* id : {"aaa", "qvh"}) {
    const fs::path tree = sb.dir / (std::string(id) + "-tree");
    qv_test::write_file(tree / "other/run.sh", "#!/bin/sh\n");
    qv_test::write_file(tree / ".meta/game.toml",
                        "schema_version = 1\n[game]\nid = \"" + std::string(id) +
                            "\"\nname = \"Other\"\nversion = \"1\"\nexe = \"other/run.sh\"\n");
    qv_base::ProcessSpec spec;
    spec.argv = {pack_bin().string(),         "--game-id",  id, "--name", id, "--out",
                 (sb.dir / "other").string(), tree.string()};
    auto r = qv_base::system_runner().run(spec);
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->stderr_text : r.error().display());
    const fs::path place = std::string(id) == "aaa" ? pkg / "old" : pkg;
    fs::create_directories(place);
    fs::copy(sb.dir / "other" / (std::string(id) + ".run"), place / (std::string(id) + ".run"));
    const std::string module = std::string(id) + ".base";
    fs::copy(sb.dir / "other" / id / module, place / module, fs::copy_options::recursive);
    std::string toml = qv_test::read_file(place / module / "module.toml");
    const auto at = toml.find("target_game");
    ASSERT_NE(at, std::string::npos);
    toml.erase(at, toml.find('\n', at) - at + 1);
    qv_test::write_file(place / module / "module.toml", toml);
  }
}

}  // namespace

// The wizard offers and installs this game's modules only, with another game's package beside it.
TEST(E2EWizard, AnotherGamesPackageBesideThisOneIsNeitherOfferedNorInstalled) {
  QV_NEED_WINDOW_TOOLS();
  Sandbox headless;
  install_headless(headless, pack_with_extra(headless));
  Sandbox sb;
  auto pack = pack_with_extra(sb);
  ASSERT_NO_FATAL_FAILURE(lay_other_games(sb, pack.parent_path()));
  WizardRun run(sb, pack, "mouse");
  ASSERT_TRUE(run.ok()) << run.output() << run.log_since_start();
  ASSERT_TRUE(mouse_to_ready(run));
  ASSERT_TRUE(walk(run, {{"Tab Return", "screen: install"}, {"", "finish: 1 row(s)"}, {"Return", "screen: finish"}}));
  run.process().kill_tree();
  expect_same_install(sb, headless);
}

TEST(E2EWizard, TabShowsEveryStopsRingOnEveryScreen) {
  QV_NEED_WINDOW_TOOLS();
  if (std::system("command -v import >/dev/null") != 0) {
    if (std::getenv("CI")) FAIL() << "ImageMagick is needed";
    GTEST_SKIP() << "no ImageMagick";
  }
  for (const char* mode : {"mouse", "gamepad"}) {
    SCOPED_TRACE(mode);
    const bool mouse = std::string(mode) == "mouse";
    Sandbox sb;
    auto pack = pack_with_extra(sb);
    WizardRun run(sb, pack, mode);
    ASSERT_TRUE(run.ok()) << run.output() << run.log_since_start();
    // Each round ends on the first stop; the keys after it go on from there.
    if (mouse) {
      ASSERT_TRUE(walk(run, {{"", "screen: components"}}));
      tab_round(run, "mouse-start-sheet");
      ASSERT_TRUE(walk(run, {{"Up Return", "start: lang="}}));
      tab_round(run, "mouse-components");
      ASSERT_TRUE(walk(run, {{"Tab Return", "screen: destination"}}));
      tab_round(run, "mouse-destination");
      // The folder browser from the change-folder stop, and back out of it.
      run.keys("Tab Return");
      tab_round(run, "mouse-browser");
      run.keys("Escape");
      ASSERT_TRUE(walk(run, {{"Tab Tab Return", "screen: ready"}}));
      tab_round(run, "mouse-ready");
    } else {
      ASSERT_TRUE(walk(run, {{"", "screen: language"}}));
      tab_round(run, "gamepad-language");
      ASSERT_TRUE(walk(run, {{"Right Return", "screen: components"}}));
      tab_round(run, "gamepad-components");
      ASSERT_TRUE(walk(run, {{"Tab Return", "screen: destination"}}));
      tab_round(run, "gamepad-destination");
      run.keys("Tab Return");
      tab_round(run, "gamepad-browser");
      run.keys("Escape");
      ASSERT_TRUE(walk(run, {{"Return", "screen: ready"}}));
      tab_round(run, "gamepad-ready");
    }
    if (HasFatalFailure()) return;
    ASSERT_TRUE(walk(run, {{"Tab Return", "screen: install"}, {"", "finish: "}}));
    tab_round(run, std::string(mode) + "-install-ended");
    ASSERT_TRUE(walk(run, {{"Return", "screen: finish"}}));
    tab_round(run, std::string(mode) + "-finish");
    if (HasFatalFailure()) return;
  }
}

// A base game and 17 extras: the components and ready screens hold more than they show.
fs::path pack_with_many(const Sandbox& sb) {
  const fs::path tree = sb.dir / "tree";
  fs::create_directories(tree / "base");
  fs::copy(fs::path(QV_SOURCE_DIR) / "examples/sample-game", tree / "base", fs::copy_options::recursive);
  std::vector<std::string> args = {"--module", "sample.base=base"};
  for (int i = 1; i < 18; ++i) {
    const std::string name = "extra" + std::to_string(i);
    qv_test::write_file(tree / name / "data" / (name + ".txt"), name + "\n");
    args.insert(args.end(), {"--module", "sample." + name + "=" + name + ":mod"});
  }
  return sb.pack(tree, "sample", "Sample Game", args);
}

// The one ring in the picture, whole inside the window, before any key is pressed on the
// screen just entered (a picture is left when it is not).
void ring_on_entry(WizardRun& run, const std::string& where) {
  SCOPED_TRACE(where);
  const Shot now = settled_shot(run);
  ASSERT_GT(now.w, 0) << "no picture of the window";
  const Box b = new_ring(now, Shot{});
  if (whole_ring(now, b)) return;
  const fs::path shots = QV_E2E_SHOTS_DIR;
  fs::create_directories(shots);
  std::ofstream(shots / ("entry-" + where + ".ppm"), std::ios::binary) << "P6\n"
                                                                       << now.w << " " << now.h << "\n255\n"
                                                                       << now.rgb;
  ADD_FAILURE() << "on entry no whole ring in the window (found " << describe(b) << ")";
}

// A long list, walked by keys from the first screen to the ready screen in each look: on every
// screen, however it was reached (a row's Return, the footer's button, Back), the stop Return
// acts on is in the window with its ring before any key is pressed.
TEST(E2EWizard, EveryScreenOpensWithTheStopReturnActsOnInView) {
  QV_NEED_WINDOW_TOOLS();
  if (std::system("command -v import >/dev/null") != 0) {
    if (std::getenv("CI")) FAIL() << "ImageMagick is needed";
    GTEST_SKIP() << "no ImageMagick";
  }
  // Every extra ticked (the list holds the 17 extras), one Return each, then Tab onto the
  // footer's Next.
  std::string ticks = "Return";
  for (int i = 1; i < 17; ++i) ticks += " Tab Return";
  ticks += " Tab";
  for (const char* mode : {"mouse", "gamepad"}) {
    SCOPED_TRACE(mode);
    const bool mouse = std::string(mode) == "mouse";
    Sandbox sb;
    auto pack = pack_with_many(sb);
    WizardRun run(sb, pack, mode);
    ASSERT_TRUE(run.ok()) << run.output() << run.log_since_start();
    const std::string m = mode;
    if (mouse) {
      ASSERT_TRUE(walk(run, {{"", "screen: components"}}));
      ring_on_entry(run, m + "-start-sheet");
      ASSERT_TRUE(walk(run, {{"Up Return", "start: lang="}}));
    } else {
      ASSERT_TRUE(walk(run, {{"", "screen: language"}}));
      ring_on_entry(run, m + "-language");
      ASSERT_TRUE(walk(run, {{"Right Return", "screen: components"}}));
    }
    ring_on_entry(run, m + "-components");
    ASSERT_TRUE(walk(run, {{ticks.c_str(), "\"sample.extra8\", \"sample.extra9\"]"}}));
    ASSERT_TRUE(walk(run, {{"Return", "screen: destination"}}));
    ring_on_entry(run, m + "-destination");
    // The footer's Next (past the medium and the change-folder stop).
    ASSERT_TRUE(walk(run, {{"Tab Tab Return", "screen: ready"}}));
    ring_on_entry(run, m + "-ready-by-the-footer");
    ASSERT_TRUE(walk(run, {{"Escape", "screen: destination"}}));
    ring_on_entry(run, m + "-destination-by-back");
    ASSERT_TRUE(walk(run, {{mouse ? "Tab Tab Return" : "Return", "screen: ready"}}));
    ring_on_entry(run, m + "-ready");
    if (HasFatalFailure()) return;
  }
}

// The extra's one chunk file in the package.
fs::path extra_chunk(const Sandbox& sb) {
  const fs::path module = sb.dir / "pkg/sample/sample.hd";
  return module / "chunks" / (chunk_of(module / "manifest.toml", "sample.hd/textures/hd.txt") + ".zst");
}

// The package published on `share`, its extra's chunk there only, answered by `steps`; returns
// the installer's options that fetch from it.
std::vector<std::string> extra_from_share(const Sandbox& sb, qv_test::ShareServer& share, const nlohmann::json& steps) {
  const fs::path held = extra_chunk(sb);
  fs::create_directories(share.root() / "games/sample");
  fs::copy(sb.dir / "pkg/sample", share.root() / "games/sample/sample", fs::copy_options::recursive);
  share.script("/games/sample/" + fs::relative(held, sb.dir / "pkg").generic_string(), steps);
  fs::remove(held);
  return {"--fetch-url", share.base(), "--fetch-path", "games/sample", "--fetch-token", share.options().token};
}

TEST(E2EWizard, AFolderThatIsNotEmptyIsKeptOrCleanedAsAnswered) {
  QV_NEED_WINDOW_TOOLS();
  Sandbox headless;
  install_headless(headless, pack_with_extra(headless));
  struct Case {
    const char* answer;  // keys on the question: its first action keeps, its last one cleans
    const char* logged;
    bool mine_stays;
  } cases[] = {{"Return", "answer: safe to \"folder\"", true}, {"Up Return", "answer: danger to \"folder\"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    Sandbox sb;
    auto pack = pack_with_extra(sb);
    qv_test::write_file(wizard_game(sb) / "mine.txt", "the user's own\n");
    WizardRun run(sb, pack, "mouse");
    ASSERT_TRUE(run.ok()) << run.output();
    ASSERT_TRUE(mouse_to_ready(run));
    ASSERT_TRUE(walk(run, {{"Tab Return", "ask: FolderNotEmpty"},
                           {c.answer, c.logged},
                           {"", "screen: install"},
                           {"", "finish: 1 row(s)"},
                           {"Return", "screen: finish"}}));
    run.process().kill_tree();
    EXPECT_EQ(fs::exists(wizard_game(sb) / "mine.txt"), c.mine_stays);
    fs::remove(wizard_game(sb) / "mine.txt");
    expect_same_install(sb, headless);
  }
}

TEST(E2EWizard, ADamagedChunkFoundByTheVerificationEndsOnTheErrorScreen) {
  QV_NEED_WINDOW_TOOLS();
  if (std::system("command -v xclip >/dev/null") != 0) {
    if (std::getenv("CI")) FAIL() << "xclip is needed";
    GTEST_SKIP() << "no xclip";
  }
  for (const char* mode : {"mouse", "gamepad"}) {
    SCOPED_TRACE(mode);
    Sandbox sb;
    auto pack = pack_with_extra(sb);
    {
      std::fstream f(extra_chunk(sb), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(8);
      f.put('\x5a');
    }
    WizardRun run(sb, pack, mode);
    ASSERT_TRUE(run.ok()) << run.output();
    ASSERT_TRUE(std::string(mode) == "mouse" ? mouse_to_ready(run) : gamepad_to_ready(run));
    // Verify-first ticked by key (the first stop), then Install; the question's last action
    // aborts; nothing was written, so the error screen offers no retry and its first stop copies
    // the report.
    ASSERT_TRUE(walk(run, {{"Return Tab Return", "install: verify-all=true"},
                           {"", "ask: ChunkCorrupt"},
                           {"Up Return", "answer: danger to \"corrupt\""},
                           {"", "code=PACK_CORRUPT"},
                           {"Return", "error: error text copied to the clipboard"}}));
    qv_base::ProcessSpec clip;
    clip.argv = {"xclip", "-selection", "clipboard", "-o"};
    clip.env = {{"DISPLAY", run.display()}};
    auto text = qv_base::system_runner().run(clip);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->stdout_text.find("A chunk did not match its checksum."), std::string::npos) << text->stdout_text;
    EXPECT_NE(text->stdout_text.find("PACK_CORRUPT"), std::string::npos) << text->stdout_text;
    EXPECT_FALSE(fs::exists(wizard_game(sb) / ".quorvex/install.toml"));
  }
}

// Return held for three seconds on the damaged-chunk question, which the engine raises again
// after each "Read it again": one answer; the X server's repeats of it press nothing.
TEST(E2EWizard, AHeldReturnAnswersOnce) {
  QV_NEED_WINDOW_TOOLS();
  Sandbox sb;
  auto pack = pack_with_extra(sb);
  {
    std::fstream f(extra_chunk(sb), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(8);
    f.put('\x5a');
  }
  WizardRun run(sb, pack, "mouse");
  ASSERT_TRUE(run.ok()) << run.output();
  ASSERT_TRUE(mouse_to_ready(run));
  ASSERT_TRUE(walk(run, {{"Return Tab Return", "install: verify-all=true"}, {"", "ask: ChunkCorrupt"}}));
  // Pressed once the question raised by the wizard has been up for longer than keys are held.
  std::this_thread::sleep_for(1200ms);
  run.hold_key("Return", 3000ms);
  ASSERT_TRUE(run.wait_log("answer: safe to \"corrupt\"")) << run.log_since_start();
  ASSERT_TRUE(run.wait_log("ask: ChunkCorrupt")) << "asked again\n" << run.log_since_start();
  std::this_thread::sleep_for(500ms);
  const std::string log = run.log_since_start();
  size_t answers = 0;
  for (size_t at = log.find("answer: safe to"); at != std::string::npos; at = log.find("answer: safe to", at + 1))
    ++answers;
  EXPECT_EQ(answers, 1u) << log;
  EXPECT_NE(log.find("keys: Return held"), std::string::npos) << "the repeats came and were held\n" << log;
  ASSERT_TRUE(walk(run, {{"Up Return", "answer: danger to \"corrupt\""}, {"", "code=PACK_CORRUPT"}}));
}

// A click just after the install ended by itself, where its running screen had "Details", does
// not press "Continue" that took its place; a click after the hold does.
TEST(E2EWizard, AClickOnTheButtonThatTookThePlaceOfAnotherIsHeld) {
  QV_NEED_WINDOW_TOOLS();
  struct Case {
    const char* mode;
    int x, y;  // the frame's forward button
  } cases[] = {{"mouse", 955, 611}, {"gamepad", 1180, 762}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    Sandbox sb;
    auto pack = pack_with_extra(sb);
    WizardRun run(sb, pack, k.mode);
    ASSERT_TRUE(run.ok()) << run.output();
    ASSERT_TRUE(std::string(k.mode) == "mouse" ? mouse_to_ready(run) : gamepad_to_ready(run));
    ASSERT_TRUE(walk(run, {{"Tab Return", "screen: install"}, {"", "finish: 1 row(s)"}}));
    run.click(k.x, k.y);
    ASSERT_TRUE(run.wait_log("keys: Click held", 10s)) << run.log_since_start();
    std::this_thread::sleep_for(1200ms);
    run.click(k.x, k.y);
    ASSERT_TRUE(run.wait_log("screen: finish", 10s)) << "a click after the hold acts\n" << run.log_since_start();
    const std::string log = run.log_since_start();
    EXPECT_EQ(log.find("screen: finish"), log.rfind("screen: finish")) << log;
  }
}

// A double-click on "Continue" of the destination screen goes on to the ready screen only: its
// second click was meant for the screen the first one left, not for "Install" that came to its
// place. A click once the ready screen is seen starts the install.
TEST(E2EWizard, ADoubleClickOnContinueStopsOnTheReadyScreen) {
  QV_NEED_WINDOW_TOOLS();
  Sandbox sb;
  auto pack = pack_with_extra(sb);
  WizardRun run(sb, pack, "mouse");
  ASSERT_TRUE(run.ok()) << run.output();
  ASSERT_TRUE(walk(run, {{"", "screen: components"},
                         {"Tab Return", "components: [any] Extras"},
                         {"Tab Return", "start: lang=en input=mouse"},
                         {"Return", "components: active [\"sample.base\", \"sample.hd\"]"},
                         {"Tab Return", "screen: destination"}}));
  std::this_thread::sleep_for(500ms);
  run.double_click(955, 611);
  ASSERT_TRUE(run.wait_log("screen: ready", 10s)) << run.log_since_start();
  ASSERT_TRUE(run.wait_log("keys: Click held", 10s)) << run.log_since_start();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(run.log_since_start().find("screen: install"), std::string::npos) << run.log_since_start();
  run.click(955, 611);
  ASSERT_TRUE(run.wait_log("screen: install", 10s)) << "a later click acts\n" << run.log_since_start();
}

// A click pressed on "Details" while the install runs and let go after the install ended by
// itself presses nothing, let go during the hold or after it: the press was meant for what went,
// not for "Continue" that came.
TEST(E2EWizard, AClickHeldDownAcrossTheInstallsEndPressesNothing) {
  QV_NEED_WINDOW_TOOLS();
  struct Case {
    const char* mode;
    int x, y;                      // the frame's forward button
    std::chrono::milliseconds up;  // let go this long after the end
  } cases[] = {{"mouse", 955, 611, 300ms}, {"gamepad", 1180, 762, 1500ms}, {"mouse", 955, 611, 1500ms}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.mode) + ", let go after " + std::to_string(k.up.count()) + " ms");
    Sandbox sb;
    auto pack = pack_with_extra(sb);
    qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
    WizardRun run(sb, pack, k.mode, extra_from_share(sb, share, nlohmann::json::array({{{"hold", true}}})));
    ASSERT_TRUE(run.ok()) << run.output();
    ASSERT_TRUE(std::string(k.mode) == "mouse" ? mouse_to_ready(run) : gamepad_to_ready(run));
    ASSERT_TRUE(walk(run, {{"Tab Return", "screen: install"}}));
    ASSERT_TRUE(wait_until([&] { return !share.requests("held").empty(); }, 30s)) << run.log_since_start();
    run.mouse_down(k.x, k.y);
    share.release();
    ASSERT_TRUE(run.wait_log("finish: 1 row(s)", 30s)) << run.log_since_start();
    std::this_thread::sleep_for(k.up);
    run.mouse_up();
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(run.log_since_start().find("screen: finish"), std::string::npos) << run.log_since_start();
    run.click(k.x, k.y);
    ASSERT_TRUE(run.wait_log("screen: finish", 10s)) << "a new click acts\n" << run.log_since_start();
  }
}

// The stop question is up with its last action focused when the run fails under it: the error
// screen that replaces it acts on none of the keys on their way; a press that starts later does.
TEST(E2EWizard, KeysMeantForAWithdrawnQuestionAreNotActedOn) {
  QV_NEED_WINDOW_TOOLS();
  Sandbox sb;
  auto pack = pack_with_extra(sb);
  qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
  nlohmann::json fail = nlohmann::json::array({{{"hold", true}, {"status", 404}}});
  for (int i = 0; i < 8; ++i) fail.push_back({{"status", 404}});
  WizardRun run(sb, pack, "mouse", extra_from_share(sb, share, fail));
  ASSERT_TRUE(run.ok()) << run.output();
  ASSERT_TRUE(mouse_to_ready(run));
  ASSERT_TRUE(walk(run, {{"Tab Return", "screen: install"}}));
  ASSERT_TRUE(wait_until([&] { return !share.requests("held").empty(); }, 30s)) << run.log_since_start();
  ASSERT_TRUE(walk(run, {{"Escape", "ask: StopInstall"}}));
  run.keys("Tab Tab");
  share.release();
  ASSERT_TRUE(walk(run, {{"", "ask: the stop question is withdrawn"}, {"", "error: stage"}}));
  run.keys_now("Return");
  ASSERT_TRUE(run.wait_log("keys: Return held")) << run.log_since_start();
  std::this_thread::sleep_for(1200ms);
  run.keys("Escape");
  EXPECT_TRUE(run.process().wait_exit(15s)) << "a later press acts (Escape closes)\n" << run.log_since_start();
  EXPECT_EQ(run.process().exit_code(), 1) << "closed on a failure";
  const std::string log = run.log_since_start();
  EXPECT_EQ(log.find("error: retry"), std::string::npos) << log;
}

// A window destroyed from outside on a screen before the install ends the program, as a close
// request does there.
TEST(E2EWizard, AWindowDestroyedFromOutsideEndsTheProgram) {
  QV_NEED_WINDOW_TOOLS();
  Sandbox sb;
  auto pack = pack_with_extra(sb);
  WizardRun run(sb, pack, "gamepad");
  ASSERT_TRUE(run.ok()) << run.output();
  ASSERT_TRUE(walk(run, {{"", "screen: language"}, {"Right Return", "screen: components"}}));
  ASSERT_TRUE(run.destroy_window());
  ASSERT_TRUE(run.process().wait_exit(15s)) << run.log_since_start();
  EXPECT_EQ(run.process().exit_code(), 0) << run.log_since_start();
  EXPECT_NE(run.log_since_start().find("gui: the window was destroyed from outside"), std::string::npos);
}

// The wizard's road ends the same way as the headless one when the package lacks a file of its
// table that every chunk check lets through.
TEST(E2EWizard, APackageThatLacksAFileOfItsTableEndsAsPackCorrupt) {
  QV_NEED_WINDOW_TOOLS();
  Sandbox sb;
  auto pack = pack_with_extra(sb);
  list_missing_file(sb.dir / "pkg/sample/sample.hd/manifest.toml", "sample.hd/textures/hd.txt",
                    "sample.hd/textures/missing.txt");
  WizardRun run(sb, pack, "mouse");
  ASSERT_TRUE(run.ok()) << run.output();
  ASSERT_TRUE(mouse_to_ready(run));
  ASSERT_TRUE(walk(run, {{"Tab Return", "screen: install"}, {"", "code=PACK_CORRUPT"}}));
  EXPECT_FALSE(fs::exists(wizard_game(sb) / ".quorvex/install.toml"));
}

// Every process whose environment names this home (the program and anything it started).
std::vector<pid_t> processes_of(const Sandbox& sb) {
  std::vector<pid_t> out;
  const std::string needle = "HOME=" + sb.home().string();
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename().string();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string env = qv_base::read_file(e.path() / "environ").value_or("");
    for (size_t at = 0; at < env.size(); at = env.find('\0', at) + 1) {
      if (env.compare(at, needle.size() + 1, needle + '\0') == 0) out.push_back(std::stoi(n));
      if (env.find('\0', at) == std::string::npos) break;
    }
  }
  return out;
}

TEST(E2EWizard, ClosingTheWindowMidInstallLeavesNothingRunningAndAResumableLedger) {
  QV_NEED_WINDOW_TOOLS();
  Sandbox headless;
  install_headless(headless, pack_with_extra(headless));
  // Destroyed from outside with no close request, or asked to close by the window manager.
  for (bool destroyed : {true, false}) {
    SCOPED_TRACE(destroyed ? "destroyed" : "asked to close");
    Sandbox sb;
    auto pack = pack_with_extra(sb);
    // The extra's chunk comes from a share that holds its answer back: the install waits on it
    // while the window is closed.
    qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
    const std::vector<std::string> fetch = extra_from_share(sb, share, {{{"hold", true}}});
    {
      WizardRun run(sb, pack, "mouse", fetch);
      ASSERT_TRUE(run.ok()) << run.output();
      ASSERT_TRUE(mouse_to_ready(run));
      ASSERT_TRUE(walk(run, {{"Tab Return", "screen: install"}}));
      ASSERT_TRUE(wait_until([&] { return !share.requests("held").empty(); }, 30s)) << run.log_since_start();
      ASSERT_TRUE(destroyed ? run.destroy_window() : run.close_window());
      ASSERT_TRUE(run.wait_log("gui: closing; the install is asked to stop", 15s)) << run.log_since_start();
      share.release();
      EXPECT_TRUE(run.process().wait_exit(15s)) << run.log_since_start();
      EXPECT_EQ(run.process().exit_code(), 0) << run.log_since_start();
      EXPECT_TRUE(wait_until([&] { return processes_of(sb).empty(); }, 5s));
    }
    EXPECT_TRUE(fs::exists(wizard_game(sb) / ".quorvex/partial.toml"));
    EXPECT_FALSE(fs::exists(wizard_game(sb) / ".quorvex/install.toml"));
    if (destroyed) continue;

    // The next start offers to go on and finishes the install.
    WizardRun again(sb, pack, "mouse", fetch);
    ASSERT_TRUE(again.ok()) << again.output();
    ASSERT_TRUE(mouse_to_ready(again));
    ASSERT_TRUE(walk(again, {{"Tab Return", "ask: ResumeAvailable"},
                             {"Return", "answer: safe to \"resume\""},
                             {"", "finish: 1 row(s)"},
                             {"Return", "screen: finish"}}));
    again.process().kill_tree();
    EXPECT_NE(again.log_since_start().find("[resume] continuing"), std::string::npos) << again.log_since_start();
    expect_same_install(sb, headless);
  }
}

// The sample game with `files` small files in `many/` and an extra, as build `version` (the
// files' text ends in it), and the user's own folder `many/` in the game's default folder
// already: placement moves the package's files into it one by one.
fs::path many_files_pack(const Sandbox& sb, int files, const std::string& version = "") {
  const fs::path tree = sb.dir / "tree";
  fs::remove_all(tree);
  fs::create_directories(tree / "base");
  fs::copy(fs::path(QV_SOURCE_DIR) / "examples/sample-game", tree / "base", fs::copy_options::recursive);
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", i);
    qv_test::write_file(tree / "base/many" / name, "file " + std::to_string(i) + version + "\n");
  }
  qv_test::write_file(tree / "hd/textures/hd.txt", "sharper textures" + version + "\n");
  std::vector<std::string> options = {"--module", "sample.base=base", "--module", "sample.hd=hd:mod"};
  if (!version.empty()) options.insert(options.end(), {"--version", version});
  const fs::path pack = sb.pack(tree, "sample", "Sample Game", options);
  qv_test::write_file(wizard_game(sb) / "many/mine.txt", "the user's own\n");
  return pack;
}

// The package's files that stand in the user's folder `many/` (theirs left out).
size_t placed_in_many(const Sandbox& sb) {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(wizard_game(sb) / "many", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != "mine.txt") ++n;
  return n;
}

// "Stop and delete" while placement moves the files one by one into a folder of the user's, on a
// disk made slow (every rename and unlink held back): the stop is acted on between two moves, the
// finish screen says the delete goes on, its Finish waits for it, and what is left is the user's.
TEST(E2EWizard, StopAndDeleteDuringPlacementDeletesWholeAndFinishWaitsForIt) {
  QV_NEED_WINDOW_TOOLS();
  if (!have_strace()) GTEST_SKIP() << "no strace";
  constexpr int kFiles = 400;
  Sandbox sb;
  const fs::path pack = many_files_pack(sb, kFiles);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const fs::path many = wizard_game(sb) / "many";
  auto placed = [&] { return placed_in_many(sb); };

  WizardRun run(sb, pack, "mouse", {}, slowed("renameat,unlinkat", 40000));
  ASSERT_TRUE(run.ok()) << run.output();
  ASSERT_TRUE(mouse_to_ready(run));
  ASSERT_TRUE(walk(
      run, {{"Tab Return", "ask: FolderNotEmpty"}, {"Return", "answer: safe to \"folder\""}, {"", "screen: install"}}));
  // Placement has begun once one of the package's files stands in the user's folder.
  ASSERT_TRUE(wait_until([&] { return placed() > 0; }, 120s)) << run.log_since_start();
  ASSERT_TRUE(walk(run, {{"Escape", "ask: StopInstall"},
                         {"Up Return", "answer: danger to \"stop\""},
                         {"", "warn:What this run wrote is being deleted from the disk"}}));
  const size_t at_stop = placed();
  // On to the finish screen and its Finish while the delete goes on.
  ASSERT_TRUE(
      walk(run, {{"Return", "screen: finish"}, {"Return", "finish: the window closes once the delete has ended"}}));
  size_t most = at_stop;
  ASSERT_TRUE(wait_until(
      [&] {
        most = std::max(most, placed());
        return run.process().wait_exit(0ms);
      },
      120s))
      << run.log_since_start();
  EXPECT_LE(most, at_stop + 5) << "the stop waited for the move: " << most << " of " << kFiles << " placed";
  EXPECT_EQ(run.process().exit_code(), 0) << run.log_since_start();
  // Finish was pressed before the delete ended, and the window went once it had.
  const std::string log = run.log_since_start();
  const size_t pressed = log.find("finish: the window closes once the delete has ended");
  const size_t deleted = log.find("[cancel] removed ", pressed);
  EXPECT_NE(deleted, std::string::npos) << log;
  EXPECT_NE(log.find("finish: the delete has ended; closing", deleted), std::string::npos) << log;

  // What is left is the user's: the folder, and their file in it.
  std::set<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(wizard_game(sb)))
    left.insert(fs::relative(e.path(), wizard_game(sb)).string());
  EXPECT_EQ(left, (std::set<std::string>{"many", "many/mine.txt"}));
  EXPECT_EQ(qv_test::read_file(many / "mine.txt"), "the user's own\n");
}

// The headless installer of `pack` into the wizard's default folder, with both modules, every
// renameat of it held back `delay_us` microseconds: the tracer, and the installer's pid once it
// runs (-1 if it never did). Its output goes to dir/first.txt.
struct SlowInstall {
  Spawned tracer;
  pid_t installer = -1;
};

SlowInstall slow_install(const Sandbox& sb, const fs::path& pack, int delay_us) {
  std::vector<std::string> argv = slowed("renameat", delay_us);
  for (const std::string& a : {installer_bin().string(), std::string("--pack"), pack.string(),
                               std::string("--installdir"), wizard_game(sb).string(), std::string("--modules"),
                               std::string("sample.base,sample.hd"), std::string("--lang"), std::string("en")})
    argv.push_back(a);
  fs::create_directories(sb.dir / "tmp");
  SlowInstall s{Spawned(argv, sb.env(), sb.dir / "first.txt"), -1};
  s.installer = installer_under(s.tracer.pid());
  return s;
}

// Nothing of the package is in the game folder yet but what the installer plants before it
// unpacks (the recipe) and its staging.
bool nothing_placed(const Sandbox& sb) {
  for (const char* name : {"README.txt", "data", "bin", "textures", "Документы"})
    if (fs::exists(fs::symlink_status(wizard_game(sb) / name))) return false;
  return placed_in_many(sb) == 0;
}

// A later run of an unfinished install in the wizard, on a disk made slow: resumed, stopped with
// "Stop and delete" once `moved_on` holds (it has placed more), and left through the finish
// screen's Finish, which closes the window once the delete has ended. `log` gets the run's log.
void resume_then_stop_and_delete(const Sandbox& sb, const fs::path& pack, const std::function<bool()>& moved_on,
                                 std::string& log) {
  WizardRun run(sb, pack, "mouse", {}, slowed("renameat,unlinkat", 40000));
  ASSERT_TRUE(run.ok()) << run.output();
  ASSERT_TRUE(mouse_to_ready(run));
  ASSERT_TRUE(walk(
      run,
      {{"Tab Return", "ask: ResumeAvailable"}, {"Return", "answer: safe to \"resume\""}, {"", "screen: install"}}));
  ASSERT_TRUE(wait_until(moved_on, 120s)) << run.log_since_start();
  ASSERT_TRUE(walk(run, {{"Escape", "ask: StopInstall"},
                         {"Up Return", "answer: danger to \"stop\""},
                         {"", "warn:What this run wrote is being deleted from the disk"},
                         {"Return", "screen: finish"},
                         {"Return", "finish: the window closes once the delete has ended"}}));
  ASSERT_TRUE(run.process().wait_exit(120s)) << run.log_since_start();
  log = run.log_since_start();
  EXPECT_EQ(run.process().exit_code(), 0) << log;
}

// "Stop and delete" in a later run of an unfinished install takes away what every run of it
// wrote, however the run before it ended (Ctrl-C or a kill while it placed the files, a kill
// between its records and its first move), and leaves what stood there before the first: the
// user's folder the game shares, with their file in it, and a file of theirs put at a place of
// the game's since.
TEST(E2EWizard, StopAndDeleteInALaterRunTakesAwayWhatEveryRunWrote) {
  QV_NEED_WINDOW_TOOLS();
  if (!have_strace()) GTEST_SKIP() << "no strace";
  constexpr int kFiles = 400;
  struct Case {
    const char* name;
    int signal;
    bool placing;  // the run before is ended once placement has begun, else before its first move
    int delay_us;
  } cases[] = {
      {"the run before stopped with Ctrl-C while it placed the files", SIGINT, true, 20000},
      {"the run before killed while it placed the files", SIGKILL, true, 20000},
      {"the run before killed between its records and its first move", SIGKILL, false, 300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    const fs::path pack = many_files_pack(sb, kFiles);
    ASSERT_TRUE(fs::exists(pack));
    const fs::path game = wizard_game(sb);
    {
      SlowInstall first = slow_install(sb, pack, c.delay_us);
      ASSERT_GT(first.installer, 0) << qv_test::read_file(sb.dir / "first.txt");
      const auto ready = [&] {
        return c.placing
                   ? placed_in_many(sb) > 0
                   : fs::exists(game / ".quorvex/placed.toml") && fs::exists(game / "sample.hd") && nothing_placed(sb);
      };
      ASSERT_TRUE(wait_until(ready, 120s)) << qv_test::read_file(sb.dir / "first.txt");
      ::kill(first.installer, c.signal);
      ASSERT_TRUE(first.tracer.wait_exit(60s));
      if (c.signal == SIGINT) {
        EXPECT_EQ(first.tracer.exit_code(), 130) << qv_test::read_file(sb.dir / "first.txt");
      }
    }
    if (!c.placing) {
      ASSERT_TRUE(nothing_placed(sb)) << "the kill came after the first move";
    }
    const size_t placed_first = placed_in_many(sb);
    ASSERT_LT(placed_first, size_t{kFiles});
    ASSERT_TRUE(fs::exists(game / ".quorvex/partial.toml"));
    // Since then, a file of the user's where the extra's file goes, which is placed last.
    qv_test::write_file(game / "textures/hd.txt", "the user's own texture\n");

    std::string log;
    ASSERT_NO_FATAL_FAILURE(resume_then_stop_and_delete(
        sb, pack, [&] { return placed_in_many(sb) > placed_first; }, log));

    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(game)) left.insert(fs::relative(e.path(), game).string());
    EXPECT_EQ(left, (std::set<std::string>{"many", "many/mine.txt", "textures", "textures/hd.txt"})) << log;
    EXPECT_EQ(qv_test::read_file(game / "many/mine.txt"), "the user's own\n");
    EXPECT_EQ(qv_test::read_file(game / "textures/hd.txt"), "the user's own texture\n");
  }
}

// Of the files f0000 to f0399 in the user's folder `many/`, how many hold the text of build
// `version`; and how many of f0400 to f0599 are there.
size_t of_version(const Sandbox& sb, const std::string& version) {
  size_t n = 0;
  for (int i = 0; i < 400; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", i);
    std::error_code ec;
    if (fs::is_regular_file(wizard_game(sb) / "many" / name, ec))
      n += qv_test::read_file(wizard_game(sb) / "many" / name).ends_with(version + "\n");
  }
  return n;
}
size_t added_files(const Sandbox& sb) {
  size_t n = 0;
  for (int i = 400; i < 600; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", i);
    std::error_code ec;
    n += fs::exists(wizard_game(sb) / "many" / name, ec);
  }
  return n;
}

// An update stopped twice while it moves its files in, the second time with "Stop and delete":
// what the update added goes (its new files, staging, ledger) and the earlier version's install
// stays as it stood, each of its files in place (with the new bytes where the update had already
// replaced them; the earlier ones are gone), its recipe, sidecar and record of placed files as
// they were. The same update run again then finishes whole.
TEST(E2EWizard, AnUpdateStoppedWithTheDeleteInALaterRunLeavesTheEarlierVersion) {
  QV_NEED_WINDOW_TOOLS();
  if (!have_strace()) GTEST_SKIP() << "no strace";
  Sandbox sb;
  const fs::path game = wizard_game(sb);
  const std::vector<std::string> both = {"--installdir",          game.string(), "--modules",
                                         "sample.base,sample.hd", "--lang",      "en"};
  auto install = [&](const fs::path& pack) {
    std::vector<std::string> args = {"--pack", pack.string()};
    args.insert(args.end(), both.begin(), both.end());
    auto r = sb.install(args);
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
  };
  ASSERT_NO_FATAL_FAILURE(install(many_files_pack(sb, 400, "1.0")));
  const auto v1 = snapshot(game);
  const std::string v1_sidecar = qv_test::read_file(game / ".quorvex/install.toml");
  const std::string v1_placed = qv_test::read_file(game / ".quorvex/placed.toml");
  const std::string v1_recipe = qv_test::read_file(game / ".meta/game.toml");

  // Version 2 changes every file and brings 200 more.
  const fs::path v2 = many_files_pack(sb, 600, "2.0");
  ASSERT_FALSE(::testing::Test::HasFailure());
  {
    SlowInstall first = slow_install(sb, v2, 20000);
    ASSERT_GT(first.installer, 0) << qv_test::read_file(sb.dir / "first.txt");
    ASSERT_TRUE(wait_until([&] { return of_version(sb, "2.0") > 0 && added_files(sb) > 0; }, 120s))
        << qv_test::read_file(sb.dir / "first.txt");
    ::kill(first.installer, SIGINT);
    ASSERT_TRUE(first.tracer.wait_exit(60s));
    EXPECT_EQ(first.tracer.exit_code(), 130) << qv_test::read_file(sb.dir / "first.txt");
  }
  const size_t replaced_first = of_version(sb, "2.0"), added_first = added_files(sb);
  ASSERT_LT(replaced_first + added_first, size_t{600});

  std::string log;
  ASSERT_NO_FATAL_FAILURE(resume_then_stop_and_delete(
      sb, v2, [&] { return of_version(sb, "2.0") + added_files(sb) > replaced_first + added_first; }, log));

  // The earlier install, every file of it where it was, and nothing of the update's own.
  const auto left = snapshot(game);
  std::set<std::string> names, want;
  for (const auto& [name, fact] : left) names.insert(name);
  for (const auto& [name, fact] : v1) want.insert(name);
  EXPECT_EQ(names, want);
  const size_t replaced = of_version(sb, "2.0");
  EXPECT_GE(replaced, replaced_first);
  EXPECT_LT(replaced, size_t{400});
  EXPECT_EQ(of_version(sb, "1.0"), 400 - replaced);
  EXPECT_EQ(added_files(sb), 0u);
  EXPECT_EQ(qv_test::read_file(game / "many/mine.txt"), "the user's own\n");
  EXPECT_EQ(qv_test::read_file(game / ".quorvex/install.toml"), v1_sidecar);
  EXPECT_EQ(qv_test::read_file(game / ".quorvex/placed.toml"), v1_placed);
  EXPECT_EQ(qv_test::read_file(game / ".meta/game.toml"), v1_recipe);
  EXPECT_FALSE(fs::exists(game / ".quorvex/partial.toml"));
  EXPECT_FALSE(fs::exists(game / "sample.base"));
  EXPECT_FALSE(fs::exists(game / "sample.hd"));

  // The update again, to its end: version 2 whole, the user's file beside it.
  ASSERT_NO_FATAL_FAILURE(install(v2));
  EXPECT_EQ(of_version(sb, "2.0"), size_t{400});
  EXPECT_EQ(added_files(sb), size_t{200});
  EXPECT_EQ(qv_test::read_file(game / "many/mine.txt"), "the user's own\n");
}

// "Stop and delete" killed part way (the window's process and all under it): the folder keeps the
// ledger, which no longer counts anything as written, so the same install run again writes all
// of it afresh and ends whole, the user's file beside it.
TEST(E2EWizard, ADeleteKilledPartWayLeavesAnInstallTheNextRunFinishes) {
  QV_NEED_WINDOW_TOOLS();
  if (!have_strace()) GTEST_SKIP() << "no strace";
  Sandbox sb;
  const fs::path pack = many_files_pack(sb, 400);
  ASSERT_TRUE(fs::exists(pack));
  const fs::path game = wizard_game(sb);
  {
    WizardRun run(sb, pack, "mouse", {}, slowed("renameat,unlinkat", 40000));
    ASSERT_TRUE(run.ok()) << run.output();
    ASSERT_TRUE(mouse_to_ready(run));
    ASSERT_TRUE(walk(
        run,
        {{"Tab Return", "ask: FolderNotEmpty"}, {"Return", "answer: safe to \"folder\""}, {"", "screen: install"}}));
    ASSERT_TRUE(wait_until([&] { return placed_in_many(sb) > 0; }, 120s)) << run.log_since_start();
    const std::string staging_gone = "[cancel] removed " + (game / "sample.base").string();
    ASSERT_TRUE(walk(
        run,
        {{"Escape", "ask: StopInstall"}, {"Up Return", "answer: danger to \"stop\""}, {"", staging_gone.c_str()}}));
    ::kill(-run.process().pid(), SIGKILL);
    ASSERT_TRUE(run.process().wait_exit(30s));
  }
  ASSERT_TRUE(fs::exists(game / ".quorvex/partial.toml"));
  ASSERT_FALSE(fs::exists(game / "sample.base"));

  auto again = sb.install(
      {"--pack", pack.string(), "--installdir", game.string(), "--modules", "sample.base,sample.hd", "--lang", "en"});
  ASSERT_EQ(again.exit_code, 0) << again.stdout_text << again.stderr_text;
  EXPECT_EQ(placed_in_many(sb), 400u);
  EXPECT_EQ(qv_test::read_file(game / "many/f0399"), "file 399\n");
  EXPECT_EQ(qv_test::read_file(game / "textures/hd.txt"), "sharper textures\n");
  EXPECT_EQ(qv_test::read_file(game / "many/mine.txt"), "the user's own\n");
  EXPECT_FALSE(fs::exists(game / ".quorvex/partial.toml"));
}

}  // namespace
}  // namespace qv_e2e
