#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "qv_core/regedit/regedit.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::regedit;

namespace {

// `reg` and `powershell` stand-ins on PATH that record their arguments and answer from files.
class Stubs {
 public:
  Stubs() {
    const auto d = dir();
    write_stub("reg", "echo \"reg $*\" >> '" + (d / "calls").string() +
                          "'\n"
                          "[ \"$1\" = import ] && cp \"$2\" '" +
                          (d / "imported.reg").string() +
                          "'\n"
                          "cat '" +
                          (d / "reg.out").string() +
                          "' 2>/dev/null\n"
                          "exit $(cat '" +
                          (d / "reg.code").string() + "' 2>/dev/null || echo 0)\n");
    write_stub("powershell", "printf '%s\\n' \"$@\" > '" + (d / "ps.args").string() +
                                 "'\n"
                                 "exit $(cat '" +
                                 (d / "ps.code").string() + "' 2>/dev/null || echo 0)\n");
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (d.string() + ":" + old_path_).c_str(), 1);
  }
  ~Stubs() { setenv("PATH", old_path_.c_str(), 1); }
  fs::path dir() const { return t_ / "bin"; }
  void set(const char* name, std::string_view content) const { qv_test::write_file(dir() / name, content); }
  std::string read(const char* name) const { return fs::exists(dir() / name) ? qv_test::read_file(dir() / name) : ""; }

 private:
  void write_stub(const char* name, const std::string& body) {
    qv_test::write_file(dir() / name, "#!/bin/sh\n" + body);
    fs::permissions(dir() / name, fs::perms::owner_all);
  }
  qv_test::TempDir t_;
  std::string old_path_;
};

TEST(RegeditImport, ImportsRewrittenCopyInItsEncoding) {
  Stubs stubs;
  qv_test::TempDir t;
  const fs::path install = t / "Lantern Quay";
  // UTF-16 LE with mark: "C:\\Old\\LanternQuay\\d"
  std::string text = "\"P\"=\"C:\\\\Old\\\\LanternQuay\\\\d\"\r\n";
  std::string utf16("\xFF\xFE", 2);
  for (char c : text) utf16 += std::string{c, '\0'};
  qv_test::write_file(t / "game.reg", utf16);

  auto r = import_reg_file_windows(t / "game.reg", install, "lantern_quay.exe", "Lantern Quay");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->code, 0);
  EXPECT_EQ(r->output, "");
  EXPECT_EQ(r->rewritten, 1u);
  EXPECT_EQ(r->encoding, qv_core::text::Encoding::Utf16Le);
  std::string win = install.string();
  for (char& c : win)
    if (c == '/') c = '\\';
  std::string doubled;
  for (char c : win) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
  std::string expect("\xFF\xFE", 2);
  for (char c : "\"P\"=\"" + doubled + "\\\\d\"\r\n") expect += std::string{c, '\0'};
  EXPECT_EQ(stubs.read("imported.reg"), expect);
  EXPECT_TRUE(stubs.read("calls").starts_with("reg import " + (fs::temp_directory_path() / "qv-reg-").string()));
  EXPECT_TRUE(stubs.read("calls").find(".reg\n") != std::string::npos);
  EXPECT_EQ(stubs.read("ps.args"), "");
  // The temporary copy that was imported is gone afterwards.
  std::string calls = stubs.read("calls");
  const std::string copy =
      calls.substr(std::string("reg import ").size(), calls.find('\n') - std::string("reg import ").size());
  EXPECT_TRUE(copy.ends_with(".reg")) << copy;
  EXPECT_FALSE(fs::exists(copy));
}

