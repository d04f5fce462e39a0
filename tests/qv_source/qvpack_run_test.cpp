// The thin package's source over a .qvpack, and the chunk payloads of both package sources.
#include "qv_source/qvpack_run.h"

#include <gtest/gtest.h>

#include <random>

#include "fixture.h"
#include "qv_base/sha256.h"
#include "qv_selfextract/pack_assembly.h"
#include "qv_source/modular_run.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qv_base::IoKind;
using qv_selfextract::header::ChunkContainer;
using qv_selfextract::pack::ChunkRecord;
using qv_selfextract::pack::ChunkSet;
using qv_source::QvPackRun;

ChunkRecord stored(std::string bytes, uint64_t decompressed, ChunkContainer c, std::vector<std::string> files = {}) {
  ChunkRecord r;
  r.compressed.assign(bytes.begin(), bytes.end());
  r.sha256 = qv_base::sha256_hex(bytes);
  r.id = r.sha256.substr(0, 16);
  r.size_decompressed = decompressed;
  r.container = c;
  r.files = std::move(files);
  return r;
}

ChunkRecord tar_chunk(const std::vector<fx::TarEntry>& entries, std::vector<std::string> files) {
  const std::string t = fx::tar(entries);
  return stored(fx::zstd(t), t.size(), ChunkContainer::Tar, std::move(files));
}

std::string le64(uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string read_all(qv_source::Reader& r) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = r.read(buf, sizeof buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

struct ThinPackage {
  qv_test::TempDir tmp;
  ChunkRecord tar = tar_chunk({{"data/a.txt", "alpha"}, {"data/b.txt", "bravo"}}, {"data/a.txt", "data/b.txt"});
  ChunkRecord raw = stored(fx::zstd("raw bytes"), 9, ChunkContainer::Raw, {"r.bin"});

  fs::path build(std::vector<ChunkRecord> extra = {}) {
    ChunkSet set;
    set.records = {tar, raw};
    for (auto& e : extra) set.records.push_back(std::move(e));
    auto out = qv_selfextract::pack::assemble_run_external(set, std::vector<uint8_t>{'b', 'i', 'n'}, tmp / "g.run",
                                                           tmp / "g.qvpack");
    if (!out) throw std::runtime_error(out.error().display());
    return tmp / "g.run";
  }

  // A thin head with its own map text beside an existing container.
  void rewrite_head(const std::string& map) {
    qv_test::write_file(tmp / "g.run",
                        "h" + std::string("QVRUN\0\1\0", 8) + le64(map.size()) + map + le64(1) + "QVRUNEND\x01");
  }
};

}  // namespace

TEST(QvPackRun, ServesEveryChunkOperation) {
  ThinPackage p;
  auto run = QvPackRun::open(p.build());
  ASSERT_TRUE(run) << run.error().message;
  const auto ids = run->chunk_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(run->total_compressed_bytes(), p.tar.compressed.size() + p.raw.compressed.size());
  EXPECT_EQ(*run->decompress_chunk(p.raw.id), "raw bytes");
  EXPECT_EQ(run->fetch_weight(p.raw.id), 0u);

  ASSERT_TRUE(run->extract_chunk_to(p.tar.id, p.tmp / "whole"));
  EXPECT_EQ(qv_test::read_file(p.tmp / "whole/data/b.txt"), "bravo");
  uint64_t progressed = 0;
  ASSERT_TRUE(run->extract_chunk_to_progress(p.tar.id, p.tmp / "streamed", [&](uint64_t n) { progressed += n; }));
  EXPECT_EQ(qv_test::read_file(p.tmp / "streamed/data/a.txt"), "alpha");
  EXPECT_EQ(progressed, p.tar.size_decompressed);

  std::string streamed;
  ASSERT_TRUE(run->decompress_chunk_streaming(p.raw.id, [&](std::string_view b) -> qv_base::IoResult<void> {
    streamed.append(b);
    return {};
  }));
  EXPECT_EQ(streamed, "raw bytes");

  const auto origin = run->chunk_origin(p.raw.id);
  EXPECT_EQ(origin.size, p.raw.compressed.size());
  EXPECT_EQ(origin.module, "g.qvpack");
  EXPECT_EQ(origin.location, (p.tmp / "g.qvpack").string());
  EXPECT_EQ(run->debug_string(), "QvPackRun { path: \"" + (p.tmp / "g.run").string() + "\", qvpack_path: \"" +
                                     (p.tmp / "g.qvpack").string() + "\", chunk_count: 2, .. }");

  auto payload = run->open_chunk(p.tar.id);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->sha256, p.tar.sha256);
  EXPECT_EQ(payload->size_compressed, p.tar.compressed.size());
  EXPECT_EQ(payload->size_decompressed, p.tar.size_decompressed);
  EXPECT_EQ(read_all(*payload->reader), std::string(p.tar.compressed.begin(), p.tar.compressed.end()));
}

