/*
 * Checks the .qvpack container down to its bytes: a 32-byte header, the chunk data, a table of
 * contents (TOC) and a 16-byte trailer. Sound files go through the writer and back through the
 * reader, while broken ones are put together by hand, since the writer would not produce them.
 * Opening a file checks its layout; a changed chunk byte comes to light only when that chunk is
 * read, so the two kinds of damage are tested apart. Error texts are compared whole, numbers
 * included.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qv_base/sha256.h"
#include "qv_qvpack/reader.h"
#include "qv_qvpack/writer.h"
#include "support/temp_dir.h"

using namespace qv_qvpack;
using namespace qv_qvpack::format;
using qv_qvpack::reader::QvPackReader;
using qv_qvpack::writer::QvPackWriter;
namespace fs = std::filesystem;

namespace {

// The span only points into the string's bytes, so the string must outlive it.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Shifts the value out lowest byte first, so the result is little-endian on any host: 32 becomes
// 0x20 and seven zero bytes.
std::string le64(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// The file is complete only after finalize, which uses the writer up and is therefore called on an
// rvalue. A failed ASSERT leaves just this helper; the calling test goes on and trips over the
// missing or unfinished file.
void write_container(const fs::path& path, const std::vector<std::string>& chunks) {
  auto f = File::create(path);
  ASSERT_TRUE(f.has_value());
  auto w = QvPackWriter::create(std::move(*f));
  ASSERT_TRUE(w.has_value());
  for (const auto& c : chunks) ASSERT_TRUE(w->write_chunk(compute_sha256(bytes_of(c)), bytes_of(c)).has_value());
  ASSERT_TRUE(std::move(*w).finalize().has_value());
}

// The id covers only the first 8 bytes of the digest, so two different digests can share one.
ChunkId id_of(std::string_view data) { return ChunkId::from_sha256(compute_sha256(bytes_of(data))); }

// A hand-built container: header, body, TOC entries as given, trailer.
std::string handmade(const std::string& body, const std::vector<std::tuple<uint64_t, uint64_t, Digest>>& toc,
                     uint64_t toc_offset_override = 0) {
  // The TOC follows the body straight away: a body of "aaaa" puts it at 32 + 4 = 36. Its size is 4
  // bytes of count plus 48 for each entry, which are offset (8), size (8) and digest (32).
  uint64_t toc_offset = toc_offset_override ? toc_offset_override : 32 + body.size();
  std::string out = "QvPack01" + std::string(8, '\0') + le64(toc_offset) + le64(4 + 48 * toc.size()) + body;
  out += le32(static_cast<uint32_t>(toc.size()));
  for (auto& [o, z, d] : toc) out += le64(o) + le64(z) + std::string(reinterpret_cast<const char*>(d.data()), 32);
  out += le64(toc_offset) + "QvPack01";
  return out;
}

}  // namespace

// 32 bytes of header, 4 of chunk count (zero) and 16 of trailer make 52. The TOC is there even
// with no chunks, and asking for a chunk gives ChunkNotFound rather than a failed open.
TEST(QvPackContainer, EmptyContainerIsExactly52Bytes) {
  qv_test::TempDir d;
  write_container(d / "e.qvpack", {});
  std::string expected = "QvPack01" + std::string(8, '\0') + le64(32) + le64(4) + le32(0) + le64(32) + "QvPack01";
  ASSERT_EQ(expected.size(), 52u);
  EXPECT_EQ(qv_test::read_file(d / "e.qvpack"), expected);
  auto r = QvPackReader::open(d / "e.qvpack");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_TRUE(r->entries().empty());
  auto missing = r->read_chunk(id_of("x"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<err::ChunkNotFound>());
  EXPECT_EQ(missing.error().display(), "chunk " + id_of("x").to_hex() + " not found in .qvpack");
}

TEST(QvPackContainer, RoundTripKeepsOrderAndLayout) {
  qv_test::TempDir d;
  // The empty chunk takes no room, so it and the run of z both start at offset 37 (32 + 5). That
  // is allowed, and each is still found by its own id.
  std::vector<std::string> chunks = {"alpha", "", std::string(10000, 'z'), "omega"};
  write_container(d / "c.qvpack", chunks);
  uint64_t body = 0;
  for (auto& c : chunks) body += c.size();
  // Here the body is 5 + 0 + 10000 + 5 = 10010 bytes and the TOC 4 + 48 * 4 = 196, so the file has
  // 32 + 10010 + 196 + 16 = 10254.
  EXPECT_EQ(fs::file_size(d / "c.qvpack"), 32 + body + 4 + 48 * chunks.size() + 16);
  auto r = QvPackReader::open(d / "c.qvpack");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->entries().size(), chunks.size());
  uint64_t off = 32;
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(r->entries()[i].offset, off);
    off += chunks[i].size();
    auto got = r->read_chunk(id_of(chunks[i]));
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(std::string(got->begin(), got->end()), chunks[i]);
  }
}

TEST(QvPackContainer, ChangedByteIsDigestMismatchAndReaderStaysUsable) {
  qv_test::TempDir d;
  write_container(d / "c.qvpack", {"first chunk", "second chunk"});
  std::string raw = qv_test::read_file(d / "c.qvpack");
  // Chunk data starts right after the 32-byte header, so this flips one bit in the third byte of
  // the first chunk. The layout stays sound, which is why the open below still succeeds.
  raw[32 + 2] ^= 0x01;  // inside "first chunk"
  qv_test::write_file(d / "c.qvpack", raw);
  auto r = QvPackReader::open(d / "c.qvpack");
  ASSERT_TRUE(r.has_value());
  auto bad = r->read_chunk(id_of("first chunk"));
  ASSERT_FALSE(bad.has_value());
  ASSERT_TRUE(bad.error().is<err::DigestMismatch>());
  // The chunk is 11 bytes long; hashing those bytes as they now stand gives the "got" digest of
  // the message.
  std::string changed = raw.substr(32, 11);
  EXPECT_EQ(bad.error().display(), "chunk " + id_of("first chunk").to_hex() + " sha256 mismatch: expected " +
                                       qv_base::sha256_hex("first chunk") + ", got " + qv_base::sha256_hex(changed));
  // One failed read must not spoil the reader: the second chunk comes out whole from the same
  // object.
  auto good = r->read_chunk(id_of("second chunk"));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(std::string(good->begin(), good->end()), "second chunk");
}

TEST(QvPackContainer, OpenRefusesBrokenLayouts) {
  Digest da = compute_sha256(bytes_of("aaaa"));
  Digest db = compute_sha256(bytes_of("bbbb"));
  Digest same_prefix = da;
  // Only the last digest byte differs, outside the 8 bytes that form the id, so the two entries
  // have different digests but the same id.
  same_prefix[31] ^= 0xFF;
  // A header with the magic but zeros in the other fields, followed by data and no trailer. At 60
  // bytes it passes the size check and fails on the trailing magic.
  std::string unfinished = "QvPack01" + std::string(24, '\0') + "chunk data without a trailer";
  std::string swapped_trailer = handmade("aaaa", {{32, 4, da}});
  // The trailer is the last 16 bytes, offset first and magic second, so this changes the trailer's
  // offset to 33 while the header keeps 36.
  swapped_trailer.replace(swapped_trailer.size() - 16, 8, le64(33));
  std::string short_toc = handmade("", {});
  short_toc.replace(24, 8, le64(52));  // toc_size claims 52 bytes

  // The data region ends where the trailer begins. In the 48-byte case that is 48 - 16 = 32,
  // leaving no room for even the 4-byte count. An entry at 31 with size 1 ends at 32, well before
  // the TOC, and is refused because it starts inside the header; the message is the same as for an
  // entry that runs past the TOC.
  struct Case {
    const char* name;
    std::string bytes;
    std::string display;
  } cases[] = {
      {"47 bytes", std::string(47, 'x'), "file too small to be a .qvpack: 47 bytes (minimum 48)"},
      {"bad magic", "QvPack02" + handmade("", {}).substr(8), "invalid magic — not a .qvpack file"},
      {"unfinished writer", unfinished, "trailing magic mismatch — file may be truncated or corrupt"},
      {"offset mismatch", swapped_trailer, "toc_offset in header (36) differs from trailer (33)"},
      {"48 bytes", "QvPack01" + std::string(8, '\0') + le64(32) + le64(4) + le64(32) + "QvPack01",
       "TOC range (offset 32, size 4) exceeds data region end 32"},
      {"toc size", short_toc, "TOC range (offset 32, size 52) exceeds data region end 36"},
      {"entry past toc", handmade("aaaa", {{32, 5, da}}), "chunk 0 has offset 32 + size 5 exceeding toc_offset 36"},
      {"entry in header", handmade("aaaa", {{31, 1, da}}), "chunk 0 has offset 31 + size 1 exceeding toc_offset 36"},
      {"duplicate prefix", handmade("aaaabbbb", {{32, 4, da}, {36, 4, same_prefix}}),
       "duplicate chunk prefix " + ChunkId::from_sha256(da).to_hex() + " in TOC"},
  };
  qv_test::TempDir d;
  for (const auto& c : cases) {
    qv_test::write_file(d / "x.qvpack", c.bytes);
    auto r = QvPackReader::open(d / "x.qvpack");
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().display(), c.display) << c.name;
  }
  // An entry ending exactly at the TOC is fine, and overlapping entries are allowed.
  qv_test::write_file(d / "ok.qvpack",
                      handmade("aaaabbbb", {{32, 4, da}, {36, 4, db}, {32, 8, compute_sha256(bytes_of("aaaabbbb"))}}));
  EXPECT_TRUE(QvPackReader::open(d / "ok.qvpack").has_value());
}

TEST(QvPackContainer, ChunkCountLimit) {
  qv_test::TempDir d;
  // Count 10,000,001 is refused before the TOC size is looked at.
  std::string over = handmade("", {});
  // With an empty body the TOC starts at 32, so these 4 bytes are the chunk count.
  over.replace(32, 4, le32(10'000'001));
  qv_test::write_file(d / "x.qvpack", over);
  auto r = QvPackReader::open(d / "x.qvpack");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "chunk count 10000001 exceeds maximum 10000000");
  // Exactly the limit passes the count check and falls to the size check.
  over.replace(32, 4, le32(10'000'000));
  qv_test::write_file(d / "x.qvpack", over);
  r = QvPackReader::open(d / "x.qvpack");
  ASSERT_FALSE(r.has_value());
  // 10,000,000 entries of 48 bytes plus the 4-byte count make 480000004, while the header still
  // claims 4.
  EXPECT_EQ(r.error().display(), "toc_size 4 does not match expected size 480000004 for 10000000 chunks");
}

TEST(QvPackChunkId, HexForms) {
  // Upper-case digits are accepted and come back in lower case, so both spellings name the same
  // chunk.
  auto up = ChunkId::from_hex("0123456789ABCDEF");
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->to_hex(), "0123456789abcdef");
  // One digit short, one too many, a letter outside a-f at the right length, nothing at all, and a
  // trailing newline, which is not trimmed away.
  for (std::string_view bad : {"0123456789abcde", "0123456789abcdef0", "0123456789abcdeg", "", "0123456789abcd\n"}) {
    auto r = ChunkId::from_hex(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().is<err::InvalidChunkId>());
  }
  EXPECT_EQ(ChunkId::from_hex("xyz").error().display(),
            "invalid chunk id \"xyz\": expected 16 lowercase hex characters");
  // A quote inside the refused text is escaped in the message, so the reader can see where the
  // quoted id ends.
  EXPECT_EQ(ChunkId::from_hex("a\"b").error().display(),
            "invalid chunk id \"a\\\"b\": expected 16 lowercase hex characters");
  Digest dg = compute_sha256(bytes_of("abc"));
  // 16 hex digits stand for the first 8 of the digest's 32 bytes.
  EXPECT_EQ(ChunkId::from_sha256(dg).to_hex(), qv_base::sha256_hex("abc").substr(0, 16));
}
