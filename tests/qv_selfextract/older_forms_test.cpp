// The older package forms: single-file and monolithic packages, the external package with its
// .qvpack, and the readers of both heads over good and damaged files.
#include <gtest/gtest.h>
#include <unistd.h>

#include "qv_base/sha256.h"
#include "qv_qvpack/reader.h"
#include "qv_selfextract/extract.h"
#include "qv_selfextract/pack_assembly.h"
#include "qv_selfextract/pack_compress.h"
#include "qv_selfextract/pack_head.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace qv_selfextract::pack;
using qv_selfextract::extract::RunFile;
using qv_selfextract::extract::ThinRunFile;
using qv_selfextract::header::ChunkContainer;
using qv_selfextract::header::FileMappingEntry;
using qv_selfextract::header::FileMode;

std::string le64(uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
const std::string kMagic("QVRUN\0\1\0", 8);

ChunkRecord record(const std::string& raw, std::vector<std::string> files, ChunkContainer c = ChunkContainer::Raw) {
  auto z = compress({reinterpret_cast<const uint8_t*>(raw.data()), raw.size()}, 3);
  if (!z) throw std::runtime_error(z.error().display());
  ChunkRecord r;
  r.compressed = std::move(*z);
  r.sha256 = qv_base::sha256_hex({reinterpret_cast<const char*>(r.compressed.data()), r.compressed.size()});
  r.id = r.sha256.substr(0, 16);
  r.files = std::move(files);
  r.size_decompressed = raw.size();
  r.container = c;
  return r;
}

std::string bytes_of(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

const std::vector<uint8_t> kInstaller = {'\x7f', 'E', 'L', 'F', 1, 2, 3};

}  // namespace

TEST(SingleFilePackage, EmptyAndFilledDataSections) {
  qv_test::TempDir tmp;
  auto empty = assemble_run({}, tmp / "empty.run");
  ASSERT_TRUE(empty) << empty.error().display();
  const std::string text = empty->to_toml();
  EXPECT_EQ(empty->version, 1u);
  EXPECT_EQ(qv_test::read_file(tmp / "empty.run"), kMagic + le64(text.size()) + text + le64(0) + "QVRUNEND");

  std::vector<ChunkRecord> records = {record("first chunk", {"a.txt"}), record("second", {"b.txt"}),
                                      record("first chunk", {"a.txt"})};
  auto map = assemble_run(records, tmp / "p.run");
  ASSERT_TRUE(map) << map.error().display();
  const std::string file = qv_test::read_file(tmp / "p.run");
  EXPECT_EQ(map->chunks.size(), 2u);
  for (const auto& r : records) {
    const auto& meta = map->chunks.at(r.id);
    EXPECT_EQ(file.substr(meta.offset, meta.size_compressed), bytes_of(r.compressed));
  }
  EXPECT_EQ(file.substr(file.size() - 16), le64(0) + "QVRUNEND");

  auto run = RunFile::open(tmp / "p.run");
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->map, *map);
  for (const auto& r : records) {
    auto bytes = run->read_chunk(r.id);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, r.compressed);
    auto reader = run->chunk_reader(r.id);
    ASSERT_TRUE(reader);
    std::string got(reader->second + 10, '\0');
    auto n = reader->first.read(got.data(), got.size());
    ASSERT_TRUE(n);
    EXPECT_EQ(got.substr(0, *n), bytes_of(r.compressed));
  }
  auto missing = run->read_chunk("0000000000000000");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, qv_base::IoKind::not_found);
  EXPECT_EQ(missing.error().message, "chunk not found: 0000000000000000");
}

// A map that claims more bytes than the file holds is refused before they are allocated.
TEST(SingleFilePackage, AChunkPastTheEndOfTheFileIsRefusedUnread) {
  qv_test::TempDir tmp;
  auto map = assemble_run({record("tiny", {"a.txt"})}, tmp / "p.run");
  ASSERT_TRUE(map) << map.error().display();
  auto claimed = *map;
  const std::string id = claimed.chunks.begin()->first;
  claimed.chunks.begin()->second.size_compressed = 1073741824;
  const std::string text = claimed.to_toml();
  qv_test::write_file(tmp / "big.run", "h" + kMagic + le64(text.size()) + text + le64(1) + "QVRUNEND");
  auto run = RunFile::open(tmp / "big.run");
  ASSERT_TRUE(run) << run.error().message;
  auto bytes = run->read_chunk(id);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, qv_base::IoKind::invalid_data);
  EXPECT_NE(bytes.error().message.find("lies past the end of the file"), std::string::npos) << bytes.error().message;
}