TEST(QvPackRun, StoredBytesGoOutInSlicesOfFourMebibytes) {
  ThinPackage p;
  std::mt19937 gen(7);
  std::string blob(10 * 1024 * 1024, '\0');
  for (auto& c : blob) c = static_cast<char>(gen());
  ChunkRecord big = stored(blob, blob.size(), ChunkContainer::Raw, {"big"});
  auto run = QvPackRun::open(p.build({big}));
  ASSERT_TRUE(run) << run.error().message;
  std::vector<size_t> slices;
  ASSERT_TRUE(run->read_chunk_compressed(big.id, [&](std::string_view b) -> qv_base::IoResult<void> {
    slices.push_back(b.size());
    return {};
  }));
  EXPECT_EQ(slices, (std::vector<size_t>{4194304, 4194304, 2097152}));
  auto stop = run->read_chunk_compressed(big.id, [](std::string_view) -> qv_base::IoResult<void> {
    return std::unexpected(qv_base::IoError::other("sink full"));
  });
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().message, "sink full");
}

TEST(QvPackRun, ACorruptChunkFailsEveryReadBeforeDecoding) {
  ThinPackage p;
  const fs::path head = p.build();
  {
    // The raw chunk comes second in the container, right after the tar chunk.
    std::string pack = qv_test::read_file(p.tmp / "g.qvpack");
    pack[32 + p.tar.compressed.size()] ^= 0x55;
    qv_test::write_file(p.tmp / "g.qvpack", pack);
  }
  auto run = QvPackRun::open(head);
  ASSERT_TRUE(run) << run.error().message;
  const std::string text_start = "chunk " + p.raw.id + " sha256 mismatch: expected " + p.raw.sha256 + ", got ";
  auto sink = [](std::string_view) -> qv_base::IoResult<void> { return {}; };
  auto status = [](const auto& r) -> qv_base::IoResult<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  std::vector<qv_base::IoResult<void>> reads;
  reads.push_back(status(run->decompress_chunk(p.raw.id)));
  reads.push_back(run->extract_chunk_to(p.raw.id, p.tmp / "x"));
  reads.push_back(run->read_chunk_compressed(p.raw.id, sink));
  reads.push_back(run->decompress_chunk_streaming(p.raw.id, sink));
  reads.push_back(run->extract_chunk_to_progress(p.raw.id, p.tmp / "y", [](uint64_t) {}));
  reads.push_back(status(run->open_chunk(p.raw.id)));
  for (const auto& r : reads) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoKind::other);
    EXPECT_EQ(r.error().message.rfind(text_start, 0), 0u) << r.error().message;
  }
  EXPECT_TRUE(run->decompress_chunk(p.tar.id));
}

