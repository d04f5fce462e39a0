/*
 * Checks how chunks are chosen for verification and how their stored bytes are compared with the
 * digests in the archive map. MemorySource stands in for a package: add records bytes and a
 * matching digest, and file maps a path to chunks. The plan tests look at the chosen ids and byte
 * totals; the run tests then alter the map or the stored bytes so that the two disagree, or raise
 * the cancel flag while a chunk is being read.
 */
#include "qv_source/verify.h"

#include <gtest/gtest.h>

#include "qv_base/sha256.h"

namespace {

using namespace qv_source::verify;
using qv_base::IoResult;
using qv_selfextract::header::ArchiveMap;
using qv_selfextract::header::ChunkMeta;
using qv_selfextract::header::FileMappingEntry;

// An in-memory source: stored bytes per chunk id.
struct MemorySource : qv_source::UnpackSource {
  ArchiveMap map;
  std::map<std::string, std::string> stored;
  // If set, runs before each block is handed to the sink, which lets a test act in the middle of a
  // chunk.
  std::function<void()> on_block;

  const ArchiveMap& archive_map() const override { return map; }
  // The unpacking calls succeed with nothing; the bytes under test come from read_chunk_compressed
  // alone.
  IoResult<std::string> decompress_chunk(const qv_source::ChunkId&) const override { return std::string(); }
  IoResult<void> extract_chunk_to(const qv_source::ChunkId&, const std::filesystem::path&) const override { return {}; }
  IoResult<void> extract_chunk_keep(const qv_source::ChunkId&, const std::filesystem::path&) const override {
    return {};
  }
  std::vector<qv_source::ChunkId> chunk_ids() const override { return {}; }
  uint64_t fetch_weight(const qv_source::ChunkId&) const override { return 0; }
  IoResult<void> read_chunk_compressed(const qv_source::ChunkId& id, const qv_source::ByteSink& sink) const override {
    auto it = stored.find(id);
    if (it == stored.end()) return std::unexpected(qv_base::IoError::not_found("gone"));
    // Blocks of 4 bytes make even short chunks arrive in pieces: 10 bytes come as 4, 4 and 2, the
    // last cut short by substr. A sink's error ends the read at once and is passed back.
    for (size_t at = 0; at < it->second.size(); at += 4) {
      if (on_block) on_block();
      if (auto ok = sink(std::string_view(it->second).substr(at, 4)); !ok) return ok;
    }
    return {};
  }
  void set_chunk_verification(bool) override {}
  qv_source::ChunkOrigin chunk_origin(const qv_source::ChunkId& id) const override {
    qv_source::ChunkOrigin o;
    auto it = stored.find(id);
    if (it != stored.end()) o.size = it->second.size();
    // The owner follows from the id's sort order: a, b and c fall to g.base and z to g.voice. The
    // id nomod sorts after "m" too, so it needs its own test to have no module.
    o.module = id == "nomod" ? "" : (id < "m" ? "g.base" : "g.voice");
    o.location = "/pkg/" + id + ".zst";
    return o;
  }
  IoResult<void> decompress_chunk_streaming(const qv_source::ChunkId&, const qv_source::ByteSink&) const override {
    return {};
  }
  IoResult<void> extract_chunk_to_progress(const qv_source::ChunkId&, const std::filesystem::path&,
                                           const qv_source::ProgressFn&) const override {
    return {};
  }

