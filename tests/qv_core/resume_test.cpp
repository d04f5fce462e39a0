// The resume ledger: exact file text, lenient reading, checkpoint timing, the package digest.
#include "qv_core/resume.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "qv_base/read_file.h"
#include "qv_base/sha256.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qv_core::resume::Ledger;
using qv_core::resume::ledger_path;
using qv_core::resume::package_digest;

constexpr uint64_t GiB = 1073741824;

TEST(Ledger, FileTextWithZeroOneAndTwoEntries) {
  struct Case {
    std::vector<std::pair<std::string, uint64_t>> entries;
    std::string text;
  } cases[] = {
      {{}, "schema_version = 1\ngame_id = \"demo\"\npackage = \"abc\"\ntotal = 100\nbytes = 0\ndone = []\n"},
      {{{"c1", 10}},
       "schema_version = 1\ngame_id = \"demo\"\npackage = \"abc\"\ntotal = 100\nbytes = 10\ndone = [\"c1\"]\n"},
      {{{"m/b.bin", 30}, {"m/a.bin", 12}},
       "schema_version = 1\ngame_id = \"demo\"\npackage = \"abc\"\ntotal = 100\nbytes = 42\ndone = [\n"
       "    \"m/a.bin\",\n    \"m/b.bin\",\n]\n"},
  };
  for (const auto& c : cases) {
    qv_test::TempDir tmp;
    qv_test::FakeClock clock;
    {
      Ledger l = Ledger::new_ledger(tmp.path(), "demo", "abc", 100);
      l.set_clock(&clock);
      for (const auto& [e, n] : c.entries) l.finished(e, n);
      l.save();
    }
    EXPECT_EQ(qv_test::read_file(ledger_path(tmp.path())), c.text);
    auto back = Ledger::read(tmp.path());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->to_toml(), c.text);
  }
}