TEST(SingleFilePackage, MonolithicFileIsScriptInstallerAndPackage) {
  qv_test::TempDir tmp;
  std::vector<ChunkRecord> records = {record("one", {"x"}), record("two", {"y"})};
  auto map = assemble_run_monolithic(records, kInstaller, tmp / "m.run");
  ASSERT_TRUE(map) << map.error().display();
  const std::string file = qv_test::read_file(tmp / "m.run");
  const std::string head = qv_selfextract::header::generate_bash_header(kInstaller.size());
  const uint64_t p = head.size() + kInstaller.size();
  EXPECT_EQ(file.substr(0, head.size()), head);
  EXPECT_EQ(file.substr(file.size() - 16, 8), le64(p));
  EXPECT_EQ(map->chunks.begin()->second.offset, p + 16 + map->to_toml().size());
  auto run = RunFile::open(tmp / "m.run");
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(*run->read_chunk(records[1].id), records[1].compressed);
}

TEST(SingleFilePackage, OffsetsThatDoNotSettleFailTheBuild) {
  ArchiveMap map = build_initial_map({record("abc", {"a"})});
  auto r = stabilize_offsets(map, 0, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "I/O error: archive map offsets still changed after 1 passes");
  EXPECT_TRUE(stabilize_offsets(map, 0));
}

TEST(SingleFilePackage, PackDirectoryReadsBack) {
  qv_test::TempDir tmp;
  qv_test::write_file(tmp / "src/a.txt", "alpha");
  qv_test::write_file(tmp / "src/sub/b.bin", std::string(3000, 'b'));
  auto map = pack_directory(tmp / "src", tmp / "dir.run");
  ASSERT_TRUE(map) << map.error().display();
  ASSERT_EQ(map->chunks.size(), 1u);
  EXPECT_EQ(map->chunks.begin()->second.files, (std::vector<std::string>{"a.txt", "sub/b.bin"}));
  auto run = RunFile::open(tmp / "dir.run");
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->read_chunk(map->chunks.begin()->first));
}

TEST(ExternalPackage, ThinHeadMapAndContainer) {
  qv_test::TempDir tmp;
  ChunkSet set;
  set.records = {record("piece one", {}), record("bundle", {"t/a", "t/b"}, ChunkContainer::Tar),
                 record("piece one", {})};
  set.files["big.bin"] = FileMappingEntry{{set.records[0].id}, FileMode::Stream, std::nullopt, std::nullopt};
  set.files["t/a"] = FileMappingEntry{{set.records[1].id}, FileMode::Stream, std::nullopt, std::nullopt};
  auto out = assemble_run_external(set, kInstaller, tmp / "g.run", tmp / "g.qvpack");
  ASSERT_TRUE(out) << out.error().display();
  const ArchiveMap& map = out->first;
  EXPECT_EQ(out->second, tmp / "g.qvpack");
  EXPECT_EQ(map.version, 3u);
  EXPECT_EQ(map.files, set.files);
  ASSERT_EQ(map.chunks.size(), 2u);
  for (const auto& [id, meta] : map.chunks) {
    EXPECT_EQ(meta.offset, 0u);
    EXPECT_EQ(meta.size_compressed, 0u);
    EXPECT_TRUE(meta.files.empty());
  }
  auto pack = qv_qvpack::reader::QvPackReader::open(tmp / "g.qvpack");
  ASSERT_TRUE(pack);
  ASSERT_EQ(pack->entries().size(), 2u);
  EXPECT_EQ(pack->entries()[0].id().to_hex(), set.records[0].id);

  const std::string run = qv_test::read_file(tmp / "g.run");
  const std::string head = qv_selfextract::header::generate_bash_header(kInstaller.size());
  const uint64_t p = head.size() + kInstaller.size();
  EXPECT_EQ(run.size(), p + 16 + map.to_toml().size() + 17);
  EXPECT_EQ(run.substr(run.size() - 17), le64(p) + "QVRUNEND\x01");
  auto thin = ThinRunFile::open(tmp / "g.run");
  ASSERT_TRUE(thin) << thin.error().message;
  EXPECT_EQ(thin->map, map);
  EXPECT_EQ(thin->qvpack_path, tmp / "g.qvpack");

  ChunkSet plain;
  plain.records = {record("only", {"o.txt"}, ChunkContainer::Tar)};
  auto v2 = assemble_run_external(plain, kInstaller, tmp / "v2.run", tmp / "v2.qvpack");
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->first.version, 2u);
  EXPECT_EQ(v2->first.chunks.begin()->second.files, (std::vector<std::string>{"o.txt"}));
}

