// Shadow copies against a recording PowerShell: the programs started, the scripts, and how
// their output is read.
#include "qv_core/shadow.h"

#include <gtest/gtest.h>

#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace qv_core::shadow;

qv_test::RecordingRunner answering(std::string out, int code = 0, std::string err = "") {
  qv_test::RecordingRunner r;
  r.handler = [=](const qv_base::ProcessSpec&) -> qv_base::IoResult<qv_base::ProcessResult> {
    qv_base::ProcessResult p;
    p.exit_code = code;
    p.stdout_text = out;
    p.stderr_text = err;
    return p;
  };
  return r;
}

const std::string kDevice = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3";

}  // namespace

TEST(ShadowCopies, ChecksBeforeACopy) {
  struct Case {
    const char* folder;
    std::string out;
    int code;
    std::string err;
    std::expected<std::string, std::string> want;
    bool started;
  } cases[] = {
      {"\\\\server\\share\\game", "", 0, "", std::unexpected("папка игры на сетевом диске — снимок не сделать"), false},
      {"/home/user/game", "", 0, "", std::unexpected("папка игры на сетевом диске — снимок не сделать"), false},
      {"1:\\game", "", 0, "", std::unexpected("папка игры на сетевом диске — снимок не сделать"), false},
      {"C:\\Games\\Foo", "True|NTFS\r\n", 0, "", "C:", true},
      {"\\\\?\\d:\\Games\\Foo", "True|ntfs", 0, "", "d:", true},
      {"C:\\Games", "True|ReFS", 0, "", std::unexpected("диск C: не NTFS (ReFS)"), true},
      {"C:\\Games", "True|", 0, "", std::unexpected("диск C: не NTFS ()"), true},
      {"C:\\Games", "False|NTFS", 0, "", std::unexpected("сборщик запущен без прав администратора"), true},
      {"C:\\Games", "ignored", 1, "Get-Volume failed\r\nat line 1\r\n", std::unexpected("Get-Volume failed"), true},
      {"C:\\Games", "", 1, "", std::unexpected(""), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto runner = answering(c.out, c.code, c.err);
    EXPECT_EQ(allowed(c.folder, runner), c.want);
    ASSERT_EQ(runner.calls.size(), c.started ? 1u : 0u);
    if (!c.started) continue;
    const auto& argv = runner.calls[0].argv;
    ASSERT_EQ(argv.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 5),
              (std::vector<std::string>{"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
    const char letter = std::string_view(c.folder).starts_with("\\\\?\\") ? c.folder[4] : c.folder[0];
    EXPECT_EQ(argv[5],
              "$a=([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent())"
              ".IsInRole(544); \"$a|$((Get-Volume -DriveLetter " +
                  std::string(1, letter) + ").FileSystem)\"");
  }

  qv_test::RecordingRunner broken;
  broken.handler = [](const qv_base::ProcessSpec&) -> qv_base::IoResult<qv_base::ProcessResult> {
    return std::unexpected(qv_base::IoError::not_found("program not found"));
  };
  EXPECT_EQ(allowed("C:\\x", broken), std::unexpected(std::string("PowerShell не запустился: program not found")));
}

TEST(ShadowCopies, MakingACopyReadsItsIdAndDevice) {
  qv_test::RecordingRunner runner;
  runner.handler = [](const qv_base::ProcessSpec& spec) -> qv_base::IoResult<qv_base::ProcessResult> {
    qv_base::ProcessResult p;
    p.exit_code = 0;
    p.stdout_text = spec.argv[5].starts_with("$a=") ? "True|NTFS" : "{ab-12}|" + kDevice + "\n";
    return p;
  };
  auto made = take_snapshot("E:\\Games\\Foo", runner);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, (Shadow{"{ab-12}", kDevice, "E:\\"}));
  ASSERT_EQ(runner.calls.size(), 2u);
  EXPECT_EQ(runner.calls[1].argv[5],
            "$r=Invoke-CimMethod -ClassName Win32_ShadowCopy -MethodName Create -Arguments "
            "@{Volume='E:\\';Context='ClientAccessible'}; if($r.ReturnValue -ne 0){\"rc $($r.ReturnValue)\"; exit 1}; "
            "$s=Get-CimInstance Win32_ShadowCopy | ? ID -eq $r.ShadowID; \"$($r.ShadowID)|$($s.DeviceObject)\"");

  for (std::string out :
       {std::string("no bar here"), "ab|" + kDevice, std::string("{ab}|\\\\?\\GLOBAL"), "|" + kDevice}) {
    SCOPED_TRACE(out);
    qv_test::RecordingRunner r;
    r.handler = [&](const qv_base::ProcessSpec& spec) -> qv_base::IoResult<qv_base::ProcessResult> {
      qv_base::ProcessResult p;
      p.exit_code = 0;
      p.stdout_text = spec.argv[5].starts_with("$a=") ? "True|NTFS" : out;
      return p;
    };
    EXPECT_EQ(take_snapshot("E:\\x", r), std::unexpected("Windows не сделала снимок: " + out));
  }
  qv_test::RecordingRunner failing;
  failing.handler = [](const qv_base::ProcessSpec& spec) -> qv_base::IoResult<qv_base::ProcessResult> {
    qv_base::ProcessResult p;
    p.exit_code = spec.argv[5].starts_with("$a=") ? 0 : 1;
    p.stdout_text = p.exit_code ? "rc 5" : "True|NTFS";
    return p;
  };
  EXPECT_EQ(take_snapshot("E:\\x", failing), std::unexpected(std::string("Windows не сделала снимок: ")));
}

TEST(ShadowCopies, RecordsFilesAndRemoval) {
  qv_test::TempDir tmp;
  const Shadow s{"{ab-12}", kDevice, "C:\\"};
  ASSERT_TRUE(record(tmp / "тень.txt", s));
  EXPECT_EQ(qv_test::read_file(tmp / "тень.txt"), "{ab-12}\n" + kDevice + "\nC:\\\n");
  EXPECT_EQ(read_back(tmp / "тень.txt"), s);
  qv_test::write_file(tmp / "two.txt", "{ab-12}\r\n" + kDevice + "\r\n");
  EXPECT_EQ(read_back(tmp / "two.txt"), std::nullopt);
  EXPECT_EQ(read_back(tmp / "none.txt"), std::nullopt);

  struct Case {
    const char* path;
    std::optional<std::string> want;
  } cases[] = {
      {"C:\\Games\\Foo\\x.bin", kDevice + "\\Games\\Foo\\x.bin"},
      {"c:/Games/x.bin", kDevice + "\\Games\\x.bin"},
      {"\\\\?\\C:\\Games\\x.bin", kDevice + "\\Games\\x.bin"},
      {"D:\\Games\\x.bin", std::nullopt},
      {"/Games/x.bin", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = file_path(s, c.path);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.want) << c.path;
  }

  qv_test::RecordingRunner runner;
  remove(Shadow{"{x'y\u2019z}", kDevice, "C:\\"}, runner);
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].argv[5],
            "Get-CimInstance Win32_ShadowCopy | Where-Object { $_.ID -eq '{x''y\u2019\u2019z}' } | Remove-CimInstance");
}