TEST(Ledger, ReadingIsLenientAboutMissingKeysAndStrictAboutKinds) {
  struct Case {
    const char* text;
    bool readable;
  } cases[] = {
      {"game_id = \"g\"\npackage = \"p\"\n", true},
      {"game_id = 'g'\npackage = 'p'\nextra = 5\n[table]\nx = 1\n", true},
      {"total = \"100\"\n", false},
      {"bytes = -1\n", false},
      {"done = [1, 2]\n", false},
      {"schema_version = 2\n", false},
      {"not toml at all ===\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    qv_test::TempDir tmp;
    fs::create_directories(tmp / ".quorvex");
    qv_test::write_file(ledger_path(tmp.path()), c.text);
    auto l = Ledger::read(tmp.path());
    EXPECT_EQ(static_cast<bool>(l), c.readable);
    if (l) {
      EXPECT_EQ(l->schema_version(), 1u);
      EXPECT_EQ(l->total(), 0u);
      EXPECT_EQ(l->bytes(), 0u);
      EXPECT_TRUE(l->done().empty());
      EXPECT_TRUE(l->matches("g", "p"));
      EXPECT_FALSE(l->matches("g", "other"));
    }
  }
  qv_test::TempDir none;
  EXPECT_FALSE(Ledger::read(none.path()));

  // No ledger at all, and read at once: a FIFO is never waited on, a device never read.
  for (const char* what : {"fifo", "/dev/zero", "too large"}) {
    SCOPED_TRACE(what);
    qv_test::TempDir tmp;
    fs::create_directories(tmp / ".quorvex");
    const fs::path p = ledger_path(tmp.path());
    if (std::string_view(what) == "fifo") {
      ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    } else if (what[0] == '/') {
      fs::create_symlink(what, p);
    } else {
      qv_test::write_file(p, "game_id = \"g\"\npackage = \"p\"\n");
      fs::resize_file(p, qv_base::kRecordFileLimit + 1);
    }
    EXPECT_FALSE(Ledger::read(tmp.path()));
  }
}

// Where nothing stood before the install (its `fresh` record): kept as written when it names paths
// inside the game folder, each in its normal form; otherwise the record alone is dropped and the
// ledger still carries the install on. More paths than a ledger keeps are not written.
TEST(Ledger, TheRecordOfWhereNothingStoodIsKeptOnlyWhenItNamesPathsInsideTheFolder) {
  using Paths = std::optional<std::set<std::string>>;
  struct Case {
    const char* fresh;  // the key's line; none: no key
    Paths read;
  } cases[] = {
      {nullptr, std::nullopt},
      {"fresh = []", std::set<std::string>{}},
      {"fresh = [\".\", \"a/b\", \"c\"]", std::set<std::string>{".", "a/b", "c"}},
      {"fresh = [\"a\", \"../x\"]", std::nullopt},
      {"fresh = [\"/etc\"]", std::nullopt},
      {"fresh = [\"a//b\"]", std::nullopt},
      {"fresh = [\"./a\"]", std::nullopt},
      {"fresh = [\"a/\"]", std::nullopt},
      {"fresh = [\"\"]", std::nullopt},
      {"fresh = [1]", std::nullopt},
      {"fresh = \".\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fresh ? c.fresh : "no record");
    qv_test::TempDir tmp;
    fs::create_directories(tmp / ".quorvex");
    qv_test::write_file(ledger_path(tmp.path()), std::string("game_id = \"g\"\npackage = \"p\"\ndone = [\"c1\"]\n") +
                                                     (c.fresh ? std::string(c.fresh) + "\n" : ""));
    auto l = Ledger::read(tmp.path());
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->matches("g", "p"));
    EXPECT_TRUE(l->is_done("c1"));
    EXPECT_EQ(l->fresh(), c.read);
  }

  qv_test::TempDir tmp;
  Ledger l = Ledger::new_ledger(tmp.path(), "g", "p", 0);
  l.set_fresh(std::set<std::string>{".", "data/f1"});
  ASSERT_TRUE(l.save());
  EXPECT_NE(qv_test::read_file(ledger_path(tmp.path())).find("fresh = [\n    \".\",\n    \"data/f1\",\n]\n"),
            std::string::npos);
  EXPECT_EQ(Ledger::read(tmp.path())->fresh(), l.fresh());
  std::set<std::string> many;
  for (size_t i = 0; i <= qv_core::resume::kFreshLimit; ++i) many.insert("f" + std::to_string(i));
  l.set_fresh(many);
  ASSERT_TRUE(l.save());
  EXPECT_EQ(Ledger::read(tmp.path())->fresh(), std::nullopt);
}

TEST(Ledger, CheckpointsOnTheFirstReportThenEvery30SecondsOrAfter2GiB) {
  qv_test::TempDir tmp;
  qv_test::FakeClock clock;
  const fs::path file = ledger_path(tmp.path());
  Ledger l = Ledger::new_ledger(tmp.path(), "g", "p", 0);
  l.set_clock(&clock);
  int checkpoints = 0;
  l.set_before_checkpoint([&] {
    ++checkpoints;
    return true;
  });

  l.finished("a", 1);
  EXPECT_EQ(checkpoints, 1);
  EXPECT_TRUE(fs::exists(file));
  clock.advance(std::chrono::seconds(1));
  l.finished("b", 1);
  EXPECT_EQ(checkpoints, 1);
  EXPECT_EQ(l.unsaved(), 1u);
  clock.advance(std::chrono::seconds(29));
  l.finished("c", 1);
  EXPECT_EQ(checkpoints, 2);
  // A repeated entry adds nothing but may still checkpoint on time.
  clock.advance(std::chrono::seconds(30));
  l.finished("c", 1000);
  EXPECT_EQ(l.bytes(), 3u);
  EXPECT_EQ(checkpoints, 3);

  // Entries of 1 GiB within a few seconds: the third one passes the byte threshold.
  l.finished("g1", GiB);
  EXPECT_EQ(checkpoints, 3);
  l.finished("g2", GiB);
  EXPECT_EQ(checkpoints, 4);
  EXPECT_EQ(l.unsaved(), 0u);
}

TEST(Ledger, AFailedSyncLeavesTheFileAsItWasAndKeepsTheEntriesUnsaved) {
  qv_test::TempDir tmp;
  qv_test::FakeClock clock;
  const fs::path file = ledger_path(tmp.path());
  bool synced = false;
  {
    Ledger l = Ledger::new_ledger(tmp.path(), "g", "p", 0);
    l.set_clock(&clock);
    l.set_before_checkpoint([&] { return synced; });
    l.finished("a", 1);  // first report: due, but the files are not on the disk
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(l.unsaved(), 1u);

    synced = true;
    clock.advance(std::chrono::seconds(30));
    l.finished("b", 2);
    EXPECT_EQ(l.unsaved(), 0u);
    auto back = Ledger::read(tmp.path());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->done(), (std::set<std::string>{"a", "b"}));

    synced = false;
    l.finished("c", 4);  // not due
    // Released with "c" unsaved and the sync failing again: the file keeps a and b.
  }
  auto back = Ledger::read(tmp.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->done(), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(back->bytes(), 3u);
}

// A checkpoint handed to the writer is the text of its moment, written only once the sync
// begun after it says the files are on the disk; one waiting is replaced by a newer one, and a
// failed sync leaves the file as it was.
TEST(Ledger, ACheckpointWrittenAwayWaitsForItsSyncAndNeverCountsLess) {
  qv_test::TempDir tmp;
  qv_test::FakeClock clock;
  std::mutex mu;
  std::condition_variable cv;
  bool open_gate = false;
  int syncs = 0;
  bool fail = false;
  auto sync = [&] {
    std::unique_lock lock(mu);
    ++syncs;
    cv.wait(lock, [&] { return open_gate; });
    return !fail;
  };
  auto writer = std::make_shared<qv_core::resume::CheckpointWriter>();
  Ledger l = Ledger::new_ledger(tmp.path(), "g", "p", 0);
  l.set_clock(&clock);
  l.set_before_checkpoint(sync);
  l.set_writer(writer);
  l.finished("a", 1);  // the first checkpoint: its sync holds
  for (int i = 0; i < 100 &&
                  [&] {
                    std::lock_guard lock(mu);
                    return syncs == 0;
                  }();
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  l.finished("b", 2);
  l.checkpoint();  // waits behind the first
  l.finished("c", 4);
  l.checkpoint();                                     // replaces the one waiting
  EXPECT_FALSE(fs::exists(ledger_path(tmp.path())));  // nothing before its sync is done
  {
    std::lock_guard lock(mu);
    open_gate = true;
  }
  cv.notify_all();
  writer->wait();
  auto back = Ledger::read(tmp.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->done(), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(syncs, 2);

  fail = true;
  l.finished("d", 8);
  l.checkpoint();
  writer->wait();
  back = Ledger::read(tmp.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->done(), (std::set<std::string>{"a", "b", "c"}));
}

TEST(Ledger, ReleasingSavesUnsavedProgressOnly) {
  qv_test::TempDir tmp;
  qv_test::FakeClock clock;
  {
    Ledger l = Ledger::new_ledger(tmp.path(), "g", "p", 0);
    l.set_clock(&clock);
    l.finished("a", 1);  // checkpointed at once
    l.finished("b", 2);  // unsaved
  }
  auto back = Ledger::read(tmp.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->done(), (std::set<std::string>{"a", "b"}));

  qv_test::TempDir other;
  { Ledger l = Ledger::new_ledger(other.path(), "g", "p", 0); }
  EXPECT_FALSE(fs::exists(ledger_path(other.path())));
}

TEST(Ledger, ClearRemovesTheFileAndKeepsTheFolder) {
  qv_test::TempDir tmp;
  Ledger::clear(tmp.path());  // nothing there: nothing happens
  Ledger::new_ledger(tmp.path(), "g", "p", 5).save();
  ASSERT_TRUE(fs::exists(ledger_path(tmp.path())));
  Ledger::clear(tmp.path());
  EXPECT_FALSE(fs::exists(ledger_path(tmp.path())));
  EXPECT_TRUE(fs::is_directory(tmp / ".quorvex"));
}

// A run killed while it wrote a record leaves its new file beside it; the next finished run takes
// it away with the ledger, and leaves what a live process is writing.
TEST(Ledger, ClearTakesTheRecordsLeftOverTemporariesOfAGoneProcess) {
  qv_test::TempDir tmp;
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const fs::path dead = tmp / (".quorvex/.partial.toml.tmp." + std::to_string(gone));
  const fs::path live = tmp / (".quorvex/.placed.toml.tmp." + std::to_string(::getpid()));
  qv_test::write_file(dead, "half");
  qv_test::write_file(live, "being written");
  Ledger::new_ledger(tmp.path(), "g", "p", 5).save();
  Ledger::clear(tmp.path());
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
}

TEST(Ledger, NeverWritesOrRemovesThroughALinkedMetadataFolder) {
  qv_test::TempDir game, outside;
  fs::create_directory_symlink(outside.path(), game / ".quorvex");
  qv_test::write_file(outside / "partial.toml", "game_id = \"g\"\npackage = \"p\"\n");
  EXPECT_FALSE(Ledger::read(game.path()));
  Ledger::new_ledger(game.path(), "x", "y", 1).save();
  EXPECT_EQ(qv_test::read_file(outside / "partial.toml"), "game_id = \"g\"\npackage = \"p\"\n");
  Ledger::clear(game.path());
  EXPECT_TRUE(fs::exists(outside / "partial.toml"));
}

TEST(PackageDigest, SortsTheIdsAndEndsEachWithALineFeed) {
  EXPECT_EQ(package_digest({}), qv_base::sha256_hex(""));
  EXPECT_EQ(package_digest({"b", "a"}), qv_base::sha256_hex("a\nb\n"));
  EXPECT_EQ(package_digest({"a", "b"}), qv_base::sha256_hex("a\nb\n"));
  EXPECT_EQ(package_digest({"a", "a"}), qv_base::sha256_hex("a\na\n"));
  EXPECT_EQ(package_digest({"ab", "a"}), qv_base::sha256_hex("a\nab\n"));
  // An empty package text matches no real digest.
  qv_test::TempDir tmp;
  Ledger l = Ledger::new_ledger(tmp.path(), "g", "", 0);
  EXPECT_FALSE(l.matches("g", package_digest({"a"})));
}

}  // namespace