TEST(QvPackRun, ArchiveMapAgainstContainer) {
  ThinPackage p;
  p.build();
  p.rewrite_head("version = 2\n[chunks]\n");
  auto empty = QvPackRun::open(p.tmp / "g.run");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->chunk_ids().empty());
  EXPECT_EQ(empty->total_compressed_bytes(), p.tar.compressed.size() + p.raw.compressed.size());
  // A chunk the map does not list is still read, but is no payload.
  EXPECT_EQ(*empty->decompress_chunk(p.raw.id), "raw bytes");
  auto unlisted = empty->open_chunk(p.raw.id);
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().kind, IoKind::not_found);
  EXPECT_EQ(unlisted.error().message, "chunk not found in archive_map: " + p.raw.id);

  p.rewrite_head("version = 2\n[chunks.\"xyz\"]\nsize_decompressed = 1\nsha256 = \"00\"\n");
  auto bad_key = QvPackRun::open(p.tmp / "g.run");
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().kind, IoKind::invalid_data);
  EXPECT_EQ(
      bad_key.error().message,
      "archive_map chunk id \"xyz\" is not valid hex: invalid chunk id \"xyz\": expected 16 lowercase hex characters");

  p.rewrite_head("version = 2\n[chunks.\"00000000000000aa\"]\nsize_decompressed = 1\nsha256 = \"00\"\n");
  auto absent = QvPackRun::open(p.tmp / "g.run");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind, IoKind::not_found);
  EXPECT_EQ(absent.error().message, "chunk 00000000000000aa listed in archive_map but missing from .qvpack");

  std::string upper = p.raw.id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  p.rewrite_head("version = 2\n[chunks.\"" + upper + "\"]\nsize_decompressed = 9\nsha256 = \"" + p.raw.sha256 + "\"\n");
  auto upper_run = QvPackRun::open(p.tmp / "g.run");
  ASSERT_TRUE(upper_run) << upper_run.error().message;
  EXPECT_EQ(*upper_run->decompress_chunk(upper), "raw bytes");
  EXPECT_FALSE(upper_run->chunk_origin(upper).size);
  EXPECT_EQ(upper_run->open_chunk(upper)->size_compressed, p.raw.compressed.size());

  // A chunk that inflates past its declared size is refused instead of filling memory.
  p.rewrite_head("version = 2\n[chunks.\"" + p.raw.id + "\"]\nsize_decompressed = 4\nsha256 = \"" + p.raw.sha256 +
                 "\"\n");
  auto small = QvPackRun::open(p.tmp / "g.run");
  ASSERT_TRUE(small);
  auto inflated = small->decompress_chunk(p.raw.id);
  ASSERT_FALSE(inflated);
  EXPECT_EQ(inflated.error().kind, IoKind::invalid_data);
  EXPECT_EQ(inflated.error().message,
            "chunk " + p.raw.id + " decompresses to more than the 4 bytes the package records");
  auto sink = [](std::string_view) -> qv_base::IoResult<void> { return {}; };
  EXPECT_EQ(small->decompress_chunk_streaming(p.raw.id, sink).error().kind, IoKind::invalid_data);

  // Less than recorded by the end is damaged data too.
  p.rewrite_head("version = 2\n[chunks.\"" + p.raw.id + "\"]\nsize_decompressed = 40\nsha256 = \"" + p.raw.sha256 +
                 "\"\n");
  auto large = QvPackRun::open(p.tmp / "g.run");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->decompress_chunk(p.raw.id).error().message,
            "chunk " + p.raw.id + " decompresses to 9 bytes, the package records 40");
}

// A chunk that declares more than can be held whole is an error of the whole-chunk read, never an
// exception; a large stored chunk is handed out as a stream read where it lies.
TEST(QvPackRun, AChunkTooLargeToHoldIsAnErrorAndLargeOnesAreStreamed) {
  ThinPackage p;
  std::string noise(5 * 1024 * 1024, '\0');  // incompressible: stored larger than whole-chunk reads take
  std::mt19937 gen(7);
  for (auto& c : noise) c = static_cast<char>(gen());
  ChunkRecord large = stored(fx::zstd(noise, 1), noise.size(), ChunkContainer::Raw, {"n.bin"});
  auto run = QvPackRun::open(p.build({large}));
  ASSERT_TRUE(run) << run.error().message;
  auto payload = run->open_chunk(large.id);
  ASSERT_TRUE(payload) << payload.error().message;
  EXPECT_EQ(payload->size_compressed, large.compressed.size());
  auto bytes = qv_source::read_to_string(*payload->reader);
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, std::string(large.compressed.begin(), large.compressed.end()));
  EXPECT_EQ(run->decompress_chunk(large.id).value(), noise);

  p.rewrite_head("version = 2\n[chunks.\"" + p.raw.id + "\"]\nsize_decompressed = 10737418240\nsha256 = \"" +
                 p.raw.sha256 + "\"\n");
  auto declared = QvPackRun::open(p.tmp / "g.run");
  ASSERT_TRUE(declared);
  auto whole = declared->decompress_chunk(p.raw.id);
  ASSERT_FALSE(whole);
  EXPECT_NE(whole.error().message.find("too large to hold in memory"), std::string::npos) << whole.error().message;
}

