#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "qv_core/ops/ops.h"
#include "support/temp_dir.h"
#include "tar_fixture.h"

namespace fs = std::filesystem;
using namespace qv_core::ops;
using Kind = Outcome::Kind;

namespace {

Operation op(OperationKind type, std::string target, std::string source = "", std::string id = "") {
  Operation o;
  o.id = std::move(id);
  o.type = type;
  o.target = std::move(target);
  o.source = std::move(source);
  o.backup = false;
  return o;
}

Operation replace_op(std::string target, std::string find, std::string repl, bool regex = false) {
  Operation o = op(OperationKind::replace, std::move(target));
  o.find = std::move(find);
  o.replace = std::move(repl);
  o.regex = regex;
  return o;
}

void write_package_tar(const fs::path& path, qv_test::TarFilter filter) {
  qv_test::write_tar(path, {{"data/a.txt", "A"}, {"../evil.txt", "E"}}, filter);
}

struct Fixture {
  qv_test::TempDir t;
  fs::path install() const { return t / "game"; }
  Roots roots() const { return {install(), install(), std::nullopt}; }
  Outcome apply_one(const Operation& o) const { return apply(o, install(), install(), install()); }
  Fixture() { fs::create_directories(t / "game"); }
};

TEST(OpsApply, Confinement) {
  Fixture f;
  fs::create_directories(f.t / "outside");
  fs::create_directory_symlink(f.t / "outside", f.install() / "escape");
  struct Case {
    std::string target;
    std::string message;
  };
  const Case cases[] = {
      {"../x", "\"../x\" climbs out of its root"},
      {"/x", "\"/x\" is absolute"},
      {"", "empty path"},
      {"escape/x.txt", "\"escape/x.txt\" resolves outside its root"},
  };
  qv_test::write_file(f.install() / "src.txt", "s");
  for (const auto& c : cases) {
    auto o = f.apply_one(op(OperationKind::copy, c.target, "src.txt"));
    EXPECT_EQ(o, Outcome::failed(c.message)) << c.target;
  }
  EXPECT_FALSE(fs::exists(f.t / "outside/x.txt"));
  EXPECT_EQ(f.apply_one(op(OperationKind::copy, "new/dir/copy.txt", "src.txt")), Outcome::changed("copy.txt written"));
  EXPECT_EQ(f.apply_one(op(OperationKind::copy, "x", "../src.txt")),
            Outcome::failed("\"../src.txt\" climbs out of its root"));
  EXPECT_EQ(f.apply_one(op(OperationKind::copy, "x", "none.txt")), Outcome::failed("none.txt is not in the module"));
}

TEST(OpsApply, NeverRemovesOrRenamesItsRoot) {
  Fixture f;
  qv_test::write_file(f.install() / "keep.txt", "k");
  for (const char* t : {".", "./", "sub/.."}) {
    auto o = f.apply_one(op(OperationKind::remove, t));
    EXPECT_EQ(o.kind, Kind::Failed) << t;
  }
  EXPECT_EQ(f.apply_one(op(OperationKind::remove, ".")), Outcome::failed("\".\" is the root itself"));
  EXPECT_EQ(f.apply_one(op(OperationKind::rename, "moved", ".")), Outcome::failed("\".\" is the root itself"));
  EXPECT_TRUE(fs::exists(f.install() / "keep.txt"));
}

TEST(OpsApply, RemoveWithBackups) {
  Fixture f;
  auto rm = op(OperationKind::remove, "cfg.ini");
  rm.backup = true;
  EXPECT_EQ(f.apply_one(rm), Outcome::unchanged("cfg.ini is not there"));
  qv_test::write_file(f.install() / "cfg.ini", "first");
  EXPECT_EQ(f.apply_one(rm), Outcome::changed("cfg.ini moved to cfg.ini.qv-bak"));
  qv_test::write_file(f.install() / "cfg.ini", "second");
  EXPECT_EQ(f.apply_one(rm), Outcome::changed("cfg.ini removed"));
  EXPECT_EQ(qv_test::read_file(f.install() / "cfg.ini.qv-bak"), "first");
  fs::create_directories(f.install() / "dir/sub");
  EXPECT_EQ(f.apply_one(op(OperationKind::remove, "dir")), Outcome::changed("dir removed"));
}

TEST(OpsApply, ReplaceKeepsEncodingAndLeavesEqualFilesAlone) {
  Fixture f;
  const fs::path cfg = f.install() / "game.cfg";
  qv_test::write_file(cfg, "a=1\nmode=old\nz=2\n");
  auto line = replace_op("game.cfg", "^mode=.*$", "mode=new", true);
  EXPECT_EQ(f.apply_one(line), Outcome::changed("game.cfg edited (UTF-8)"));
  EXPECT_EQ(qv_test::read_file(cfg), "a=1\nmode=new\nz=2\n");
  const auto mtime = fs::last_write_time(cfg);
  EXPECT_EQ(f.apply_one(line), Outcome::unchanged("game.cfg already says that"));
  EXPECT_EQ(fs::last_write_time(cfg), mtime);

  // UTF-16 LE with its mark comes back as UTF-16 LE with the mark, backed up first.
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("k\0=\0v\0", 6);
  qv_test::write_file(f.install() / "w.ini", utf16);
  auto wide = replace_op("w.ini", "v", "xy");
  wide.backup = true;
  EXPECT_EQ(f.apply_one(wide), Outcome::changed("w.ini edited (UTF-16 LE)"));
  EXPECT_EQ(qv_test::read_file(f.install() / "w.ini"), std::string("\xFF\xFE", 2) + std::string("k\0=\0x\0y\0", 8));
  EXPECT_EQ(qv_test::read_file(f.install() / "w.ini.qv-bak"), utf16);

  // {installdir} is literal in a pattern even with regex characters in the folder name.
  Fixture g;
  const fs::path odd = g.t / "Odd (1.0)";
  fs::create_directories(odd);
  qv_test::write_file(odd / "p.txt", "root=" + odd.string() + "\nroot=" + g.t.path().string() + "/OddX(1.0)\n");
  auto vars = replace_op("p.txt", "^root={installdir}$", "root=here", true);
  EXPECT_EQ(apply(vars, odd, odd, odd).kind, Kind::Changed);
  EXPECT_EQ(qv_test::read_file(odd / "p.txt"), "root=here\nroot=" + g.t.path().string() + "/OddX(1.0)\n");

  EXPECT_EQ(f.apply_one(replace_op("game.cfg", "(", "x", true)).message.rfind("bad pattern: ", 0), 0u);
  EXPECT_EQ(f.apply_one(replace_op("missing.cfg", "a", "b")), Outcome::failed("missing.cfg is not there"));
}

TEST(OpsApply, ExtractArchivesByName) {
  Fixture f;
  write_package_tar(f.install() / "p.tar", qv_test::TarFilter::None);
  write_package_tar(f.install() / "p.tar.gz", qv_test::TarFilter::Gzip);
  write_package_tar(f.install() / "p.tar.zst", qv_test::TarFilter::Zstd);
  write_package_tar(f.install() / "P.TAR.GZ", qv_test::TarFilter::Gzip);
  for (const char* name : {"p.tar", "p.tar.gz", "p.tar.zst"}) {
    const std::string into = std::string("out_") + name;
    EXPECT_EQ(f.apply_one(op(OperationKind::extract, into, name)),
              Outcome::changed(std::string(name) + " unpacked into " + into))
        << name;
    EXPECT_EQ(qv_test::read_file(f.install() / into / "data/a.txt"), "A");
  }
  EXPECT_FALSE(fs::exists(f.install() / "evil.txt"));
  EXPECT_EQ(f.apply_one(op(OperationKind::extract, "o", "P.TAR.GZ")),
            Outcome::failed("P.TAR.GZ: only .tar, .tar.gz and .tar.zst are unpacked"));
  EXPECT_EQ(f.apply_one(op(OperationKind::extract, "o", "none.tar")), Outcome::failed("none.tar is not in the module"));
  // A FIFO in the archive's place is refused, never waited on.
  ASSERT_EQ(::mkfifo((f.install() / "fifo.tar").c_str(), 0600), 0);
  EXPECT_EQ(f.apply_one(op(OperationKind::extract, "o", "fifo.tar")),
            Outcome::failed("could not open fifo.tar: not a regular file (a FIFO)"));
}

TEST(OpsApply, RenameOnceOnly) {
  Fixture f;
  qv_test::write_file(f.install() / "a.txt", "a");
  qv_test::write_file(f.install() / "taken.txt", "t");
  EXPECT_EQ(f.apply_one(op(OperationKind::rename, "taken.txt", "a.txt")),
            Outcome::failed("taken.txt is already there"));
  EXPECT_EQ(f.apply_one(op(OperationKind::rename, "sub/b.txt", "a.txt")), Outcome::changed("a.txt renamed to b.txt"));
  EXPECT_EQ(f.apply_one(op(OperationKind::rename, "sub/b.txt", "a.txt")),
            Outcome::unchanged("b.txt is already named that"));
  EXPECT_EQ(f.apply_one(op(OperationKind::rename, "c.txt", "none.txt")), Outcome::unchanged("none.txt is not there"));
}

TEST(OpsRun, RecordsOptionalFailuresAndStopsAtRequired) {
  Fixture f;
  qv_test::write_file(f.install() / "x.txt", "x");
  auto bad = op(OperationKind::copy, "y", "missing");
  auto good = op(OperationKind::remove, "x.txt", "", "drop-x");
  auto prefix_op = op(OperationKind::remove, "users/steamuser/x");
  prefix_op.where = OperationRoot::prefix;
  auto r = run({bad, prefix_op, good}, f.roots(), OperationRoot::install);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].name, "copy:y");
  EXPECT_EQ((*r)[0].outcome.kind, Kind::Failed);
  EXPECT_EQ((*r)[1].name, "drop-x");
  EXPECT_EQ((*r)[1].outcome, Outcome::changed("x.txt removed"));

  EXPECT_TRUE(run({good}, f.roots(), OperationRoot::prefix)->empty());
  auto no_prefix = run({prefix_op}, f.roots(), OperationRoot::prefix);
  ASSERT_TRUE(no_prefix);
  EXPECT_EQ((*no_prefix)[0].outcome, Outcome::failed("there is no prefix to work in"));

  bad.required = true;
  auto stop = run({bad, good}, f.roots(), OperationRoot::install);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().display(), "operation copy:y failed: missing is not in the module");
}

