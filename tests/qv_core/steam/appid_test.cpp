#include "qv_core/steam/appid.h"

#include <gtest/gtest.h>

using qv_core::steam::appid::calculate_appid;

TEST(AppId, WorkedValuesAndEquivalences) {
  EXPECT_EQ(calculate_appid("abc", ""), 3039052226u);
  EXPECT_EQ(calculate_appid("\"abc\"", ""), 3039052226u);
  EXPECT_EQ(calculate_appid("\"ABC\"", ""), 3039052226u);
  EXPECT_EQ(calculate_appid("a", "bc"), 3039052226u);
  EXPECT_EQ(calculate_appid("", ""), 2147483648u);
  EXPECT_EQ(calculate_appid("ab", "c"), calculate_appid("a", "bc"));
}

TEST(AppId, QuotesAndCase) {
  // A lone quote is hashed as it stands; two pairs lose only the outer one.
  EXPECT_NE(calculate_appid("\"", ""), calculate_appid("", ""));
  EXPECT_EQ(calculate_appid("\"\"x\"\"", ""), calculate_appid("\"", "x\""));
  EXPECT_NE(calculate_appid("\"\"x\"\"", ""), calculate_appid("x", ""));
  EXPECT_NE(calculate_appid("\"x", ""), calculate_appid("x", ""));
  // Non-ASCII letters fold too; the name is never unquoted.
  EXPECT_EQ(calculate_appid("/games/ИГРА/Run.EXE", "ΣΟΦΙΑ"), calculate_appid("/games/игра/run.exe", "σοφια"));
  EXPECT_EQ(calculate_appid("", "ΟΔΟΣ"), calculate_appid("", "οδος"));  // final sigma
  EXPECT_NE(calculate_appid("x", "\"n\""), calculate_appid("x", "n"));
  EXPECT_NE(calculate_appid("C:\\g\\a.exe", "n"), calculate_appid("C:/g/a.exe", "n"));
  for (auto id : {calculate_appid("q", "w"), calculate_appid("/opt/game", "Game")}) EXPECT_GE(id, 0x80000000u);
}