TEST(ExternalPackage, RefusedChunkSets) {
  ChunkRecord a = record("aaa", {});
  ChunkRecord twin = record("bbb", {});
  twin.id = a.id;
  ChunkRecord odd = record("ccc", {});
  odd.sha256.pop_back();
  ChunkRecord short_sha = record("ddd", {});
  short_sha.sha256.resize(62);
  ChunkRecord bad_char = record("eee", {});
  bad_char.sha256[5] = 'g';
  struct Case {
    const char* name;
    std::vector<ChunkRecord> records;
    std::string display_start;
    bool files_made;
  } cases[] = {
      {"collision", {a, twin}, "chunk id prefix collision: prefix=" + a.id + " (sha A: " + a.sha256, false},
      {"odd digits", {odd}, "invalid chunk sha256: not valid hex: Odd number of digits", true},
      {"62 digits", {short_sha}, "invalid chunk sha256: length is 62 hex chars, expected 64", true},
      {"not hex", {bad_char}, "invalid chunk sha256: not valid hex: Invalid character 'g' at position 5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir tmp;
    ChunkSet set;
    set.records = c.records;
    auto out = assemble_run_external(set, kInstaller, tmp / "g.run", tmp / "g.qvpack");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display().rfind(c.display_start, 0), 0u) << out.error().display();
    EXPECT_EQ(fs::exists(tmp / "g.qvpack"), c.files_made);
    EXPECT_FALSE(fs::exists(tmp / "g.run"));
  }
  ChunkSet broken;
  broken.records = {a};
  broken.files["x"] = FileMappingEntry{{"feedfeedfeedfeed"}, FileMode::Stream, std::nullopt, std::nullopt};
  qv_test::TempDir tmp;
  auto out = assemble_run_external(broken, kInstaller, tmp / "g.run", tmp / "g.qvpack");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is<pack_err::InvalidMap>());
  EXPECT_FALSE(fs::exists(tmp / "g.qvpack"));
}