// Exit codes above 255 do not survive a POSIX process, so the elevated run is answered by a
// recording runner here.
TEST(RegeditImport, ElevationOnAccessDenied) {
  struct Case {
    int ps_code;
    int code;
    const char* output;
  };
  const Case cases[] = {
      {1223, 1223, "в правах администратора отказано"},
      {0, 0, ""},
      {5, 5, "ERROR: Access is denied."},
  };
  for (const auto& c : cases) {
    qv_test::TempDir t;
    qv_test::write_file(t / "x.reg", "Windows Registry Editor Version 5.00\r\n");
    qv_test::RecordingRunner rec;
    rec.handler = [&](const qv_base::ProcessSpec& s) -> qv_base::IoResult<qv_base::ProcessResult> {
      qv_base::ProcessResult res;
      if (s.argv[0] == "reg") {
        res.exit_code = 1;
        res.stderr_text = "ERROR: Access is denied.\r\n";
      } else {
        res.exit_code = c.ps_code;
      }
      return res;
    };
    auto r = import_reg_file_windows(t / "x.reg", t / "g", "g.exe", "G", rec);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, c.code);
    EXPECT_EQ(r->output, c.output);
    ASSERT_EQ(rec.calls.size(), 2u);
    const auto& ps = rec.calls[1].argv;
    ASSERT_EQ(ps.size(), 6u);
    EXPECT_EQ(ps[0], "powershell");
    EXPECT_TRUE(ps[5].starts_with("try { $p = Start-Process -FilePath 'reg'")) << ps[5];
    EXPECT_NE(ps[5].find("-ArgumentList 'import','" + rec.calls[0].argv[2] + "'"), std::string::npos) << ps[5];
  }
}

TEST(RegeditImport, OtherFailuresAreReportedWithoutElevation) {
  Stubs stubs;
  qv_test::TempDir t;
  qv_test::write_file(t / "x.reg", "REGEDIT4\r\n");
  stubs.set("reg.out", "\x8e\xe8\xa8\xa1\xaa\xa0: \xad\xa5\xa2\xa5\xe0\xad\xeb\xa9 \xe4\xa0\xa9\xab\r\n");  // IBM866
  stubs.set("reg.code", "1");
  auto r = import_reg_file_windows(t / "x.reg", t / "g", "g.exe", "G");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 1);
  EXPECT_EQ(r->output, "Ошибка: неверный файл");
  EXPECT_EQ(stubs.read("ps.args"), "");

  auto missing = import_reg_file_windows(t / "none.reg", t / "g", "g.exe", "G");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), qv_core::CoreError::Kind::Io);
}

TEST(RegeditImport, WineRoadRunsTheRuntimesRegedit) {
  qv_test::TempDir t;
  const fs::path runtime = t / "Proton/proton";
  qv_test::write_file(runtime, "#!/bin/sh\nprintf '%s|' \"$@\" \"$STEAM_COMPAT_DATA_PATH\" > '" +
                                   (t / "rt.args").string() + "'\nexit $(cat '" + (t / "rt.code").string() +
                                   "' 2>/dev/null || echo 0)\n");
  fs::permissions(runtime, fs::perms::owner_all);
  qv_test::write_file(t / "Proton/files/bin/wineserver",
                      "#!/bin/sh\necho \"$1 $WINEPREFIX\" > '" + (t / "ws.args").string() + "'\n");
  fs::permissions(t / "Proton/files/bin/wineserver", fs::perms::owner_all);
  qv_test::write_file(t / "x.reg", "REGEDIT4\r\n\"a\"=\"C:\\\\Old\\\\g.exe\"\r\n");
  auto r = import_reg_file(runtime, t / "compat", t / "steam", t / "x.reg", t / "game", "g.exe", "G");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->rewritten, 1u);
  EXPECT_TRUE(qv_test::read_file(t / "rt.args").starts_with("run|regedit|/S|"));
  EXPECT_EQ(qv_test::read_file(t / "ws.args"), "-w " + (t / "compat/pfx").string() + "\n");
  qv_test::write_file(t / "rt.code", "3");
  auto f = import_reg_file(runtime, t / "compat", t / "steam", t / "x.reg", t / "game", "g.exe", "G");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().display(), "regedit exited with code 3 for " + (t / "x.reg").string());
}

}  // namespace

namespace {

// TMPDIR naming no folder: the temporary copy cannot be made, and that is an error, not a throw.
TEST(RegeditImport, UnusableTemporaryFolderIsAnError) {
  Stubs stubs;
  qv_test::TempDir t;
  qv_test::write_file(t / "x.reg", "REGEDIT4\r\n");
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", (t / "no-such-folder").c_str(), 1);
  std::optional<bool> windows_ok, wine_ok;
  EXPECT_NO_THROW(windows_ok = import_reg_file_windows(t / "x.reg", t / "g", "g.exe", "G").has_value());
  EXPECT_NO_THROW(
      wine_ok = import_reg_file(t / "rt", t / "compat", t / "steam", t / "x.reg", t / "g", "g.exe", "G").has_value());
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(windows_ok, false);
  EXPECT_EQ(wine_ok, false);
  EXPECT_EQ(stubs.read("calls"), "");
}

}  // namespace
