/*
 * Feeds argument lists to parse_cli and checks the two outcomes it can return: a filled Cli, or an
 * error with a message and an exit code. The lists hold no program name, so the first element is
 * already an option or a stray word. Accepted and refused spellings sit in tables of cases that
 * one loop runs. The help texts are also checked directly through short_help and long_help.
 */
#include "qv_installer/cli.h"

#include <gtest/gtest.h>

#include "qv_base/text.h"

using namespace qv_installer;

TEST(Cli, DefaultsWithNoArguments) {
  auto cli = parse_cli({});
  ASSERT_TRUE(cli.has_value());
  EXPECT_EQ(cli->installdir, "~/Games");
  EXPECT_EQ(cli->lang, "ru");
  EXPECT_EQ(cli->fetch_style, "sftpgo");
  // The default is 1, so the "0" row in ValueForms proves that a given zero is kept and not
  // replaced by the default.
  EXPECT_EQ(cli->fetch_streams, 1u);
  EXPECT_FALSE(cli->dry_run || cli->events || cli->update || cli->verify_all);
  EXPECT_TRUE(cli->modules.empty() && cli->depots.empty());
  EXPECT_FALSE(cli->pack || cli->output_toml || cli->gui || cli->fetch_url);
}

TEST(Cli, ValueForms) {
  struct Case {
    std::vector<std::string> args;
    // Each row brings its own check because the rows look at different fields; it runs after the
    // parse has succeeded.
    std::function<void(const Cli&)> check;
  } cases[] = {
      {{"--output-toml"}, [](const Cli& c) { EXPECT_EQ(c.output_toml, "-"); }},
      {{"--output-toml", "plan.toml"}, [](const Cli& c) { EXPECT_EQ(c.output_toml, "plan.toml"); }},
      {{"--output-toml=x.toml"}, [](const Cli& c) { EXPECT_EQ(c.output_toml, "x.toml"); }},
      {{"--output-toml", "-"}, [](const Cli& c) { EXPECT_EQ(c.output_toml, "-"); }},
      {{"--output-toml", "--dry-run"},
       [](const Cli& c) {
         // A bare option means "-". The next word is taken as its value unless it is an option
         // itself, so --dry-run must still take effect here, while a lone "-" counts as a value.
         EXPECT_EQ(c.output_toml, "-");
         EXPECT_TRUE(c.dry_run);
       }},
      {{"--gui"}, [](const Cli& c) { EXPECT_EQ(c.gui, GuiMode::Auto); }},
      {{"--gui", "keys"}, [](const Cli& c) { EXPECT_EQ(c.gui, GuiMode::Keys); }},
      {{"--modules", "a,,b", "--modules=c"},
       [](const Cli& c) {
         // Commas split without dropping empty pieces, and a repeated option appends: "a,,b" gives
         // "a", "", "b", then "c" is added at the end.
         EXPECT_EQ(c.modules, (std::vector<std::string>{"a", "", "b", "c"}));
       }},
      {{"--fetch-streams", "0"}, [](const Cli& c) { EXPECT_EQ(c.fetch_streams, 0u); }},
      {{"--page=install", "--demo-install"},
       [](const Cli& c) {
         EXPECT_EQ(c.page, "install");
         EXPECT_TRUE(c.demo_install);
       }},
      {{"--pack", "/p/g.run", "--installdir", "/games"},
       [](const Cli& c) {
         EXPECT_EQ(c.pack, "/p/g.run");
         EXPECT_EQ(c.installdir, "/games");
       }},
  };
  for (const auto& c : cases) {
    auto cli = parse_cli(c.args);
    // Must be an ASSERT, since the check dereferences the result. It also ends the test at the
    // first bad row.
    ASSERT_TRUE(cli.has_value()) << c.args[0] << ": " << cli.error().message;
    c.check(*cli);
  }
}

