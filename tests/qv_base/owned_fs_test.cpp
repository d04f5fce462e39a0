/*
 * Exercises the file operations of qv_base::owned on real files in a temporary folder. Most tests
 * lay out a Scene, put links, folders or FIFOs where the program expects its own files, and then
 * check two things: what the call returned, and that the user's data outside the owner folder is
 * unchanged. The path passed as owner or inside is the border that links on the way may not lead
 * across.
 */
#include "qv_base/owned_fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
namespace owned = qv_base::owned;
using qv_test::read_file;
using qv_test::TempDir;
using qv_test::write_file;

// Uses lstat, so a link would give its own mode and not its target's. The mask drops the file type
// and keeps the permission bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Looks at the folder's direct entries only, not below them.
bool no_temps_in(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".tmp.") != std::string::npos) return false;
  return true;
}

// A folder "own" the program writes in, and beside it a file of the user's it must never touch.
struct Scene {
  // Must stay the first member: own and outside are built from it, and members are initialised in
  // the order they are declared.
  TempDir tmp;
  fs::path own = tmp / "own";
  fs::path outside = tmp / "outside.txt";
  Scene() {
    fs::create_directories(own);
    write_file(outside, "the user's");
  }
};

TEST(OwnedFs, AWriteReplacesTheNameAndNeverWritesThroughWhatStoodThere) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> lay;
    owned::AtLink at_link;
    bool written;  // the target then holds the new bytes as a regular file
  };
  // The three cases with a link out lay the same link and differ only in at_link. Replacing is for
  // files and links: a folder or a FIFO at the name is refused even with AtLink::replace.
  const Case cases[] = {
      {"nothing there", [](Scene&) {}, owned::AtLink::replace, true},
      {"a file of the same name", [](Scene& s) { write_file(s.own / "f", "old"); }, owned::AtLink::replace, true},
      {"a hard link to the user's file", [](Scene& s) { fs::create_hard_link(s.outside, s.own / "f"); },
       owned::AtLink::replace, true},
      {"a link out, replaced", [](Scene& s) { fs::create_symlink(s.outside, s.own / "f"); }, owned::AtLink::replace,
       true},
      {"a link out, refused", [](Scene& s) { fs::create_symlink(s.outside, s.own / "f"); }, owned::AtLink::refuse,
       false},
      {"a link out, not followed", [](Scene& s) { fs::create_symlink(s.outside, s.own / "f"); },
       owned::AtLink::follow_inside, false},
      {"a folder", [](Scene& s) { fs::create_directories(s.own / "f" / "sub"); }, owned::AtLink::replace, false},
      {"a FIFO", [](Scene& s) { ASSERT_EQ(::mkfifo((s.own / "f").c_str(), 0644), 0); }, owned::AtLink::replace, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scene for each case, so nothing laid for one is seen by the next.
    Scene s;
    c.lay(s);
    auto wrote = owned::write_file(s.own / "f", "new", {.owner = s.own, .at_link = c.at_link});
    EXPECT_EQ(wrote.has_value(), c.written) << (wrote ? "" : wrote.error().display());
    if (c.written) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s.own / "f")));
      EXPECT_EQ(read_file(s.own / "f"), "new");
    } else {
      // A refusal has to name the full path it was about.
      EXPECT_NE(wrote.error().display().find((s.own / "f").string()), std::string::npos) << wrote.error().display();
    }
    // This is what the hard link case turns on: both names share one file, so writing into it in
    // place would change the user's text. The name has to be given a new file instead.
    EXPECT_EQ(read_file(s.outside), "the user's");
    EXPECT_TRUE(no_temps_in(s.own));
  }
}

