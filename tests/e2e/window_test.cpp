// The program opens the wizard window on a display, sized by the look, and says clearly when
// there is no display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/wizard_support.h"
#include "support/environment.h"

namespace qv_e2e {
namespace {

// A display of the test's own and a key sender, or the test cannot run (a failure in CI).
#define QV_NEED_DISPLAY_TOOLS()                                     \
  if (!have_window_tools()) {                                       \
    if (std::getenv("CI")) FAIL() << "Xvfb and xdotool are needed"; \
    GTEST_SKIP() << "no Xvfb or xdotool";                           \
  }

// A shell run on a display of its own (Xvfb picks a free number and writes it back; a try that
// never does, or whose display takes no client, is replaced): the program with `args`, `then`
// once its window ($id) shows, then both ended. The program and the scratch folder come in as
// $QV_BIN and $QV_TMP.
qv_base::ProcessSpec on_own_display(const Sandbox& sb, const std::string& screen, const std::string& args,
                                    const std::string& then) {
  qv_base::ProcessSpec spec;
  spec.argv = {"sh", "-c",
               "for try in 1 2 3; do Xvfb -displayfd 3 -screen 0 " + screen +
                   " -nolisten tcp 3>\"$QV_TMP/display\" "
                   "2>/dev/null & x=$!; for i in $(seq 400); do [ -s \"$QV_TMP/display\" ] && break; sleep 0.05; done; "
                   "export DISPLAY=:$(cat \"$QV_TMP/display\"); "
                   "for i in $(seq 50); do [ -s \"$QV_TMP/display\" ] && xdotool getdisplaygeometry >/dev/null 2>&1 "
                   "&& break 2; sleep 0.1; done; kill $x; wait $x; done; "
                   "\"$QV_BIN\" " +
                   args +
                   " & pid=$!; id=; for i in $(seq 300); do "
                   "id=$(xdotool search --name 'QuorVex Installer' 2>/dev/null | head -n1); [ -n \"$id\" ] && break; "
                   "sleep 0.1; done; " +
                   then + "kill $pid; wait $pid; kill $x; wait $x"};
  qv_test::give_environment(spec, sb.env());
  spec.env["QV_BIN"] = installer_bin().string();
  spec.env["QV_TMP"] = (sb.dir / "tmp").string();
  spec.env["QV_LOG"] = sb.log_file().string();
  return spec;
}

// Runs a shell of on_own_display's. A display that answered can still be lost to another server
// of this machine: a program that could not reach it runs again on a fresh one.
qv_base::IoResult<qv_base::ProcessResult> run_on_own_display(const qv_base::ProcessSpec& spec) {
  auto r = qv_base::system_runner().run(spec);
  for (int attempt = 1; attempt < 3 && r && r->stderr_text.find("could not connect to display") != std::string::npos;
       ++attempt)
    r = qv_base::system_runner().run(spec);
  return r;
}

// A shell step that waits, boundedly, for `needle` in the program's log ($QV_LOG): the window
// shows before its screen is filled, and a key sent then is lost.
std::string wait_log(const std::string& needle) {
  return "for i in $(seq 900); do grep -qF '" + needle + "' \"$QV_LOG\" 2>/dev/null && break; sleep 0.1; done; ";
}

TEST(E2EWindow, NoDisplayIsAClearError) {
  Sandbox sb;
  std::filesystem::create_directories(sb.dir / "tmp");
  qv_base::ProcessSpec spec;
  spec.argv = {installer_bin().string(), "--gui", "mouse"};
  qv_test::give_environment(spec, sb.env());
  auto r = qv_base::system_runner().run(spec);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_NE(r->stderr_text.find("Error: no display to open the window on"), std::string::npos) << r->stderr_text;
}

TEST(E2EWindow, OpensAtTheSizeOfItsLook) {
  QV_NEED_DISPLAY_TOOLS();
  Sandbox sb;
  std::filesystem::create_directories(sb.dir / "tmp");
  struct Case {
    const char* mode;
    const char* geometry;
  } cases[] = {{"mouse", "1024x640"}, {"gamepad", "1280x800"}};
  for (const Case& c : cases) {
    // The window's size once it shows.
    auto spec = on_own_display(sb, "1600x1000x24", "--gui \"$QV_MODE\"",
                               "for i in $(seq 600); do g=$(xdotool getwindowgeometry \"$id\" 2>/dev/null); "
                               "case \"$g\" in *\"$QV_GEOMETRY\"*) break ;; esac; sleep 0.1; done; echo \"$g\"; ");
    spec.env["QV_MODE"] = c.mode;
    spec.env["QV_GEOMETRY"] = c.geometry;
    auto r = run_on_own_display(spec);
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(r->stdout_text.find(std::string("Geometry: ") + c.geometry), std::string::npos)
        << c.mode << "\n"
        << r->stdout_text << r->stderr_text;
  }
}

// `--demo-blocks` shows one of every block; the first stop is its checkbox, and Return on it
// stores the answer and stays on the page. Each look is left as a picture.
TEST(E2EWindow, DemoBlocksInBothLooks) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null") != 0) {
    if (std::getenv("CI")) FAIL() << "Xvfb, xdotool and ImageMagick are needed";
    GTEST_SKIP() << "no Xvfb, xdotool or ImageMagick";
  }
  const std::filesystem::path shots = QV_E2E_SHOTS_DIR;
  std::filesystem::create_directories(shots);
  struct Case {
    const char* mode;
    const char* size;
  } cases[] = {{"mouse", "1024x640"}, {"gamepad", "1280x800"}};
  for (const Case& c : cases) {
    Sandbox sb;
    std::filesystem::create_directories(sb.dir / "tmp");
    // Taken inside the sandbox and only then put beside the others, so two runs of the suite
    // over one build never see each other's half-written picture.
    const std::string name = std::string("demo-blocks-") + c.mode + ".png";
    const auto png = sb.dir / "tmp" / name;
    auto spec = on_own_display(sb, "1600x1000x24", "--gui \"$QV_MODE\" --demo-blocks",
                               wait_log("gui: scale=") +
                                   "xdotool mousemove --window \"$id\" 600 20 windowfocus --sync \"$id\"; "
                                   "xdotool key Return; " +
                                   wait_log("settings: shortcut") +
                                   "import -window \"$id\" \"$QV_PNG\"; "
                                   "identify -format '%wx%h %k' \"$QV_PNG\"; ");
    spec.env["QV_MODE"] = c.mode;
    spec.env["QV_PNG"] = png.string();
    spec.env["QV_SHEET_GO"] = "en";  // the mouse look's start sheet, passed in English
    auto r = run_on_own_display(spec);
    ASSERT_TRUE(r.has_value());
    // The picture is the window at its look's size, and not a blank one.
    const auto out = r->stdout_text;
    ASSERT_NE(out.find(c.size), std::string::npos) << c.mode << "\n" << out << r->stderr_text;
    EXPECT_GT(std::stoi(out.substr(out.find(' ') + 1)), 50) << "colours in " << png;
    std::error_code ec;
    std::filesystem::copy_file(png, shots / name, std::filesystem::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << "the picture could not be kept: " << ec.message();
    const std::string log = sb.log_text();
    EXPECT_NE(log.find("settings: shortcut = true"), std::string::npos) << c.mode << "\n" << log;
  }
}

// A taskbar ties each window to the desktop entry by its class: the one the entry names.
TEST(E2EWindow, WindowClassIsTheDesktopEntrys) {
  QV_NEED_DISPLAY_TOOLS();
  if (std::system("command -v xprop >/dev/null") != 0) {
    if (std::getenv("CI")) FAIL() << "xprop is needed";
    GTEST_SKIP() << "no xprop";
  }
  struct Case {
    const char* args;
    bool writes_entry;  // the input-check window writes no desktop entry of its own
  } cases[] = {{"--gui mouse", true}, {"--gui gamepad", true}, {"--gui keys", false}};
  for (const Case& c : cases) {
    Sandbox sb;
    std::filesystem::create_directories(sb.dir / "tmp");
    auto spec = on_own_display(sb, "1600x1000x24", c.args, "xprop -id \"$id\" WM_CLASS; ");
    auto r = run_on_own_display(spec);
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(r->stdout_text.find("WM_CLASS(STRING) = \"com.quorvex.installer\", \"com.quorvex.installer\""),
              std::string::npos)
        << c.args << "\n"
        << r->stdout_text << r->stderr_text;
    if (!c.writes_entry) continue;
    const std::string text =
        qv_test::read_file(sb.dir / "home/.local/share/applications/com.quorvex.installer.desktop");
    EXPECT_NE(text.find("\nStartupWMClass=com.quorvex.installer\n"), std::string::npos) << c.args << "\n" << text;
  }
}

TEST(E2EWindow, KeysWindowNamesWhatArrives) {
  QV_NEED_DISPLAY_TOOLS();
  Sandbox sb;
  std::filesystem::create_directories(sb.dir / "tmp");
  // The input-check window, three keys sent to it.
  // Sent again until they arrive: the window shows before it takes keys, later on a loaded machine.
  auto spec = on_own_display(sb, "1280x800x24", "--gui keys",
                             "for i in $(seq 100); do xdotool key --window \"$id\" Return Down a; sleep 0.2; "
                             "grep -q 'probe: a' \"$QV_LOG\" 2>/dev/null && break; done; ");
  auto r = run_on_own_display(spec);
  ASSERT_TRUE(r.has_value());
  std::string log = sb.log_text();
  for (const char* line : {"probe: Enter", "probe: ↓ Down", "probe: a"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log << r->stderr_text;
}

}  // namespace
}  // namespace qv_e2e
