// The chunk unpacker against a package source made in memory: confinement of every write, the
// chunk-list road of old maps, and the skip plan's order rule.
#include "qv_core/install/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>

#include "package_fixture.h"
#include "qv_base/sha256.h"
#include "qv_core/install/pipeline.h"
#include "qv_source/modular_run.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace qv_core::install;
using qv_selfextract::header::ArchiveMap;
using qv_selfextract::header::ChunkContainer;
using qv_selfextract::header::ChunkMeta;
using qv_selfextract::header::FileMappingEntry;
using qv_selfextract::header::FileMode;

// Raw chunks held in memory; "extracting" a chunk writes a marker file named after it.
class MemorySource final : public qv_source::UnpackSource {
 public:
  ArchiveMap map;
  std::map<std::string, std::string> data;  // chunk id -> decompressed bytes
  // Mutable because the extract calls are const in the interface. It records the order of the
  // calls, which the old-map test compares.
  mutable std::vector<std::string> extracted;

  // Size and digest are taken from the same bytes, so a chunk added here agrees with its own map
  // entry. With an empty path only the chunk is added and no file refers to it: Batch tests then
  // list such chunks in an entry of their own, and the old-map test needs no file entries at all.
  void add_raw(const std::string& path, const std::string& id, const std::string& bytes) {
    data[id] = bytes;
    ChunkMeta m;
    m.size_decompressed = bytes.size();
    m.size_compressed = bytes.size();
    m.sha256 = qv_base::sha256_hex(bytes);
    m.container = ChunkContainer::Raw;
    map.chunks[id] = m;
    if (!path.empty()) map.files[path] = FileMappingEntry{{id}, FileMode::Stream, std::nullopt, 0755u};
  }

  const ArchiveMap& archive_map() const override { return map; }
  // at() throws for an unknown id instead of returning an I/O error, so a test with a missing
  // chunk passes only if the unpacker finds the gap in the map before it asks for data.
  qv_base::IoResult<std::string> decompress_chunk(const qv_source::ChunkId& id) const override { return data.at(id); }
  qv_base::IoResult<void> extract_chunk_to(const qv_source::ChunkId& id, const fs::path& dest) const override {
    extracted.push_back(id);
    qv_test::write_file(dest / ("marker-" + id), data.at(id));
    return {};
  }
  qv_base::IoResult<void> extract_chunk_keep(const qv_source::ChunkId& id, const fs::path& dest) const override {
    return extract_chunk_to(id, dest);
  }
  std::vector<qv_source::ChunkId> chunk_ids() const override {
    std::vector<std::string> ids;
    for (const auto& [id, m] : map.chunks) ids.push_back(id);
    return ids;
  }
  uint64_t fetch_weight(const qv_source::ChunkId&) const override { return 0; }
  qv_base::IoResult<void> read_chunk_compressed(const qv_source::ChunkId& id,
                                                const qv_source::ByteSink& sink) const override {
    return sink(data.at(id));
  }
  void set_chunk_verification(bool) override {}
  qv_source::ChunkOrigin chunk_origin(const qv_source::ChunkId& id) const override {
    return {data.at(id).size(), "m", id};
  }
  qv_base::IoResult<void> decompress_chunk_streaming(const qv_source::ChunkId& id,
                                                     const qv_source::ByteSink& sink) const override {
    return sink(data.at(id));
  }
  qv_base::IoResult<void> extract_chunk_to_progress(const qv_source::ChunkId& id, const fs::path& dest,
                                                    const qv_source::ProgressFn&) const override {
    return extract_chunk_to(id, dest);
  }
};

// tmp has to be declared before dest, since members are initialised in that order and dest is
// built from tmp.
struct UnpackRun {
  qv_test::TempDir tmp;
  fs::path dest = tmp / "game";
  qv_test::FakeClock clock;

  // Can be called again on the same run: the folder keeps what is in it, while tally, meter and
  // ledger are new each time. The link test uses this to send three packages into one folder. The
  // senders are empty, so no progress is reported.
  qv_base::IoResult<void> unpack(const MemorySource& src) {
    fs::create_directories(dest);
    auto tally = std::make_shared<Tally>(ProgressSender(), std::map<std::string, uint64_t>{}, 0);
    ByteMeter meter(tally, ProgressSender(), clock);
    auto ledger = qv_core::resume::Ledger::new_ledger(dest, "g", "p", 0);
    ledger.set_clock(&clock);
    return unpack_files({.source = src, .install_dir = dest, .meter = meter, .ledger = ledger});
  }
};