TEST(OwnedFs, AReplacedFileKeepsItsModeAndANewOneTakesTheGivenMode) {
  Scene s;
  write_file(s.own / "private", "old");
  // The old mode is 0600 and the write below asks for 0644, so finding 0600 afterwards shows that
  // the existing file's mode wins over the given one.
  fs::permissions(s.own / "private", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(
      owned::write_file(s.own / "private", "new", {.owner = {}, .at_link = owned::AtLink::replace, .mode = 0644}));
  EXPECT_EQ(mode_of(s.own / "private"), 0600u);
  ASSERT_TRUE(
      owned::write_file(s.own / "script", "#!/bin/sh", {.owner = {}, .at_link = owned::AtLink::replace, .mode = 0700}));
  EXPECT_EQ(mode_of(s.own / "script") & 0700u, 0700u);
}

TEST(OwnedFs, ALinkInsideTheOwnerIsFollowedToTheFileItNames) {
  Scene s;
  fs::create_directories(s.own / "dotfiles");
  write_file(s.own / "dotfiles" / "real.vdf", "old");
  fs::permissions(s.own / "dotfiles" / "real.vdf", fs::perms::owner_read | fs::perms::owner_write);
  // The link's target is relative, so it resolves against the folder the link is in, own, and
  // stays inside the owner.
  fs::create_symlink("dotfiles/real.vdf", s.own / "link.vdf");
  ASSERT_TRUE(owned::write_file(s.own / "link.vdf", "new", {.owner = s.own, .at_link = owned::AtLink::follow_inside}));
  // The link itself must survive: the new bytes go to the file it names, which also keeps its
  // 0600.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(s.own / "link.vdf")));
  EXPECT_EQ(read_file(s.own / "dotfiles" / "real.vdf"), "new");
  EXPECT_EQ(mode_of(s.own / "dotfiles" / "real.vdf"), 0600u);
}

TEST(OwnedFs, AFolderThatLeadsOutOfTheOwnerIsNeitherWrittenNorRead) {
  Scene s;
  fs::create_directories(s.tmp / "elsewhere");
  write_file(s.tmp / "elsewhere" / "f", "the user's");
  // The path own/sub/f begins with own but really lies in elsewhere, so comparing path prefixes
  // would not be enough to refuse the calls below.
  fs::create_symlink(s.tmp / "elsewhere", s.own / "sub");
  EXPECT_FALSE(owned::write_file(s.own / "sub" / "f", "new", {.owner = s.own}));
  EXPECT_FALSE(owned::make_folders(s.own / "sub" / "deeper", s.own));
  EXPECT_FALSE(owned::open_read(s.own / "sub" / "f", s.own));
  EXPECT_FALSE(owned::copy_file(s.own / "sub" / "f", s.own / "copy", {}, {.inside = s.own}));
  EXPECT_FALSE(fs::exists(s.own / "copy"));
  EXPECT_FALSE(owned::remove_file(s.own / "sub" / "f", s.own));
  EXPECT_EQ(read_file(s.tmp / "elsewhere" / "f"), "the user's");
  EXPECT_FALSE(fs::exists(s.tmp / "elsewhere" / "deeper"));
}

TEST(OwnedFs, OnlyARegularFileIsOpenedForReading) {
  Scene s;
  write_file(s.own / "file", "bytes");
  fs::create_symlink(s.outside, s.own / "link");
  fs::create_directories(s.own / "folder");
  // A plain blocking open of a FIFO for reading waits until a writer comes, so this entry would
  // hang the test if it were opened that way.
  ASSERT_EQ(::mkfifo((s.own / "fifo").c_str(), 0644), 0);
  EXPECT_TRUE(owned::open_read(s.own / "file", s.own));
  for (const char* name : {"link", "folder", "fifo", "missing"}) {
    auto opened = owned::open_read(s.own / name, s.own);
    ASSERT_FALSE(opened) << name;
    EXPECT_NE(opened.error().display().find(name), std::string::npos) << opened.error().display();
  }
}

TEST(OwnedFs, ACopyIsBoundedAndTheSourceNeverFollowedThroughItsLink) {
  Scene s;
  write_file(s.own / "pic.png", "12345");
  fs::create_symlink(s.outside, s.own / "evil.png");
  // The destination lies outside own on purpose: inside restrains the source only.
  ASSERT_TRUE(owned::copy_file(s.own / "pic.png", s.tmp / "grid.png", {}, {.inside = s.own}));
  EXPECT_EQ(read_file(s.tmp / "grid.png"), "12345");
  EXPECT_FALSE(owned::copy_file(s.own / "evil.png", s.tmp / "grid.png", {}, {.inside = s.own}));
  // The source has 5 bytes against a limit of 4. The copy fails as a whole, and the target keeps
  // what the first copy wrote, with no cut-off version in its place.
  auto big = owned::copy_file(s.own / "pic.png", s.tmp / "grid.png", {}, {.inside = s.own, .limit = 4});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, qv_base::IoKind::invalid_data);
  EXPECT_EQ(read_file(s.tmp / "grid.png"), "12345");
}

TEST(OwnedFs, AReplacementNotCommittedLeavesTheTargetAsItWas) {
  Scene s;
  write_file(s.own / "f", "old");
  {
    // The replacement goes out of scope without a commit, which must drop the half-written bytes
    // together with their temporary file.
    auto r = owned::Replacement::begin(s.own / "f");
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->write("half"));
  }
  EXPECT_EQ(read_file(s.own / "f"), "old");
  EXPECT_TRUE(no_temps_in(s.own));
}

