// Chunks far larger than what the package sources may hold: the install's memory stays bounded
// (counted on the heap, not by timing or RSS), every byte is still checked before it is used,
// and a chunk file that changes between the check and the unpack fails before it counts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "fixture.h"
#include "heap_meter.h"
#include "qv_base/sha256.h"
#include "qv_core/install/pipeline.h"
#include "qv_selfextract/pack_assembly.h"
#include "qv_source/modular_run.h"
#include "qv_source/qvpack_run.h"
#include "qv_source/read_ahead.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qv_base::IoResult;
using qv_source::ModularRun;
using qv_source::QvPackRun;

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kBig = 40 * kMiB;
// What an operation on the big chunk may hold at most: the read-ahead's blocks and a few buffers.
constexpr size_t kBound = 16 * kMiB;

// Sixteen letters in no order: zstd halves it, so the stored chunk is large too.
std::string letters(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('a' + (gen() & 15));
  return s;
}

const std::string& big_file() {
  static const std::string bytes = letters(kBig, 1);
  return bytes;
}

std::vector<fx::TarEntry> big_tar() { return {{"data/big.bin", big_file()}, {"data/small.txt", "small"}}; }
std::vector<std::string> tar_files() { return {"data/big.bin", "data/small.txt"}; }

// A module whose map lists chunks only (the chunk-list road of older maps).
struct OldMapPackage : fx::Package {
  std::string stored;

  OldMapPackage() {
    stored = base.add_tar("c1", big_tar(), false);
    base.map.chunks.at("c1").files = tar_files();  // listed by the chunk alone
  }
};

// A thin head with the big chunk in the container beside it.
struct ThinPackage {
  qv_test::TempDir t;
  qv_selfextract::pack::ChunkRecord big;

  explicit ThinPackage(const std::string& tar = fx::tar(big_tar())) {
    const std::string stored = fx::zstd(tar, 1);
    big.compressed.assign(stored.begin(), stored.end());
    big.sha256 = qv_base::sha256_hex(stored);
    big.id = big.sha256.substr(0, 16);
    big.size_decompressed = tar.size();
    big.container = qv_selfextract::header::ChunkContainer::Tar;
    big.files = tar_files();
    qv_selfextract::pack::ChunkSet set;
    set.records = {big};
    auto out = qv_selfextract::pack::assemble_run_external(set, std::vector<uint8_t>{'b'}, t / "g.run", t / "g.qvpack");
    if (!out) throw std::runtime_error(out.error().display());
  }
  QvPackRun open() {
    auto run = QvPackRun::open(t / "g.run");
    if (!run) throw std::runtime_error(run.error().message);
    return std::move(*run);
  }
  // Flips one byte in the middle of the stored chunk.
  void damage() {
    std::string pack = qv_test::read_file(t / "g.qvpack");
    pack[32 + big.compressed.size() / 2] ^= 0x55;
    qv_test::write_file(t / "g.qvpack", pack);
  }
};

IoResult<void> install(qv_source::UnpackSource& source, const fs::path& dir) {
  qv_core::install::GameInfo g;
  g.id = "g";
  g.name = "G";
  g.version = "1";
  qv_core::install::InstallTarget target;
  target.install_dir = dir;
  target.language = "en";
  auto r = qv_core::install::InstallPipeline::empty().run(source, g, target);
  if (!r) return std::unexpected(qv_base::IoError::other(r.error().display()));
  return {};
}

// Every way the engine reads a chunk of the container, each writing into its own folder or sink.
struct ThinRead {
  const char* name;
  std::function<IoResult<void>(const QvPackRun&, const std::string& id, const fs::path& dest, std::string& sunk)> run;
  bool writes_files;
};

const ThinRead kThinReads[] = {
    {"extract_chunk_to", [](const auto& r, const auto& id, const auto& d, auto&) { return r.extract_chunk_to(id, d); },
     true},
    {"extract_chunk_to_progress",
     [](const auto& r, const auto& id, const auto& d, auto&) {
       return r.extract_chunk_to_progress(id, d, [](uint64_t) {});
     },
     true},
    {"decompress_chunk_streaming",
     [](const auto& r, const auto& id, const auto&, auto& sunk) {
       qv_base::Sha256 sha;
       auto ok = r.decompress_chunk_streaming(id, [&](std::string_view b) -> IoResult<void> {
         sha.update(b);
         return {};
       });
       sunk = sha.finish_hex();
       return ok;
     },
     false},
};