TEST(Unpack, NothingIsWrittenThroughALinkThatLeavesTheInstallFolder) {
  UnpackRun run;
  qv_test::TempDir outside;
  qv_test::write_file(outside / "victim", "untouched");
  fs::create_directories(run.dest / "m");
  // A module folder that is a link to elsewhere, and a link standing where a file goes.
  fs::create_symlink(outside.path(), run.dest / "evil");
  fs::create_symlink(outside / "victim", run.dest / "m/file.bin");
  MemorySource src;
  src.map.version = 3;
  // Here the link is a folder in the middle of the path. Following it would reach the victim
  // outside, so the whole run must fail with invalid_data.
  src.add_raw("evil/victim", "c1", "overwritten through the folder link");
  auto r = run.unpack(src);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, qv_base::IoKind::invalid_data);
  EXPECT_EQ(qv_test::read_file(outside / "victim"), "untouched");

  MemorySource second;
  second.map.version = 3;
  // Now the link is the last part of the path. Whether this run succeeds is left open; what counts
  // is that the bytes don't land in the link's target.
  second.add_raw("m/file.bin", "c2", "new content");
  (void)run.unpack(second);
  EXPECT_EQ(qv_test::read_file(outside / "victim"), "untouched");

  // A hard link to a file of the user's at a file's place: the place gets a file of its own.
  qv_test::write_file(outside / "hard", "untouched");
  // A hard link is an ordinary file to any link check, yet it shares its content with the one
  // outside. Opening it for writing would change both, so the unpacker has to put a new file at
  // the name. Unlike the first package, this one must install.
  fs::create_hard_link(outside / "hard", run.dest / "m/hard.bin");
  MemorySource third;
  third.map.version = 3;
  third.add_raw("m/hard.bin", "c3", "the package's");
  ASSERT_TRUE(run.unpack(third));
  EXPECT_EQ(qv_test::read_file(outside / "hard"), "untouched");
  EXPECT_EQ(qv_test::read_file(run.dest / "m/hard.bin"), "the package's");
}