// A stop is looked at between two files an operation writes, not only between operations: an
// archive of many files or a copied folder ends at the next file, as a stop, whether or not the
// operation is required.
TEST(OpsRun, AStopIsActedOnBetweenTwoFilesOfAnOperation) {
  constexpr int kFiles = 40;
  struct Case {
    const char* name;
    Operation o;
    const char* written;  // where the files land
  } cases[] = {
      {"an archive unpacked", op(OperationKind::extract, "out", "many.tar"), "out/many"},
      {"a folder copied", op(OperationKind::copy, "out/many", "many"), "out/many"},
  };
  for (auto& c : cases)
    for (bool required : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (required ? ", required" : ""));
      Fixture f;
      std::vector<qv_test::TarEntry> entries;
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = "many/f" + std::to_string(i);
        qv_test::write_file(f.install() / name, "file " + std::to_string(i));
        entries.push_back({name, "file " + std::to_string(i)});
      }
      qv_test::write_tar(f.install() / "many.tar", entries);
      c.o.required = required;
      // The stop comes once three files were written.
      int looks = 0;
      auto r = run({c.o}, f.roots(), OperationRoot::install, native_host(), {}, [&] { return ++looks > 3; });
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().stopped) << r.error().display();
      size_t written = 0;
      for (const auto& e : fs::directory_iterator(f.install() / c.written)) written += e.is_regular_file();
      EXPECT_LE(written, 4u);
    }
}

