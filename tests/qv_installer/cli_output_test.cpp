/*
 * Checks where a run's TOML document goes and when writing it is refused. An OutputMode comes from
 * the flag or from a path and may pass through judged(), which looks at what stands at the target.
 * Then emit_plan or emit_error writes the text to a new file beside the target and renames it into
 * place. Failures come back as error values whose text the tests compare.
 */
#include "qv_installer/cli_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>

#include "qv_installer/document_place.h"
#include "support/temp_dir.h"

using qv_installer::cli_output::OutputMode;
namespace fs = std::filesystem;

TEST(OutputSink, ModesFromTheFlag) {
  EXPECT_EQ(OutputMode::from_flag(std::nullopt).kind(), OutputMode::Kind::Disabled);
  EXPECT_EQ(OutputMode::from_flag("-").kind(), OutputMode::Kind::Stdout);
  // An empty value still chooses a file, unlike a flag that was not given at all.
  EXPECT_EQ(OutputMode::from_flag("").kind(), OutputMode::Kind::File);
  // With output disabled, emitting succeeds, so a caller need not check the mode first.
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
  // The one entry is plan.toml itself: the second write replaced the first, and no temporary file
  // stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(d / "deep/er"), fs::directory_iterator()), 1);

  // The byte 0xff cannot occur in UTF-8, so the plan cannot become TOML, and nothing may appear at
  // the target.
  plan.plan.installdir = "/bad\xff";
  auto bad = OutputMode::to_file(d / "bad.toml").emit_plan(plan);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "plan serialize failed: path contains invalid UTF-8 characters");
  EXPECT_FALSE(fs::exists(d / "bad.toml"));
}

TEST(OutputSink, RenameOntoAFolderNamesBothPaths) {
  qv_test::TempDir d;
  // A folder at the target lets the new file be written but makes the rename fail, since a file
  // cannot be renamed over a folder.
  fs::create_directories(d / "out.toml");
  auto r = OutputMode::to_file(d / "out.toml").emit_error({});
  ASSERT_FALSE(r.has_value());
  // The new file's name is the target's with a leading dot and the process id, such as
  // .out.toml.tmp.1234 for process 1234. It lies in the target's own folder, which keeps the
  // rename within one file system.
  std::string tmp = (d / (".out.toml.tmp." + std::to_string(getpid()))).string();
  EXPECT_TRUE(
      r.error().display().starts_with("rename \"" + tmp + "\" -> \"" + (d / "out.toml").string() + "\" failed: "))
      << r.error().display();
  EXPECT_FALSE(fs::exists(tmp));
}

// A folder that cannot even be looked at (a link loop) is an error of the write, not a throw.
TEST(OutputSink, UnreachableFolderIsAnError) {
  qv_test::TempDir d;
  // The link points to itself, so every lookup through it fails with an error other than "not
  // found".
  fs::create_symlink(d / "loop", d / "loop");
  // Stays empty if the call throws, so the last check tells a returned error from no result.
  std::optional<bool> ok;
  EXPECT_NO_THROW(ok = OutputMode::to_file(d / "loop/sub/out.toml").emit_error({}).has_value());
  EXPECT_EQ(ok, false);
}

// The place is judged again when the document is written: what came to stand there after the
// run judged it is not written over, and neither is another program's file at the name of the
// document's new file. What was judged fit (nothing, the empty file, an earlier document) is.
TEST(OutputSink, WhatCameAfterTheJudgementIsNotWrittenOver) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> before;  // what stands there when the run judges it
    std::function<void(const fs::path& dir)> meanwhile;
    bool written;
  } cases[] = {
      {"nothing, then nothing", [](const fs::path&) {}, [](const fs::path&) {}, true},
      {"the empty file judged", [](const fs::path& d) { qv_test::write_file(d / "out.toml", ""); },
       [](const fs::path&) {}, true},
      {"an earlier document, then another run's",
       [](const fs::path& d) {
         qv_test::write_file(d / "out.toml",
                             "schema_version = 1\n[plan]\ninstalldir = \"/a\"\n"
                             "total_size_compressed = 0\n"
                             "total_size_installed = 0\n");
       },
       [](const fs::path& d) {
         // The contents change after the judgement, but what stands there is still a document of
         // this kind, so it may be replaced.
         qv_test::write_file(d / "out.toml",
                             "schema_version = 1\n[error]\ncode = \"STOPPED\"\nmessage = \"another run's\"\n");
       },
       true},
      {"nothing, then a file of someone's", [](const fs::path&) {},
       [](const fs::path& d) { qv_test::write_file(d / "out.toml", "theirs"); }, false},
      {"nothing, then an empty file of someone's", [](const fs::path&) {},
       [](const fs::path& d) { qv_test::write_file(d / "out.toml", ""); }, false},
      {"the empty file judged, then another empty file",
       [](const fs::path& d) { qv_test::write_file(d / "out.toml", ""); },
       [](const fs::path& d) {
         // The name and the empty contents are the same as before and only the file is another
         // one, so comparing contents would miss the change.
         fs::remove(d / "out.toml");
         qv_test::write_file(d / "out.toml", "");
       },
       false},
      {"nothing, then a link to a file of someone's", [](const fs::path&) {},
       [](const fs::path& d) {
         qv_test::write_file(d / "theirs.txt", "theirs");
         // Neither the link nor the file it leads to may be changed.
         fs::create_symlink("theirs.txt", d / "out.toml");
       },
       false},
      {"another program's file at the name of the new file", [](const fs::path&) {},
       [](const fs::path& d) { qv_test::write_file(d / (".out.toml.tmp." + std::to_string(getpid())), "theirs"); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir d;
    c.before(d.path());
    // The judgement has to come before meanwhile runs, because the mode carries it along to the
    // write.
    auto mode = qv_installer::cli_output::judged(OutputMode::to_file(d / "out.toml"));
    ASSERT_TRUE(mode);
    c.meanwhile(d.path());
    // Taken after meanwhile, so the comparison at the end shows only what emit_plan did.
    std::map<std::string, std::string> stood;
    for (const auto& e : fs::directory_iterator(d.path())) stood[e.path().string()] = qv_test::read_file(e.path());
    qv_core::output::PlanOutput plan;
    plan.plan.installdir = "/mine";
    const auto r = mode->emit_plan(plan);
    EXPECT_EQ(r.has_value(), c.written) << (r ? "" : r.error().display());
    if (c.written) {
      EXPECT_NE(qv_test::read_file(d / "out.toml").find("installdir = \"/mine\""), std::string::npos);
      continue;
    }
    EXPECT_NE(r.error().display().find("--output-toml"), std::string::npos) << r.error().display();
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(d.path())) after[e.path().string()] = qv_test::read_file(e.path());
    // Equal names and contents mean that nothing was overwritten, no temporary file was left, and
    // a foreign file at the temporary name was not removed.
    EXPECT_EQ(after, stood);
  }
}