  void add(const std::string& id, const std::string& bytes) {
    stored[id] = bytes;
    ChunkMeta m;
    // The digest is taken now, so changing stored afterwards makes the chunk differ from its
    // record.
    m.sha256 = qv_base::sha256_hex(bytes);
    map.chunks[id] = m;
  }
  void file(const std::string& path, std::vector<std::string> chunks) {
    FileMappingEntry e;
    e.chunks = std::move(chunks);
    map.files[path] = e;
  }
};

std::vector<std::string> ids(const VerifyPlan& p) {
  std::vector<std::string> out;
  for (const auto& e : p.entries) out.push_back(e.chunk);
  return out;
}

TEST(VerifyPlan, ChoosesChunksByVersion) {
  MemorySource s;
  s.add("a", "aaaa");
  s.add("b", "bbbbbb");
  s.add("c", "c");
  s.file("x", {"b", "a"});
  s.file("y", {"a"});
  s.map.version = 3;
  // At version 3, c is left out because no file uses it; a is used twice but planned once, and the
  // result is in id order although x lists b first.
  EXPECT_EQ(ids(VerifyPlan::of(s)), (std::vector<std::string>{"a", "b"}));
  s.map.version = 2;
  auto all = VerifyPlan::of(s);
  // At version 2 every chunk in the map is planned, mapped to a file or not: 4 + 6 + 1 = 11 bytes.
  // Skipping b leaves 5.
  EXPECT_EQ(ids(all), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(all.total_bytes, 11u);
  auto skipped = VerifyPlan::skipping(s, {"b"});
  EXPECT_EQ(ids(skipped), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(skipped.total_bytes, 5u);
}

TEST(VerifyPlan, OfModules) {
  MemorySource s;
  s.map.version = 3;
  s.add("a", "1");
  s.add("nomod", "22");
  s.add("z", "333");
  // A chunk without a module is verified whichever modules are asked for, so the total is 2 + 3 =
  // 5 bytes.
  EXPECT_EQ(ids(VerifyPlan::of_modules(s, {"g.voice"})), (std::vector<std::string>{"nomod", "z"}));
  EXPECT_EQ(VerifyPlan::of_modules(s, {"g.voice"}).total_bytes, 5u);
  EXPECT_EQ(ids(VerifyPlan::of_modules(s, {})).size(), 3u);
  // While nomod is present it matches any choice of modules, so it has to go from both maps before
  // a choice can match nothing.
  s.stored.erase("nomod");
  s.map.chunks.erase("nomod");
  EXPECT_EQ(ids(VerifyPlan::of_modules(s, {"g.nothing"})).size(), 2u);  // nothing matched: the full plan
}

TEST(VerifyRun, OutcomesAndTexts) {
  MemorySource s;
  s.map.version = 2;
  s.add("a", "abcdefghij");
  s.add("b", "0123");
  uint64_t bytes = 0;
  std::vector<std::string> done;
  auto ok = verify_plan_watching(
      s, VerifyPlan::of(s), [&](uint64_t n) { bytes += n; }, [&](const std::string& id) { done.push_back(id); },
      nullptr);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (std::pair<uint64_t, uint64_t>{2, 14}));
  EXPECT_EQ(bytes, 14u);
  EXPECT_EQ(done, (std::vector<std::string>{"a", "b"}));

  auto upper = s;
  // The bytes stay intact and only the letter case of the digest changes, which still counts as a
  // mismatch: digests are compared exactly.
  for (auto& c : upper.map.chunks.at("a").sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto mismatch = verify_all(upper);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind, VerifyError::Kind::Mismatch);
  EXPECT_EQ(mismatch.error().display(), "chunk a of module g.base is corrupt: the package records sha256 " +
                                            upper.map.chunks.at("a").sha256 + ", the stored bytes hash to " +
                                            qv_base::sha256_hex("abcdefghij") + " (at /pkg/a.zst)");

  // One character short of and one past the 64 hex digits of a sha256. Every character is a valid
  // digit, so only the length is at fault.
  for (size_t len : {63u, 65u}) {
    auto short_digest = s;
    short_digest.map.chunks.at("a").sha256 = std::string(len, 'a');
    auto r = verify_all(short_digest);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(
        r.error().display(),
        "chunk a of module g.base has no usable sha256 in the archive map (at /pkg/a.zst); this package cannot be "
        "verified");
  }

  auto gone = s;
  // The map still lists b, so it is planned, and the source's own error text ends the message.
  gone.stored.erase("b");
  auto unreadable = verify_all(gone);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().display(),
            "chunk b of module g.base could not be read for verification (at /pkg/b.zst): gone");
}

TEST(VerifyRun, Cancel) {
  MemorySource s;
  s.map.version = 2;
  s.add("a", "abcdefghijklmnop");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  int blocks = 0;
  s.on_block = [&] {
    // The 16 bytes make four blocks, and the flag goes up just before the second. As this is the
    // only chunk and its digest is right, the run must notice the flag without a next chunk to
    // start.
    if (++blocks == 2) flag->store(true);
  };
  auto r = verify_plan(s, VerifyPlan::of(s), nullptr, flag);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "verification cancelled");
  // The flag is still set, yet a plan with no entries succeeds with zero counts.
  EXPECT_EQ(verify_plan(s, VerifyPlan{}, nullptr, flag).value(), (std::pair<uint64_t, uint64_t>{0, 0}));
}

}  // namespace