// A run killed while an operation wrote leaves the new file it had begun beside its target; the
// next run's operation takes it away before it writes there, and leaves a file of a like name
// that it does not write (another program's, or of a process still running).
TEST(OpsRun, WhatAKilledRunsOperationBeganBesideItsFilesGoesWhenItWritesThereAgain) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const auto left = [&](const std::string& name) { return "." + name + ".tmp." + std::to_string(gone); };
  struct Case {
    const char* name;
    Operation o;
    std::vector<std::string> begun;  // the new files a killed run left, below the install folder
  } cases[] = {
      {"a folder copied", op(OperationKind::copy, "out", "many"), {"out/" + left("a"), "out/deep/" + left("b")}},
      {"a file copied", op(OperationKind::copy, "one/a.txt", "many/a"), {"one/" + left("a.txt")}},
      {"a file edited", replace_op("cfg.ini", "1", "2"), {left("cfg.ini")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    qv_test::write_file(f.install() / "many/a", "a");
    qv_test::write_file(f.install() / "many/deep/b", "b");
    qv_test::write_file(f.install() / "cfg.ini", "value = 1\n");
    for (const auto& b : c.begun) qv_test::write_file(f.install() / b, "half");
    const std::vector<std::string> kept = {"out/" + left("notes"), "one/.a.txt.tmp.1"};
    for (const auto& k : kept) qv_test::write_file(f.install() / k, "not the run's");
    auto r = run({c.o}, f.roots(), OperationRoot::install);
    ASSERT_TRUE(r);
    ASSERT_EQ((*r)[0].outcome.kind, Kind::Changed) << (*r)[0].outcome.message;
    for (const auto& b : c.begun) EXPECT_FALSE(fs::exists(f.install() / b)) << b;
    for (const auto& k : kept) EXPECT_EQ(qv_test::read_file(f.install() / k), "not the run's") << k;
  }
  // Where the operation writes through a link of the user's that leads out of the game folder,
  // nothing there is taken for a killed run's file: the folder outside is not the install's.
  Fixture f;
  qv_test::write_file(f.install() / "many/a", "a");
  qv_test::write_file(f.t / "outside" / left("a.txt"), "the user's");
  fs::create_directory_symlink(f.t / "outside", f.install() / "one");
  auto r = run({op(OperationKind::copy, "one/a.txt", "many/a")}, f.roots(), OperationRoot::install);
  ASSERT_TRUE(r);
  EXPECT_EQ(qv_test::read_file(f.t / "outside" / left("a.txt")), "the user's");
}

// Only what an operation writes anew has a killed run's new file beside it. A rename, or a removal
// that moves the file aside, writes none: a file of a like name beside what it moved is the
// user's (or their game's), on the first run as on a run after it. Nor does an operation the
// records refuse take anything in .quorvex/, which is the installer's.
TEST(OpsRun, AnOperationTakesNoNewFileBesideWhatItOnlyMovesNorInTheRecords) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const auto left = [&](const std::string& name) { return "." + name + ".tmp." + std::to_string(gone); };
  Operation moved_aside = op(OperationKind::remove, "cfg.ini");
  moved_aside.backup = true;
  struct Case {
    const char* name;
    Operation o;
    std::vector<std::string> kept;  // files of a like name that stay
  } cases[] = {
      {"a folder renamed", op(OperationKind::rename, "saves_old", "saves"), {"saves_old/" + left("a.sav")}},
      {"a file moved aside", moved_aside, {left("cfg.ini.qv-bak")}},
      {"a folder copied into the records", op(OperationKind::copy, ".", "pkg"), {".quorvex/" + left("partial.toml")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    qv_test::write_file(f.install() / "saves/a.sav", "save");
    qv_test::write_file(f.install() / "saves" / left("a.sav"), "the user's");
    qv_test::write_file(f.install() / "cfg.ini", "value = 1\n");
    qv_test::write_file(f.install() / "pkg/.quorvex/partial.toml", "x");
    qv_test::write_file(f.install() / ".quorvex/partial.toml", "the installer's");
    for (const auto& k : c.kept)
      if (!fs::exists(f.install() / k) && k.rfind("saves_old/", 0) != 0)
        qv_test::write_file(f.install() / k, "the user's");
    for (int pass = 0; pass < 2; ++pass) (void)run({c.o}, f.roots(), OperationRoot::install);
    for (const auto& k : c.kept) EXPECT_EQ(qv_test::read_file(f.install() / k), "the user's") << k;
  }
}

// Another install within the game folder keeps its records in its own .quorvex/: they are the
// installer's as much as the game folder's own, and no operation writes, moves or removes them.
TEST(OpsRun, NoOperationWritesTheRecordsOfAnotherInstallWithin) {
  struct Case {
    const char* name;
    Operation op;
  } cases[] = {
      {"a copy", op(OperationKind::copy, "sub/.quorvex/install.toml", "a.txt")},
      {"an archive's entry", op(OperationKind::extract, "sub", "x.tar")},
      {"an archive unpacked there", op(OperationKind::extract, "sub/.quorvex", "y.tar")},
      {"a rename into them", op(OperationKind::rename, "sub/.quorvex/a.txt", "a.txt")},
      {"a rename of them", op(OperationKind::rename, "taken", "sub/.quorvex")},
      {"an edit", replace_op("sub/.quorvex/install.toml", "theirs", "forged")},
      {"a removal", op(OperationKind::remove, "sub/.quorvex/install.toml")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const fs::path records = f.install() / "sub/.quorvex";
    qv_test::write_file(records / "install.toml", "theirs");
    qv_test::write_file(f.install() / "a.txt", "a");
    qv_test::write_tar(f.install() / "x.tar", {{".quorvex/install.toml", "forged"}});
    qv_test::write_tar(f.install() / "y.tar", {{"install.toml", "forged"}});
    auto r = run({c.op}, f.roots(), OperationRoot::install);
    if (r)
      ADD_FAILURE() << "the operation was let through";
    else
      EXPECT_TRUE(r.error().corrupt) << r.error().display();
    EXPECT_EQ(qv_test::read_file(records / "install.toml"), "theirs");
    EXPECT_EQ(std::distance(fs::directory_iterator(records), fs::directory_iterator()), 1);
  }
}

// The installer's records are never the package's: an operation that would write in .quorvex/
// (an archive's entry or link, a copied folder's content, a path through a link) damages the
// package, optional or not, and leaves the records as they were.
TEST(OpsRun, NoOperationWritesTheInstallersRecords) {
  using qv_test::TarEntry;
  using qv_test::TarLink;
  const std::string forged = "files = [\"saves/mine.sav\"]\n";
  auto extract = [](std::string target) { return op(OperationKind::extract, std::move(target), "x.tar"); };
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;  // x.tar's
    std::vector<TarLink> links;
    Operation op;
    std::string named;
  } cases[] = {
      {"an entry", {{"a.txt", "a"}, {".quorvex/placed.toml", forged}}, {}, extract("."), ".quorvex/placed.toml"},
      {"an entry through ./", {{"./.quorvex/placed.toml", forged}}, {}, extract("."), "./.quorvex/placed.toml"},
      {"an entry with a leading //", {{"//.quorvex/placed.toml", forged}}, {}, extract("."), "//.quorvex/placed.toml"},
      {"an entry with backslashes", {{".quorvex\\placed.toml", forged}}, {}, extract("."), ".quorvex\\\\placed.toml"},
      {"an entry that climbs back",
       {{"x/../.quorvex/placed.toml", forged}},
       {},
       extract("."),
       "x/../.quorvex/placed.toml"},
      {"a link to the records", {{"a.txt", "a"}}, {{"rec", ".quorvex"}}, extract("."), "rec"},
      {"a link into them from a sub-folder",
       {{"a.txt", "a"}},
       {{"d/rec", "../.quorvex/placed.toml"}},
       extract("."),
       "d/rec"},
      {"a hard link to a record", {{"a.txt", "a"}}, {{"h", ".quorvex/placed.toml", true}}, extract("."), "h"},
      // Refused where it stands, into the records of d/, before a hard link makes it again a
      // folder up, where it would lead into the game folder's own.
      {"a hard link that makes the archive's link again a folder up",
       {{"a.txt", "a"}},
       {{"d/e/l", "../.quorvex/placed.toml"}, {"x/h", "d/e/l", true}},
       extract("."),
       "d/e/l"},
      {"the records as the target", {{"placed.toml", forged}}, {}, extract("./.quorvex"), "./.quorvex"},
      {"a copied folder holding records", {}, {}, op(OperationKind::copy, ".", "d"), ".quorvex"},
      {"a copied folder's link", {}, {}, op(OperationKind::copy, ".", "d2"), "sub/lnk"},
      {"a copy through a link", {}, {}, op(OperationKind::copy, "there/placed.toml", "a.txt"), "there/placed.toml"},
      {"a replace through a link", {}, {}, replace_op("there/placed.toml", "genuine", "forged"), "there/placed.toml"},
      {"a rename through a link", {}, {}, op(OperationKind::rename, "there/x", "a.txt"), "there/x"},
      // A link is judged where it stands: moved up a folder, this one leads into the records.
      {"a renamed link", {}, {}, op(OperationKind::rename, "x/lnk", "d2/sub/lnk"), "x/lnk"},
      {"a renamed folder's link", {}, {}, op(OperationKind::rename, "sub", "d2/sub"), "sub/lnk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const fs::path records = f.install() / ".quorvex";
    qv_test::write_file(records / "placed.toml", "genuine");
    qv_test::write_file(f.install() / "a.txt", "a");
    qv_test::write_file(f.install() / "d/.quorvex/placed.toml", forged);
    fs::create_directories(f.install() / "d2/sub");
    fs::create_symlink("../.quorvex/placed.toml", f.install() / "d2/sub/lnk");
    fs::create_directory_symlink(".quorvex", f.install() / "there");  // not the package's: a guard
    if (!c.entries.empty()) qv_test::write_tar(f.install() / "x.tar", c.entries, qv_test::TarFilter::None, c.links);
    auto r = run({c.op}, f.roots(), OperationRoot::install);
    if (r) {
      ADD_FAILURE() << "the operation was let through";
    } else {
      EXPECT_TRUE(r.error().corrupt) << r.error().display();
      EXPECT_NE(r.error().message.find("\"" + c.named + "\""), std::string::npos) << r.error().display();
    }
    EXPECT_EQ(qv_test::read_file(records / "placed.toml"), "genuine");
    EXPECT_EQ(fs::hard_link_count(records / "placed.toml"), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(records), fs::directory_iterator()), 1);
    for (const char* at : {"rec", "d/rec", "h", "sub/lnk"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(f.install() / at))) << at;
  }
}

}  // namespace

// A hard link of an archive names a file the same archive made before it: a file of the folder
// it is unpacked into is someone else's (the user's, an earlier version's), and one made later is
// not there yet. Optional or not, such an archive is damaged and the file keeps its one name.
TEST(OpsRun, AHardLinkOfAnArchiveNamesOnlyWhatTheArchiveMadeBeforeIt) {
  using qv_test::TarLink;
  struct Case {
    const char* name;
    std::vector<TarLink> links;  // after the archive's one file, f.txt
    bool made;                   // the archive is unpacked, its hard link a second name of f.txt
  } cases[] = {
      {"to a file of the folder", {{"h", "mine.txt", true}}, false},
      {"to a file of the folder through a link of the user's", {{"h", "docs/mine.txt", true}}, false},
      {"to a file of the folder under the archive's own folder", {{"h", "sub/mine.txt", true}}, false},
      {"to an entry made after it", {{"h", "g", true}, {"g", "f.txt", true}}, false},
      {"to its own file", {{"h", "f.txt", true}}, true},
      {"to its own file through a leading ./", {{"h", "./f.txt", true}}, true},
  };
  for (const auto& c : cases) {
    for (bool required : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (required ? ", required" : ", optional"));
      Fixture f;
      qv_test::write_file(f.install() / "mine.txt", "mine");
      qv_test::write_file(f.install() / "sub/mine.txt", "mine");
      fs::create_directory_symlink(".", f.install() / "docs");
      qv_test::write_tar(f.install() / "x.tar", {{"f.txt", "f"}, {"sub/", ""}}, qv_test::TarFilter::None, c.links);
      Operation extract = op(OperationKind::extract, ".", "x.tar");
      extract.required = required;
      auto r = run({extract}, f.roots(), OperationRoot::install);
      EXPECT_EQ(fs::hard_link_count(f.install() / "mine.txt"), 1u);
      EXPECT_EQ(fs::hard_link_count(f.install() / "sub/mine.txt"), 1u);
      if (c.made) {
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ((*r)[0].outcome.kind, Kind::Changed) << (*r)[0].outcome.message;
        EXPECT_EQ(fs::hard_link_count(f.install() / "h"), 2u);
        EXPECT_TRUE(fs::equivalent(f.install() / "h", f.install() / "f.txt"));
        continue;
      }
      if (r) {
        ADD_FAILURE() << "the operation was let through";
        continue;
      }
      EXPECT_TRUE(r.error().corrupt) << r.error().display();
      EXPECT_NE(r.error().message.find("\"h\""), std::string::npos) << r.error().display();
      EXPECT_FALSE(fs::exists(fs::symlink_status(f.install() / "h")));
    }
  }
}
