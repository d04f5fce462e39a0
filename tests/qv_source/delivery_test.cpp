#include "qv_source/delivery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "fetched_server.h"
#include "fixture.h"
#include "qv_base/sha256.h"
#include "qv_source/modular_run.h"
#include "support/fakes.h"

using namespace qv_source::fetched;
using qv_base::IoKind;
using qv_source::ChunkFile;
namespace fs = std::filesystem;

namespace {

void wait_idle(const StreamingDelivery& d) {
  for (int i = 0; i < 300 && !d.under_way().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(d.under_way().empty());
}

class Streaming : public ::testing::Test {
 protected:
  qv_test::ShareServer server;
  qv_test::TempDir local;
  fs::path pkg = local / "pkg";
  StreamingDelivery delivery{server.access("games/x", SourceKind::FileServer, std::make_shared<qv_test::FakeClock>())};

  // With the size of the share's file (or of the one on disk), as a package records it; 3 for one
  // that is nowhere.
  ChunkFile chunk(const std::string& id) {
    const fs::path local = pkg / "base.game" / "chunks" / (id + ".zst");
    std::error_code ec;
    auto size = fs::file_size(server.root() / "games" / "x" / "base.game" / "chunks" / (id + ".zst"), ec);
    if (ec) size = fs::file_size(local, ec);
    return {id, local, ec ? 3 : size};
  }
  void on_share(const std::string& id, const std::string& data) {
    qv_test::write_file(server.root() / "games" / "x" / "base.game" / "chunks" / (id + ".zst"), data);
  }
  std::map<std::string, int> fetched() {
    std::map<std::string, int> out;
    for (auto& r : server.requests("files")) ++out[r["path"]];
    return out;
  }
  void TearDown() override { wait_idle(delivery); }
};

}  // namespace

TEST_F(Streaming, ChunksOnDiskAreNeitherFetchedNorPrefetched) {
  qv_test::write_file(chunk("a").path, "A");
  qv_test::write_file(chunk("b").path, "B");
  ASSERT_TRUE(delivery.ensure(pkg, chunk("a"), chunk("b")));
  EXPECT_TRUE(delivery.under_way().empty());
  EXPECT_TRUE(server.requests("files").empty());
  delivery.after_use(chunk("a"));
  delivery.release_fetched();
  // Not fetched by the installer: read where it lies and never deleted (the cache may be the
  // user's own copy of the package).
  EXPECT_EQ(qv_test::read_file(chunk("a").path), "A");
  EXPECT_EQ(qv_test::read_file(chunk("b").path), "B");
}

// Only what the installer fetched into the cache is ever deleted: its record beside the chunks
// names the chunks whose download it started. A chunk file or partial file it did not fetch is
// read or refused as it is, never removed or replaced; a damaged or forged record gives no more.
// The record names a chunk by its file's place in the cache: another package there (another game,
// another version) may hold a chunk of the same id, and a download of that one left unfinished
// makes no file of this package the installer's.
TEST_F(Streaming, OnlyTheChunksThisInstallerFetchedAreDeleted) {
  const std::string good = "GOOD-CHUNK-BYTES";
  const std::string other = "EVIL-CHUNK-BYTES";  // the same size
  const std::string ours = "fetched = [\"base.game/chunks/a.zst\"]\n";
  const std::string by_id = "fetched = [\"a\"]\n";
  const std::string elsewhere_same_id = "fetched = [\"other/base.game/chunks/a.zst\"]\n";
  struct Case {
    const char* name;
    std::optional<std::string> file;     // at the chunk's place before the run
    std::optional<std::string> partial;  // the partial file of its download
    std::optional<std::string> record;   // the cache's record of what it fetched
    const char* error;                   // what a refusal names; none when the read goes on
    std::size_t requests;
    bool deleted;         // once used
    bool linked = false;  // the record is a link to a file of that text elsewhere
  } cases[] = {
      {"the user's copy", good, {}, {}, nullptr, 0, false},
      {"the user's damaged copy", other, {}, {}, "chunk a is corrupt", 0, false},
      {"left by an earlier run", good, {}, ours, nullptr, 0, true},
      {"damaged, left by an earlier run", other, {}, ours, nullptr, 1, true},
      {"fetched now", {}, {}, {}, nullptr, 1, true},
      {"an earlier run's partial file", {}, good.substr(0, 6), ours, nullptr, 1, true},
      {"a partial file the installer did not start", {}, good.substr(0, 6), {}, "a.часть", 0, false},
      {"a damaged record", good, {}, "fetched = [\"a\"\n\x01", nullptr, 0, false},
      {"a record naming other things", good, {}, "fetched = [\"b\", \"a.zst\", \"../a\"]\n", nullptr, 0, false},
      {"the user's copy, the same id fetched for another package", good, {}, elsewhere_same_id, nullptr, 0, false},
      {"the user's copy, a record naming only its id", good, {}, by_id, nullptr, 0, false},
      {"the user's damaged copy, the same id fetched elsewhere",
       other,
       {},
       elsewhere_same_id,
       "chunk a is corrupt",
       0,
       false},
      {"a record of another shape", good, {}, "fetched = \"a\"\n", nullptr, 0, false},
      {"a record that is a link", good, {}, ours, nullptr, 0, false, true},
      {"a fetch beside a record that is a link", {}, {}, ours, ".qv-fetched", 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(pkg);
    fs::create_directories(pkg);
    on_share("a", good);
    ChunkFile a = chunk("a");
    a.size = good.size();
    a.sha256 = qv_base::sha256_hex(good);
    if (c.file) qv_test::write_file(a.path, *c.file);
    if (c.partial) qv_test::write_file(part_path(a.path), *c.partial);
    const fs::path elsewhere = local / "record-elsewhere";
    if (c.record) qv_test::write_file(c.linked ? elsewhere : pkg / ".qv-fetched", *c.record);
    if (c.linked) fs::create_symlink(elsewhere, pkg / ".qv-fetched");
    server.clear_log();
    StreamingDelivery run{server.access("games/x", SourceKind::FileServer, std::make_shared<qv_test::FakeClock>())};
    auto got = run.ensure(pkg, a, std::nullopt);
    EXPECT_EQ(server.requests("files").size(), c.requests);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().display().find(c.error), std::string::npos) << got.error().display();
    } else {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(qv_test::read_file(a.path), good);
      run.after_use(a);
    }
    run.release_fetched();
    if (c.partial && c.requests != 0) {
      const auto asked = server.requests("files");
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0]["range"], "bytes=6-");
    }
    if (c.deleted) {
      EXPECT_FALSE(fs::exists(a.path));
    } else {
      EXPECT_EQ(c.file ? qv_test::read_file(a.path) : std::string(), c.file.value_or(""));
      if (c.partial) {
        EXPECT_EQ(qv_test::read_file(part_path(a.path)), *c.partial);
      }
    }
    if (c.linked) {
      EXPECT_TRUE(fs::is_symlink(pkg / ".qv-fetched"));
      EXPECT_EQ(qv_test::read_file(elsewhere), *c.record);
    }
  }
}