TEST(Unpack, RawFilesGetTheirRecordedMode) {
  UnpackRun run;
  MemorySource src;
  src.map.version = 3;
  src.add_raw("m/bin/game", "c1",
              "\x7f"
              "ELF...");
  ASSERT_TRUE(run.unpack(src));
  // add_raw records 0755, and the owner's execute bit is what lets the game start after the
  // install.
  EXPECT_EQ(fs::status(run.dest / "m/bin/game").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

// A package is outside input: its modes give permission bits only, never setuid, setgid or sticky.
TEST(Unpack, RecordedModesKeepOnlyThePermissionBits) {
  // For each row the installed mode is the recorded one with the top octal digit dropped: 06711
  // loses setuid and setgid and becomes 0711, while 0640 has nothing to lose and stays.
  struct Case {
    uint32_t recorded;
    unsigned installed;
  } cases[] = {{04755, 0755}, {02755, 0755}, {06711, 0711}, {01777, 0777}, {0640, 0640}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    UnpackRun run;
    MemorySource src;
    src.map.version = 3;
    // Each mode is tried on a Stream file of one chunk and on a Batch file joined from two, so
    // that both kinds are held to the same rule.
    src.add_raw("m/raw.bin", "r1", "raw");
    src.map.files.at("m/raw.bin").unix_mode = c.recorded;
    src.add_raw("", "p1", "part1");
    src.add_raw("", "p2", "part2");
    src.map.files["m/batch.bin"] =
        FileMappingEntry{{"p1", "p2"}, FileMode::Batch, qv_base::sha256_hex("part1part2"), c.recorded};
    ASSERT_TRUE(run.unpack(src));
    for (const char* name : {"m/raw.bin", "m/batch.bin"}) {
      struct stat st;
      ASSERT_EQ(::stat((run.dest / name).c_str(), &st), 0);
      // The mask is 07777 and not 0777, because the shorter one would hide the setuid, setgid and
      // sticky bits this test looks for.
      EXPECT_EQ(st.st_mode & 07777, c.installed) << name;
    }
  }
}

// A Batch file is its chunks joined in the order listed, and it is accepted only with a digest of
// the joined content. The digest is compared letter by letter, so the right value in upper case is
// refused like a missing one.
TEST(Unpack, BatchFilesAreReassembledAndCheckedExactly) {
  struct Case {
    const char* name;
    std::optional<std::string> digest;
    bool ok;
  } cases[] = {
      {"lower-case digest", qv_base::sha256_hex("part1part2part3"), true},
      {"upper-case digest",
       [] {
         std::string d = qv_base::sha256_hex("part1part2part3");
         // The cast to unsigned char comes first because toupper is undefined for negative values
         // other than EOF, and plain char may be signed.
         for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return d;
       }(),
       false},
      {"no digest", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnpackRun run;
    MemorySource src;
    src.map.version = 3;
    src.add_raw("", "p1", "part1");
    src.add_raw("", "p2", "part2");
    src.add_raw("", "p3", "part3");
    src.map.files["m/big.bin"] = FileMappingEntry{{"p1", "p2", "p3"}, FileMode::Batch, c.digest, std::nullopt};
    auto r = run.unpack(src);
    EXPECT_EQ(static_cast<bool>(r), c.ok);
    if (c.ok) {
      EXPECT_EQ(qv_test::read_file(run.dest / "m/big.bin"), "part1part2part3");
    } else {
      EXPECT_EQ(r.error().kind, qv_base::IoKind::invalid_data);
      // A refused file must not be left under its final name, where it could pass for an installed
      // one.
      EXPECT_FALSE(fs::exists(run.dest / "m/big.bin"));
    }
  }
}

TEST(Unpack, AFileOfAMissingChunkIsRefused) {
  UnpackRun run;
  MemorySource src;
  src.map.version = 3;
  // The entry names a chunk that is in neither the map nor the data. The error has to name both
  // the file and the chunk.
  src.map.files["m/x"] = FileMappingEntry{{"nope"}, FileMode::Stream, std::nullopt, std::nullopt};
  auto r = run.unpack(src);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "file \"m/x\" references missing chunk \"nope\"");
}

TEST(Unpack, OldMapsExtractEveryChunkInIdOrderWithoutALedger) {
  qv_test::TempDir tmp;
  MemorySource src;
  // Version 2 selects the road on which chunks are unpacked whole, without file entries; the other
  // tests here use version 3.
  src.map.version = 2;
  // b is added before a on purpose: the expected order a, b then comes from the ids and not from
  // the order of adding.
  src.add_raw("", "b", "second");
  src.add_raw("", "a", "first");
  InstallTarget t;
  t.install_dir = tmp / "game";
  t.language = "en";
  GameInfo g;
  g.id = "g";
  std::vector<InstallProgress> events;
  ProgressSender s([&](InstallProgress ev) { events.push_back(std::move(ev)); });
  auto r = InstallPipeline::empty().run(src, g, t, s);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(src.extracted, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(qv_test::read_file(t.install_dir / "marker-a"), "first");
  for (const auto& e : events) EXPECT_FALSE(e.is<InstallProgress::Chunk>());
  // This road keeps no ledger, so neither Chunk events nor a partial.toml may appear, even after a
  // successful run.
  EXPECT_FALSE(fs::exists(t.install_dir / ".quorvex/partial.toml"));
}

TEST(SkipPlan, AnEarlierModuleThatRewritesAPlaceForcesTheLaterOneToo) {
  qv_test::TempDir tmp;
  // Both modules carry shared.txt with different content. In the order g.a, g.b the later one
  // wins, so a finished install holds "from b", which is what is put on disk below.
  engine_fx::put(tmp / "src/g.a/shared.txt", "from a");
  engine_fx::put(tmp / "src/g.b/shared.txt", "from b");
  engine_fx::put(tmp / "src/g.b/only_b.txt", "b alone");
  const fs::path run_path =
      engine_fx::build_package(tmp / "pkg", "g", {{"g.a", tmp / "src/g.a"}, {"g.b", tmp / "src/g.b"}});
  auto source = qv_source::modular_run::ModularRun::open(run_path);
  ASSERT_TRUE(source) << source.error().message;

  const fs::path dest = tmp / "game";
  engine_fx::put(dest / "shared.txt", "from b");
  engine_fx::put(dest / "only_b.txt", "b alone");
  InstallTarget t;
  t.install_dir = dest;
  // The order of this list matters: a module can force a rewrite only on those after it.
  t.modules = {"g.a", "g.b"};
  // Only b's chunks belong to the earlier installation.
  for (const auto& [id, module] : source->chunk_modules)
    if (module == "g.b") t.installed_chunks.insert(id);

  SkipPlan plan = SkipPlan::for_target(t);
  const ArchiveMap& map = source->archive_map();
  // Collects the places that chunks not yet installed will write. None of a's chunks is installed,
  // so shared.txt is among them although the disk already holds the right content.
  auto pending = plan.pending_writers(map, t.modules);
  EXPECT_EQ(pending.count(dest / "shared.txt"), 1u);
  for (const auto& [id, meta] : map.chunks) {
    const bool of_b = source->chunk_modules.at(id) == "g.b";
    // b's bundle holds shared.txt, which a (earlier in the order) rewrites: b's is written too.
    if (of_b) {
      // Skipping b here would leave "from a" in shared.txt, since a writes it and b would no
      // longer put its own copy back. So b's bundle does not count as present, though its chunks
      // are recorded as installed and its files are on disk.
      EXPECT_FALSE(plan.tar_present(map, id, pending, t.modules));
    }
  }
  // Without a, nothing forces b's bundle.
  InstallTarget only_b = t;
  // The same disk and the same installed chunks, with only a left out. No pending writer touches
  // b's files now, so its bundle may be skipped.
  only_b.modules = {"g.b"};
  SkipPlan plan_b = SkipPlan::for_target(only_b);
  auto pending_b = plan_b.pending_writers(map, only_b.modules);
  for (const auto& [id, meta] : map.chunks)
    if (source->chunk_modules.at(id) == "g.b") {
      EXPECT_TRUE(plan_b.tar_present(map, id, pending_b, only_b.modules));
    }
}

}  // namespace