TEST(OlderHeads, RefusalTexts) {
  const std::string map_ok = "version = 1\n[chunks]\n";
  const std::string map_unchecked =
      "version = 3\n[files.\"x\"]\nchunks = [\"aaaaaaaaaaaaaaaa\"]\nmode = \"stream\"\n[chunks]\n";
  const std::string head = "#!/bin/sh\n";
  auto block = [&](const std::string& map, uint64_t n) { return kMagic + le64(n) + map; };
  auto single = [&](const std::string& map) { return head + block(map, map.size()) + le64(head.size()) + "QVRUNEND"; };
  auto thin = [&](const std::string& body, uint64_t m, char flag = 1) {
    return body + le64(m) + "QVRUNEND" + std::string(1, flag);
  };
  const std::string valid_thin = thin(head + block(map_ok, map_ok.size()), head.size());
  struct Case {
    const char* name;
    bool thin_reader;
    std::string bytes;
    std::string error;  // empty: opens; a text ending in '*' is a prefix
  } cases[] = {
      {"single: 15 bytes", false, std::string(15, 'x'), "file too small to contain footer"},
      {"single: thin head", false, valid_thin, "not a QuorVex package (footer magic mismatch)"},
      {"single: offset past", false, std::string(20, 'x') + le64(5) + "QVRUNEND",
       "footer offset 5 out of range (file_len=36)"},
      {"single: short file, offset 1", false, le64(1) + "QVRUNEND", "footer offset 1 out of range (file_len=16)"},
      {"single: wrong magic", false, head + std::string(30, 'm') + le64(head.size()) + "QVRUNEND",
       "MAGIC not found at footer-reported offset"},
      {"single: length 0", false, head + block("", 0) + std::string(20, ' ') + le64(head.size()) + "QVRUNEND",
       "archive map size suspicious: 0"},
      {"single: length at the limit passes that check", false,
       head + block(map_ok, 268435456) + le64(head.size()) + "QVRUNEND", "archive map would overlap footer"},
      {"single: length above the limit", false, head + block(map_ok, 268435457) + le64(head.size()) + "QVRUNEND",
       "archive map size suspicious: 268435457"},
      {"single: not TOML", false, single("version = \n"), "bad archive map: *"},
      {"single: unchecked map opens", false, single(map_unchecked), ""},
      {"thin: 16 bytes", true, std::string(16, 'x'), "file too small to contain alpha.12 footer"},
      {"thin: flag 2", true, thin(head + block(map_ok, map_ok.size()), head.size(), 2),
       "unsupported package format flag 2. This installer requires alpha.12+ external chunks (flag=1)."},
      {"thin: single-file head", true, single(map_ok),
       "Unsupported package format. This installer requires alpha.12+ external chunks format.*"},
      {"thin: no footer", true, std::string(40, 'x'), "not a QuorVex package (no recognised footer magic)"},
      {"thin: offset past", true, thin(std::string(20, 'x'), 5), "footer offset 5 out of range (file_len=37)"},
      {"thin: length 0", true, thin(head + block("", 0) + std::string(20, ' '), head.size()),
       "archive map size suspicious: 0"},
      {"thin: map overlaps footer", true, thin(head + block(map_ok, map_ok.size() + 1), head.size()),
       "archive map would overlap footer"},
      {"thin: map fails the check", true, thin(head + block(map_unchecked, map_unchecked.size()), head.size()),
       "archive map failed validation: file \"x\" references missing chunk \"aaaaaaaaaaaaaaaa\""},
      {"thin: valid", true, valid_thin, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir tmp;
    qv_test::write_file(tmp / "p.run", c.bytes);
    qv_test::write_file(tmp / "p.qvpack", "");
    qv_base::IoResult<void> opened;
    if (c.thin_reader) {
      auto r = ThinRunFile::open(tmp / "p.run");
      if (!r) opened = std::unexpected(r.error());
    } else {
      auto r = RunFile::open(tmp / "p.run");
      if (!r) opened = std::unexpected(r.error());
    }
    if (c.error.empty()) {
      EXPECT_TRUE(opened) << opened.error().message;
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, qv_base::IoKind::invalid_data);
    if (c.error.back() == '*') {
      EXPECT_EQ(opened.error().message.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << opened.error().message;
    } else {
      EXPECT_EQ(opened.error().message, c.error);
    }
  }
}

TEST(OlderHeads, CompanionContainerIsLookedForBesideTheHead) {
  qv_test::TempDir tmp;
  const std::string map_ok = "version = 1\n[chunks]\n";
  const std::string bytes = "h" + kMagic + le64(map_ok.size()) + map_ok + le64(1) + "QVRUNEND\x01";
  qv_test::write_file(tmp / "game.run", bytes);
  auto missing = ThinRunFile::open(tmp / "game.run");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, qv_base::IoKind::not_found);
  EXPECT_EQ(missing.error().message, "companion .qvpack not found at " + (tmp / "game.qvpack").string() +
                                         ". Keep the .run and .qvpack next to each other (same directory, same "
                                         "basename).");
  fs::create_directories(tmp / "game.qvpack");
  EXPECT_TRUE(ThinRunFile::open(tmp / "game.run"));
  qv_test::write_file(tmp / "noext", bytes);
  qv_test::write_file(tmp / "noext.qvpack", "");
  EXPECT_TRUE(ThinRunFile::open(tmp / "noext"));
}

TEST(OlderHeads, OnlyWholeReadsHaveASizeLimit) {
  qv_test::TempDir tmp;
  const std::string map =
      "version = 1\n[chunks.big]\noffset = 0\nsize_compressed = 1073741825\nsize_decompressed = "
      "1\nsha256 = \"00\"\n";
  qv_test::write_file(tmp / "p.run", kMagic + le64(map.size()) + map + le64(0) + "QVRUNEND");
  auto run = RunFile::open(tmp / "p.run");
  ASSERT_TRUE(run) << run.error().message;
  auto whole = run->read_chunk("big");
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message, "chunk big size 1073741825 exceeds max 1073741824");
  auto reader = run->chunk_reader("big");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->second, 1073741825u);
  char buf[8];
  auto n = reader->first.read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), kMagic);
}
