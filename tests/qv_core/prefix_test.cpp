/*
 * Exercises how a game prefix is found, copied, unpacked and prepared, using real files in a
 * temporary folder. Archives are built on the spot with the tar fixture, and runtime commands go
 * to a recording runner, so no Wine or Proton is started. Most checks look both at the returned
 * result and at what is left on disk, since a failed step can leave earlier work behind. Within a
 * test the steps build on each other: files written for one check stay there for the next.
 */
#include "qv_core/prefix.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fakes.h"
#include "support/temp_dir.h"
#include "tar_fixture.h"

namespace fs = std::filesystem;
using namespace qv_core::prefix;

namespace {

TEST(PrefixSourceDetect, Candidates) {
  qv_test::TempDir t;
  EXPECT_EQ(detect_prefix_source(t.path(), {}, {}), PrefixSource::none());
  EXPECT_EQ(detect_prefix_source(t.path(), {}, {t / "a.reg"}), PrefixSource::wineboot({t / "a.reg"}));
  fs::create_directories(t / "prefix.tar.gz");  // a folder of that name does not count
  EXPECT_EQ(detect_prefix_source(t.path(), {}, {}).kind, PrefixSource::Kind::None);
  qv_test::write_file(t / "mod/.prefix/prefix.tar.gz", "x");
  EXPECT_EQ(detect_prefix_source(t.path(), {"mod"}, {}), PrefixSource::bundled(t / "mod/.prefix/prefix.tar.gz"));
  // The module's archive is still on disk here, so this result proves the order of the search and
  // not just that the file is found.
  qv_test::write_file(t / ".prefix/prefix.tar.gz", "x");
  EXPECT_EQ(detect_prefix_source(t.path(), {"mod"}, {}), PrefixSource::bundled(t / ".prefix/prefix.tar.gz"));
  EXPECT_EQ(PrefixSource::wineboot({}).display(), "Wineboot");
}

TEST(PrefixCopy, OverwriteAndLinks) {
  qv_test::TempDir t;
  qv_test::write_file(t / "src/f.txt", "new");
  qv_test::write_file(t / "src/d/g.txt", "g");
  qv_test::write_file(t / "elsewhere/secret.txt", "s");
  fs::create_directory_symlink(t / "elsewhere", t / "src/linked");
  // The target \"..\" resolves from src/d to src itself, which is inside the copied tree. A copy
  // that followed it would descend into src/d/loop/d/loop and so on.
  fs::create_directory_symlink("..", t / "src/d/loop");
  qv_test::write_file(t / "dst/f.txt", "old");

  // With the last argument false an existing file keeps its text, yet d/g.txt, which dst lacks, is
  // still copied. A clash on one file must not end the copy.
  ASSERT_TRUE(copy_dir_recursive(t / "src", t / "dst", false));
  EXPECT_EQ(qv_test::read_file(t / "dst/f.txt"), "old");
  EXPECT_EQ(qv_test::read_file(t / "dst/d/g.txt"), "g");
  ASSERT_TRUE(copy_dir_recursive(t / "src", t / "dst", true));
  EXPECT_EQ(qv_test::read_file(t / "dst/f.txt"), "new");
  // A link inside the tree stays a link (the loop is not followed); one out of it is left out.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "dst/linked")));
  EXPECT_EQ(fs::read_symlink(t / "dst/d/loop"), "..");

  fs::create_directories(t / "empty");
  ASSERT_TRUE(copy_dir_all(t / "empty", t / "empty_copy"));
  EXPECT_TRUE(fs::is_directory(t / "empty_copy"));
  // A missing source is an error, but the destination folder is there afterwards. A caller can't
  // take the folder's existence as proof that the copy worked.
  auto missing = copy_dir_recursive(t / "nope", t / "made", true);
  EXPECT_FALSE(missing);
  EXPECT_TRUE(fs::is_directory(t / "made"));
}

TEST(PrefixPrepare, WindowsPathsInThePrefix) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The drive letter is lowered and becomes a drive_ folder, and both kinds of slash end up as
  // '/'. A bare \"E:\" gives \"drive_e/\" with its slash, and a path without a drive gets no drive
  // folder at all.
  const Case cases[] = {{"C:\\Program Files\\Game", "drive_c/Program Files/Game"},
                        {"C:/x", "drive_c/x"},
                        {"E:", "drive_e/"},
                        {"relative\\dir", "relative/dir"}};
  for (const auto& c : cases) EXPECT_EQ(win_to_prefix_path(c.in), c.out);
}

void write_prefix_tar(const fs::path& path, const std::vector<qv_test::TarEntry>& entries) {
  qv_test::write_tar(path, entries, qv_test::TarFilter::Gzip);
}

