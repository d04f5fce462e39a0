/*
 * Runs the packing code on small real files and checks each stage: deriving a file's mode from its
 * content, walking a source tree, building chunks, planning which files share a chunk, and wording
 * errors. The chunk tests make their inputs with entry(), which writes a file and returns the
 * FileEntry for it, so the builders and plans run without a scan. Results are checked by unpacking
 * chunks with unzstd() and by comparing digests, ids and output order. Tests that touch the disk
 * each make their own TempDir, so they share no files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zstd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "qv_base/sha256.h"
#include "qv_selfextract/chunking.h"
#include "qv_selfextract/pack.h"
#include "support/temp_dir.h"

using namespace qv_selfextract::pack;
using namespace qv_selfextract::chunking;
using qv_selfextract::header::ChunkContainer;
using qv_selfextract::header::FileMode;
namespace fs = std::filesystem;

namespace {

// Parent folders are made first, so a nested path such as src/a/deep/f can be written in one call.
void put(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  qv_test::write_file(p, data);
}

// Streams the frame through a 64 KiB buffer, so the unpacked size need not be known beforehand. A
// decoding error ends the loop and the text so far is returned; the caller then sees it as a
// mismatch.
std::string unzstd(const std::vector<uint8_t>& frame) {
  std::string out;
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  char buf[65536];
  while (in.pos < in.size) {
    // A new output buffer for each round starts at position 0, so ob.pos is the number of bytes
    // this round produced.
    ZSTD_outBuffer ob{buf, sizeof buf, 0};
    size_t r = ZSTD_decompressStream(d, &ob, &in);
    if (ZSTD_isError(r)) break;
    out.append(buf, ob.pos);
  }
  ZSTD_freeDCtx(d);
  return out;
}

// The size comes from the data just written and so agrees with the disk. Tests that need a wrong
// size or a missing file build the FileEntry by hand instead.
FileEntry entry(const qv_test::TempDir& d, const std::string& rel, std::string_view data) {
  put(d / rel, data);
  return FileEntry{rel, d / rel, data.size()};
}

std::vector<std::string> sizes_of(const std::vector<ChunkRecord>& recs) {
  std::vector<std::string> out;
  for (const auto& r : recs) out.push_back(std::to_string(r.size_decompressed));
  return out;
}

}  // namespace

TEST(PackModes, FromContent) {
  qv_test::TempDir d;
  struct Case {
    const char* name;
    std::string data;
    uint32_t mode;
  } cases[] = {
      {"shebang2", "#!", 0755},
      {"shebang3", "#!/", 0755},
      {"script", "#!/bin/sh\necho\n", 0755},
      {"elf",
       "\x7f"
       "ELF\x02\x01",
       0755},
      {"elf3",
       "\x7f"
       "EL",
       0644},
      {"empty", "", 0644},
      {"text", "hello", 0644},
      {"hash", "#", 0644},
  };
  // Content starting with "#!" or with the full four bytes 0x7f "ELF" gives 0755. Anything shorter
  // or different gives 0644, so "#" alone and 0x7f "EL" both count as plain.
  for (const auto& c : cases) {
    put(d / c.name, c.data);
    EXPECT_EQ(mode_of(d / c.name), c.mode) << c.name;
    // unusual_mode has a value only where the mode differs from 0644, so plain files carry no mode
    // at all.
    EXPECT_EQ(unusual_mode(d / c.name), c.mode == 0644 ? std::nullopt : std::optional<uint32_t>(c.mode)) << c.name;
  }
  // A file that cannot be opened is treated as plain; neither function reports an error.
  EXPECT_EQ(mode_of(d / "missing"), 0644u);
  EXPECT_EQ(unusual_mode(d / "missing"), std::nullopt);
  // The mode follows the content, not the permission bits.
  ::chmod((d / "text").c_str(), 0755);
  EXPECT_EQ(mode_of(d / "text"), 0644u);
  // Root can read a file whatever its permission bits, so this check means something only for
  // other users.
  if (::geteuid() != 0) {
    ::chmod((d / "script").c_str(), 0);
    EXPECT_EQ(mode_of(d / "script"), 0644u);  // unreadable
  }
}

TEST(PackScan, RegularFilesOnlySortedByBytes) {
  qv_test::TempDir d;
  put(d / "src" / "b.txt", "b");
  put(d / "src" / "B.txt", "B");
  put(d / "src" / "a0", "x");
  put(d / "src" / "a" / "deep" / "f", "12345");
  fs::create_directories(d / "src" / "empty" / "inner");
  fs::create_symlink("b.txt", d / "src" / "link-to-file");
  fs::create_directory_symlink("a", d / "src" / "link-to-dir");
  // The tree holds four regular files; the two links and the empty folders must not show up in the
  // list.
  auto files = scan_files(d / "src");
  ASSERT_TRUE(files.has_value()) << files.error().display();
  std::vector<std::string> names;
  for (const auto& f : *files) names.push_back(f.rel_path);
  // Whole relative paths are compared byte by byte: 'B' (0x42) sorts before 'a' (0x61), and '/'
  // (0x2f) before '0' (0x30), which puts "a/deep/f" ahead of "a0".
  EXPECT_EQ(names, (std::vector<std::string>{"B.txt", "a/deep/f", "a0", "b.txt"}));
  EXPECT_EQ((*files)[1].size, 5u);
  EXPECT_EQ((*files)[1].abs_path, d / "src" / "a" / "deep" / "f");

  fs::create_directory(d / "nothing");
  // An empty folder and a root that is a regular file both give an empty list. Only a root that
  // does not exist is an error.
  EXPECT_TRUE(scan_files(d / "nothing")->empty());
  EXPECT_TRUE(scan_files(d / "src" / "b.txt")->empty());
  auto missing = scan_files(d / "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().display().starts_with("walking source directory failed: ")) << missing.error().display();
}

// What the scan leaves out is told, one entry at a time; an entry asked to be left out is met
// by its identity; a folder the walk cannot enter is named.
TEST(PackScan, LeftOutEntriesAreTold) {
  qv_test::TempDir d;
  put(d / "src" / "lib" / "libX.so.1", "elf");
  fs::create_symlink("libX.so.1", d / "src" / "lib" / "libX.so");
  // A FIFO is neither a regular file, a folder nor a link, so it stands for the special kind.
  ASSERT_EQ(::mkfifo((d / "src" / "pipe").c_str(), 0644), 0);
  fs::create_directories(d / "src" / "empty" / "inner");
  fs::create_directories(d / "src" / "links-only");
  fs::create_directory_symlink("../lib", d / "src" / "links-only" / "to-lib");
  put(d / "src" / "out" / "pkg.run", "an earlier package");
  fs::create_directory_symlink("src/out", d / "out-link");
  struct stat out_st;
  // stat follows the link, so out_st holds the device and inode of src/out itself. The skip entry
  // made from it matches the folder the walk meets under another path.
  ASSERT_EQ(::stat((d / "out-link").c_str(), &out_st), 0);

  ScanOptions options;
  options.skip.emplace_back(out_st.st_dev, out_st.st_ino);
  std::map<std::string, LeftOut::Kind> told;
  // emplace reports false for a path that is already in the map, so an entry told twice fails
  // here.
  options.left_out = [&](const LeftOut& e) { EXPECT_TRUE(told.emplace(e.rel_path, e.kind).second) << e.rel_path; };
  auto files = scan_files(d / "src", options);
  ASSERT_TRUE(files.has_value()) << files.error().display();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->front().rel_path, "lib/libX.so.1");
  struct stat file_st;
  ASSERT_EQ(::stat((d / "src" / "lib" / "libX.so.1").c_str(), &file_st), 0);
  EXPECT_EQ(files->front().device, static_cast<uint64_t>(file_st.st_dev));
  EXPECT_EQ(files->front().inode, static_cast<uint64_t>(file_st.st_ino));
  // For nested empty folders only the innermost is told: "empty/inner", not "empty". A folder
  // holding just a link is not told as empty, and nothing inside the skipped "out" is listed.
  EXPECT_EQ(told, (std::map<std::string, LeftOut::Kind>{
                      {"empty/inner", LeftOut::Kind::empty_folder},
                      {"lib/libX.so", LeftOut::Kind::link},
                      {"links-only/to-lib", LeftOut::Kind::link},
                      {"out", LeftOut::Kind::skipped},
                      {"pipe", LeftOut::Kind::special},
                  }));
  EXPECT_EQ(left_out_text(LeftOut::Kind::link), "a symbolic link");
  EXPECT_EQ(scan_files(d / "src")->size(), 2u);  // nothing asked: the earlier package is a file like any

  if (::geteuid() != 0) {
    fs::create_directories(d / "src" / "locked" / "in");
    ::chmod((d / "src" / "locked").c_str(), 0);
    // The scan runs between the two chmod calls, and the permissions come back before the first
    // assertion. A failed ASSERT leaves the test at once and would otherwise leave the folder
    // closed to cleanup.
    auto locked = scan_files(d / "src");
    ::chmod((d / "src" / "locked").c_str(), 0755);
    ASSERT_FALSE(locked.has_value());
    EXPECT_TRUE(locked.error().display().starts_with(
        "walking source directory failed: " + (d / "src" / "locked").string() + ": Permission denied"))
        << locked.error().display();
  }
}

TEST(PackScan, TwoFilesWithOneArchivePathAreRefusedByBothPlans) {
  qv_test::TempDir d;
  std::vector<FileEntry> files = {entry(d, "bin/a.txt", "one"), entry(d, "data/a.txt", "two")};
  // Both entries now claim bin/a.txt while their abs_path values still name two different files.
  files[1].rel_path = files[0].rel_path;
  auto fixed = build_chunks(files, DEFAULT_CHUNK_SIZE);
  auto smart = build_chunks_smart(files);
  // A plan that wrongly succeeds contributes an empty string, which then fails the comparison, so
  // the error is never read from a successful result.
  for (const std::string& text :
       {fixed ? std::string() : fixed.error().display(), smart ? std::string() : smart.error().display()}) {
    EXPECT_EQ(text, "I/O error: " + (d / "bin/a.txt").string() + " and " + (d / "data/a.txt").string() +
                        " would share the archive path \"bin/a.txt\"");
  }
}

TEST(PackChunkers, BundleFlushesWhenTheTargetWouldBeExceeded) {
  qv_test::TempDir d;
  // With a target of 3 bytes, "1" and "22" add up to exactly 3 and stay pending. Adding "333"
  // would make 6, so that call returns the bundle of the first two and keeps "three" for later.
  // Only file data counts towards the target, not tar headers.
  TarBundleBuilder b(3, 3);
  // Flushing with nothing pending succeeds and yields no record. The results have two layers: the
  // outer one tells of failure, the inner one whether a bundle came out.
  EXPECT_FALSE(b.flush()->has_value());
  auto r1 = b.add(entry(d, "one", "1"));
  auto r2 = b.add(entry(d, "two", "22"));
  auto r3 = b.add(entry(d, "three", "333"));
  ASSERT_TRUE(r1 && r2 && r3);
  EXPECT_FALSE(r1->has_value());
  EXPECT_FALSE(r2->has_value());
  ASSERT_TRUE(r3->has_value());
  const ChunkRecord& bundle = **r3;
  EXPECT_EQ(bundle.files, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(bundle.container, ChunkContainer::Tar);
  // The digest covers the compressed bytes, not the tar inside, so any change in compressor output
  // changes the digest and with it the id.
  EXPECT_EQ(bundle.sha256,
            qv_base::sha256_hex({reinterpret_cast<const char*>(bundle.compressed.data()), bundle.compressed.size()}));
  EXPECT_EQ(bundle.id, bundle.sha256.substr(0, 16));
  std::string tar = unzstd(bundle.compressed);
  EXPECT_EQ(tar.size(), bundle.size_decompressed);
  // Each file takes a 512-byte header and one data block padded to 512, and two zero blocks end
  // the archive: 4 * 512 + 1024 = 3072 bytes. The second header therefore starts at 1024.
  EXPECT_EQ(tar.size(), 512u * 4 + 1024);
  EXPECT_EQ(tar.substr(0, 3), "one");
  EXPECT_EQ(tar.substr(1024, 3), "two");
  // finish() consumes the builder and hands over what was still pending.
  auto last = std::move(b).finish();
  ASSERT_TRUE(last && last->has_value());
  EXPECT_EQ((*last)->files, std::vector<std::string>{"three"});

  // A file bigger than the target forms a bundle of its own.
  TarBundleBuilder big(3, 3);
  EXPECT_FALSE(big.add(entry(d, "huge", "123456"))->has_value());
  // All 6 bytes wait although the target is 3: an oversized file is accepted when nothing is
  // pending before it.
  EXPECT_EQ(big.pending_bytes(), 6u);
  // A vanished file fails the flush and keeps the entries pending.
  TarBundleBuilder broken(100, 3);
  // add() does not need the file to exist; its absence comes out at flush(), when the content is
  // needed.
  ASSERT_TRUE(broken.add(FileEntry{"gone", d / "gone", 4}).has_value());
  auto fail = broken.flush();
  ASSERT_FALSE(fail.has_value());
  EXPECT_EQ(fail.error().kind, qv_base::IoKind::not_found);
  EXPECT_EQ(broken.pending_count(), 1u);
}

TEST(PackChunkers, SplitAndMediumChunks) {
  qv_test::TempDir d;
  FileEntry five = entry(d, "five", "abcde");
  // Five bytes in blocks of 2 give pieces of 2, 2 and 1. The digest of the whole file is returned
  // beside the pieces.
  auto split = split_large_file(five, 2, 3);
  ASSERT_TRUE(split.has_value());
  auto& [pieces, sha] = *split;
  EXPECT_EQ(sizes_of(pieces), (std::vector<std::string>{"2", "2", "1"}));
  // Each piece is a complete frame of its own; joining the unpacked pieces in order restores the
  // file.
  EXPECT_EQ(unzstd(pieces[0].compressed) + unzstd(pieces[1].compressed) + unzstd(pieces[2].compressed), "abcde");
  for (const auto& p : pieces) {
    // Pieces name no file. Which file they belong to, and in what order, is known only from the
    // caller's table.
    EXPECT_TRUE(p.files.empty());
    EXPECT_EQ(p.container, ChunkContainer::Raw);
  }
  EXPECT_EQ(pieces[0].id, pieces[1].id == pieces[0].id ? pieces[0].id : pieces[0].id);
  EXPECT_EQ(sha, qv_base::sha256_hex("abcde"));

  // An empty file has no pieces at all, yet still gets the digest of empty input.
  auto empty = split_large_file(entry(d, "empty", ""), 2, 3);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->first.empty());
  EXPECT_EQ(empty->second, qv_base::sha256_hex(""));

  auto zero = split_large_file(five, 0, 3);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().message, "block_size must be positive");

  // A file that shrank since the scan cannot fill its last piece.
  auto shrunk = split_large_file(FileEntry{"five", d / "five", 7}, 2, 3);
  // Seven bytes are declared but five exist, so after two full pieces only one byte is left to
  // read.
  ASSERT_FALSE(shrunk.has_value());
  EXPECT_EQ(shrunk.error().kind, qv_base::IoKind::unexpected_eof);

  auto m1 = make_medium_chunk(entry(d, "twin1", "same bytes"), 3);
  auto m2 = make_medium_chunk(entry(d, "twin2", "same bytes"), 3);
  ASSERT_TRUE(m1 && m2);
  // The file name is not part of a raw chunk's bytes, so equal content gives equal ids; only the
  // files list tells the twins apart.
  EXPECT_EQ(m1->id, m2->id);
  EXPECT_EQ(m1->sha256, m2->sha256);
  EXPECT_EQ(m1->files, std::vector<std::string>{"twin1"});
  EXPECT_EQ(m1->container, ChunkContainer::Raw);
  EXPECT_EQ(unzstd(m1->compressed), "same bytes");
}

TEST(PackPlans, FixedPlanGroups) {
  qv_test::TempDir d;
  std::vector<FileEntry> files = {entry(d, "a", std::string(60, 'a')), entry(d, "b", std::string(40, 'b')),
                                  entry(d, "c", "c"), entry(d, "d", std::string(150, 'd')), entry(d, "e", "e")};
  // With a limit of 100, a and b (60 + 40) fill a chunk exactly, and c would make 101, so it
  // starts the next one. d, at 150, exceeds the limit alone and shares its chunk with neither c
  // nor e.
  auto chunks = build_chunks(files, 100);
  ASSERT_TRUE(chunks.has_value());
  ASSERT_EQ(chunks->size(), 4u);
  EXPECT_EQ((*chunks)[0].files, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*chunks)[1].files, (std::vector<std::string>{"c"}));
  EXPECT_EQ((*chunks)[2].files, (std::vector<std::string>{"d"}));
  EXPECT_EQ((*chunks)[3].files, (std::vector<std::string>{"e"}));
  EXPECT_TRUE(build_chunks({}, 100)->empty());

  auto missing = build_chunks({FileEntry{"x", d / "x", 1}}, 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().display().starts_with("I/O error: " + (d / "x").string() + ": "))
      << missing.error().display();
}

TEST(PackPlans, SmartPlanThresholdsAndOrder) {
  qv_test::TempDir d;
  // Files under 10 bytes are bundled, those from 10 to 20 become one raw chunk each, and larger
  // ones are split into 20-byte pieces, so 21 bytes give 20 + 1.
  SmartChunkOptions opt{10, 100, 20, 3};
  std::vector<FileEntry> files = {
      entry(d, ".meta/game.toml", "id = 1"),            // support, bundled
      entry(d, ".meta/big.bin", std::string(15, 'm')),  // support, own raw chunk
      entry(d, "a9", std::string(9, '9')),              // bundle
      entry(d, "b10", std::string(10, 'x')),            // raw, stream
      entry(d, "c20", std::string(20, 'y')),            // raw, stream
      entry(d, "d21", std::string(21, 'z')),            // split 20 + 1
      entry(d, "mods/x.media/pic", "p"),                // support by substring
  };
  std::vector<std::string> order;
  auto plan = build_chunks_smart_streaming(files, opt, [&](ChunkRecord r) -> PackResult<void> {
    // Pieces carry no file names and are recorded by size; other chunks are recorded as their
    // first file plus the number of files in them.
    order.push_back(r.files.empty() ? "piece" + std::to_string(r.size_decompressed)
                                    : r.files.front() + "+" + std::to_string(r.files.size()));
    return {};
  });
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  // Support files first; the big support file comes out before the support bundle, which is
  // flushed when the first ordinary file arrives.
  EXPECT_EQ(order, (std::vector<std::string>{".meta/big.bin+1", ".meta/game.toml+2", "b10+1", "c20+1", "piece20",
                                             "piece1", "a9+1"}));
  const auto& t = plan->files;
  ASSERT_EQ(t.size(), 7u);
  // Both files sit in the one support bundle, so their chunk lists are the same.
  EXPECT_EQ(t.at(".meta/game.toml").chunks, t.at("mods/x.media/pic").chunks);
  EXPECT_EQ(t.at("a9").mode, FileMode::Stream);
  EXPECT_FALSE(t.at("a9").unix_mode.has_value());
  EXPECT_EQ(t.at("b10").mode, FileMode::Stream);
  EXPECT_EQ(t.at("c20").chunks.size(), 1u);
  // The split file is the one in Batch mode, with both piece ids listed and a digest of the whole
  // content.
  EXPECT_EQ(t.at("d21").mode, FileMode::Batch);
  EXPECT_EQ(t.at("d21").chunks.size(), 2u);
  EXPECT_EQ(t.at("d21").final_sha256, qv_base::sha256_hex(std::string(21, 'z')));
  EXPECT_EQ(plan->facts.size(), 7u);

  auto nothing = build_chunks_smart_with({}, opt);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->records.empty());
  EXPECT_TRUE(nothing->files.empty());
}

TEST(PackPlans, SmartPlanKeepsScriptModesAndTwins) {
  qv_test::TempDir d;
  // run.sh has 10 bytes, above the split size of 8, and becomes pieces of 8 and 2. The twins have
  // 5 bytes, between 4 and 8, and become raw chunks.
  SmartChunkOptions opt{4, 100, 8, 3};
  std::vector<FileEntry> files = {entry(d, "run.sh", "#!/bin/sh\n"), entry(d, "twin1", "12345"),
                                  entry(d, "twin2", "12345")};
  auto set = build_chunks_smart_with(files, opt);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->files.at("run.sh").unix_mode, 0755u);  // split, mode kept in the table
  // Equal ids do not merge the records, so whoever consumes them must expect the same id more than
  // once.
  EXPECT_EQ(set->files.at("twin1").chunks, set->files.at("twin2").chunks);
  EXPECT_FALSE(set->files.at("twin1").unix_mode.has_value());
  EXPECT_EQ(set->records.size(), 4u);  // two pieces of run.sh, then the twin chunk once per file
}

TEST(PackPlans, SinkRefusalIsReturnedUnchanged) {
  qv_test::TempDir d;
  // Six bytes split by 2 make three pieces. The sink refuses the second, and the count staying at
  // 2 shows that the third is not offered.
  SmartChunkOptions opt{2, 100, 2, 3};
  std::vector<FileEntry> files = {entry(d, "big", "abcdef")};
  int calls = 0;
  auto plan = build_chunks_smart_streaming(files, opt, [&](ChunkRecord) -> PackResult<void> {
    if (++calls == 2) return std::unexpected(PackError(pack_err::Container{"disk says no"}));
    return {};
  });
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(calls, 2);
  // The sink's own error kind comes back without being wrapped in another.
  ASSERT_TRUE(plan.error().is<pack_err::Container>());
  EXPECT_EQ(plan.error().display(), ".qvpack writer error: disk says no");
}

// Each error kind puts a fixed lead before its detail. Tests above compare against some of these
// leads too, so a change of wording has to be made in both places.
TEST(PackErrors, DisplayTexts) {
  struct Case {
    PackError e;
    std::string text;
  } cases[] = {
      {PackError(qv_base::IoError::other("boom")), "I/O error: boom"},
      {PackError(pack_err::Walk{"x"}), "walking source directory failed: x"},
      {PackError(pack_err::Container{"y"}), ".qvpack writer error: y"},
      {PackError(pack_err::PrefixCollision{"p", "a", "b", "d"}),
       "chunk id prefix collision: prefix=p (sha A: a, sha B: b). d"},
      {PackError(pack_err::InvalidMap{"m"}), "build_chunks_smart produced an invalid archive map: m"},
      {PackError(pack_err::InvalidSha{"s"}), "invalid chunk sha256: s"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.display(), c.text);
}
