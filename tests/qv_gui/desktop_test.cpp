#include "qv_installer/gui/desktop.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qv_installer::gui::DesktopPlaces;

struct Desk : ::testing::Test {
  qv_test::TempDir d;
  qv_test::RecordingRunner runner;
  DesktopPlaces places() { return {d / "data", d / "cache", &runner}; }
  fs::path entry() { return d / "data/applications/com.quorvex.installer.desktop"; }
  fs::path icon() { return d / "data/icons/hicolor/256x256/apps/com.quorvex.installer.png"; }
  fs::path mime_icon() { return d / "data/icons/hicolor/256x256/mimetypes/application-x-quorvex-run.png"; }
  fs::path package() { return d / "data/mime/packages/com.quorvex.installer.xml"; }
  std::vector<std::string> programs() {
    std::vector<std::string> out;
    for (const auto& c : runner.calls) out.push_back(c.argv.at(0));
    runner.calls.clear();
    return out;
  }
};

TEST_F(Desk, FirstStartWritesEverythingSecondChangesNothing) {
  auto p = places();
  fs::create_directories(d / "cache");
  qv_test::write_file(d / "cache/icon-cache.kcache", "stale");
  qv_installer::gui::desk_entry(p);
  qv_installer::gui::mime_entry(p);
  EXPECT_EQ(qv_test::read_file(entry()), qv_installer::gui::desktop_entry_text());
  EXPECT_EQ(qv_test::read_file(package()), qv_installer::gui::mime_package_text());
  const auto png = qv_installer::gui::app_icon_png();
  EXPECT_EQ(qv_test::read_file(icon()), std::string(png.begin(), png.end()));
  EXPECT_EQ(qv_test::read_file(mime_icon()), std::string(png.begin(), png.end()));
  EXPECT_FALSE(fs::exists(d / "cache/icon-cache.kcache"));
  // kbuildsycoca6 succeeded both times, so kbuildsycoca5 never ran.
  EXPECT_EQ(programs(), (std::vector<std::string>{"kbuildsycoca6", "update-mime-database", "kbuildsycoca6"}));

  qv_installer::gui::desk_entry(p);
  qv_installer::gui::mime_entry(p);
  EXPECT_TRUE(programs().empty());
}

TEST_F(Desk, OnlyWhatChangedIsWrittenAgain) {
  auto p = places();
  qv_installer::gui::desk_entry(p);
  qv_installer::gui::mime_entry(p);
  programs();
  runner.handler = [](const qv_base::ProcessSpec& spec) -> qv_base::IoResult<qv_base::ProcessResult> {
    qv_base::ProcessResult r;
    r.exit_code = spec.argv[0] == "kbuildsycoca6" ? 1 : 0;
    return r;
  };

  // A missing final line feed counts as a difference; the icon stays untouched.
  auto text = qv_installer::gui::desktop_entry_text();
  qv_test::write_file(entry(), text.substr(0, text.size() - 1));
  auto icon_time = fs::last_write_time(icon());
  qv_installer::gui::desk_entry(p);
  EXPECT_EQ(qv_test::read_file(entry()), text);
  EXPECT_EQ(fs::last_write_time(icon()), icon_time);
  EXPECT_EQ(programs(), (std::vector<std::string>{"kbuildsycoca6", "kbuildsycoca5"}));

  // Other bytes in the MIME icon: rewritten, but the package is the same so nothing runs.
  qv_test::write_file(mime_icon(), "not a png");
  qv_installer::gui::mime_entry(p);
  const auto png = qv_installer::gui::app_icon_png();
  EXPECT_EQ(qv_test::read_file(mime_icon()), std::string(png.begin(), png.end()));
  EXPECT_TRUE(programs().empty());
}

TEST_F(Desk, UnwritableIconSkipsTheEntryAndNoBaseDoesNothing) {
  fs::create_directories(d / "data/icons/hicolor/256x256");
  qv_test::write_file(d / "data/icons/hicolor/256x256/apps", "a file where the folder should be");
  qv_installer::gui::desk_entry(places());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(programs().empty());

  // A folder where the entry should be opens but cannot be read: left alone, nothing thrown.
  fs::remove(d / "data/icons/hicolor/256x256/apps");
  fs::create_directories(entry());
  EXPECT_NO_THROW(qv_installer::gui::desk_entry(places()));
  EXPECT_TRUE(fs::is_directory(entry()));

  DesktopPlaces none{std::nullopt, std::nullopt, &runner};
  qv_installer::gui::desk_entry(none);
  qv_installer::gui::mime_entry(none);
  EXPECT_TRUE(programs().empty());
}