TEST(OwnedFs, RemovalTakesOnlyWhatItIsToldAndNeverFollowsALink) {
  Scene s;
  fs::create_directories(s.tmp / "users");
  write_file(s.tmp / "users" / "save.dat", "save");
  fs::create_directories(s.own / "staging" / "deep");
  write_file(s.own / "staging" / "deep" / "f", "x");
  // Both links lie inside the tree to be removed and point out of it, so the removal has to delete
  // the links themselves and not descend through them.
  fs::create_symlink(s.tmp / "users", s.own / "staging" / "to-users");
  fs::create_symlink(s.outside, s.own / "staging" / "to-file");
  fs::create_symlink(s.tmp / "users", s.own / "linked-staging");
  fs::create_directories(s.own / "folder");
  write_file(s.own / "folder" / "kept", "k");

  // Each call refuses the other's kind: remove_file a folder, and remove_tree a link as its root,
  // even one that leads to a folder.
  EXPECT_FALSE(owned::remove_file(s.own / "folder", s.own));
  EXPECT_FALSE(owned::remove_tree(s.own / "linked-staging", s.own));
  EXPECT_TRUE(fs::exists(s.own / "folder" / "kept"));
  // A folder that still holds something gives false.
  EXPECT_EQ(owned::remove_empty_folder(s.own / "folder"), false);

  ASSERT_TRUE(owned::remove_tree(s.own / "staging", s.own));
  EXPECT_FALSE(fs::exists(fs::symlink_status(s.own / "staging")));
  EXPECT_EQ(read_file(s.tmp / "users" / "save.dat"), "save");
  EXPECT_EQ(read_file(s.outside), "the user's");

  // Given a link, remove_file takes away the link alone; the folder it names keeps its contents.
  ASSERT_TRUE(owned::remove_file(s.own / "linked-staging", s.own));
  EXPECT_TRUE(fs::exists(s.tmp / "users" / "save.dat"));
  // A name that is not there counts as removed, so a removal can be repeated.
  EXPECT_TRUE(owned::remove_file(s.own / "missing", s.own));
  EXPECT_TRUE(owned::remove_tree(s.own / "missing", s.own));
}

TEST(OwnedFs, LeftOverTemporariesOfAGoneProcessAreRemovedAndNothingElse) {
  Scene s;
  // The child exits at once and is reaped by waitpid, which leaves a process number that belonged
  // to a real process now gone. _exit keeps the child from running the test program's own exit
  // handlers.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // The pattern is a dot, the target's name, ".tmp." and the writer's process number.
  const std::string dead = ".shortcuts.vdf.tmp." + std::to_string(gone);
  write_file(s.own / dead, "half");
  // config.vdf is in the list below, but this temporary belongs to the running process and must
  // stay.
  write_file(s.own / owned::temp_name("config.vdf"), "ours, now");
  // This one ends in no process number, and the next has no leading dot.
  write_file(s.own / ".notes.tmp.x1", "the user's");
  write_file(s.own / "save.tmp.12", "the user's");
  // A name this program never writes there is another program's, of the same pattern.
  const std::string theirs = ".my-notes.tmp." + std::to_string(gone);
  write_file(s.own / theirs, "the user's");
  // The count of 1 is the dead shortcuts.vdf temporary alone.
  EXPECT_EQ(owned::remove_stale_temps(s.own, {"shortcuts.vdf", "config.vdf"}), 1u);
  EXPECT_FALSE(fs::exists(s.own / dead));
  EXPECT_TRUE(fs::exists(s.own / theirs));
  EXPECT_TRUE(fs::exists(s.own / owned::temp_name("config.vdf")));
  EXPECT_TRUE(fs::exists(s.own / ".notes.tmp.x1"));
  EXPECT_TRUE(fs::exists(s.own / "save.tmp.12"));
}

TEST(OwnedFs, FoldersAreMadeOnlyWhereFoldersCanBe) {
  Scene s;
  write_file(s.own / "file", "x");
  ASSERT_TRUE(owned::make_folders(s.own / "a" / "b", s.own));
  EXPECT_TRUE(fs::is_directory(s.own / "a" / "b"));
  // A regular file stands where a folder is needed on the way, so nothing can be made below it.
  auto blocked = owned::make_folders(s.own / "file" / "b", s.own);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, qv_base::IoKind::not_directory);
}

}  // namespace

// A rename stays inside the folder that owns both names: a folder on the way that is a link out
// of it is refused, and without replacing, whatever stands at the new name stays.
TEST(OwnedFs, ARenameStaysInsideItsOwnerAndReplacesOnlyWhenAsked) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> lay;  // besides own/from.txt
    std::string to;                   // relative to own
    bool replace;
    bool moved;
  } cases[] = {
      {"to a free name", [](Scene&) {}, "to.txt", false, true},
      {"over a file, replacing", [](Scene& s) { write_file(s.own / "to.txt", "old"); }, "to.txt", true, true},
      {"over a file, not replacing", [](Scene& s) { write_file(s.own / "to.txt", "old"); }, "to.txt", false, false},
      {"over a link, not replacing", [](Scene& s) { fs::create_symlink(s.outside, s.own / "to.txt"); }, "to.txt", false,
       false},
      {"into a folder that is a link out", [](Scene& s) { fs::create_directory_symlink(s.tmp.path(), s.own / "out"); },
       "out/to.txt", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    write_file(s.own / "from.txt", "new");
    c.lay(s);
    // The owner is own for both names. In the last case out/to.txt looks as if it were inside, but
    // out links to the folder above.
    auto r = owned::rename(s.own / "from.txt", s.own / c.to, s.own, c.replace);
    EXPECT_EQ(r.has_value(), c.moved) << (r ? "" : r.error().display());
    // A refused rename must leave the source where it was.
    EXPECT_EQ(fs::exists(s.own / "from.txt"), !c.moved);
    if (c.moved) {
      EXPECT_EQ(read_file(s.own / c.to), "new");
    }
    EXPECT_EQ(read_file(s.outside), "the user's");
    // Had the link out been followed, the file would have landed here.
    EXPECT_FALSE(fs::exists(s.tmp / "to.txt"));
  }
}