// One run at a time works in a cache folder: while another holds it, nothing is fetched, read or
// removed there, and the refusal names the folder. A link at the lock's place is not followed.
TEST_F(Streaming, ACacheFolderHeldByAnotherRunIsRefused) {
  on_share("a", "AAA");
  fs::create_directories(pkg);
  {
    qv_base::UniqueFd other(::open((pkg / ".qv-cache.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(other);
    ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    auto got = delivery.ensure(pkg, chunk("a"), std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().display().find(pkg.string()), std::string::npos) << got.error().display();
    EXPECT_TRUE(server.requests("files").empty());
    EXPECT_FALSE(fs::exists(chunk("a").path));
  }
  // Once the other run is gone, this one goes; while it holds the folder, no other takes it.
  ASSERT_TRUE(delivery.ensure(pkg, chunk("a"), std::nullopt));
  qv_base::UniqueFd later(::open((pkg / ".qv-cache.lock").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(later);
  EXPECT_NE(::flock(later.get(), LOCK_EX | LOCK_NB), 0);

  const fs::path linked = local / "linked", elsewhere = local / "elsewhere";
  fs::create_directories(linked);
  fs::create_symlink(elsewhere, linked / ".qv-cache.lock");
  auto refused = delivery.ensure(linked, ChunkFile{"a", linked / "base.game/chunks/a.zst", 3}, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find(".qv-cache.lock"), std::string::npos) << refused.error().display();
  EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
}

TEST_F(Streaming, FetchesOnDemandAndTheNextChunkAhead) {
  on_share("a", "AAA");
  on_share("b", "BBB");
  server.script("/games/x/base.game/chunks/b.zst", {{{"delay_ms", 500}}});
  qv_test::LogCapture logs;
  ASSERT_TRUE(delivery.ensure(pkg, chunk("a"), chunk("b")));
  EXPECT_EQ(qv_test::read_file(chunk("a").path), "AAA");
  EXPECT_TRUE(logs.contains("[stream] fetching base.game/chunks/a.zst"));
  EXPECT_EQ(delivery.under_way(), std::vector<std::string>{"b"});
  // The reader of b waits for the prefetch instead of fetching it a second time.
  ASSERT_TRUE(delivery.ensure(pkg, chunk("b"), std::nullopt));
  EXPECT_EQ(qv_test::read_file(chunk("b").path), "BBB");
  EXPECT_TRUE(delivery.under_way().empty());
  EXPECT_TRUE(logs.contains("[stream] prefetching base.game/chunks/b.zst"));
  EXPECT_FALSE(logs.contains("[stream] fetching base.game/chunks/b.zst"));
  EXPECT_EQ(fetched(), (std::map<std::string, int>{{"/games/x/base.game/chunks/a.zst", 1},
                                                   {"/games/x/base.game/chunks/b.zst", 1}}));
}

TEST_F(Streaming, AFailedPrefetchIsFetchedOnDemandLater) {
  on_share("a", "AAA");
  on_share("b", "BBB");
  server.script("/games/x/base.game/chunks/b.zst", {{{"status", 404}}});
  qv_test::LogCapture logs;
  ASSERT_TRUE(delivery.ensure(pkg, chunk("a"), chunk("b")));
  wait_idle(delivery);
  EXPECT_FALSE(fs::exists(chunk("b").path));
  EXPECT_TRUE(logs.contains("[stream] prefetch failed (" + std::string(fetch_error_text(FetchError::Gone)) +
                            ": base.game/chunks/b.zst) — will fetch on demand"));
  ASSERT_TRUE(delivery.ensure(pkg, chunk("b"), std::nullopt));
  EXPECT_EQ(qv_test::read_file(chunk("b").path), "BBB");
  EXPECT_EQ(fetched()["/games/x/base.game/chunks/b.zst"], 2);
}

TEST_F(Streaming, AReaderWaitingForAPrefetchThatFailsFetchesTheChunkItself) {
  on_share("a", "AAA");
  on_share("b", "BBB");
  server.script("/games/x/base.game/chunks/b.zst", {{{"delay_ms", 300}, {"status", 404}}});
  qv_test::LogCapture logs;
  ASSERT_TRUE(delivery.ensure(pkg, chunk("a"), chunk("b")));
  EXPECT_EQ(delivery.under_way(), std::vector<std::string>{"b"});
  // Asked while the prefetch is still waiting for its answer: the reader is woken by its end.
  ASSERT_TRUE(delivery.ensure(pkg, chunk("b"), std::nullopt));
  EXPECT_EQ(qv_test::read_file(chunk("b").path), "BBB");
  EXPECT_TRUE(logs.contains("[stream] prefetch failed ("));
  EXPECT_TRUE(logs.contains("[stream] fetching base.game/chunks/b.zst"));
  EXPECT_EQ(fetched()["/games/x/base.game/chunks/b.zst"], 2);
}

TEST_F(Streaming, RefusedChunksAndFailedDownloads) {
  on_share("a", "AAA");
  // Outside the package folder.
  auto outside = delivery.ensure(pkg, {"a", local / "elsewhere" / "a.zst"}, std::nullopt);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind, IoKind::other);
  EXPECT_EQ(outside.error().message, "чанк лежит вне папки пакета");
  auto dotted = delivery.ensure(pkg, {"a", pkg / ".." / "a.zst"}, std::nullopt);
  ASSERT_FALSE(dotted);
  EXPECT_EQ(dotted.error().message, "чанк лежит вне папки пакета");
  // An id that is no plain file name.
  auto bad = delivery.ensure(pkg, {"../a", pkg / "base.game" / "chunks" / "x.zst"}, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, IoKind::invalid_data);
  // A chunk the package records no size for: nothing would bound its download.
  on_share("n", "NNN");
  auto sizeless = delivery.ensure(pkg, {"n", pkg / "base.game" / "chunks" / "n.zst"}, std::nullopt);
  ASSERT_FALSE(sizeless);
  EXPECT_EQ(sizeless.error().kind, IoKind::invalid_data);
  EXPECT_EQ(sizeless.error().message, "chunk n is damaged: the package records no stored size for it");
  // A chunk the share lacks: the download's own error.
  auto gone = delivery.ensure(pkg, chunk("zz"), std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, std::string(fetch_error_text(FetchError::Gone)) + ": base.game/chunks/zz.zst");
  EXPECT_TRUE(delivery.under_way().empty());
  // A next chunk outside the folder is not prefetched, and the read itself goes on.
  ASSERT_TRUE(delivery.ensure(pkg, chunk("a"), ChunkFile{"b", local / "b.zst"}));
  EXPECT_TRUE(delivery.under_way().empty());
  EXPECT_EQ(server.requests("files").size(), 2u);
}

// A chunk file is taken up only with the size and digest the package records: a copy that
// fails is removed and fetched once more, and a second failure ends the read with nothing kept.
TEST_F(Streaming, AChunkThatFailsItsCheckIsFetchedOnceMore) {
  const std::string good = "GOOD-CHUNK-BYTES";
  const std::string other = "EVIL-CHUNK-BYTES";  // the same size
  struct Case {
    const char* name;
    std::optional<std::string> cached;  // left by an earlier run
    int bad_answers;                    // answers of other bytes before the right one
    bool digest;                        // checked (not skipped)
    bool ok;
    std::size_t requests;
  } cases[] = {
      {"cached other bytes", other, 0, true, true, 1},
      {"cached other size", good + "+", 0, false, true, 1},
      {"one bad answer", std::nullopt, 1, true, true, 2},
      {"two bad answers", std::nullopt, 2, true, false, 2},
      {"cached bad, then a bad answer", other, 1, true, false, 1},
      {"unchecked", other, 0, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    on_share("c", good);
    ChunkFile f = chunk("c");
    f.size = good.size();
    if (c.digest) f.sha256 = qv_base::sha256_hex(good);
    if (c.cached) {
      qv_test::write_file(f.path, *c.cached);
      qv_test::write_file(pkg / ".qv-fetched", "fetched = [\"base.game/chunks/c.zst\"]\n");
    } else {
      fs::remove(f.path);
    }
    server.script("/games/x/base.game/chunks/c.zst",
                  nlohmann::json(std::vector<nlohmann::json>(c.bad_answers, {{"body", other}})));
    server.clear_log();
    // Each case is a run of its own, so nothing checked in another one is taken on trust.
    StreamingDelivery run{server.access("games/x", SourceKind::FileServer, std::make_shared<qv_test::FakeClock>())};
    auto got = run.ensure(pkg, f, std::nullopt);
    EXPECT_EQ(server.requests("files").size(), c.requests);
    if (!c.ok) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, IoKind::invalid_data);
      EXPECT_NE(got.error().message.find("chunk c is corrupt"), std::string::npos) << got.error().message;
      EXPECT_FALSE(fs::exists(f.path));  // a later run fetches it anew
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(qv_test::read_file(f.path), std::string(c.name) == "unchecked" ? other : good);
  }
}

TEST_F(Streaming, PrefetchThreadsOutliveTheDelivery) {
  on_share("a", "AAA");
  on_share("b", "BBB");
  server.script("/games/x/base.game/chunks/b.zst", {{{"delay_ms", 300}}});
  {
    StreamingDelivery short_lived{
        server.access("games/x", SourceKind::FileServer, std::make_shared<qv_test::FakeClock>())};
    ASSERT_TRUE(short_lived.ensure(pkg, chunk("a"), chunk("b")));
  }
  for (int i = 0; i < 3000 && !fs::exists(chunk("b").path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(qv_test::read_file(chunk("b").path), "BBB");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

namespace {

// A package of two modules and several tar chunks, on the share and as a local copy.
// An earlier version has another head, descriptions and chunks of the same ids.
struct SharedPackage {
  fs::path dir;
  explicit SharedPackage(fs::path d, bool earlier = false) : dir(std::move(d)) {
    fx::write_head(dir / "demo.run", "demo",
                   earlier ? std::vector<std::string>{} : std::vector<std::string>{"demo.base"});
    fx::ModuleDir base{dir / "demo.base", fx::module_toml("demo.base", "basegame", earlier ? "# earlier\n" : "")};
    for (int i = 0; i < 5; ++i) {
      std::string n = std::to_string(i);
      base.add_tar("c" + n, {fx::TarEntry("data/file" + n + ".bin",
                                          std::string(1000 + i * 777, char((earlier ? 'n' : 'a') + i))),
                             fx::TarEntry("data/sub/note" + n + ".txt", "note " + n)});
    }
    base.write_manifest();
    fx::ModuleDir voice{dir / "demo.voice", fx::module_toml("demo.voice", "voiceover")};
    voice.add_tar("v0", {fx::TarEntry("voice/ru.ogg", std::string(5000, earlier ? 'w' : 'v'))});
    voice.write_manifest();
  }
};

// Every chunk of the package, read in the install's order, unpacked into `dest`.
void unpack_all(const qv_source::ModularRun& run, const fs::path& dest) {
  for (const auto& id : run.chunk_order()) {
    auto r = run.extract_chunk_to_progress(id, dest, [](std::uint64_t) {});
    ASSERT_TRUE(r) << id << ": " << r.error().display();
  }
}

std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = qv_test::read_file(e.path());
  }
  return out;
}

// What the package at `head` unpacks to on its own, when it opens and every chunk reads.
std::optional<std::map<std::string, std::string>> read_whole(const fs::path& head, const fs::path& dest) {
  auto run = qv_source::ModularRun::open(head);
  if (!run) return std::nullopt;
  for (const auto& id : run->chunk_order())
    if (!run->extract_chunk_keep(id, dest)) return std::nullopt;
  return tree_of(dest);
}

// Every entry below `root` but the cache's own dot files and folders, as it stands: a file by its
// bytes, a link by where it leads, anything else by its kind.
std::map<std::string, std::string> entries_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(".")) {
      it.disable_recursion_pending();
      continue;
    }
    const auto st = it->symlink_status();
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (fs::is_symlink(st)) {
      out[rel] = "link to " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(st)) {
      out[rel] = "file " + qv_test::read_file(it->path());
    } else {
      out[rel] = fs::is_directory(st) ? "folder" : "other";
    }
  }
  return out;
}

}  // namespace

TEST(StreamedPackage, ReadsEveryChunkLikeALocalCopy) {
  qv_test::ShareServer server;
  qv_test::TempDir work;
  SharedPackage shared(server.root() / "games" / "demo");

  // The local read of the same package.
  auto local = qv_source::ModularRun::open(shared.dir / "demo.run");
  ASSERT_TRUE(local) << local.error().display();
  for (const auto& id : local->chunk_order()) ASSERT_TRUE(local->extract_chunk_to(id, work / "local"));

  auto access = server.access("/games/demo/", SourceKind::Catalog, std::make_shared<qv_test::FakeClock>());
  auto head = download_head(access.with_streams(4), "demo.run", work / "cache", nullptr);
  ASSERT_TRUE(head) << head.error().display();
  EXPECT_FALSE(fs::exists(work / "cache" / "demo.base" / "chunks"));

  auto delivery = std::make_shared<StreamingDelivery>(access);
  auto opened = qv_source::ModularRun::open(*head);
  ASSERT_TRUE(opened) << opened.error().display();
  auto run = std::move(*opened).with_delivery(delivery);
  ASSERT_TRUE(run.has_delivery());
  qv_test::LogCapture logs;
  const auto order = run.chunk_order();
  ASSERT_EQ(order.size(), 6u);
  for (const auto& id : order) {
    EXPECT_GT(run.fetch_weight(id) + (fs::exists(run.chunk_paths.at(id)) ? 1 : 0), 0u);
    std::uint64_t bytes = 0;
    auto r = run.extract_chunk_to_progress(id, work / "streamed", [&](std::uint64_t n) { bytes += n; });
    ASSERT_TRUE(r) << id << ": " << r.error().display();
    EXPECT_GT(bytes, 0u);
    EXPECT_FALSE(fs::exists(run.chunk_paths.at(id))) << "consumed chunk kept: " << id;
  }
  wait_idle(*delivery);
  EXPECT_EQ(tree_of(work / "streamed"), tree_of(work / "local"));

  // Every chunk came over the share exactly once: the first on demand, the rest ahead of the reader.
  std::map<std::string, int> count;
  for (auto& r : server.requests("catalog_file")) ++count[r["path"]];
  for (const auto& id : order) {
    auto rel = StreamingDelivery::relative(run.base_dir, run.chunk_paths.at(id));
    ASSERT_TRUE(rel);
    EXPECT_EQ(count["/games/demo/" + *rel], 1) << *rel;
  }
  std::string text = logs.text();
  EXPECT_NE(text.find("[stream] fetching "), std::string::npos);
  EXPECT_NE(text.find("[stream] prefetching "), std::string::npos);
  EXPECT_EQ(text.find("tok-0"), std::string::npos);
}

// The package hands the delivery what it records of each chunk: a cached copy of other bytes is
// fetched again before it is read, and with verification skipped only its size is held to.
TEST(StreamedPackage, ACachedChunkOfOtherBytesIsFetchedAgainBeforeItIsRead) {
  qv_test::ShareServer server;
  qv_test::TempDir work;
  SharedPackage shared(server.root() / "games" / "demo");
  auto access = server.access("/games/demo/", SourceKind::FileServer, std::make_shared<qv_test::FakeClock>());
  auto head = download_head(access, "demo.run", work / "cache", nullptr);
  ASSERT_TRUE(head) << head.error().display();
  for (bool verify : {true, false}) {
    SCOPED_TRACE(verify);
    auto delivery = std::make_shared<StreamingDelivery>(access);
    auto opened = qv_source::ModularRun::open(*head);
    ASSERT_TRUE(opened) << opened.error().display();
    auto run = std::move(*opened).with_delivery(delivery);
    run.set_chunk_verification(verify);
    const std::string id = run.chunk_order().back();  // no prefetch after it
    const fs::path cached = run.chunk_paths.at(id);
    {
      // An earlier run fetched it and kept it (a read that leaves the file in place).
      auto earlier = qv_source::ModularRun::open(*head);
      ASSERT_TRUE(earlier) << earlier.error().display();
      auto first = std::move(*earlier).with_delivery(std::make_shared<StreamingDelivery>(access));
      ASSERT_TRUE(first.read_chunk_compressed(id, [](std::string_view) -> qv_base::IoResult<void> { return {}; }));
    }
    const std::string good = qv_test::read_file(cached);
    std::string other = good;
    other[other.size() / 2] ^= 0x55;
    qv_test::write_file(cached, verify ? other : other + "+");
    server.clear_log();
    auto r = run.extract_chunk_to(id, work / (verify ? "checked" : "unchecked"));
    ASSERT_TRUE(r) << r.error().display();
    wait_idle(*delivery);
    EXPECT_EQ(server.requests("files").size(), 1u);
  }
}

// The cache may hold the user's own copy of the package, of this version or an earlier one, or
// things of the user's at the names of its head and descriptions. The installer replaces there
// only what its record says it fetched: a file of the user's that differs from the share's (or
// anything but a file) is named and left, and the package is read from the installer's own copy
// beside it, so the user's copy still reads as before. One that is the share's is used as it is.
TEST(StreamedPackage, TheUsersHeadsAndDescriptionsInTheCacheStayTheirs) {
  qv_test::ShareServer server;
  qv_test::TempDir work;
  const fs::path share = server.root() / "games" / "demo";
  SharedPackage shared(share);
  auto local = qv_source::ModularRun::open(shared.dir / "demo.run");
  ASSERT_TRUE(local) << local.error().display();
  unpack_all(*local, work / "local");
  const auto want = tree_of(work / "local");
  auto access = server.access("/games/demo/", SourceKind::FileServer, std::make_shared<qv_test::FakeClock>());

  const auto copy_of_share = [&](const fs::path& cache, const fs::path& = {}) {
    fs::copy(share, cache, fs::copy_options::recursive);
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& cache, const fs::path& scratch)> plant;
    std::set<std::string> named;  // the places named as left, below the cache
    bool in_place;                // the package is read from the cache itself, not the installer's own copy
    bool users = true;            // everything planted keeps what it is
  } cases[] = {
      {"the user's copy of this version", copy_of_share, {}, true},
      {"the user's copy of an earlier version",
       [](const fs::path& cache, const fs::path&) { SharedPackage(cache, true); },
       {"demo.run", "demo.base/module.toml", "demo.base/manifest.toml", "demo.voice/manifest.toml"},
       false},
      {"a head of the user's that is no package",
       [](const fs::path& cache, const fs::path&) { qv_test::write_file(cache / "demo.run", "my notes\n"); },
       {"demo.run"},
       false},
      {"fetched by an earlier run, the share's changed since",
       [](const fs::path& cache, const fs::path&) {
         qv_test::ShareServer before;
         SharedPackage(before.root() / "games" / "demo", true);
         auto then = before.access("/games/demo/", SourceKind::FileServer, std::make_shared<qv_test::FakeClock>());
         ASSERT_TRUE(download_head(then, "demo.run", cache, nullptr));
       },
       {},
       true,
       false},
      {"a link at the head",
       [&](const fs::path& cache, const fs::path& scratch) {
         fs::copy(share / "demo.run", scratch / "mine.run");
         fs::create_directories(cache);
         fs::create_symlink(scratch / "mine.run", cache / "demo.run");
       },
       {"demo.run"},
       false},
      {"a link at a module description",
       [&](const fs::path& cache, const fs::path& scratch) {
         qv_test::write_file(scratch / "mine.toml", qv_test::read_file(share / "demo.base/module.toml"));
         fs::create_directories(cache / "demo.base");
         fs::create_symlink(scratch / "mine.toml", cache / "demo.base/module.toml");
       },
       {"demo.base/module.toml"},
       false},
      {"a folder at a manifest",
       [](const fs::path& cache, const fs::path&) {
         qv_test::write_file(cache / "demo.voice/manifest.toml/keep", "k");
       },
       {"demo.voice/manifest.toml"},
       false},
      {"a named pipe at a module description",
       [](const fs::path& cache, const fs::path&) {
         fs::create_directories(cache / "demo.voice");
         ASSERT_EQ(::mkfifo((cache / "demo.voice/module.toml").c_str(), 0644), 0);
       },
       {"demo.voice/module.toml"},
       false},
      {"a partial download of the head the installer did not start",
       [](const fs::path& cache, const fs::path&) { qv_test::write_file(cache / "demo.часть", "#!/bin/sh\nmine"); },
       {"demo.часть"},
       false},
      {"killed between the record and the files",
       [&](const fs::path& cache, const fs::path&) {
         qv_test::write_file(cache / ".qv-fetched", "fetched = [\"demo.run\", \"demo.base/module.toml\"]\n");
         qv_test::write_file(cache / "demo.часть", qv_test::read_file(share / "demo.run").substr(0, 10));
       },
       {},
       true,
       false},
      {"a record of an earlier build, the same version",
       [&](const fs::path& cache, const fs::path&) {
         copy_of_share(cache);
         fs::remove(cache / "demo.base/chunks/c0.zst");
         qv_test::write_file(cache / ".qv-fetched", "fetched = [\"demo.base/chunks/c0.zst\"]\n");
       },
       {},
       true},
      {"a record of an earlier build, an earlier version",
       [](const fs::path& cache, const fs::path&) {
         SharedPackage(cache, true);
         qv_test::write_file(cache / ".qv-fetched", "fetched = [\"demo.base/chunks/c0.zst\"]\n");
       },
       {"demo.run", "demo.base/module.toml", "demo.base/manifest.toml", "demo.voice/manifest.toml"},
       false},
      // The user's copy is read in place only when it is whole: the installer adds nothing to it.
      {"the user's copy of this version, its modules in the folder named after its head",
       [&](const fs::path& cache, const fs::path&) {
         fs::create_directories(cache / "demo");
         fs::copy(share / "demo.run", cache / "demo.run");
         for (const char* m : {"demo.base", "demo.voice"})
           fs::copy(share / m, cache / "demo" / m, fs::copy_options::recursive);
       },
       {"demo.run"},
       false},
      {"the user's copy of this version without one of its modules",
       [&](const fs::path& cache, const fs::path& scratch) {
         copy_of_share(cache, scratch);
         fs::remove_all(cache / "demo.voice");
       },
       {"demo.run"},
       false},
      {"a module folder of the user's that the share has not",
       [&](const fs::path& cache, const fs::path&) {
         copy_of_share(cache);
         fx::ModuleDir extra{cache / "demo.extra", fx::module_toml("demo.extra", "voiceover")};
         extra.add_tar("x0", {fx::TarEntry("extra/mine.txt", "mine")});
         extra.write_manifest();
       },
       {"demo.extra"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir here;
    const fs::path cache = here / "cache", scratch = here / "scratch";
    fs::create_directories(scratch);
    c.plant(cache, scratch);
    const auto planted = entries_of(cache);
    // What the user's copy reads as, when it is one.
    const auto users_copy = c.users ? read_whole(cache / "demo.run", here / "mine-before") : std::nullopt;
    server.clear_log();

    std::vector<qv_source::DiscoveryWarning> left;
    auto pending =
        std::async(std::launch::async, [&] { return download_head(access, "demo.run", cache, nullptr, &left); });
    if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // A named pipe opened for reading waits for a writer: this one ends the wait.
      qv_base::UniqueFd writer(::open((cache / "demo.voice/module.toml").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
      ADD_FAILURE() << "the head bootstrap waits on a named pipe";
    }
    auto head = pending.get();
    if (!head) {
      ADD_FAILURE() << head.error().display();
      continue;
    }
    EXPECT_EQ(*head, c.in_place ? cache / "demo.run" : cache / ".qv-share" / "demo.run");
    std::set<std::string> named;
    for (const auto& l : left) named.insert(l.path.lexically_relative(cache).generic_string());
    EXPECT_EQ(named, c.named);

    auto delivery = std::make_shared<StreamingDelivery>(access);
    {
      auto opened = qv_source::ModularRun::open(*head);
      ASSERT_TRUE(opened) << opened.error().display();
      auto run = std::move(*opened).with_delivery(delivery);
      unpack_all(run, here / "streamed");
      run.release_chunks();
    }
    wait_idle(*delivery);
    EXPECT_EQ(tree_of(here / "streamed"), want);
    if (c.users) {
      EXPECT_EQ(entries_of(cache), planted);
    }
    if (users_copy) {
      EXPECT_EQ(read_whole(cache / "demo.run", here / "mine-after"), users_copy);
    }
    if (!c.users) {
      // The installer's own files in the cache are replaced by the share's, and stay recorded as its own.
      EXPECT_EQ(qv_test::read_file(cache / "demo.run"), qv_test::read_file(share / "demo.run"));
      EXPECT_EQ(qv_test::read_file(cache / "demo.base/module.toml"),
                qv_test::read_file(share / "demo.base/module.toml"));
      EXPECT_NE(qv_test::read_file(cache / ".qv-fetched").find("\"demo.run\""), std::string::npos);
      EXPECT_FALSE(fs::exists(cache / ".qv-share"));
    }
  }
}

// A link at a chunk's place in the cache is no chunk of ours, even to a file of the right bytes,
// and not ours to remove either: nothing is read through it, it is named, and it stays as it is.
TEST_F(Streaming, ALinkAtAChunksPlaceIsNamedAndLeft) {
  const std::string data = "chunk a bytes";
  on_share("a", data);
  ChunkFile a = chunk("a");
  a.size = data.size();
  a.sha256 = qv_base::sha256_hex(data);
  const fs::path users = local / "users-copy.zst";
  qv_test::write_file(users, data);
  fs::create_directories(a.path.parent_path());
  for (bool recorded : {false, true}) {
    SCOPED_TRACE(recorded);
    if (recorded) qv_test::write_file(pkg / ".qv-fetched", "fetched = [\"base.game/chunks/a.zst\"]\n");
    fs::remove(a.path);
    fs::create_symlink(users, a.path);
    StreamingDelivery run{server.access("games/x", SourceKind::FileServer, std::make_shared<qv_test::FakeClock>())};
    auto got = run.ensure(pkg, a, std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().display().find(a.path.string()), std::string::npos) << got.error().display();
    run.after_use(a);
    run.release_fetched();
    EXPECT_TRUE(fs::is_symlink(a.path));
    EXPECT_EQ(qv_test::read_file(users), data);
  }
  EXPECT_TRUE(server.requests("files").empty());
}

// The cache is shared: a module's chunks folder made a link out of the package folder (to another
// folder of the user's, to nothing, or a file in its place) is refused, naming it, before anything
// is fetched into it, read from it or removed from it; the user's file of a chunk's name stays.
TEST_F(Streaming, AChunksFolderThatIsNoFolderOfThePackageIsRefusedNamingIt) {
  struct Case {
    const char* name;
    char kind;  // 'l' a link to a folder of the user's, 'n' a link to nothing, 'f' a file,
                // 'd' a folder at the chunk's own place
  } cases[] = {{"a link out of the package folder", 'l'},
               {"a link to nothing", 'n'},
               {"a file", 'f'},
               {"a folder where the chunk goes", 'd'}};
  on_share("a", "AAAA");
  on_share("b", "BBBB");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path chunks = pkg / "base.game" / "chunks", mine = local / ("mine-" + std::string(1, c.kind));
    fs::remove_all(pkg);
    fs::create_directories(pkg / "base.game");
    qv_test::write_file(mine / "a.zst", "my own file");
    if (c.kind == 'l') fs::create_symlink(mine, chunks);
    if (c.kind == 'n') fs::create_symlink(local / "nowhere", chunks);
    if (c.kind == 'f') qv_test::write_file(chunks, "x");
    if (c.kind == 'd') qv_test::write_file(chunks / "a.zst/keep.txt", "mine");
    ChunkFile a{"a", chunks / "a.zst", 4};
    auto got =
        delivery.ensure(pkg, a, c.kind == 'd' ? std::nullopt : std::optional(ChunkFile{"b", chunks / "b.zst", 4}));
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().display().find(chunks.string()), std::string::npos) << got.error().display();
    wait_idle(delivery);
    EXPECT_EQ(qv_test::read_file(mine / "a.zst"), "my own file");
    EXPECT_FALSE(fs::exists(mine / "b.zst"));
    EXPECT_FALSE(fs::exists(local / "nowhere"));
    if (c.kind == 'd') {
      EXPECT_NE(got.error().display().find((chunks / "a.zst").string()), std::string::npos) << got.error().display();
      EXPECT_EQ(qv_test::read_file(chunks / "a.zst/keep.txt"), "mine");
    }
  }
  EXPECT_TRUE(server.requests("files").empty());
}

// Another account that can write into a shared cache swaps the chunks folder for a link while a
// download is under way: the download goes on in the folder that was checked, nothing in the
// folder the link names is written or replaced, and the chunk is not handed over through the link.
TEST_F(Streaming, AChunksFolderSwappedForALinkMidDownloadIsNeverWrittenThrough) {
  on_share("a", "AAAA");
  server.script("/games/x/base.game/chunks/a.zst", {{{"hold", true}}});
  const fs::path chunks = pkg / "base.game" / "chunks", mine = local / "mine";
  qv_test::write_file(mine / "a.zst", "my own file");
  struct stat before {};
  ASSERT_EQ(::stat((mine / "a.zst").c_str(), &before), 0);
  auto running = std::async(std::launch::async, [&] { return delivery.ensure(pkg, chunk("a"), std::nullopt); });
  auto held = [&] { return !server.requests("held").empty(); };
  for (int i = 0; i < 500 && !held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(held());
  fs::rename(chunks, pkg / "base.game" / "chunks.old");
  fs::create_symlink(mine, chunks);
  server.release();
  auto got = running.get();
  struct stat after {};
  ASSERT_EQ(::stat((mine / "a.zst").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(qv_test::read_file(mine / "a.zst"), "my own file");
  std::vector<std::string> in_mine;
  for (const auto& e : fs::directory_iterator(mine)) in_mine.push_back(e.path().filename().string());
  EXPECT_EQ(in_mine, std::vector<std::string>{"a.zst"});
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().display().find(chunks.string()), std::string::npos) << got.error().display();
}

// A folder at a chunk's partial file is named, not reported as a full disk, and left alone.
TEST_F(Streaming, AFolderAtAChunksPartialFileIsNamed) {
  on_share("a", "AAAA");
  const ChunkFile a = chunk("a");
  qv_test::write_file(part_path(a.path) / "keep.txt", "mine");
  auto got = delivery.ensure(pkg, a, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().display().find(part_path(a.path).string() + ": a folder stands where"), std::string::npos)
      << got.error().display();
  EXPECT_EQ(got.error().display().find(fetch_error_text(FetchError::DiskWrite)), std::string::npos);
  EXPECT_EQ(qv_test::read_file(part_path(a.path) / "keep.txt"), "mine");
}