// The digest of the stored bytes a chunk's payload reader gives, read to its end.
IoResult<std::string> drain_payload(const QvPackRun& run, const std::string& id) {
  auto payload = run.open_chunk(id);
  if (!payload) return std::unexpected(payload.error());
  qv_base::Sha256 sha;
  std::vector<char> buf(kMiB);
  for (;;) {
    auto n = payload->reader->read(buf.data(), buf.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    sha.update(buf.data(), *n);
  }
  return sha.finish_hex();
}

}  // namespace

TEST(LargeChunk, TheChunkListRoadHoldsAFewBlocksNotTheChunk) {
  OldMapPackage p;
  ASSERT_GT(p.stored.size(), kBound);
  auto run = p.open();

  heap_meter::start();
  ASSERT_TRUE(run.extract_chunk_to("c1", p.t / "direct"));
  EXPECT_LT(heap_meter::peak_since_start(), kBound);
  EXPECT_EQ(qv_test::read_file(p.t / "direct/data/big.bin"), big_file());

  heap_meter::start();
  ASSERT_TRUE(install(run, p.t / "game"));
  EXPECT_LT(heap_meter::peak_since_start(), kBound);
  EXPECT_EQ(qv_test::read_file(p.t / "game/data/big.bin"), big_file());
  EXPECT_EQ(qv_test::read_file(p.t / "game/data/small.txt"), "small");
}

TEST(LargeChunk, TheContainerHoldsAFewBlocksNotTheChunk) {
  ThinPackage p;
  ASSERT_GT(p.big.compressed.size(), kBound);
  auto run = p.open();
  for (const auto& read : kThinReads) {
    SCOPED_TRACE(read.name);
    std::string sunk;
    heap_meter::start();
    ASSERT_TRUE(read.run(run, p.big.id, p.t / read.name, sunk));
    EXPECT_LT(heap_meter::peak_since_start(), kBound);
    if (read.writes_files) {
      EXPECT_EQ(qv_test::read_file(p.t / read.name / "data/big.bin"), big_file());
    }
  }

  qv_base::Sha256 sha;
  heap_meter::start();
  ASSERT_TRUE(run.read_chunk_compressed(p.big.id, [&](std::string_view b) -> IoResult<void> {
    sha.update(b);
    return {};
  }));
  EXPECT_LT(heap_meter::peak_since_start(), kBound);
  EXPECT_EQ(sha.finish_hex(), p.big.sha256);

  // The payload road hands the stored bytes out as they are read, never the chunk whole.
  heap_meter::start();
  auto drained = drain_payload(run, p.big.id);
  ASSERT_TRUE(drained) << drained.error().message;
  EXPECT_LT(heap_meter::peak_since_start(), kBound);
  EXPECT_EQ(*drained, p.big.sha256);
}

TEST(LargeChunk, ADamagedLargeChunkIsRefusedBeforeAnyByteIsUsed) {
  OldMapPackage old_map;
  {
    std::string bytes = qv_test::read_file(old_map.base.chunk("c1"));
    bytes[bytes.size() / 2] ^= 0x55;
    qv_test::write_file(old_map.base.chunk("c1"), bytes);
  }
  auto modular = old_map.open();
  auto r = modular.extract_chunk_to("c1", old_map.t / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("chunk c1 is corrupt: the package records sha256 ", 0), 0u) << r.error().message;
  EXPECT_FALSE(fs::exists(old_map.t / "out"));

  ThinPackage thin;
  thin.damage();
  auto run = thin.open();
  const std::string text = "chunk " + thin.big.id + " sha256 mismatch: expected " + thin.big.sha256 + ", got ";
  for (const auto& read : kThinReads) {
    SCOPED_TRACE(read.name);
    std::string sunk;
    auto failed = read.run(run, thin.big.id, thin.t / read.name, sunk);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message.rfind(text, 0), 0u) << failed.error().message;
    EXPECT_FALSE(fs::exists(thin.t / read.name));
    if (!read.writes_files) {
      EXPECT_EQ(sunk, qv_base::sha256_hex(""));
    }
  }
  EXPECT_EQ(run.read_chunk_compressed(thin.big.id, [](std::string_view) -> IoResult<void> { return {}; })
                .error()
                .message.rfind(text, 0),
            0u);
  auto payload = drain_payload(run, thin.big.id);
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().message.rfind(text, 0), 0u) << payload.error().message;
}