TEST(Cli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string fragment;
    // Version and help come back through the error path too, told from real usage errors by exit
    // code 0 instead of 2.
    int exit_code;
  } cases[] = {
      {{"--bogus"}, "unexpected argument '--bogus' found", 2},
      {{"stray"}, "unexpected argument 'stray' found", 2},
      {{"--dry-run=yes"}, "unexpected value 'yes' for '--dry-run'", 2},
      {{"--pack"}, "a value is required for '--pack <PACK>'", 2},
      {{"--lang", "en", "--lang", "ru"}, "cannot be used multiple times", 2},
      {{"--gui", "Keys"}, "invalid value 'Keys' for '--gui [<GUI>]'", 2},
      {{"--fetch-streams", "-1"}, "invalid value '-1' for '--fetch-streams <FETCH_STREAMS>'", 2},
      {{"--modules", "a", "--skip-modules", "b"},
       "'--modules <MODULES>' cannot be used with '--skip-modules <SKIP_MODULES>'",
       2},
      {{"--version"}, "qv-installer 0.1.0-alpha.15", 0},
      {{"-h"}, "QuorVex game installer", 0},
      {{"--help"}, "qv-installer CLI surface.", 0},
  };
  for (const auto& c : cases) {
    auto cli = parse_cli(c.args);
    ASSERT_FALSE(cli.has_value()) << c.args[0];
    // Searches for a fragment, so the rest of the message may change without breaking the row.
    EXPECT_NE(cli.error().message.find(c.fragment), std::string::npos) << cli.error().message;
    EXPECT_EQ(cli.error().exit_code(), c.exit_code) << c.args[0];
  }
}

// The token travels in a request header: a line break in it would add headers of the caller's
// choosing. Refused naming the option, without echoing the token.
TEST(Cli, AFetchTokenWithControlCharactersIsRefused) {
  // The token with a NUL inside is built with its length, 3; as a plain literal it would end at
  // "a" and hold nothing to refuse.
  const std::string bad[] = {"abc\r\nX-Evil: 1",     "abc\nX-Evil: 1", "abc\rdef",  "a\tb",
                             std::string("a\0b", 3), "a\x01b",         "a\x1b[2Jb", "a\x7f"};
  for (const auto& token : bad) {
    // Both spellings must be refused alike: the value as its own argument and the value after "=".
    for (bool joined : {false, true}) {
      std::vector<std::string> args = joined ? std::vector<std::string>{"--fetch-token=" + token}
                                             : std::vector<std::string>{"--fetch-token", token};
      auto cli = parse_cli(args);
      ASSERT_FALSE(cli.has_value()) << qv_base::quoted(token);
      EXPECT_EQ(cli.error().exit_code(), 2);
      EXPECT_NE(cli.error().message.find("'--fetch-token <FETCH_TOKEN>'"), std::string::npos) << cli.error().message;
      EXPECT_NE(cli.error().message.find("control character"), std::string::npos) << cli.error().message;
      EXPECT_EQ(cli.error().message.find(token), std::string::npos) << cli.error().message;
    }
  }
  // Bytes above 0x7f are not control characters: "ю" is D1 8E in UTF-8, and the token must come
  // through unchanged, spaces included.
  for (const std::string good : {"tok-0", "eyJhbGciOi.J9.x_y-z", "ключ с пробелом"}) {
    auto cli = parse_cli({"--fetch-token", good});
    ASSERT_TRUE(cli.has_value()) << good;
    EXPECT_EQ(cli->fetch_token, good);
  }
}

TEST(Cli, HelpScreensCarryTheOptionTexts) {
  auto s = short_help();
  auto l = long_help();
  EXPECT_NE(s.find("Where to install the game [default: ~/Games]"), std::string::npos);
  // The diagnostic text belongs to the long help alone; this line and the next fail if the two
  // screens are swapped or merged.
  EXPECT_EQ(s.find("Diagnostic, like `--gui keys`"), std::string::npos);
  EXPECT_NE(l.find("Diagnostic, like `--gui keys`"), std::string::npos);
  EXPECT_NE(l.find("Deck / Steam Machine: full-screen questions, button glyphs"), std::string::npos);
  EXPECT_NE(l.find("`--dry-run` is compatible with both `--output-toml`"), std::string::npos);
  EXPECT_NE(l.find("and human output.\n"), std::string::npos);
}
