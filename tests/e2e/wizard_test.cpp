// The wizard end to end: the real program on a display of its own, driven by key presses only,
// installs what the headless installer installs from the same package.
#include <gtest/gtest.h>

#include "e2e/wizard_support.h"
#include "qv_library/db.h"

namespace qv_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#define QV_NEED_WINDOW_TOOLS()                                  \
  if (!have_window_tools()) {                                   \
    if (std::getenv("CI")) FAIL() << "Xvfb and xdotool are needed"; \
    GTEST_SKIP() << "no Xvfb or xdotool";                       \
  }

// A base game and one optional extra, so the components screen shows.
fs::path pack_with_extra(const Sandbox& sb) {
  const fs::path tree = sb.dir / "tree";
  fs::create_directories(tree / "base");
  fs::copy(fs::path(QV_SOURCE_DIR) / "examples/sample-game", tree / "base", fs::copy_options::recursive);
  qv_test::write_file(tree / "hd/textures/hd.txt", "sharper textures\n");
  fs::create_directories(sb.dir / "tmp");
  qv_base::ProcessSpec spec;
  spec.argv = {pack_bin().string(), "--game-id", "sample", "--name", "sample", "--game-name", "Sample Game", "--out",
               (sb.dir / "pkg").string(), "--module", "sample.base=base", "--module", "sample.hd=hd:mod",
               tree.string()};
  auto r = qv_base::system_runner().run(spec);
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->stderr_text : r.error().display());
  return sb.dir / "pkg/sample.run";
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
    if (!run.wait_log(s.wait, 30s)) {
      ADD_FAILURE() << "after keys \"" << s.keys << "\" the log never said \"" << s.wait << "\"\n"
                    << run.log_since_start();
      return false;
    }
  }
  return true;
}

// Start sheet (English, Go), tick the extra, on past the destination to the ready screen.
bool mouse_to_ready(WizardRun& run) {
  return walk(run, {{"", "screen: components"},
                    {"Tab Return", "components: [any] Extras"},
                    {"Up Return", "start: lang=en input=mouse"},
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
    ASSERT_TRUE(run.ok()) << qv_test::read_file(sb.dir / "wizard-output.txt") << run.log_since_start();
    ASSERT_TRUE(std::string(mode) == "mouse" ? mouse_to_ready(run) : gamepad_to_ready(run));
    // Ready: past the verification tick to Install; the run ends, then on to the finish screen.
    ASSERT_TRUE(walk(run, {{"Tab Return", "screen: install"},
                           {"", "finish: 1 row(s)"},
                           {"Return", "screen: finish"}}));
    EXPECT_EQ(run.log_since_start().find("error: stage"), std::string::npos) << run.log_since_start();
    run.process().kill_tree();
    expect_same_install(sb, headless);
  }
}

}  // namespace
}  // namespace qv_e2e
