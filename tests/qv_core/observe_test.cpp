// The folder observer over a temporary game folder: what a watch records, what it finds
// changed, and what gather and cancel bring back, with names no line file can hold plainly.
#include "qv_core/observe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "qv_core/shadow.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace qv_core::observe;
using Paths = std::vector<fs::path>;

// Each name breaks a plain line in its own way: a byte that is not UTF-8, a newline that would
// split the record, and a final CR that would pass for part of the line ending.
const std::string kOddNames[] = {"n\xff.bin", "line\nbreak.txt", "ends-cr\r"};

// Sets access and modification time to a whole second, so the nanosecond figure in a snapshot is
// exactly sec followed by nine zeros.
void set_mtime(const fs::path& p, time_t sec) {
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A game folder of seven files, four plain and three oddly named. The folder sits one level below
// the temporary one, leaving room beside it for the work folder; tmp is declared before dir
// because dir is built from it.
struct Game {
  qv_test::TempDir tmp;
  fs::path dir = tmp / "game";
  qv_test::RecordingRunner runner;

  Game() {
    qv_test::write_file(dir / "a.txt", "alpha");
    qv_test::write_file(dir / "dir/b.bin", "bravo");
    qv_test::write_file(dir / "keep.txt", "keep me");
    qv_test::write_file(dir / "r.txt", "rewritten in place");
    for (const auto& n : kOddNames) qv_test::write_file(dir / n, "odd");
    // Done after all the writes, since a write moves the time. One fixed past time makes the
    // snapshot text predictable and any later write visible as a change.
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) set_mtime(e.path(), 1'700'000'000);
  }

  // The outside change: files added (one in a new folder), touched, removed, replaced, rewritten.
  void change() {
    qv_test::write_file(dir / "new.txt", "new");
    qv_test::write_file(dir / "data/new/x.txt", "x");
    // Same size and content, so only the time gives this change away.
    set_mtime(dir / "a.txt", 1'700'000'100);
    fs::remove(dir / "dir/b.bin");
    // Removing first gives the new keep.txt an inode of its own; the hard link made by begin()
    // still holds the old text.
    fs::remove(dir / "keep.txt");
    qv_test::write_file(dir / "keep.txt", "replaced");
    {
      // "r+" neither truncates nor replaces: nine bytes are overwritten in the same inode and the
      // size stays 18. A hard link to the file therefore shows the new text too.
      std::FILE* f = std::fopen((dir / "r.txt").c_str(), "r+");
      std::fputs("REWRITTEN", f);
      std::fclose(f);
    }
  }
};

}  // namespace

TEST(FolderObserver, WorkFolderSitsBesideTheWatchedOne) {
  EXPECT_EQ(work_dir("/srv/games/Foo"), fs::path("/srv/games/Foo.наблюдение"));
  EXPECT_EQ(work_dir("/srv/games/Foo/"), fs::path("/srv/games/Foo.наблюдение"));
  EXPECT_EQ(work_dir("/srv/games/Foo/."), fs::path("/srv/games/Foo.наблюдение"));
  EXPECT_EQ(work_dir("/srv/games/Foo/x/.."), fs::path("/srv/games/Foo.наблюдение"));
  // The root has no last component to name the work folder after, so a fixed name takes its place.
  EXPECT_EQ(work_dir("/"), fs::path("/игра.наблюдение"));
}

TEST(FolderObserver, EverySpellingOfTheFolderHasTheSameWorkFolderBesideIt) {
  struct Case {
    const char* name;
    std::function<fs::path(const Game&)> spelling;
    bool from_inside;  // spelled relative to the watched folder itself
  };
  const Case cases[] = {
      {"as it is", [](const Game& g) { return g.dir; }, false},
      {"trailing slash", [](const Game& g) { return fs::path(g.dir.string() + "/"); }, false},
      {"trailing dot", [](const Game& g) { return g.dir / "."; }, false},
      {"through its parent", [](const Game& g) { return g.dir / "dir" / ".."; }, false},
      {"a link to it", [](const Game& g) { return g.tmp / "link"; }, false},
      {"the current folder", [](const Game&) { return fs::path("."); }, true},
      {"the current folder with a slash", [](const Game&) { return fs::path("./"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game g;
    fs::create_directory_symlink(g.dir, g.tmp / "link");
    // Only the parent is made canonical: the temporary folder may itself be reached through a
    // link, and the work folder is expected under the real path.
    const fs::path expected = fs::canonical(g.tmp.path()) / "game.наблюдение";
    const fs::path cwd = fs::current_path();
    if (c.from_inside) fs::current_path(g.dir);
    const fs::path watched = c.spelling(g);
    EXPECT_EQ(work_dir(watched), expected);
    auto begun = begin(watched, g.runner);
    ASSERT_TRUE(begun) << begun.error().display();
    EXPECT_TRUE(fs::is_directory(expected / "до"));
    // The plain spelling is refused after a watch begun under another one, because both lead to
    // the same work folder.
    EXPECT_TRUE(begin(g.dir, g.runner).error().is<observe_err::AlreadyWatched>());
    // The outside change deletes a file; the watch's own files are no change of the folder.
    fs::remove(g.dir / "dir/b.bin");
    auto d = diff(watched);
    ASSERT_TRUE(d) << d.error().display();
    EXPECT_TRUE(d->added.empty()) << d->added.front();
    EXPECT_EQ(d->removed, (Paths{"dir/b.bin"}));
    auto left = cancel(watched, g.runner);
    // The relative spellings mean the game folder only while it is current, so the old folder
    // returns after the last call that takes one, and before the game folder is deleted with g.
    fs::current_path(cwd);
    ASSERT_TRUE(left) << left.error().display();
    EXPECT_TRUE(left->empty()) << left->front();
    EXPECT_EQ(qv_test::read_file(g.dir / "dir/b.bin"), "bravo");
    EXPECT_FALSE(fs::exists(expected));
    // Where the work folder would land if "." were treated as nameless, like the root.
    EXPECT_FALSE(fs::exists(g.dir / "игра.наблюдение"));
  }
}

TEST(FolderObserver, BeginRecordsEveryFileAndOddNamesLosslessly) {
  Game g;
  auto begun = begin(g.dir, g.runner);
  ASSERT_TRUE(begun) << begun.error().display();
  EXPECT_EQ(begun->files, 7u);
  EXPECT_TRUE(begun->linked);
  // A shadow copy that cannot be made is reported in its own field and does not fail the watch;
  // here no command was even run for it.
  EXPECT_EQ(begun->shadow, std::unexpected(std::string("папка игры на сетевом диске — снимок не сделать")));
  EXPECT_TRUE(g.runner.calls.empty());

  const fs::path work = g.tmp / "game.наблюдение";
  const std::string text = qv_test::read_file(work / "снимок.txt");
  // The header holds a backslash and a t, not real tabs. With two bytes for each Cyrillic letter
  // in UTF-8 it comes to 63 bytes.
  const std::string header = "# снимок: <размер>\\t<время, нс>\\t<путь>\n";
  EXPECT_EQ(header.size(), 63u);
  // Searching backwards from position 0 makes this a prefix test. The 5 is the length of "alpha"
  // and of "bravo"; the time is 1'700'000'000 s in nanoseconds.
  EXPECT_EQ(text.rfind(header + "5\t1700000000000000000\ta.txt\n5\t1700000000000000000\tdir/b.bin\n", 0), 0u) << text;
  // A name unfit for a plain line goes on an #esc line with its bad bytes as \xNN. The mark begins
  // like a comment, so a reader must look for it before skipping comments.
  EXPECT_NE(text.find("#esc\t3\t1700000000000000000\tn\\xff.bin\n"), std::string::npos);
  EXPECT_NE(text.find("#esc\t3\t1700000000000000000\tline\\x0abreak.txt\n"), std::string::npos);
  EXPECT_EQ(qv_test::read_file(work / "до/dir/b.bin"), "bravo");

  auto back = read_back(work / "снимок.txt");
  ASSERT_TRUE(back);
  for (const auto& n : kOddNames) EXPECT_TRUE(back->contains(n)) << n;
  EXPECT_EQ(back->size(), 7u);

  auto again = begin(g.dir, g.runner);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(),
            "за этой папкой уже наблюдают (" + work.string() + ") — соберите или отмените прежнее");
}

TEST(FolderObserver, CancelPutsTheFolderBack) {
  Game g;
  ASSERT_TRUE(begin(g.dir, g.runner));
  g.change();
  auto d = diff(g.dir);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->added, (Paths{"data/new/x.txt", "new.txt"}));
  // Comparison goes by path, so the deleted and recreated keep.txt counts as changed, not as
  // removed and added.
  EXPECT_EQ(d->changed, (Paths{"a.txt", "keep.txt", "r.txt"}));
  EXPECT_EQ(d->removed, (Paths{"dir/b.bin"}));

  auto left = cancel(g.dir, g.runner);
  ASSERT_TRUE(left) << left.error().display();
  // The touched and the rewritten file share their inode with the link: only a shadow copy has them.
  EXPECT_EQ(*left, (Paths{"a.txt", "r.txt"}));
  EXPECT_EQ(qv_test::read_file(g.dir / "keep.txt"), "keep me");
  EXPECT_EQ(qv_test::read_file(g.dir / "dir/b.bin"), "bravo");
  EXPECT_FALSE(fs::exists(g.dir / "new.txt"));
  EXPECT_FALSE(fs::exists(g.dir / "data/new/x.txt"));
  // Cancelling deletes the added files but leaves the folders that came with them.
  EXPECT_TRUE(fs::is_directory(g.dir / "data/new"));
  for (const auto& n : kOddNames) EXPECT_EQ(qv_test::read_file(g.dir / n), "odd");
  // The watch ends even though two files could not be restored, so the diff below finds none.
  EXPECT_FALSE(fs::exists(g.tmp / "game.наблюдение"));

  auto not_watched = diff(g.dir);
  ASSERT_FALSE(not_watched);
  EXPECT_EQ(not_watched.error().display(), "за этой папкой не наблюдали — сначала «начать»");
}

TEST(FolderObserver, GatherCopiesOutThenRestoresFromTheShadowCopyToo) {
  Game g;
  ASSERT_TRUE(begin(g.dir, g.runner));
  g.change();
  // A shadow copy as the record names it: the volume is this host's root, the copy a folder
  // holding the files as they were.
  const fs::path copy = g.tmp / "copy";
  // relative_path() drops the leading slash; without that, operator/ would discard the copy
  // folder. With the volume at "/", /t/game/r.txt is looked up as copy/t/game/r.txt.
  const fs::path old_r = copy / fs::path(g.dir / "r.txt").relative_path();
  qv_test::write_file(old_r, "rewritten in place");
  set_mtime(old_r, 1'700'000'000);
  // Written after begin(), which makes the work folder. The id carries a quote on purpose, for the
  // check of the command at the end.
  ASSERT_TRUE(qv_core::shadow::record(g.tmp / "game.наблюдение/тень.txt", {"{id'1}", copy.string(), "/"}));

  auto got = gather(g.dir, g.tmp / "out", g.runner);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->diff.added.size(), 2u);
  // The copy folder was given r.txt only, so the touched a.txt has no source to come back from.
  EXPECT_EQ(got->not_restored, (Paths{"a.txt"}));
  // The new and changed files in bytes: new.txt 3, x.txt 1, a.txt 5, keep.txt 8, r.txt 18, 35 in
  // all. The removed file adds nothing.
  EXPECT_EQ(got->bytes, 3u + 1u + 5u + 8u + 18u);
  EXPECT_EQ(qv_test::read_file(g.tmp / "out/data/new/x.txt"), "x");
  EXPECT_EQ(qv_test::read_file(g.tmp / "out/keep.txt"), "replaced");
  // The output has the rewritten text while the game folder has the old one again, so copying out
  // must come before restoring.
  EXPECT_EQ(qv_test::read_file(g.tmp / "out/r.txt"), "REWRITTEN in place");
  EXPECT_EQ(qv_test::read_file(g.dir / "r.txt"), "rewritten in place");
  EXPECT_FALSE(fs::exists(g.dir / "r.из-тени"));
  ASSERT_EQ(g.runner.calls.size(), 1u);
  // PowerShell ends a single-quoted string at a lone quote, so the one inside the id has to be
  // doubled.
  EXPECT_NE(g.runner.calls[0].argv[5].find("$_.ID -eq '{id''1}'"), std::string::npos);
}

TEST(FolderObserver, NothingIsRestoredThroughALinkThatLeavesTheFolder) {
  Game g;
  qv_test::TempDir outside;
  ASSERT_TRUE(begin(g.dir, g.runner));
  fs::remove_all(g.dir / "dir");
  // dir/b.bin still reads as a path inside the game, but writing it would now create a file in the
  // other folder. It is reported as not restored instead.
  fs::create_symlink(outside.path(), g.dir / "dir");
  auto left = cancel(g.dir, g.runner);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (Paths{"dir/b.bin"}));
  EXPECT_FALSE(fs::exists(outside / "b.bin"));
}

TEST(FolderObserver, AHardLinkFailureLeavesNoLinkFolder) {
  Game g;
  // A path that fits below the game folder but not below the longer link folder.
  const size_t room = 4095 - (g.dir.string().size() + 1) - 5;
  std::string rel;
  while (rel.size() + 201 < room) rel += std::string(200, 'd') + "/";
  // The loop leaves 1 to 201 bytes for the last name, which like the 200-byte folders stays within
  // the 255-byte limit of a name.
  rel += std::string(room - rel.size(), 'f');
  qv_test::write_file(g.dir / rel, "deep");
  auto begun = begin(g.dir, g.runner);
  ASSERT_TRUE(begun) << begun.error().display();
  EXPECT_FALSE(begun->linked);
  EXPECT_FALSE(fs::exists(g.tmp / "game.наблюдение/до"));
  fs::remove(g.dir / "keep.txt");
  auto left = cancel(g.dir, g.runner);
  ASSERT_TRUE(left);
  // Without the link folder nothing holds the deleted file's content, so it can only be reported.
  EXPECT_EQ(*left, (Paths{"keep.txt"}));
}

TEST(FolderObserver, RefusalsAndHandEditedSnapshots) {
  qv_test::TempDir tmp;
  auto none = begin(tmp / "missing");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "нет папки игры: " + (tmp / "missing").string());
  fs::create_directories(tmp / "missing.наблюдение");
  // A leftover work folder is noticed before the missing game folder, so the answer differs from
  // the one above.
  EXPECT_TRUE(begin(tmp / "missing").error().is<observe_err::AlreadyWatched>());

  // Lines with a bad number, no path, an absolute or climbing path or an unknown escape are
  // skipped without failing the read. A final CR is dropped, the last line for a path wins, and
  // only the first two tabs separate fields.
  qv_test::write_file(tmp / "s.txt",
                      "# comment\n\n1\t2\ta.txt\r\nx\t2\tbad-size\n1\tz\tbad-time\n1\t2\n"
                      "1\t-5\tneg\n1\t2\t../up\n1\t2\t/abs\n1\t2\ta.txt\n9\t9\ta.txt\n"
                      "#esc\t1\t2\tbad\\q\n#esc\t4\t4\tesc\\\\aped\n1\t2\twith\ttab\n");
  auto snap = read_back(tmp / "s.txt");
  ASSERT_TRUE(snap);
  EXPECT_EQ(*snap, (Snapshot{{"a.txt", {9, 9}}, {"esc\\aped", {4, 4}}, {"neg", {-5, 1}}, {"with\ttab", {2, 1}}}));
}
