/*
 * Checks how a set of chunk records and file entries becomes a module folder with module.toml, a
 * chunks directory and manifest.toml. Small hand-made sets go through write_module_folder, and the
 * manifest is read back with ArchiveMap::from_bytes. One test instead packs a real source tree
 * with build_module_folder and opens the result with the zstd and tar commands. The refusal tests
 * share one rule: when the call fails, no manifest.toml exists in the folder, whatever else was
 * already written.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qv_base/sha256.h"
#include "qv_selfextract/chunking.h"
#include "qv_selfextract/header.h"
#include "qv_selfextract/pack_modular.h"
#include "support/expect_value.h"
#include "support/temp_dir.h"

using namespace qv_selfextract;
using namespace qv_selfextract::modular;
using qv_selfextract::header::ArchiveMap;
using qv_selfextract::pack::ChunkRecord;
using qv_selfextract::pack::ChunkSet;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  qv_test::write_file(p, data);
}

// Compression comes first because the chunk is named from its compressed bytes. The override is
// applied after naming, so it replaces the id alone and sha256 still describes the real content;
// that is how two different chunks can be given one id.
ChunkRecord record(std::string_view raw_bytes, std::string id_override = "") {
  ChunkRecord r;
  auto z = pack::compress({reinterpret_cast<const uint8_t*>(raw_bytes.data()), raw_bytes.size()}, 3);
  r.compressed = std::move(*z);
  chunking::name_chunk(r);
  if (!id_override.empty()) r.id = id_override;
  r.size_decompressed = raw_bytes.size();
  r.container = header::ChunkContainer::Raw;
  return r;
}

ArchiveMap read_map(const fs::path& p) { return qv_test::value_of(ArchiveMap::from_bytes(qv_test::read_file(p))); }

// Appends by byte count, so zero bytes in unpacked data survive. The command's exit status is
// dropped and a failed popen gives an empty string, so callers must judge by the output. Error
// text is included only if the command redirects it.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace

TEST(PackModuleFolder, WritesChunksOnceAndAManifest) {
  qv_test::TempDir d;
  put(d / "src.toml", "schema_version = 1\n");
  ChunkSet set;
  set.records.push_back(record("alpha"));
  // Same text and same level give the same compressed bytes and so the same id; this record must
  // not produce a second file.
  set.records.push_back(record("alpha"));
  set.records.push_back(record("beta"));
  const std::string a = set.records[0].id, b = set.records[2].id;
  set.files["x/a.txt"] = {{a}, header::FileMode::Stream, {}, {}};
  set.files["b.bin"] = {{b}, header::FileMode::Stream, {}, 0755};
  auto counts = write_module_folder(d / "out" / "base", d / "src.toml", set);
  ASSERT_TRUE(counts.has_value()) << counts.error().display();
  // Three records but two distinct ids: the count is 2, and the byte total takes "alpha" once,
  // from record 0, plus "beta" from record 2.
  EXPECT_EQ(*counts, (FolderCounts{2, set.records[0].compressed.size() + set.records[2].compressed.size()}));
  EXPECT_EQ(qv_test::read_file(d / "out" / "base" / "module.toml"), "schema_version = 1\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(d / "out" / "base" / "chunks"), fs::directory_iterator{}), 2);
  EXPECT_EQ(qv_test::read_file(d / "out" / "base" / "chunks" / (a + ".zst")),
            std::string(set.records[0].compressed.begin(), set.records[0].compressed.end()));
  ArchiveMap m = read_map(d / "out" / "base" / "manifest.toml");
  EXPECT_EQ(m.version, 3u);
  EXPECT_EQ(m.files, set.files);
  ASSERT_EQ(m.chunks.size(), 2u);
  EXPECT_EQ(m.chunks.at(a).size_compressed, set.records[0].compressed.size());
  // Offsets mean nothing when each chunk is its own file, so the manifest leaves the key out and
  // the reader yields 0. The per-chunk file list comes back empty as well; the link from files to
  // chunks is kept in m.files.
  EXPECT_EQ(m.chunks.at(a).offset, 0u);
  EXPECT_TRUE(m.chunks.at(a).files.empty());
  EXPECT_EQ(qv_test::read_file(d / "out" / "base" / "manifest.toml").find("offset"), std::string::npos);

  // Written again over itself, module.toml keeps its bytes.
  ASSERT_TRUE(write_module_folder(d / "out" / "base", d / "out" / "base" / "module.toml", set).has_value());
  EXPECT_EQ(qv_test::read_file(d / "out" / "base" / "module.toml"), "schema_version = 1\n");

  // An empty set is valid: the chunks directory is still created, and the manifest still carries
  // its version so that it can be read.
  auto empty = write_module_folder(d / "empty", d / "src.toml", ChunkSet{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, (FolderCounts{0, 0}));
  EXPECT_TRUE(fs::is_empty(d / "empty" / "chunks"));
  ArchiveMap e = read_map(d / "empty" / "manifest.toml");
  EXPECT_EQ(e.version, 3u);
  EXPECT_TRUE(e.chunks.empty());
}

TEST(PackModuleFolder, RefusedMapsAndCollisionsWriteNoManifest) {
  qv_test::TempDir d;
  put(d / "src.toml", "schema_version = 1\n");
  ChunkSet bad;
  bad.records.push_back(record("alpha"));
  // The only record has a different id, so this entry points at a chunk the set does not hold.
  bad.files["a"] = {{"0000000000000000"}, header::FileMode::Stream, {}, {}};
  auto r = write_module_folder(d / "bad", d / "src.toml", bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, qv_base::IoKind::other);
  EXPECT_EQ(r.error().display(), "module manifest invalid: file \"a\" references missing chunk \"0000000000000000\"");
  // The map is refused after module.toml and the chunks are on disk, so those stay. The absent
  // manifest is what marks the folder as incomplete.
  EXPECT_TRUE(fs::exists(d / "bad" / "module.toml"));
  EXPECT_TRUE(fs::exists(d / "bad" / "chunks" / (bad.records[0].id + ".zst")));
  EXPECT_FALSE(fs::exists(d / "bad" / "manifest.toml"));

  // Two different chunks under one short id.
  ChunkSet clash;
  // The contents differ, so the sha256 values differ while the forced ids match. Treating this
  // pair as a duplicate, like the two "alpha" records above, would lose the data of "two".
  clash.records.push_back(record("one", "00112233aabbccdd"));
  clash.records.push_back(record("two", "00112233aabbccdd"));
  clash.files["a"] = {{"00112233aabbccdd"}, header::FileMode::Stream, {}, {}};
  auto c = write_module_folder(d / "clash", d / "src.toml", clash);
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(c.error().display().starts_with("chunk id prefix collision: prefix=00112233aabbccdd (sha A: " +
                                              clash.records[0].sha256 + ", sha B: " + clash.records[1].sha256 + "). "))
      << c.error().display();
  EXPECT_FALSE(fs::exists(d / "clash" / "manifest.toml"));
}

TEST(PackModuleFolder, BuiltFolderReadsWithTheStandardTools) {
  if (std::system("command -v zstd >/dev/null && command -v tar >/dev/null") != 0)
    GTEST_SKIP() << "zstd or tar missing";
  qv_test::TempDir d;
  // 5 + 60 + 1 + 50 + 4 = 120 characters, more than the 100 bytes of a tar header's name field, so
  // the writer has to store the path in another way.
  const std::string long_name = "data/" + std::string(60, 'd') + "/" + std::string(50, 'f') + ".txt";
  ASSERT_EQ(long_name.size(), 120u);
  put(d / "src" / long_name, "long path");
  put(d / "src" / "bin" / "start.sh", "#!/bin/sh\necho hi\n");
  put(d / "src" / "Привет.txt", "кириллица");
  // 8000 bytes in blocks of 4096 make pieces of 4096 and 3904 bytes. The cut falls inside the B
  // run: the second piece starts with 904 B's, then the 3000 C's.
  put(d / "src" / "big.bin", std::string(5000, 'B') + std::string(3000, 'C'));
  put(d / "module.toml", "schema_version = 1\n");
  auto files = pack::scan_files(d / "src");
  ASSERT_TRUE(files.has_value());
  // Files under the first value, 1000 bytes, are bundled, here up to 1 MiB per bundle; big.bin
  // exceeds the 4096-byte block and is split. The last value is the zstd level.
  pack::SmartChunkOptions opt{1000, 1 << 20, 4096, 3};
  auto counts = build_module_folder(d / "mod", d / "module.toml", *files, opt);
  ASSERT_TRUE(counts.has_value()) << counts.error().display();
  EXPECT_EQ(counts->chunk_files, 3u);  // one bundle, two pieces of big.bin

  ArchiveMap m = read_map(d / "mod" / "manifest.toml");
  ASSERT_TRUE(m.validate().has_value());
  const auto& big = m.files.at("big.bin");
  EXPECT_EQ(big.mode, header::FileMode::Batch);
  EXPECT_EQ(big.final_sha256, qv_base::sha256_hex(std::string(5000, 'B') + std::string(3000, 'C')));
  const std::string bundle = m.files.at("bin/start.sh").chunks.at(0);
  EXPECT_EQ(m.files.at(long_name).chunks.at(0), bundle);
  EXPECT_EQ(m.chunks.at(bundle).container, header::ChunkContainer::Tar);

  const std::string chunks = "'" + (d / "mod" / "chunks").string() + "'";
  // Every chunk file is a zstd frame the command-line tool accepts and whose digest is its name's source.
  EXPECT_EQ(std::system(("zstd -q -t " + chunks + "/*.zst").c_str()), 0);
  for (const auto& [id, meta] : m.chunks) {
    EXPECT_EQ(qv_base::sha256_hex(qv_test::read_file(d / "mod" / "chunks" / (id + ".zst"))), meta.sha256);
    // The id is the first 16 of the digest's 64 hex digits, taken over the compressed file, not
    // over its content.
    EXPECT_EQ(meta.sha256.substr(0, 16), id);
  }
  // The bundle is a tar archive GNU tar lists and unpacks: long name, Cyrillic name, exec bit.
  // Listed in a UTF-8 locale whatever the caller's is: elsewhere tar escapes the Cyrillic bytes.
  const std::string listing =
      capture("zstd -q -d -c " + chunks + "/" + bundle + ".zst | LC_ALL=C.UTF-8 tar --numeric-owner -tvf - 2>&1");
  EXPECT_NE(listing.find(long_name), std::string::npos) << listing;
  EXPECT_NE(listing.find("Привет.txt"), std::string::npos) << listing;
  // The entry must carry the execute bits although put was given no mode, and numeric owner 0/0
  // instead of the user who runs the test.
  EXPECT_NE(listing.find("-rwxr-xr-x 0/0"), std::string::npos) << listing;
  EXPECT_NE(listing.find("1970-01-01"), std::string::npos) << listing;
  fs::create_directory(d / "x");
  ASSERT_EQ(
      std::system(
          ("zstd -q -d -c " + chunks + "/" + bundle + ".zst | tar -xf - -C '" + (d / "x").string() + "'").c_str()),
      0);
  EXPECT_EQ(qv_test::read_file(d / "x" / long_name), "long path");
  EXPECT_EQ(qv_test::read_file(d / "x" / "Привет.txt"), "кириллица");
  // Only the owner's execute bit is compared, since the umask may clear others during unpacking.
  EXPECT_EQ(fs::status(d / "x" / "bin" / "start.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The pieces of the split file join into the original.
  std::string joined;
  // The order of big.chunks is the order of the pieces in the file; joining them by name or
  // directory order could scramble the content.
  for (const auto& id : big.chunks) joined += capture("zstd -q -d -c " + chunks + "/" + id + ".zst");
  EXPECT_EQ(joined, std::string(5000, 'B') + std::string(3000, 'C'));
}

// The installer refuses a manifest past its TOML limits as a damaged package: the packer never
// writes one, and says how many files the module has and which limit they pass.
TEST(PackModuleFolder, AManifestPastTheInstallersLimitsIsNotWritten) {
  qv_test::TempDir d;
  put(d / "src.toml", "schema_version = 1\n");
  // The limit named in the error is 1000000 values. 250000 files pass it, so an entry costs more
  // than four values on average; 150000 files fit, so it costs fewer than seven. A new value per
  // entry could therefore push the first case over.
  struct Case {
    size_t files;
    bool written;
  } cases[] = {{150000, true}, {250000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    ChunkSet set;
    // All files share this one chunk, so only the number of file entries grows and the chunk table
    // stays at one row.
    set.records.push_back(record("small files in one bundle"));
    const std::string id = set.records[0].id;
    for (size_t i = 0; i < c.files; ++i)
      set.files["game/data/file" + std::to_string(i) + ".txt"] = {{id}, header::FileMode::Stream, {}, 0644};
    const fs::path folder = d / ("m" + std::to_string(c.files));
    auto counts = write_module_folder(folder, d / "src.toml", set);
    if (c.written) {
      ASSERT_TRUE(counts.has_value()) << counts.error().display();
      EXPECT_EQ(read_map(folder / "manifest.toml").files.size(), c.files);  // the installer's reader takes it
    } else {
      ASSERT_FALSE(counts.has_value());
      const qv_base::IoError& e = counts.error();
      // Too many files counts as invalid input, while the missing chunk reference above is
      // reported as kind other. The message must give the count, the limit and the way out,
      // because the person packing has to act on it.
      EXPECT_EQ(e.kind, qv_base::IoKind::invalid_input);
      EXPECT_NE(e.message.find("250000 files"), std::string::npos) << e.message;
      EXPECT_NE(e.message.find("more than 1000000 values"), std::string::npos) << e.message;
      EXPECT_NE(e.message.find("split the game into more modules"), std::string::npos) << e.message;
      EXPECT_FALSE(fs::exists(folder / "manifest.toml"));
    }
  }
}