namespace {

// Puts other (well-formed) chunk bytes in place once the first read has checked the file.
struct SwapOnSecondRead : qv_source::ChunkDelivery {
  std::string other;
  int reads = 0;
  IoResult<void> ensure(const fs::path&, const qv_source::ChunkFile& c,
                        const std::optional<qv_source::ChunkFile>&) override {
    if (++reads == 2) qv_test::write_file(c.path, other);
    return {};
  }
  void after_use(const qv_source::ChunkFile&) override { FAIL() << "a chunk that changed was counted as used"; }
};

}  // namespace

TEST(LargeChunk, AChunkFileThatChangesBetweenCheckAndUnpackFails) {
  OldMapPackage p;
  auto swap = std::make_shared<SwapOnSecondRead>();
  swap->other = fx::zstd(fx::tar({{"data/big.bin", letters(kBig, 2)}, {"data/small.txt", "small"}}));
  auto run = p.open().with_delivery(swap);
  auto r = run.extract_chunk_to("c1", p.t / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(swap->reads, 2);
  EXPECT_EQ(r.error().message, "chunk c1 is corrupt: the package records sha256 " + qv_base::sha256_hex(p.stored) +
                                   ", the stored bytes hash to " + qv_base::sha256_hex(swap->other));
}

namespace {

// Random bytes: zstd stores them as they are, so they stay as large in the chunk file.
std::string noise(size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// A tar chunk whose bytes go on far past the end of its archive: the files are all written while
// most of the chunk file is still to be read, so only a digest taken once the stream is drained
// is the chunk's. What follows the archive's end is read and hashed, never written.
std::string tailed_tar() {
  static const std::string bytes =
      fx::tar({{"data/big.bin", letters(kMiB, 3)}, {"data/small.txt", "small"}}) + noise(kBig / 2, 4);
  return bytes;
}

// The tailed chunk in a module folder, listed in the file table or, with `by_chunk`, by its chunk alone.
struct TailedPackage : fx::Package {
  explicit TailedPackage(bool by_chunk) {
    base.put_chunk("c1", fx::zstd(tailed_tar(), 1), tailed_tar().size(), qv_selfextract::header::ChunkContainer::Tar,
                   tar_files());
    if (!by_chunk) list_in("c1", tar_files());
  }
};

}  // namespace

TEST(LargeChunk, AChunkThatGoesOnPastItsArchivesEndIsCheckedWhole) {
  // Twice what the read-ahead of the file and the one of the decoded bytes hold together.
  const size_t ahead = 2 * (qv_source::ReadAhead::kBlocks + 1) * qv_source::ReadAhead::kBlock;
  ASSERT_GT(fx::zstd(tailed_tar(), 1).size(), 2 * ahead);
  struct Case {
    const char* name;
    bool by_chunk;
    std::function<IoResult<void>(ModularRun&, const fs::path& dest)> read;
  } cases[] = {
      {"the unpack of a file table", false,
       [](ModularRun& r, const fs::path& d) { return r.extract_chunk_to_progress("c1", d, [](uint64_t) {}); }},
      {"a chunk unpacked whole", false, [](ModularRun& r, const fs::path& d) { return r.extract_chunk_keep("c1", d); }},
      {"the chunk-list road", true, [](ModularRun& r, const fs::path& d) { return r.extract_chunk_to("c1", d); }},
      {"a whole install", false, [](ModularRun& r, const fs::path& d) { return install(r, d); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TailedPackage p(c.by_chunk);
    auto run = p.open();
    auto r = c.read(run, p.t / "out");
    if (!r) {
      ADD_FAILURE() << r.error().message;
      continue;
    }
    EXPECT_EQ(qv_test::read_file(p.t / "out/data/big.bin"), letters(kMiB, 3));
    EXPECT_EQ(qv_test::read_file(p.t / "out/data/small.txt"), "small");
  }

  ThinPackage thin(tailed_tar());
  auto run = thin.open();
  for (const auto& read : kThinReads) {
    SCOPED_TRACE(read.name);
    std::string sunk;
    auto r = read.run(run, thin.big.id, thin.t / read.name, sunk);
    if (!r) {
      ADD_FAILURE() << r.error().message;
    } else if (read.writes_files) {
      EXPECT_EQ(qv_test::read_file(thin.t / read.name / "data/big.bin"), letters(kMiB, 3));
    } else {
      EXPECT_EQ(sunk, qv_base::sha256_hex(tailed_tar()));
    }
  }
}