// The data folder holds the user's files too: a link or a hard link at one of our names is never
// written into, and a folder of ours that is a link out of the data folder is not written at all.
TEST_F(Desk, NothingIsWrittenThroughTheUsersLinks) {
  qv_test::write_file(d / "mine/notes.txt", "mine");
  fs::permissions(d / "mine/notes.txt", fs::perms::owner_read | fs::perms::owner_write);
  qv_test::write_file(d / "mine/hard.txt", "hard");
  fs::create_directories(entry().parent_path());
  fs::create_symlink(d / "mine/notes.txt", entry());
  fs::create_directories(package().parent_path());
  fs::create_hard_link(d / "mine/hard.txt", package());
  fs::create_directories(d / "elsewhere");
  fs::create_directories(icon().parent_path().parent_path());
  fs::create_directory_symlink(d / "elsewhere", mime_icon().parent_path());

  qv_installer::gui::desk_entry(places());
  qv_installer::gui::mime_entry(places());
  EXPECT_EQ(qv_test::read_file(d / "mine/notes.txt"), "mine");
  EXPECT_EQ(fs::status(d / "mine/notes.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(qv_test::read_file(d / "mine/hard.txt"), "hard");
  EXPECT_FALSE(fs::is_symlink(entry()));
  EXPECT_EQ(qv_test::read_file(entry()), qv_installer::gui::desktop_entry_text());
  // The MIME icon's folder leads out of the data folder: nothing lands there, nor the package.
  EXPECT_TRUE(fs::is_empty(d / "elsewhere"));
  EXPECT_EQ(qv_test::read_file(package()), "hard");

  // The icon cache is one file of the desktop's: a link there goes, what it named stays.
  fs::create_directories(d / "cache");
  fs::create_symlink(d / "mine/notes.txt", d / "cache/icon-cache.kcache");
  qv_installer::gui::refresh_icon_caches(places());
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "cache/icon-cache.kcache")));
  EXPECT_EQ(qv_test::read_file(d / "mine/notes.txt"), "mine");
}

// Only an absolute XDG_DATA_HOME or XDG_CACHE_HOME counts; anything else means the home's
// defaults, never a folder under whatever the working folder happens to be.
TEST_F(Desk, OnlyAbsoluteDataAndCacheFoldersAreTaken) {
  struct Case {
    const char* name;
    std::optional<std::string> data, cache;  // none: unset
    fs::path want_data, want_cache;
  };
  const fs::path home = d / "home";
  const Case cases[] = {
      {"absolute", (d / "xdg/data").string(), (d / "xdg/cache").string(), d / "xdg/data", d / "xdg/cache"},
      {"relative", "relative/data", "relative/cache", home / ".local/share", home / ".cache"},
      {"empty", "", "", home / ".local/share", home / ".cache"},
      {"unset", std::nullopt, std::nullopt, home / ".local/share", home / ".cache"},
  };
  auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto put = [](const char* name, const std::optional<std::string>& v) {
    if (v)
      setenv(name, v->c_str(), 1);
    else
      unsetenv(name);
  };
  const auto old_home = keep("HOME"), old_data = keep("XDG_DATA_HOME"), old_cache = keep("XDG_CACHE_HOME");
  setenv("HOME", home.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("XDG_DATA_HOME", c.data);
    put("XDG_CACHE_HOME", c.cache);
    const auto p = qv_installer::gui::desktop_places();
    EXPECT_EQ(p.base, c.want_data);
    EXPECT_EQ(p.cache, c.want_cache);
  }
  put("HOME", old_home);
  put("XDG_DATA_HOME", old_data);
  put("XDG_CACHE_HOME", old_cache);
}

bool peer_ready(const char* program, std::string& why) {
  if (qv_base::find_program(program)) return true;
  why = std::string(program) + " is not installed";
  return false;
}

// The desktop's own tools read what we wrote.
TEST_F(Desk, DesktopToolsAcceptEntryAndMimeType) {
  std::string why;
  for (const char* program : {"desktop-file-validate", "update-mime-database", "xdg-mime", "mimetype"}) {
    if (!peer_ready(program, why)) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << why;
      GTEST_SKIP() << why;
    }
  }
  DesktopPlaces p{d / "data", d / "cache", &qv_base::system_runner()};
  qv_installer::gui::desk_entry(p);
  qv_installer::gui::mime_entry(p);
  ASSERT_TRUE(fs::exists(d / "data/mime/mime.cache"));

  qv_base::ProcessSpec validate;
  validate.argv = {"desktop-file-validate", entry().string()};
  auto v = qv_base::system_runner().run(validate);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->success()) << v->stdout_text << v->stderr_text;
  EXPECT_EQ(v->stdout_text, "");

  qv_test::write_file(d / "game.run", "#!/bin/sh\n# QuorVex Installer\nexit 0\n");
  qv_test::write_file(d / "other.sh", "#!/bin/sh\necho hello\n");
  auto query = [&](const fs::path& f) {
    qv_base::ProcessSpec q;
    q.argv = {"xdg-mime", "query", "filetype", f.string()};
    q.env = {{"XDG_DATA_HOME", (d / "data").string()}, {"XDG_CURRENT_DESKTOP", ""}, {"DISPLAY", ""}};
    q.env_remove = {"KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY"};
    auto r = qv_base::system_runner().run(q);
    std::string out = r ? r->stdout_text : r.error().message;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  EXPECT_EQ(query(d / "game.run"), "application/x-quorvex-run");
  EXPECT_NE(query(d / "other.sh"), "application/x-quorvex-run");
}

}  // namespace
