#include <gtest/gtest.h>

#include "qv_core/regedit/regedit.h"

using namespace qv_core::regedit;

namespace {

TEST(RegeditPaths, DriveSplitAndJoin) {
  EXPECT_EQ(split_drive("C:"), (DrivePath{"C:", {}}));
  EXPECT_EQ(join_drive("C:", {}), "C:\\");
  EXPECT_EQ(split_drive("c:/a//b\\"), (DrivePath{"c:", {"a", "b"}}));
  EXPECT_EQ(split_drive("\\\\srv\\share"), (DrivePath{"", {"srv", "share"}}));
  EXPECT_EQ(join_drive("", {"a", "b"}), "a\\b");
  EXPECT_EQ(join_drive("D:", {"x"}), "D:\\x");
  EXPECT_EQ(canon("Lantern-Quay The_Second 2"), "lanternquaythesecond2");
  EXPECT_EQ(canon("Ключ9"), "9");
  EXPECT_EQ(to_windows_path("/home/u/g"), "Z:\\home\\u\\g");
  EXPECT_EQ(to_windows_path("rel/x"), "Z:rel\\x");
  EXPECT_EQ(to_windows_path(""), "Z:");
}

TEST(RegeditPaths, RewritesForTheInstallFolder) {
  const std::string install = "D:\\Lib\\Lantern Quay";
  const std::string exe_full = install + "\\lantern_quay.exe";
  struct Case {
    const char* in;
    const char* out;
    size_t count;
  };
  const Case cases[] = {
      {"\"Path\"=\"C:\\\\Games\\\\LanternQuay\\\\data\"\r\n\"Exe\"=\"C:\\\\Other\\\\lantern_quay.exe\"\r\n",
       "\"Path\"=\"D:\\\\Lib\\\\Lantern Quay\\\\data\"\r\n\"Exe\"=\"D:\\\\Lib\\\\Lantern "
       "Quay\\\\lantern_quay.exe\"\r\n",
       2},
      {"\"Sys\"=\"C:\\\\Windows\\\\System32\"", "\"Sys\"=\"C:\\\\Windows\\\\System32\"", 0},
      {"\"P\"=\"C:/Games/LanternQuay/x\"", "\"P\"=\"D:\\\\Lib\\\\Lantern Quay\\\\x\"", 1},
      {"\"P\"=\"C:\\\\LanternQuay\\\\Mods\\\\LanternQuay\\\\save\"", "\"P\"=\"D:\\\\Lib\\\\Lantern Quay\\\\save\"", 1},
      {"no paths here", "no paths here", 0},
      // A quoted command line: the backslash that escapes the closing quote stays.
      {"\"Cmd\"=\"\\\"C:\\\\Old\\\\lantern_quay.exe\\\" -w\"",
       "\"Cmd\"=\"\\\"D:\\\\Lib\\\\Lantern Quay\\\\lantern_quay.exe\\\" -w\"", 1},
  };
  for (const auto& c : cases) {
    auto r = rewrite_paths_in_text(c.in, install, exe_full, "lantern_quay.exe", "Lantern Quay");
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.count, c.count) << c.in;
  }
}

TEST(RegeditPaths, NameWordsAndStem) {
  // Words under four characters are never used; "Quay of Lanterns" gives quay and lanterns.
  auto none = rewrite_paths_in_text("\"a\"=\"C:\\\\Go3\\\\x\"", "E:\\G", "E:\\G\\run.exe", "run.exe", "Go 3");
  EXPECT_EQ(none.count, 0u);
  auto word = rewrite_paths_in_text("\"a\"=\"C:\\\\TheLanternsGame\\\\cfg\"", "E:\\G", "E:\\G\\run.exe", "run.exe",
                                    "Quay of Lanterns");
  EXPECT_EQ(word.text, "\"a\"=\"E:\\\\G\\\\cfg\"");
  auto stem = rewrite_paths_in_text("\"a\"=\"C:\\\\Run\\\\cfg\"", "E:\\G", "E:\\G\\run.exe", "run.exe", "X");
  EXPECT_EQ(stem.text, "\"a\"=\"E:\\\\G\\\\cfg\"");
  // A network install folder keeps its leading backslashes.
  auto unc =
      rewrite_paths_in_text("\"a\"=\"C:\\\\Old\\\\run.exe\"", "\\\\srv\\G", "\\\\srv\\G\\run.exe", "run.exe", "X");
  EXPECT_EQ(unc.text, "\"a\"=\"\\\\\\\\srv\\\\G\\\\run.exe\"");
}

TEST(RegeditOutput, Decodes) {
  EXPECT_EQ(decode_output("  ERROR: Access is denied.\r\n"), "ERROR: Access is denied.");
  EXPECT_EQ(decode_output("\x8e\xe8\xa8\xa1\xaa\xa0"), "Ошибка");  // IBM866
  EXPECT_EQ(decode_output("\xEF\xBB\xBF\xD0\x94\xD0\xB0"), "Да");
  EXPECT_EQ(decode_output(std::string("\xFF\xFE\x14\x04\x30\x04", 6)), "Да");
  EXPECT_EQ(decode_output(std::string("\xFE\xFF\x04\x14\x04\x30", 6)), "Да");
  EXPECT_EQ(decode_output("\xD0\x94\xD0\xB0"), "\u2568\u0424\u2568\u2591");  // unmarked UTF-8 read as IBM866
}

}  // namespace