TEST(PrefixPrepare, BundledPrefixStaysInside) {
  qv_test::TempDir t;
  write_prefix_tar(t / "good.tar.gz", {{"pfx/drive_c/a.txt", "a"}});
  ASSERT_TRUE(extract_bundled_prefix(t / "good.tar.gz", t / "compat"));
  EXPECT_EQ(qv_test::read_file(t / "compat/pfx/drive_c/a.txt"), "a");
  // The archive holds no dosdevices entry, so the extraction itself has to create that folder.
  EXPECT_TRUE(fs::is_directory(t / "compat/pfx/dosdevices"));
  // The marker lies beside pfx, not in it, and holds the full path of the archive the prefix came
  // from.
  EXPECT_EQ(qv_test::read_file(t / "compat/quorvex-prefix-from-package"), (t / "good.tar.gz").string());

  // Entries are handled in archive order. The first file is written and stays, the second stops
  // the extraction, and the third is never reached. Seen from compat2, ../escape.txt would land in
  // the temporary folder itself, which is where the check below looks.
  write_prefix_tar(t / "evil.tar.gz", {{"pfx/first.txt", "1"}, {"../escape.txt", "x"}, {"pfx/after.txt", "2"}});
  auto r = extract_bundled_prefix(t / "evil.tar.gz", t / "compat2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "path traversal detected in prefix archive: ../escape.txt");
  EXPECT_TRUE(fs::exists(t / "compat2/pfx/first.txt"));
  EXPECT_FALSE(fs::exists(t / "escape.txt"));
  EXPECT_FALSE(fs::exists(t / "compat2/pfx/after.txt"));
}

TEST(PrefixPrepare, RuntimeCommandsAndOps) {
  qv_test::TempDir t;
  qv_test::RecordingRunner rec;
  int code = 0;
  // The handler captures code by reference, so setting it to 4 further down makes the later runs
  // fail without a new handler.
  rec.handler = [&](const qv_base::ProcessSpec& s) -> qv_base::IoResult<qv_base::ProcessResult> {
    // Stands in for the folder a real wineboot would make. Only drive_c is created here, so the
    // dosdevices folder checked below must come from wineboot_init. The size test has to come
    // first, as argv[2] needs three arguments.
    if (s.argv.size() > 2 && s.argv[2] == "wineboot") fs::create_directories(t / "compat/pfx/drive_c");
    qv_base::ProcessResult r;
    r.exit_code = code;
    return r;
  };
  ASSERT_TRUE(wineboot_init("/rt/proton", t / "compat", t / "steam", rec));
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].argv, (std::vector<std::string>{"/rt/proton", "run", "wineboot", "--init"}));
  EXPECT_EQ(rec.calls[0].env.at("STEAM_COMPAT_DATA_PATH"), (t / "compat").string());
  EXPECT_EQ(rec.calls[0].env.at("STEAM_COMPAT_CLIENT_INSTALL_PATH"), (t / "steam").string());
  EXPECT_TRUE(fs::is_directory(t / "compat/pfx/dosdevices"));
  EXPECT_TRUE(prefix_ready(t / "compat"));

  code = 4;
  auto f = import_reg_files("/rt/proton", t / "compat", {t / "a.reg"}, rec);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().display(), "regedit exited with code 4 for " + (t / "a.reg").string());
  // import_reg_files is given no Steam folder, so the variable must be absent rather than set to
  // an empty text.
  EXPECT_FALSE(rec.calls.back().env.contains("STEAM_COMPAT_CLIENT_INSTALL_PATH"));
  auto init = initialize("/rt/proton", 7, t / "steam", rec);
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().display(), "wineboot --init exited with code 4");
  EXPECT_EQ(path_for(7, t / "steam"), t / "steam/steamapps/compatdata/7/pfx");

  const fs::path pfx = t / "compat/pfx";
  qv_test::write_file(pfx / "drive_c/users/Public/game.ini", "mode=old\n");
  qv_test::write_file(t / "src/x.dll", "dll");
  // Two of these five take effect: the second replaces \"old\" and the third copies the DLL. The
  // first finds no match, the fourth finds its target already there, and the fifth has no source
  // but is not required. That gives the pair {2, 3}: applied, then skipped.
  OpsManifest m{
      TextReplaceOp{"C:\\users\\Public\\game.ini", "nothing", "x", true, false, "", false},
      TextReplaceOp{"C:\\users\\Public\\game.ini", "old", "new", true, false, "", false},
      CopyFileOp{"x.dll", "C:\\windows\\x.dll", false, false, ""},
      CopyFileOp{"x.dll", "C:\\windows\\x.dll", false, false, ""},
      CopyFileOp{"missing.dll", "C:\\y.dll", false, false, ""},
  };
  auto counts = apply_ops(pfx, t / "src", m);
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(*counts, (std::pair<std::size_t, std::size_t>{2, 3}));
  EXPECT_EQ(qv_test::read_file(pfx / "drive_c/users/Public/game.ini"), "mode=new\n");
  EXPECT_EQ(qv_test::read_file(pfx / "drive_c/users/Public/game.ini.bak_qv"), "mode=old\n");
  // The path becomes drive_c/../../../x.dll. From compat/pfx/drive_c the three steps up lead
  // through pfx and compat to the temporary folder, outside the prefix, so the whole call fails
  // instead of counting a skip.
  auto escape = apply_ops(pfx, t / "src", {CopyFileOp{"x.dll", "C:\\..\\..\\..\\x.dll", true, false, ""}});
  EXPECT_FALSE(escape);
  auto req = apply_ops(pfx, t / "src", {CopyDirOp{"nodir", "C:\\d", false, true, ""}});
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error().display(), "required copy_dir source missing: " + (t / "src/nodir").string());
}

// An optional operation may be skipped when its file is absent, but a folder in the file's place
// is a real error. Both values of required must therefore give the same Io error with its cause
// kept.
TEST(PrefixPrepare, TextReplaceOfAFolderIsAnIoError) {
  qv_test::TempDir t;
  const fs::path pfx = t / "pfx";
  fs::create_directories(pfx / "drive_c/users/Public/game.ini");
  for (bool required : {true, false}) {
    SCOPED_TRACE(required ? "required" : "optional");
    auto r =
        apply_ops(pfx, t / "src", {TextReplaceOp{"C:\\users\\Public\\game.ini", "a", "b", false, required, "", false}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Io);
    ASSERT_NE(r.error().io_cause(), nullptr);
    EXPECT_EQ(r.error().io_cause()->kind, qv_base::IoKind::is_directory) << r.error().display();
  }
}

}  // namespace
