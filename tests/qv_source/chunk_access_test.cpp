/*
 * Builds small packages on disk and reads their chunks back through ModularRun, checking digests,
 * recorded sizes, tar entry rules, delivery and the stream readers underneath. A typical test adds
 * chunks to p.base, adjusts p.base.map, calls p.open() and unpacks into p.dest. The order matters:
 * a map edited before open() is what the run works from, a chunk file replaced afterwards plays
 * the part of damage on disk, and an edit to run.archive changes only the opened run. Many checks
 * repeat over the streamed, whole and keep roads, which are expected to agree on what they refuse.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>

#include "fixture.h"
#include "qv_base/sha256.h"
#include "qv_base/try.h"
#include "qv_source/chunk_stream.h"
#include "qv_source/modular_run.h"
#include "qv_source/tar_extract.h"
#include "support/expect_value.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qv_base::IoKind;
using qv_source::ModularRun;

// Records the delivery calls; files are "present" already, after_use deletes them.
struct FakeDelivery : qv_source::ChunkDelivery {
  // ensured and next grow together, one pair per ensure call, so the same index in both tells
  // which chunk was asked for and which was announced to follow it.
  std::vector<std::string> ensured, used, next;
  qv_base::IoResult<void> ensure(const fs::path&, const qv_source::ChunkFile& c,
                                 const std::optional<qv_source::ChunkFile>& n) override {
    ensured.push_back(c.id);
    // "-" stands for no following chunk, so the last chunk of a package can be told apart from a
    // call that was never made.
    next.push_back(n ? n->id : "-");
    return {};
  }
  void after_use(const qv_source::ChunkFile& c) override {
    used.push_back(c.id);
    // Deleting the file makes consumption visible: a test only has to look whether the chunk still
    // exists. fs::remove returns false for a path that is already gone, so a repeated call for the
    // same chunk does no harm.
    fs::remove(c.path);
  }
};

using fx::Package;

TEST(ChunkAccess, ExtractWithProgressHashesEveryStoredByte) {
  Package p;
  std::string big(300000, 'x');
  // 7919 % 26 is 15, so each byte lies 15 letters after the previous one, wrapping round: a, p, e,
  // t and so on through all 26 letters. Misplaced or repeated blocks would then usually show up in
  // the comparison, which a run of one letter would hide.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
  p.base.add_tar("c1", {{"base/dir", "", 'd'}, {"base/dir/big.bin", big}, {"base/small.txt", "hello"}});
  auto run = p.open();
  uint64_t seen = 0;
  // The callback receives the bytes added since the last call, not a running total, which is why
  // the test sums them. The sum covers the whole decompressed tar, headers included, so it exceeds
  // the size of the two files.
  auto ok = run.extract_chunk_to_progress("c1", p.dest, [&](uint64_t n) { seen += n; });
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(qv_test::read_file(p.dest / "base/dir/big.bin"), big);
  EXPECT_EQ(qv_test::read_file(p.dest / "base/small.txt"), "hello");
  EXPECT_EQ(seen, run.archive.chunks.at("c1").size_decompressed);  // the tar padding included
  EXPECT_TRUE(fs::exists(p.base.chunk("c1")));                     // no delivery: never deleted
}

TEST(ChunkAccess, DigestCheckIgnoresCaseAndCanBeSwitchedOff) {
  Package p;
  p.base.add_tar("c1", {{"base/a.txt", "A"}});
  // The reference points into the map that open() will use, so the digest has to be changed before
  // that call.
  auto& sha = p.base.map.chunks.at("c1").sha256;
  // The cast to unsigned char is needed because toupper has undefined behaviour for negative
  // values, which a plain char may hold.
  for (auto& ch : sha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto run = p.open();
  EXPECT_TRUE(run.extract_chunk_to_progress("c1", p.dest, nullptr).has_value());

  Package q;
  q.base.add_tar("c1", {{"base/a.txt", "A"}});
  q.base.map.chunks.at("c1").sha256 = std::string(64, '0');
  auto run2 = q.open();
  auto bad = run2.extract_chunk_to_progress("c1", q.dest, nullptr);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, IoKind::invalid_data);
  // The text gives both digests, the recorded one first and then the one computed from the stored,
  // still compressed bytes. The expected value is therefore the hash of the chunk file and not of
  // its content.
  EXPECT_EQ(bad.error().message, "chunk c1 is corrupt: the package records sha256 " + std::string(64, '0') +
                                     ", the stored bytes hash to " +
                                     qv_base::sha256_hex(qv_test::read_file(q.base.chunk("c1"))));
  // The same run object is used again after the failure, so the switch takes effect without
  // reopening the package, and the earlier refusal leaves nothing behind that blocks a second try.
  // The wrong digest is still in the map; it is just no longer compared.
  run2.set_chunk_verification(false);
  EXPECT_TRUE(run2.extract_chunk_to_progress("c1", q.dest, nullptr).has_value());
  EXPECT_TRUE(run2.decompress_chunk_streaming("c1", [](std::string_view) -> qv_base::IoResult<void> { return {}; }));
}

TEST(ChunkAccess, CorruptTruncatedAndPaddedChunks) {
  struct Case {
    const char* name;
    // Receives the chunk's stored bytes and returns what to put in their place; it works on the
    // compressed form, not on the content.
    std::function<std::string(const std::string&)> damage;
    bool corrupt_text;  // the error names the digests
  };
  const Case cases[] = {
      {"flipped byte",
       [](std::string s) {
         // XOR with a nonzero mask changes the byte whatever its value was (0x00 becomes 0x55,
         // 0x55 becomes 0x00), so this case can never turn into an undamaged chunk. It also keeps
         // the length, unlike the other three.
         s[s.size() / 2] ^= 0x55;
         return s;
       },
       true},
      {"truncated", [](std::string s) { return s.substr(0, s.size() - 7); }, true},
      {"trailing garbage", [](std::string s) { return s + "garbage!"; }, true},
      {"empty", [](const std::string&) { return std::string(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Package p;
    std::string data(200000, 'q');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31) % 251);
    p.base.add_tar("c1", {{"base/a.bin", data}});
    p.base.add_raw("r1", data, "base/raw.bin");
    auto run = p.open();
    // The damage is done after open(), so the run holds the digests and sizes of the good bytes
    // while the files on disk no longer match them.
    for (const char* id : {"c1", "r1"}) {
      qv_test::write_file(p.base.chunk(id), c.damage(qv_test::read_file(p.base.chunk(id))));
    }
    auto tar = run.extract_chunk_to_progress("c1", p.dest, nullptr);
    ASSERT_FALSE(tar.has_value());
    EXPECT_EQ(tar.error().kind, IoKind::invalid_data);
    EXPECT_EQ(tar.error().message.find("is corrupt: the package records sha256") != std::string::npos, c.corrupt_text)
        << tar.error().message;
    std::string got;
    auto raw = run.decompress_chunk_streaming("r1", [&](std::string_view b) -> qv_base::IoResult<void> {
      got.append(b);
      return {};
    });
    ASSERT_FALSE(raw.has_value());
    // rfind with position 0 can only match at the very start, so comparing its result with 0 is a
    // "starts with" test. The raw road has to put the chunk's name first in the message.
    EXPECT_EQ(raw.error().message.rfind("chunk r1 is corrupt: ", 0), 0u) << raw.error().message;
    auto whole = run.decompress_chunk("r1");
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().kind, IoKind::invalid_data);
    // With verification off the decoder's own refusal stands: never a silently short file.
    run.set_chunk_verification(false);
    auto off = run.decompress_chunk_streaming("r1", [](std::string_view) -> qv_base::IoResult<void> { return {}; });
    // The flipped byte keeps the stored length, and a decoder without the digest may read it as
    // different but valid data, so nothing is claimed for it. The other cases change the length of
    // the file and have to fail even unchecked.
    if (std::string(c.name) != "flipped byte") {
      EXPECT_FALSE(off.has_value());
    }
  }
}

// A package arrives as an unpacked archive or a copied folder: a chunk may be a FIFO or a link to a
// device. Every way of reading it refuses it at once, never waiting on it or reading without end.
TEST(ChunkAccess, AChunkThatIsNoFileIsRefusedAtOnce) {
  struct Case {
    const char* name;
    const char* device;  // the chunk becomes a link to it; none: a FIFO
    const char* kind;
  } cases[] = {
      {"a link to /dev/zero", "/dev/zero", "a character device"},
      {"a link to /dev/urandom", "/dev/urandom", "a character device"},
      {"a FIFO", nullptr, "a FIFO"},
  };
  // Each way of reading is wrapped to the same signature, so that one loop can run them all
  // against one package. Readers that write no files ignore the destination.
  const std::function<qv_base::IoResult<void>(const ModularRun&, const fs::path&)> reads[] = {
      [](const ModularRun& r, const fs::path& dest) { return r.extract_chunk_to_progress("c1", dest, nullptr); },
      [](const ModularRun& r, const fs::path& dest) { return r.extract_chunk_to("c1", dest); },
      [](const ModularRun& r, const fs::path&) -> qv_base::IoResult<void> {
        return r.decompress_chunk_streaming("c1", [](std::string_view) -> qv_base::IoResult<void> { return {}; });
      },
      [](const ModularRun& r, const fs::path&) -> qv_base::IoResult<void> {
        // Only success or failure matters here: the macro passes an error on to the caller, and
        // the decompressed string is dropped.
        QV_TRY(r.decompress_chunk("c1"));
        return {};
      },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Package p;
    p.base.add_tar("c1", {{"base/a.bin", std::string(5000000, 'a')}});
    auto run = p.open();
    const fs::path chunk = p.base.chunk("c1");
    // The chunk is swapped after open(), so the refusal has to come from the read itself and not
    // from a check made while opening.
    fs::remove(chunk);
    if (c.device) {
      fs::create_symlink(c.device, chunk);
    } else {
      // Opening a FIFO for reading normally blocks until a writer appears, and this one never gets
      // a writer. A read that opened it like a plain file would hang the test instead of failing
      // it.
      ASSERT_EQ(::mkfifo(chunk.c_str(), 0600), 0);
    }
    for (const auto& read : reads) {
      auto r = read(run, p.dest);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, IoKind::invalid_data);
      EXPECT_NE(r.error().message.find("not a regular file (" + std::string(c.kind) + ")"), std::string::npos)
          << r.error().message;
    }
  }
}

TEST(ChunkAccess, AnUndecodableChunkWithItsRecordedDigestReportsTheDecoder) {
  Package p;
  // The recorded digest belongs to these very bytes, so the digest check passes and the failure is
  // left to the decoder. The message must then start with "zstd: " and must not call the chunk
  // corrupt, since the stored bytes are exactly what the package recorded.
  p.base.put_chunk("t1", "plainly not a zstd stream", 100, qv_selfextract::header::ChunkContainer::Tar, {});
  p.base.put_chunk("r1", "plainly not a zstd stream", 100, qv_selfextract::header::ChunkContainer::Raw, {});
  // put_chunk gets an empty file list here, so the entry that ties r1 to its path is written into
  // the map by hand.
  p.base.map.files["base/raw.bin"] = {{"r1"}, qv_selfextract::header::FileMode::Stream, std::nullopt, std::nullopt};
  auto run = p.open();
  auto none = [](std::string_view) -> qv_base::IoResult<void> { return {}; };
  // The calls run while the array is initialised, in the order listed, and the loop below only
  // inspects what they returned. A failure in one of them does not keep the next from running.
  const std::pair<const char*, qv_base::IoResult<void>> results[] = {
      {"extract_chunk_to_progress", run.extract_chunk_to_progress("t1", p.dest, nullptr)},
      {"extract_chunk_to", run.extract_chunk_to("t1", p.dest)},
      {"extract_chunk_keep", run.extract_chunk_keep("t1", p.dest)},
      {"decompress_chunk_streaming", run.decompress_chunk_streaming("r1", none)},
  };
  for (const auto& [op, r] : results) {
    SCOPED_TRACE(op);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoKind::invalid_data);
    EXPECT_EQ(r.error().message.find("is corrupt"), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.rfind("zstd: ", 0), 0u) << r.error().message;
  }
  // decompress_chunk returns the content and not a void result, so it does not fit into the table
  // above and is checked on its own.
  auto whole = run.decompress_chunk("r1");
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().message.rfind("zstd: ", 0), 0u) << whole.error().message;
}

TEST(ChunkAccess, ConcatenatedFramesAndBlocks) {
  Package p;
  std::string a(5 * 1024 * 1024 + 3, 'a'), b = "tail";
  // Two complete zstd frames back to back. A reader that stops at the end of the first frame would
  // return 5242883 bytes and lose "tail"; the recorded size of 5242887 covers both.
  std::string stored = fx::zstd(a) + fx::zstd(b);
  p.base.put_chunk("r1", stored, a.size() + b.size(), qv_selfextract::header::ChunkContainer::Raw, {});
  p.base.map.files["base/r"] = {{"r1"}, qv_selfextract::header::FileMode::Stream, std::nullopt, 0755u};
  auto run = p.open();
  std::string got;
  // Tracks the largest block handed to the sink, because callers may rely on a block never
  // exceeding kBlockSize however large the chunk is.
  size_t biggest = 0;
  auto ok = run.decompress_chunk_streaming("r1", [&](std::string_view block) -> qv_base::IoResult<void> {
    biggest = std::max(biggest, block.size());
    got.append(block);
    return {};
  });
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(got, a + b);
  EXPECT_LE(biggest, qv_source::kBlockSize);
  EXPECT_EQ(run.archive.files.at("base/r").unix_mode, 0755u);  // the mode the engine applies

  // A sink error comes back unchanged and stops the stream.
  int calls = 0;
  auto stop = run.decompress_chunk_streaming("r1", [&](std::string_view) -> qv_base::IoResult<void> {
    ++calls;
    return std::unexpected(qv_base::IoError{IoKind::interrupted, "stop", std::nullopt});
  });
  ASSERT_FALSE(stop.has_value());
  EXPECT_EQ(stop.error().message, "stop");
  EXPECT_EQ(calls, 1);

  std::string compressed;
  std::vector<size_t> sizes;
  // This road hands over the stored bytes without decoding them, so the result has to equal both
  // compressed frames and not a + b.
  ASSERT_TRUE(run.read_chunk_compressed("r1", [&](std::string_view blk) -> qv_base::IoResult<void> {
    sizes.push_back(blk.size());
    compressed.append(blk);
    return {};
  }));
  EXPECT_EQ(compressed, stored);
  EXPECT_EQ(run.decompress_chunk("r1").value(), a + b);
}

TEST(ChunkAccess, EntriesOfOtherChunksSkippedUnlistedRefused) {
  Package p;
  p.base.add_tar("c2", {{"base/mine.txt", "2"}});
  // The map gives base/mine.txt to c2, so the copy in c1 is passed over without an error; were it
  // written, it could replace the right content with "stale". Names match with or without a
  // leading "./", and the folder entry is accepted because a listed file lies below it.
  p.base.add_tar("c1", {{"./base/mine.txt", "stale"}, {"./base/own.txt", "1"}, {"base/", "", 'd'}}, false);
  p.base.map.files["base/own.txt"] = {{"c1"}, qv_selfextract::header::FileMode::Stream, std::nullopt, std::nullopt};
  auto run = p.open();
  ASSERT_TRUE(run.extract_chunk_to_progress("c1", p.dest, nullptr).has_value());
  EXPECT_FALSE(fs::exists(p.dest / "base/mine.txt"));
  EXPECT_EQ(qv_test::read_file(p.dest / "base/own.txt"), "1");
}

// A tar chunk holds only what the map gives it: any other entry, on every road that unpacks a
// chunk, is refused naming it, and nothing after it is written.
TEST(ChunkAccess, AnEntryTheMapDoesNotListIsRefused) {
  struct Case {
    const char* name;
    bool file_table;  // the map lists files in its file table, else by the chunk's own list
    std::vector<fx::TarEntry> entries;
    std::string refused;
  } cases[] = {
      {"an unlisted file",
       true,
       {{"base/own.txt", "1"}, {"base/unlisted.txt", "u"}, {"base/z.txt", "z"}},
       "base/unlisted.txt"},
      {"an unlisted file, chunk list",
       false,
       {{"base/own.txt", "1"}, {"base/unlisted.txt", "u"}, {"base/z.txt", "z"}},
       "base/unlisted.txt"},
      {"a folder above nothing listed",
       true,
       {{"base/own.txt", "1"}, {"other/", "", 'd'}, {"base/z.txt", "z"}},
       "other"},
      {"a link", true, {{"base/own.txt", "1"}, {"base/l", "", 'l', "own.txt"}, {"base/z.txt", "z"}}, "base/l"},
      {"the records folder",
       true,
       {{".quorvex/install.toml", "x"}, {"base/own.txt", "1"}, {"base/z.txt", "z"}},
       ".quorvex/install.toml"},
  };
  using Extract = std::function<qv_base::IoResult<void>(const ModularRun&, const fs::path&)>;
  const std::pair<const char*, Extract> roads[] = {
      {"streamed",
       [](const ModularRun& r, const fs::path& d) { return r.extract_chunk_to_progress("c1", d, nullptr); }},
      {"whole", [](const ModularRun& r, const fs::path& d) { return r.extract_chunk_to("c1", d); }},
      {"kept", [](const ModularRun& r, const fs::path& d) { return r.extract_chunk_keep("c1", d); }},
  };
  for (const auto& c : cases) {
    for (const auto& [road, extract] : roads) {
      SCOPED_TRACE(std::string(c.name) + ", " + road);
      Package p;
      p.base.add_tar("c1", c.entries, false);
      // base/z.txt is listed for the chunk and comes after the refused entry in every case, so its
      // absence later proves that unpacking stopped there and did not merely skip one entry.
      for (const char* f : {"base/own.txt", "base/z.txt"}) {
        if (c.file_table)
          p.base.map.files[f] = {{"c1"}, qv_selfextract::header::FileMode::Stream, std::nullopt, std::nullopt};
        else
          p.base.map.chunks.at("c1").files.push_back(f);
      }
      auto run = p.open();
      auto r = extract(run, p.dest);
      ASSERT_FALSE(r) << "unpacked";
      EXPECT_EQ(r.error().kind, qv_base::IoKind::invalid_data) << r.error().message;
      // The name is searched for with its quotes, so a longer path that only contains it does not
      // match. The folder stored as "other/" is reported without its trailing slash.
      EXPECT_NE(r.error().message.find("\"" + c.refused + "\""), std::string::npos) << r.error().message;
      // symlink_status looks at the path itself. Plain exists() follows links and would report a
      // dangling link as absent, although the entry had been made.
      EXPECT_FALSE(fs::exists(fs::symlink_status(p.dest / c.refused)));
      EXPECT_FALSE(fs::exists(p.dest / "base/z.txt"));
    }
  }
}

TEST(ChunkAccess, TarEntriesThatLeaveTheDestinationAreRefused) {
  struct Case {
    const char* name;
    std::vector<fx::TarEntry> entries;  // every one listed for the chunk: each is refused for what it does
    std::string refusal;                // how the refusal's text ends
    std::string escaped = "";           // a path outside dest that must stay absent
    std::string planted = "";           // a link made in dest beforehand, to the package's parent folder
    bool last_listed = true;            // false: the last entry is left out of the chunk's list
    // No map may list such a name: the archive is unpacked as an operation's is, without one.
    bool mapless = false;
  };
  const Case cases[] = {
      {"dotdot",
       {{"../outside.txt", "x"}},
       "\"../outside.txt\" would leave the destination",
       "outside.txt",
       "",
       true,
       true},
      {"absolute",
       {{"/tmp/qv-abs-escape-test.txt", "x"}},
       "\"/tmp/qv-abs-escape-test.txt\" would leave the destination",
       "/tmp/qv-abs-escape-test.txt",
       "",
       true,
       true},
      {"through a symlink",
       {{"base/link", "", 'l', "../.."}, {"base/link/escaped.txt", "x"}},
       "\"base/link\" is a link to \"../..\" outside the destination",
       "escaped.txt"},
      // A link that stood in the game folder before the unpack: the folders on the way are resolved.
      {"through a link already in the game folder",
       {{"base/link/escaped.txt", "x"}},
       "\"base/link/escaped.txt\" would leave the destination through a link",
       "escaped.txt",
       "base/link"},
      // Folders already checked for earlier entries are checked again once a link is made.
      {"through a symlink made after its folder was checked",
       {{"base/a.txt", "a"},
        {"base/sub/b.txt", "b"},
        {"base/sub/link", "", 'l', "../../.."},
        {"base/sub/link/escaped.txt", "x"}},
       "\"base/sub/link\" is a link to \"../../..\" outside the destination",
       "escaped.txt"},
      {"through a hard link to a symlink",
       {{"base/a.txt", "a"},
        {"base/sym", "", 'l', "../.."},
        {"base/hl", "", 'h', "base/sym"},
        {"base/hl/escaped.txt", "x"}},
       "\"base/sym\" is a link to \"../..\" outside the destination",
       "escaped.txt"},
      {"hard link out",
       {{"base/h", "", 'h', "../secret"}},
       "\"base/h\" links to \"../secret\" outside the destination"},
      // Later steps follow links: one that leads out is refused when it is made.
      {"link to an absolute path",
       {{"base/hero.png", "", 'l', "/etc/passwd"}},
       "\"base/hero.png\" is a link to \"/etc/passwd\" outside the destination"},
      {"link that climbs out",
       {{"base/play/icon.png", "", 'l', "../../../secret"}},
       "\"base/play/icon.png\" is a link to \"../../../secret\" outside the destination"},
      {"link through a link that leaves",
       {{"base/up", "", 'l', "."}, {"base/x", "", 'l', "up/../../../secret"}},
       "\"base/x\" is a link to \"up/../../../secret\" outside the destination"},
      // A link inside never leads a later entry onto another path, such as a listed file.
      {"through a link the archive made inside",
       {{"base/r.bin", "listed"}, {"base/lnk", "", 'l', "."}, {"base/lnk/r.bin", "other"}},
       "\"base/lnk/r.bin\" goes through \"base/lnk\", a link the archive made"},
      {"a hard link through a link the archive made inside",
       {{"base/r.bin", "listed"}, {"base/lnk", "", 'l', "."}, {"base/h", "", 'h', "base/lnk/r.bin"}},
       "\"base/h\" goes through \"base/lnk\", a link the archive made"},
      // A hard link to a symbolic link is that link again, read from the hard link's own folder.
      {"hard link to a deeper link, read from a higher folder",
       {{"base/d/e/sym", "", 'l', "../../a.txt"}, {"base/hl", "", 'h', "base/d/e/sym"}},
       "\"base/hl\" is a link to \"../../a.txt\" outside the destination"},
      {"through a hard link to a link the archive made inside",
       {{"base/r.bin", "listed"},
        {"base/lnk", "", 'l', "."},
        {"base/hl", "", 'h', "base/lnk"},
        {"base/hl/r.bin", "other"}},
       "\"base/hl/r.bin\" goes through \"base/hl\", a link the archive made"},
      {"device", {{"base/bin/sda", "", 'c'}}, "\"base/bin/sda\" is a character device, which a package never holds"},
      {"FIFO", {{"base/pipe", "", 'p'}}, "\"base/pipe\" is a FIFO, which a package never holds"},
      {"an entry the map does not give the chunk",
       {{"base/a.txt", "a"}, {"base/other.txt", "x"}},
       "\"base/other.txt\" is not one the package's map gives this chunk",
       "",
       "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The streamed and the whole road must refuse with the same text. Cases without a map call
    // extract_tar directly, which has no such pair of variants, so they run once.
    for (bool streaming : {true, false}) {
      if (c.mapless && !streaming) continue;
      Package p;
      // Gives the links something real to reach. From base/play, "../../../secret" climbs to base,
      // then to the destination, then to its parent, where this file lies. A hard link target is
      // read from the archive's root instead, so "../secret" reaches the same file.
      qv_test::write_file(p.t / "secret", "s");
      if (!c.planted.empty()) {
        fs::create_directories((p.dest / c.planted).parent_path());
        fs::create_directory_symlink(p.t.path(), p.dest / c.planted);
      }
      p.base.add_tar("c1", c.entries, false);
      auto& listed = p.base.map.chunks.at("c1").files;
      // Listing every entry keeps the map check out of the way, so that the refusal comes from
      // what the entry does. The one case that tests the map check drops its last name again
      // below.
      if (!c.mapless)
        for (const auto& e : c.entries) listed.push_back(e.name);
      if (!c.last_listed) listed.pop_back();
      const std::string archive = fx::tar(c.entries);
      qv_source::MemoryReader reader(archive);
      auto run = p.open();
      // extract_tar is given the label "chunk c1" by hand, so that its messages start like those
      // of the two chunk roads and one prefix check serves all three.
      auto r = c.mapless   ? qv_source::extract_tar(reader, p.dest, nullptr, "chunk c1")
               : streaming ? run.extract_chunk_to_progress("c1", p.dest, nullptr)
                           : run.extract_chunk_to("c1", p.dest);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, IoKind::invalid_data);
      EXPECT_TRUE(r.error().message.starts_with("chunk c1: tar entry ")) << r.error().message;
      EXPECT_TRUE(r.error().message.ends_with(c.refusal)) << r.error().message;
      if (!c.escaped.empty()) {
        // An absolute escape path is looked up as it stands, while a relative one is taken from
        // the folder that holds the destination, where a single ".." too many would land.
        fs::path out = c.escaped.front() == '/' ? fs::path(c.escaped) : p.t / c.escaped;
        EXPECT_FALSE(fs::exists(out));
      }
      // The refused entry itself is never made.
      const fs::path made = p.dest / c.entries.back().name;
      // Limited to single entries because, with several, the last path may exist through an
      // earlier one: base/lnk points to ".", so base/lnk/r.bin resolves to base/r.bin, which was
      // rightly written. A planted link can mislead the lookup in the same way.
      if (c.entries.size() == 1 && c.planted.empty()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(made))) << made;
      }
    }
  }
}

TEST(ChunkAccess, LinksInsideTheDestinationAreMade) {
  Package p;
  // The links form a chain that stays inside: base/data/b leads to ../up, which is base/up, which
  // leads to data/a.txt, read from base as base/data/a.txt. Each target is resolved from its
  // link's own folder, so ".." is fine as long as it does not climb above the destination.
  p.base.add_tar(
      "c1", {{"base/data/a.txt", "a"}, {"base/up", "", 'l', "data/a.txt"}, {"base/data/b", "", 'l', "../up"}}, false);
  p.list_in("c1", {"base/data/a.txt", "base/up", "base/data/b"});
  auto run = p.open();
  ASSERT_TRUE(run.extract_chunk_to_progress("c1", p.dest, nullptr).has_value());
  EXPECT_EQ(qv_test::read_file(p.dest / "base/data/b"), "a");
}

TEST(ChunkAccess, AHardLinkThroughALinkThatLeavesIsRefused) {
  for (bool streaming : {true, false}) {
    SCOPED_TRACE(streaming);
    Package p;
    qv_test::write_file(p.t / "victim", "outside");
    // base/lnk leads to the package's parent folder; the hard link's own path looks harmless.
    p.base.add_tar("c1", {{"base/lnk", "", 'l', "../.."}, {"base/h", "", 'h', "base/lnk/victim"}}, false);
    p.list_in("c1", {"base/lnk", "base/h"});
    auto run = p.open();
    auto r = streaming ? run.extract_chunk_to_progress("c1", p.dest, nullptr) : run.extract_chunk_to("c1", p.dest);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoKind::invalid_data);
    // Only the common part of the text is checked, because either entry could be the one refused:
    // the link that leads out, or the hard link that goes through it.
    EXPECT_NE(r.error().message.find("outside the destination"), std::string::npos) << r.error().message;
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.dest / "base/h")));
    // A hard link made to the outside file would raise its count to 2, even if it had been created
    // under some other name than base/h.
    EXPECT_EQ(fs::hard_link_count(p.t / "victim"), 1u);
  }
}

TEST(ChunkAccess, TarEntriesKeepOnlyTheirPermissionBits) {
  for (bool streaming : {true, false}) {
    SCOPED_TRACE(streaming);
    Package p;
    p.base.add_tar("c1", {{"base/suid", "s", 'f', "", 04755},
                          {"base/sgid", "g", 'f', "", 02711},
                          {"base/sticky", "t", 'f', "", 01777},
                          {"base/plain", "p", 'f', "", 0640}});
    auto run = p.open();
    auto r = streaming ? run.extract_chunk_to_progress("c1", p.dest, nullptr) : run.extract_chunk_to("c1", p.dest);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // Each expected mode is the archive's mode masked with 0777: 04755 becomes 0755 and 02711
    // becomes 0711. For the sticky case 0777 must come out in full, although a usual umask of 022
    // would leave only 0755 on a newly created file.
    const std::pair<const char*, unsigned> want[] = {
        {"base/suid", 0755}, {"base/sgid", 0711}, {"base/sticky", 0777}, {"base/plain", 0640}};
    for (const auto& [name, mode] : want) {
      struct stat st;
      ASSERT_EQ(::stat((p.dest / name).c_str(), &st), 0);
      // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison; with 0777 a
      // leftover setuid bit would go unnoticed.
      EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
  }
}

// A file of the archive replaces whatever file or link stands at its place (a hard link to a
// file elsewhere is never written through, nor a link's target), lands in folders not made yet,
// and keeps the archive's mode and time, on both roads.
TEST(ChunkAccess, TarFilesReplaceWhatStandsAtTheirPlaces) {
  for (bool streaming : {true, false}) {
    SCOPED_TRACE(streaming);
    Package p;
    qv_test::write_file(p.t / "victim", "outside");
    qv_test::write_file(p.t / "victim2", "outside too");
    fs::create_directories(p.dest / "base/data");
    // Both names share one inode, so opening old.txt and writing to it would change victim as
    // well. The entry has to become a new file that takes over the name. The symbolic link on the
    // next line sets the same trap for an open that follows links.
    fs::create_hard_link(p.t / "victim", p.dest / "base/data/old.txt");
    fs::create_symlink(p.t / "victim2", p.dest / "base/data/link.txt");
    p.base.add_tar("c1", {{"base/data/old.txt", "new"},
                          {"base/data/link.txt", "mine", 'f', "", 0600},
                          {"base/data/fresh.txt", "fresh"},
                          {"base/new/deep/x.txt", "x"},
                          {"base/new/deep/y.txt", "y"}});
    auto run = p.open();
    auto r = streaming ? run.extract_chunk_to_progress("c1", p.dest, nullptr) : run.extract_chunk_to("c1", p.dest);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(qv_test::read_file(p.t / "victim"), "outside");
    EXPECT_EQ(qv_test::read_file(p.t / "victim2"), "outside too");
    const std::pair<const char*, const char*> want[] = {{"base/data/old.txt", "new"},
                                                        {"base/data/link.txt", "mine"},
                                                        {"base/data/fresh.txt", "fresh"},
                                                        {"base/new/deep/x.txt", "x"},
                                                        {"base/new/deep/y.txt", "y"}};
    for (const auto& [name, data] : want) {
      struct stat st;
      // lstat does not follow links, so a link left standing at the path fails the regular file
      // check instead of being judged by its target.
      ASSERT_EQ(::lstat((p.dest / name).c_str(), &st), 0) << name;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
      // A count of 1 shows that the name was detached from victim and not rewritten in place,
      // which would have left the count at 2.
      EXPECT_EQ(st.st_nlink, 1u) << name;
      EXPECT_EQ(st.st_mtim.tv_sec, 1600000000) << name;
      EXPECT_EQ(st.st_mode & 0777, std::string_view(name) == "base/data/link.txt" ? 0600u : 0644u) << name;
      EXPECT_EQ(qv_test::read_file(p.dest / name), data) << name;
    }
  }
}

// A hard link names the archive's own file; the bytes its entry may carry are that file's new
// content, on both roads.
TEST(ChunkAccess, AHardLinkThatCarriesBytesGivesThemToItsFile) {
  for (bool streaming : {true, false}) {
    SCOPED_TRACE(streaming);
    Package p;
    // The second entry is a hard link that also carries content. "carried" has to replace "old" in
    // the shared file, so it is read back under the first name, base/a.txt, and not under the
    // link's.
    const std::string archive = fx::pax_tar({{"base/a.txt", "old"}, {"base/h", "carried", 'h', "base/a.txt"}});
    p.base.put_chunk("c1", fx::zstd(archive), archive.size(), qv_selfextract::header::ChunkContainer::Tar, {});
    p.list_in("c1", {"base/a.txt", "base/h"});
    auto run = p.open();
    auto r = streaming ? run.extract_chunk_to_progress("c1", p.dest, nullptr) : run.extract_chunk_to("c1", p.dest);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(qv_test::read_file(p.dest / "base/a.txt"), "carried");
    // Equal content alone would also fit two separate copies; the same inode with a link count of
    // 2 shows that both names are one file.
    EXPECT_TRUE(fs::equivalent(p.dest / "base/a.txt", p.dest / "base/h"));
    EXPECT_EQ(fs::hard_link_count(p.dest / "base/h"), 2u);
  }
}

TEST(ChunkAccess, RestoresNamesCutAtOneHundredBytes) {
  Package p;
  // This prefix is 5 + 40 + 1 = 46 bytes long. The twins' 60 letters therefore reach byte 106,
  // past the cut at 100, and the 55 letters of the next name reach byte 101, so what tells these
  // names apart is lost by the cut.
  const std::string dir = "base/" + std::string(40, 'd') + "/";
  const std::string long1 = dir + std::string(75, 'a');                 // 120 bytes
  const std::string twin1 = dir + std::string(60, 'b') + "-first-one";  // share their first 100 bytes
  const std::string twin2 = dir + std::string(60, 'b') + "-second-one";
  const std::string exists = dir + std::string(55, 'e') + "-already-there";
  // 99 ASCII bytes then a 3-byte character straddling byte 100: cut before it.
  const std::string multi = dir + std::string(53, 'm') + "\xE2\x82\xAC" + "tail-of-name";
  auto cut = [](const std::string& s, size_t n) { return s.substr(0, n); };
  // The archive holds the cut names, while the map below lists the full ones. Unpacking has to
  // rename a file back when exactly one listed name fits its cut form. A name cut inside a
  // character is matched by its shorter form, here 99 bytes, because 46 + 53 bytes precede the
  // three-byte character.
  p.base.add_tar("c1",
                 {{cut(long1, 100), "L"},
                  {cut(twin1, 100), "T"},
                  {cut(exists, 100), "short"},
                  {exists, "full"},
                  {cut(multi, 99), "M"}},
                 false);
  for (const auto& n : {long1, twin1, twin2, exists, multi}) {
    p.base.map.files[n] = {{"c1"}, qv_selfextract::header::FileMode::Stream, std::nullopt, std::nullopt};
  }
  auto run = p.open();
  auto r = run.extract_chunk_to_progress("c1", p.dest, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(qv_test::read_file(p.dest / long1), "L");
  EXPECT_FALSE(fs::exists(p.dest / cut(long1, 100)));
  EXPECT_TRUE(fs::exists(p.dest / cut(twin1, 100)));  // ambiguous: left alone
  EXPECT_FALSE(fs::exists(p.dest / twin1));
  // Here the archive holds the full name as well as its cut form. The full file already exists, so
  // the cut one keeps its own name and content; renaming it would have overwritten "full" with
  // "short".
  EXPECT_EQ(qv_test::read_file(p.dest / exists), "full");
  EXPECT_EQ(qv_test::read_file(p.dest / cut(exists, 100)), "short");
  EXPECT_EQ(qv_test::read_file(p.dest / multi), "M");
}

// The map says which chunk owns which path: a file whose path is exactly a cut name is that file.
TEST(ChunkAccess, RestoringCutNamesNeverRenamesAListedFile) {
  Package p;
  const std::string raw = "base/" + std::string(95, 'r');  // exactly 100 bytes
  const std::string longer = raw + "-and-more";
  p.base.add_raw("r1", "raw bytes", raw);
  // The map gives this exact path to r1, so the entry in c1 counts as another chunk's file and is
  // not written, even though it is also the cut form of a longer name that c1 owns.
  p.base.add_tar("c1", {{raw, "longer bytes"}}, false);  // the longer file, stored under its cut name
  p.base.map.files[longer] = {{"c1"}, qv_selfextract::header::FileMode::Stream, std::nullopt, std::nullopt};
  auto run = p.open();
  // r1 is written first, so that c1 then meets a finished file at the cut name. Had that file been
  // taken for a cut one, it would have been renamed to the longer path and the raw file would be
  // gone.
  ASSERT_TRUE(run.decompress_chunk_streaming("r1", [&](std::string_view b) -> qv_base::IoResult<void> {
    qv_test::write_file(p.dest / raw, std::string(b));
    return {};
  }));
  ASSERT_TRUE(run.extract_chunk_to_progress("c1", p.dest, nullptr).has_value());
  EXPECT_EQ(qv_test::read_file(p.dest / raw), "raw bytes");
  EXPECT_FALSE(fs::exists(p.dest / longer));
}

// An entry the file table does not list never turns one of its files into a folder.
TEST(ChunkAccess, AnUnlistedEntryBelowAListedFileIsRefused) {
  Package p;
  p.base.add_raw("r1", std::string(5000, 'r'), "base/r.bin");
  p.base.add_tar("c1", {{"base/a.txt", "a"}});
  p.base.add_tar("c2", {{"base/r.bin/evil", "e"}}, false);
  auto run = p.open();
  fs::create_directories(p.dest / "base");
  // The listed file is already in place when c2 is unpacked. Writing base/r.bin/evil would need
  // base/r.bin to be a folder, so the refusal has to come before anything on the way is removed or
  // created.
  qv_test::write_file(p.dest / "base/r.bin", std::string(5000, 'r'));
  auto r = run.extract_chunk_to_progress("c2", p.dest, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, IoKind::invalid_data);
  EXPECT_NE(r.error().message.find("\"base/r.bin/evil\""), std::string::npos) << r.error().message;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p.dest / "base/r.bin")));
}

TEST(ChunkAccess, NameRepairStaysInsideTheDestination) {
  Package p;
  // A recorded name whose 100-byte prefix ends in "..": the repair must not act on it.
  const std::string name = "base/" + std::string(93, 'x') + "/../escape" + std::string(20, 'z');
  p.base.add_tar("c1", {{"base/ok.txt", "k"}});
  // This long name is listed without an entry in the archive. The unpack still succeeds, so a
  // listed file that never turns up is not reported as an error at this level.
  p.base.map.chunks.at("c1").files.push_back("base/" + std::string(93, 'x') + "/x" + std::string(20, 'z'));
  auto run = p.open();
  run.archive.chunks.at("c1").files.push_back(name);  // bypasses the open-time check on purpose
  ASSERT_TRUE(run.extract_chunk_to_progress("c1", p.dest, nullptr).has_value());
  EXPECT_FALSE(fs::exists(p.t / "escape"));
}

TEST(ChunkAccess, OriginAndFetchWeight) {
  Package p;
  p.base.add_tar("c1", {{"base/a.txt", "A"}});
  p.base.add_tar("c2", {{"base/b.txt", "B"}});
  // A compressed size of 0 means that none is recorded. fetch_weight then falls back on the
  // decompressed size, which the last check of this test relies on.
  p.base.map.chunks.at("c2").size_compressed = 0;
  auto run = p.open();
  // An unknown id gives a description with placeholders and no size, not an error, so it can be
  // used while composing a message. Reading such a chunk does fail, with not_found, as checked
  // below.
  auto o = run.chunk_origin("nope");
  EXPECT_FALSE(o.size);
  EXPECT_EQ(o.module, "(unknown module)");
  EXPECT_EQ(o.location, "nope (not found in any module)");
  auto known = run.chunk_origin("c1");
  EXPECT_EQ(known.module, "g.base");
  EXPECT_EQ(known.size, fs::file_size(p.base.chunk("c1")));
  EXPECT_EQ(run.fetch_weight("c1"), 0u);  // no delivery

  auto missing = run.decompress_chunk("nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoKind::not_found);
  EXPECT_EQ(missing.error().message, "chunk nope not found in any module");

  auto delivery = std::make_shared<FakeDelivery>();
  // The run is moved into the new object and must not be used under its old name afterwards, so
  // every check that needs a run without delivery comes before this line.
  auto streamed = std::move(run).with_delivery(delivery);
  // Only a chunk whose file is absent has a fetch weight. Removing c2 while c1 stays covers both
  // outcomes with the same delivery.
  fs::remove(p.base.chunk("c2"));
  EXPECT_EQ(streamed.fetch_weight("c1"), 0u);  // present
  EXPECT_EQ(streamed.fetch_weight("c2"), streamed.archive.chunks.at("c2").size_decompressed);
}

TEST(ChunkAccess, DeliveryConsumesOnlyAfterSuccess) {
  Package p;
  p.base.add_tar("a", {{"base/1.txt", "1"}});
  p.base.add_tar("b", {{"base/2.txt", "2"}});
  p.base.add_tar("c", {{"base/3.txt", "3"}});
  p.base.add_tar("d", {{"base/4.txt", "4"}});
  // d gets a digest its bytes do not have, so its unpack fails after delivery was asked for it.
  // The file must survive, because a chunk counts as used only once it has been read successfully.
  p.base.map.chunks.at("d").sha256 = std::string(64, 'f');
  auto delivery = std::make_shared<FakeDelivery>();
  auto run = p.open().with_delivery(delivery);
  ASSERT_TRUE(run.extract_chunk_to_progress("a", p.dest, nullptr).has_value());
  EXPECT_FALSE(fs::exists(p.base.chunk("a")));
  // The keep road asks for delivery like the others but never reports the chunk as used, so b
  // stays on disk and is missing from the used list below.
  ASSERT_TRUE(run.extract_chunk_keep("b", p.dest).has_value());
  EXPECT_TRUE(fs::exists(p.base.chunk("b")));
  ASSERT_TRUE(run.extract_chunk_to("c", p.dest).has_value());
  EXPECT_FALSE(fs::exists(p.base.chunk("c")));
  EXPECT_FALSE(run.extract_chunk_to_progress("d", p.dest, nullptr).has_value());
  EXPECT_TRUE(fs::exists(p.base.chunk("d")));
  EXPECT_EQ(delivery->ensured.front(), "a");
  EXPECT_EQ(delivery->next.front(), "b");  // chunk order: files in path order
  EXPECT_EQ(delivery->next.back(), "-");   // d is last
  // c is there twice because extract_chunk_to reports its chunk as used more than once, so
  // after_use has to tolerate a file that is already gone. b was kept and d failed its digest, so
  // neither appears.
  EXPECT_EQ(delivery->used, (std::vector<std::string>{"a", "c", "c"}));
  // The whole-chunk unpack checks the digest too, and keeps a chunk that fails it.
  EXPECT_FALSE(run.extract_chunk_to("d", p.dest).has_value());
  EXPECT_TRUE(fs::exists(p.base.chunk("d")));
}

TEST(ChunkAccess, WholeChunkUnpackConsumesBeforeUnpacking) {
  Package p;
  p.base.add_tar("bad", {{"../escape.txt", "x"}}, false);
  auto delivery = std::make_shared<FakeDelivery>();
  auto run = p.open().with_delivery(delivery);
  // The whole-chunk road holds all decompressed bytes in memory before it looks at the first tar
  // entry, and reports the chunk as used at that point. A refused entry therefore comes too late
  // to keep the file, whereas a wrong digest, found earlier, does keep it.
  auto r = run.extract_chunk_to("bad", p.dest);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(fs::exists(p.base.chunk("bad")));  // decompressed whole, consumed, then refused
  EXPECT_FALSE(fs::exists(p.t / "escape.txt"));
}

TEST(StreamReaders, TapAndCounting) {
  qv_source::HashTap tap;
  // Before anything is read, the digest is that of empty input. Asking twice gives the same
  // answer, so hex() does not close the running hash, and the reads that follow still count.
  EXPECT_EQ(tap.hex(), qv_base::sha256_hex(""));
  EXPECT_EQ(tap.hex(), tap.hex());
  std::string data = "some bytes";
  uint64_t counted = 0;
  int calls = 0;
  // The layers nest from the inside out: memory feeds the tap, and the tap feeds the counter.
  // Every read through r therefore updates both the hash and the count.
  qv_source::CountingReader r(tap.wrap(std::make_unique<qv_source::MemoryReader>(data)), [&](uint64_t n) {
    counted += n;
    ++calls;
  });
  char buf[4];
  while (*r.read(buf, sizeof buf) > 0) {
  }
  // A read of zero bytes returns 0 like the end of input does, so a caller must not take it for
  // the end when it passed an empty buffer.
  EXPECT_EQ(r.read(buf, 0).value(), 0u);
  EXPECT_EQ(counted, data.size());
  // Ten bytes through a four-byte buffer arrive as 4, 4 and 2, which makes three calls. The read
  // that finds the end and the one of zero bytes do not call back.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(tap.hex(), qv_base::sha256_hex(data));
}

// Bytes this process has read through system calls so far.
uint64_t bytes_read_so_far() {
  // The file holds lines such as "rchar: 1234". That counter includes reads served from the page
  // cache and covers the whole process, so only the difference between two calls is meaningful,
  // and it includes the few bytes read from this file itself.
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// Every road that reads a chunk's stored bytes, by name.
std::vector<std::pair<const char*,
                      std::function<qv_base::IoResult<void>(const ModularRun&, const std::string&, const fs::path&)>>>
stored_reads() {
  using R = qv_base::IoResult<void>;
  // The sink accepts and ignores every block. The lambdas below capture it by value because they
  // are returned and outlive this function.
  auto none = [](std::string_view) -> R { return {}; };
  return {
      {"whole",
       [](const ModularRun& r, const std::string& id, const fs::path&) -> R {
         QV_TRY(r.decompress_chunk(id));
         return {};
       }},
      {"streaming", [none](const ModularRun& r, const std::string& id,
                           const fs::path&) { return r.decompress_chunk_streaming(id, none); }},
      {"tar", [](const ModularRun& r, const std::string& id,
                 const fs::path& dest) { return r.extract_chunk_to_progress(id, dest, nullptr); }},
      {"tar whole",
       [](const ModularRun& r, const std::string& id, const fs::path& dest) { return r.extract_chunk_to(id, dest); }},
      {"keep",
       [](const ModularRun& r, const std::string& id, const fs::path& dest) { return r.extract_chunk_keep(id, dest); }},
      {"stored", [none](const ModularRun& r, const std::string& id,
                        const fs::path&) { return r.read_chunk_compressed(id, none); }},
      {"payload",
       [](const ModularRun& r, const std::string& id, const fs::path&) -> R {
         // open_chunk only hands out a reader, so the payload has to be drained to the end before
         // a size or digest error can show up.
         auto payload = QV_TRY(r.open_chunk(id));
         QV_TRY(qv_source::read_to_string(*payload.reader));
         return {};
       }},
  };
}

TEST(ChunkAccess, AChunkFileLongerThanRecordedIsReadNoFurther) {
  // Valid stored bytes followed by a skippable frame of 1 GiB (a sparse file): the decoder would
  // read through it without complaint. No road reads past the recorded size and a byte.
  Package p;
  p.base.add_raw("r1", std::string(300000, 'r'), "base/raw.bin");
  p.base.add_tar("c1", {{"base/a.txt", "A"}});
  auto run = p.open();
  // A skippable frame starts with 8 bytes, a 4-byte magic and a 4-byte length, so taking 8 off
  // makes the whole frame exactly 1 GiB.
  constexpr uint32_t kSkip = (1u << 30) - 8;
  for (const char* id : {"r1", "c1"}) {
    std::string frame("\x50\x2a\x4d\x18", 4);
    // The length is stored with its lowest byte first: 0x3FFFFFF8 becomes F8 FF FF 3F.
    for (int k = 0; k < 4; ++k) frame += static_cast<char>((kSkip >> (8 * k)) & 0xff);
    const fs::path chunk = p.base.chunk(id);
    qv_test::write_file(chunk, qv_test::read_file(chunk) + frame);
    // Growing the file leaves a hole that reads as zeros and normally takes no disk space. This
    // happens after open(), so the run still knows the original stored size.
    fs::resize_file(chunk, fs::file_size(chunk) + kSkip);
  }
  for (bool verify : {true, false}) {
    run.set_chunk_verification(verify);
    for (const auto& [how, read] : stored_reads()) {
      for (const char* id : {"r1", "c1"}) {
        SCOPED_TRACE(std::string(how) + " " + id + (verify ? "" : " unverified"));
        // Measured around one read only, so that the cost of building the package and of earlier
        // roads does not count against the limit.
        const uint64_t before = bytes_read_so_far();
        auto r = read(run, id, p.dest);
        const uint64_t read_bytes = bytes_read_so_far() - before;
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, IoKind::invalid_data);
        // Unchecked, a raw chunk read as a tar archive may fail as a tar archive first.
        if (verify) {
          EXPECT_NE(r.error().message.find("chunk " + std::string(id) + " is corrupt: "), std::string::npos)
              << r.error().message;
          EXPECT_NE(r.error().message.find("the file holds "), std::string::npos) << r.error().message;
        }
        // The limit is 64 MiB, far above what these small chunks and their buffers need and far
        // below the 1 GiB appended, so it separates the two outcomes without depending on exact
        // buffer sizes.
        EXPECT_LT(read_bytes, uint64_t{64} << 20);
      }
    }
  }
}

TEST(ChunkAccess, AChunkWithoutARecordedStoredSizeIsDamaged) {
  Package p;
  p.base.add_raw("r1", "raw", "base/raw.bin");
  auto run = p.open();
  // Set in the opened run, so it is the read and not open() that has to notice the missing size.
  run.archive.chunks.at("r1").size_compressed = 0;
  for (const auto& [how, read] : stored_reads()) {
    SCOPED_TRACE(how);
    auto r = read(run, "r1", p.dest);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoKind::invalid_data);
    // The whole text must match on every road, also on those that unpack a tar although r1 is a
    // raw chunk. The size is therefore checked before any byte is interpreted.
    EXPECT_EQ(r.error().message, "chunk r1 is damaged: the package records no stored size for it");
  }
}

TEST(StreamReaders, AHashReadsNoMoreThanTheRecordedSizeAndAByte) {
  // Zeros without end, as a link to /dev/zero gives them.
  struct Endless final : qv_source::Reader {
    // Counts what was handed out. The reader always fills the whole request, so the total shows
    // exactly how much the caller asked for.
    uint64_t given = 0;
    qv_base::IoResult<size_t> read(char* buf, size_t n) override {
      std::memset(buf, 0, n);
      given += n;
      return n;
    }
  };
  for (uint64_t recorded : {uint64_t{0}, uint64_t{10}, uint64_t{3} << 20}) {
    SCOPED_TRACE(recorded);
    Endless endless;
    auto r = qv_source::sha256_of(endless, recorded);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoKind::invalid_data);
    EXPECT_EQ(r.error().message, "more than the " + std::to_string(recorded) + " bytes the package records");
    // One byte past the recorded size is enough to know that the input is too long: with 10
    // recorded, 11 bytes are read. For the count to be exact, the last request must be trimmed to
    // what is still allowed instead of asking for a full buffer.
    EXPECT_EQ(endless.given, recorded + 1);
  }
  const std::string data(3 << 20, 'z');
  qv_source::MemoryReader exact(data);
  // Input of exactly the recorded size has to pass, so the extra byte is only probed for and its
  // absence is not an error.
  EXPECT_EQ(qv_source::sha256_of(exact, data.size()).value(), qv_base::sha256_hex(data));
}

TEST(StreamReaders, AFrameHoldingOtherThanItsHeaderSaysIsDamaged) {
  // One frame written by hand: magic, a single-segment descriptor with a one-byte content size,
  // then one last raw block. Whatever the size of the reads, a frame whose blocks hold another
  // size than its header names is refused, as the one-pass decoder refuses it.
  auto frame = [](unsigned char content_size, std::vector<std::string_view> raws) {
    std::string f = "\x28\xB5\x2F\xFD\x20";
    // The size field is a single byte, so this helper can only describe frames of up to 255 bytes.
    // It is written as given, whether or not the blocks agree with it.
    f += static_cast<char>(content_size);
    for (size_t b = 0; b < raws.size(); ++b) {
      // Bit 0 marks the last block, bits 1 and 2 hold the type, which is 0 for raw, and the size
      // starts at bit 3. A last block "abcd" gives 1 | 4 << 3 = 33, stored in three bytes, lowest
      // first, as 21 00 00. The shift binds tighter than the or.
      const uint32_t head = (b + 1 == raws.size() ? 1u : 0u) | static_cast<uint32_t>(raws[b].size()) << 3;  // raw
      for (int i = 0; i < 3; ++i) f += static_cast<char>((head >> (8 * i)) & 0xFF);
      f += raws[b];
    }
    return f;
  };
  struct Case {
    const char* name;
    std::string stored;
    bool damaged;
  };
  const Case cases[] = {
      {"as its header says", frame(4, {"abcd"}), false},
      {"as its header says, then an empty last block", frame(4, {"ab", "cd", ""}), false},
      {"empty, header says 4", frame(4, {""}), true},
      {"2 bytes and an empty last block, header says 4", frame(4, {"ab", ""}), true},
      {"4 bytes, header says 2", frame(2, {"abcd"}), true},
      {"4 bytes, header says 5", frame(5, {"abcd"}), true},
      {"second frame short", frame(4, {"abcd"}) + frame(3, {"ab", ""}), true},
  };
  for (const auto& c : cases) {
    // With one-byte reads all the content may be handed out before the reader reaches the end of
    // the frame, whereas the large buffer takes everything in one go. The mismatch has to surface
    // as an error in both situations and not as a normal end.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(piece));
      auto reader = qv_source::ZstdReader::make(std::make_unique<qv_source::MemoryReader>(c.stored));
      ASSERT_TRUE(reader.has_value());
      std::string out, buf(piece, '\0');
      // Declared outside the loop because its last value is what gets judged: an error for a
      // damaged frame, 0 for a clean end. Bytes delivered before the error stay in out, so a
      // caller may hold partial output when a read fails.
      qv_base::IoResult<size_t> n;
      while ((n = (*reader)->read(buf.data(), buf.size())) && *n > 0) out.append(buf, 0, *n);
      if (c.damaged) {
        ASSERT_FALSE(n.has_value()) << out;
        EXPECT_EQ(n.error().kind, IoKind::invalid_data);
        EXPECT_EQ(n.error().message.rfind("zstd: ", 0), 0u) << n.error().message;
      } else {
        ASSERT_TRUE(n.has_value()) << n.error().message;
        EXPECT_EQ(out, "abcd");
      }
    }
  }
}

}  // namespace

TEST(ChunkAccess, OutputIsHeldToTheRecordedSize) {
  // Every way of reading a chunk refuses output past the recorded size, and output that ends
  // short of it, as damaged data; a huge recorded size is never allocated up front.
  const std::string tar_bytes = fx::tar({{"base/a.txt", std::string(100000, 'a')}});
  struct Case {
    const char* name;
    uint64_t declared;
    const char* text;
  };
  const Case cases[] = {
      {"more than recorded", 1000, "decompresses to more than the 1000 bytes"},
      {"4 GiB recorded", 4294967295u, "the package records 4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Package p;
    p.base.put_chunk("c1", fx::zstd(tar_bytes), c.declared, qv_selfextract::header::ChunkContainer::Tar,
                     {"base/a.txt"});
    auto run = p.open();
    std::vector<std::pair<const char*, qv_base::IoResult<void>>> results;
    auto whole = run.decompress_chunk("c1");
    // The content is dropped and only the error is carried over, so that this result fits into the
    // same list as the void results of the other roads.
    results.emplace_back("decompress", whole ? qv_base::IoResult<void>{} : std::unexpected(whole.error()));
    results.emplace_back("keep", run.extract_chunk_keep("c1", p.dest));
    results.emplace_back("extract", run.extract_chunk_to("c1", p.dest));
    results.emplace_back("progress", run.extract_chunk_to_progress("c1", p.dest, [](uint64_t) {}));
    uint64_t handed = 0;
    results.emplace_back("streaming", run.decompress_chunk_streaming("c1", [&](std::string_view b) {
      handed += b.size();
      return qv_base::IoResult<void>{};
    }));
    for (const auto& [how, r] : results) {
      ASSERT_FALSE(r.has_value()) << how;
      EXPECT_EQ(r.error().kind, IoKind::invalid_data) << how;
      EXPECT_NE(r.error().message.find(c.text), std::string::npos) << how << ": " << r.error().message;
    }
    // The sink must not receive anything beyond the recorded size, even though the stream only
    // fails once it has seen more. With 1000 recorded, the excess has to be held back and not
    // passed on ahead of the error.
    EXPECT_LE(handed, c.declared);
  }
}