TEST(QvPackRun, TarEntriesStayInsideTheDestination) {
  ThinPackage p;
  ChunkRecord evil = tar_chunk({{"../outside.txt", "escaped"}}, {"outside.txt"});
  auto run = QvPackRun::open(p.build({evil}));
  ASSERT_TRUE(run) << run.error().message;
  auto r = run->extract_chunk_to(evil.id, p.tmp / "dest");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoKind::invalid_data);
  EXPECT_FALSE(fs::exists(p.tmp / "outside.txt"));
  EXPECT_FALSE(run->extract_chunk_to_progress(evil.id, p.tmp / "dest", [](uint64_t) {}));
  EXPECT_FALSE(fs::exists(p.tmp / "outside.txt"));
}

TEST(QvPackRun, TheInstallersOpeningStillRefusesThinHeads) {
  ThinPackage p;
  auto r = qv_source::ModularRun::open(p.build());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoKind::invalid_data);
}

namespace {

// Fetches by copying from a store folder; counts what it fetched.
struct StoreDelivery : qv_source::ChunkDelivery {
  fs::path store;
  std::vector<std::string> fetched;
  qv_base::IoResult<void> ensure(const fs::path&, const qv_source::ChunkFile& c,
                                 const std::optional<qv_source::ChunkFile>&) override {
    if (fs::exists(c.path)) return {};
    fetched.push_back(c.id);
    fs::copy_file(store / (c.id + ".zst"), c.path);
    return {};
  }
  void after_use(const qv_source::ChunkFile&) override {}
};

struct ModularPackage {
  qv_test::TempDir t;
  fx::ModuleDir base{t / "base", fx::module_toml("g.base")};
  std::string id;

  qv_source::ModularRun open() {
    id = "c1";
    base.add_raw(id, "payload bytes", "f.bin");
    base.write_manifest();
    fx::write_head(t / "pkg.run", "g", {});
    auto run = qv_source::ModularRun::open(t / "pkg.run");
    if (!run) throw std::runtime_error(run.error().message);
    return std::move(*run);
  }
};

}  // namespace

TEST(ChunkPayload, ModularRunReadsInPlaceOrFetchesAndForgets) {
  ModularPackage p;
  auto run = p.open();
  const fs::path file = p.base.chunk(p.id);
  const std::string bytes = qv_test::read_file(file);
  EXPECT_EQ(run.total_compressed_bytes(), bytes.size());

  auto local = run.open_chunk(p.id);
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_EQ(local->sha256, run.archive.chunks.at(p.id).sha256);
  EXPECT_EQ(local->size_compressed, bytes.size());
  EXPECT_EQ(read_all(*local->reader), bytes);

  auto unknown = run.open_chunk("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, IoKind::not_found);
  EXPECT_EQ(unknown.error().message, "chunk nope not in aggregated archive map");

  fs::create_directories(p.t / "store");
  fs::rename(file, p.t / "store" / (p.id + ".zst"));
  auto gone = run.open_chunk(p.id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, IoKind::not_found);
  EXPECT_EQ(run.total_compressed_bytes(), 0u);

  auto delivery = std::make_shared<StoreDelivery>();
  delivery->store = p.t / "store";
  auto streamed = std::move(run).with_delivery(delivery);
  {
    auto fetched = streamed.open_chunk(p.id);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(delivery->fetched, (std::vector<std::string>{p.id}));
    EXPECT_EQ(fetched->size_compressed, bytes.size());
    EXPECT_EQ(streamed.total_compressed_bytes(), bytes.size());
    EXPECT_EQ(read_all(*fetched->reader), bytes);
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(streamed.total_compressed_bytes(), 0u);

  fs::copy_file(p.t / "store" / (p.id + ".zst"), file);
  { ASSERT_TRUE(streamed.open_chunk(p.id)); }
  EXPECT_EQ(delivery->fetched.size(), 1u);
  EXPECT_TRUE(fs::exists(file));

  fs::remove(file);
  streamed.chunk_paths[p.id] = p.t / ".." / "elsewhere.zst";
  auto outside = streamed.open_chunk(p.id);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "чанк лежит вне папки пакета");
  EXPECT_EQ(delivery->fetched.size(), 1u);
}
