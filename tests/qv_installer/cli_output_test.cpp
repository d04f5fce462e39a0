#include "qv_installer/cli_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "support/temp_dir.h"

using qv_installer::cli_output::OutputMode;
namespace fs = std::filesystem;

TEST(OutputSink, ModesFromTheFlag) {
  EXPECT_EQ(OutputMode::from_flag(std::nullopt).kind(), OutputMode::Kind::Disabled);
  EXPECT_EQ(OutputMode::from_flag("-").kind(), OutputMode::Kind::Stdout);
  EXPECT_EQ(OutputMode::from_flag("").kind(), OutputMode::Kind::File);
  EXPECT_TRUE(OutputMode::disabled().emit_error({}).has_value());
}

TEST(OutputSink, FileTargetsAreReplacedWhole) {
  qv_test::TempDir d;
  auto target = d / "deep/er/plan.toml";
  qv_core::output::PlanOutput plan;
  plan.plan.installdir = "/g";
  ASSERT_TRUE(OutputMode::to_file(target).emit_plan(plan).has_value());  // missing folders are made
  plan.plan.installdir = "/h";
  ASSERT_TRUE(OutputMode::to_file(target).emit_plan(plan).has_value());
  EXPECT_NE(qv_test::read_file(target).find("installdir = \"/h\""), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(d / "deep/er"), fs::directory_iterator()), 1);

  plan.plan.installdir = "/bad\xff";
  auto bad = OutputMode::to_file(d / "bad.toml").emit_plan(plan);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "plan serialize failed: path contains invalid UTF-8 characters");
  EXPECT_FALSE(fs::exists(d / "bad.toml"));
}

TEST(OutputSink, RenameOntoAFolderNamesBothPaths) {
  qv_test::TempDir d;
  fs::create_directories(d / "out.toml");
  auto r = OutputMode::to_file(d / "out.toml").emit_error({});
  ASSERT_FALSE(r.has_value());
  std::string tmp = (d / (".out.toml.tmp." + std::to_string(getpid()))).string();
  EXPECT_TRUE(
      r.error().display().starts_with("rename \"" + tmp + "\" -> \"" + (d / "out.toml").string() + "\" failed: "))
      << r.error().display();
  EXPECT_FALSE(fs::exists(tmp));
}

// A folder that cannot even be looked at (a link loop) is an error of the write, not a throw.
TEST(OutputSink, UnreachableFolderIsAnError) {
  qv_test::TempDir d;
  fs::create_symlink(d / "loop", d / "loop");
  std::optional<bool> ok;
  EXPECT_NO_THROW(ok = OutputMode::to_file(d / "loop/sub/out.toml").emit_error({}).has_value());
  EXPECT_EQ(ok, false);
}
