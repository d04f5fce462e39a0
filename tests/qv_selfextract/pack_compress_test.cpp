/*
 * Checks the compressor and the tar writer down to single bytes, because chunk ids are digests of
 * compressed output and must not move. The same data is compressed whole, in pieces, with pooled
 * contexts, with different worker counts and by the zstd tool, and the frames are compared. The
 * tar tests read header fields at their fixed offsets. Several tests steer the worker count
 * through QV_ZSTD_THREADS, which belongs to the whole process, so they must not run at the same
 * time in one process, and each unsets it at the end.
 */
#include "qv_selfextract/pack_compress.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdlib>
#include <string>

#include "qv_base/process.h"
#include "qv_selfextract/pack_tar.h"
#include "support/expect_value.h"

using namespace qv_selfextract::pack;

namespace {
// Decodes one frame and insists that it is complete: ZSTD_decompressStream returns 0 only once the
// frame has ended and its output is fully flushed.
std::string decompress(const std::vector<uint8_t>& frame) {
  std::string out;
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::vector<char> buf(1 << 20);
  // Any value but 0 will do here; it only lets the loop start.
  size_t r = 1;
  while (r != 0) {
    ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
    r = ZSTD_decompressStream(d, &ob, &in);
    if (ZSTD_isError(r)) break;
    out.append(buf.data(), ob.pos);
    // No output and no input left means the frame was cut short. Without this exit the loop would
    // never end; r stays above 0 and the check below reports it.
    if (ob.pos == 0 && in.pos == in.size) break;
  }
  ZSTD_freeDCtx(d);
  EXPECT_FALSE(ZSTD_isError(r));
  EXPECT_EQ(r, 0u) << "frame not complete";
  return out;
}
}  // namespace

TEST(PackCompress, WorkerCountRule) {
  struct Case {
    // nullopt stands for a variable that is not set; an empty string is a separate case but falls
    // back in the same way.
    std::optional<std::string_view> env;
    uint64_t cpus;
    uint32_t want;
  } cases[] = {
      {" 12 \t", 16, 12},
      {"+7", 16, 7},
      {"100", 16, 64},
      {"0", 16, 0},
      {"-1", 16, 8},
      {"many", 16, 8},
      {"", 2, 2},
      {"4294967296", 16, 8},
      {"4294967295", 16, 64},
      {"++3", 4, 4},
      {"3 4", 4, 4},
      {std::nullopt, 16, 8},
      {std::nullopt, 2, 2},
      {std::nullopt, 0, 1},
      {std::nullopt, uint64_t{1} << 33, 1},
      {std::string_view("\xff"
                        "3"),
       3, 3},
  };
  // A usable value may have blanks around it and one plus sign, and is capped at 64, so "100"
  // gives 64 while "0" stays 0. Text that is no number or does not fit 32 bits falls back to the
  // CPU count, capped at 8: 4294967296 gives 8, but 4294967295 still parses and gives 64. A CPU
  // count of 0, or one beyond 32 bits, gives 1.
  for (const auto& c : cases) {
    EXPECT_EQ(zstd_worker_count_for(c.env, c.cpus), c.want) << (c.env ? std::string(*c.env) : "<unset>");
  }
  ::setenv("QV_ZSTD_THREADS", " 5 ", 1);
  EXPECT_EQ(zstd_worker_count(), 5u);
  ::unsetenv("QV_ZSTD_THREADS");
}

TEST(PackCompress, FramesDecompressAtEveryWorkerSetting) {
  std::string data;
  // Builds about 1.77 MB of short decimal numbers, the same on each run.
  for (uint64_t i = 0; i < 300000; ++i) data += std::to_string(i * 7919 % 100003) + ",";
  for (const char* threads : {"0", "1", "4"}) {
    ::setenv("QV_ZSTD_THREADS", threads, 1);
    auto z = compress({reinterpret_cast<const uint8_t*>(data.data()), data.size()}, 3);
    ASSERT_TRUE(z.has_value()) << threads;
    EXPECT_LT(z->size(), data.size());
    EXPECT_EQ(decompress(*z), data) << threads;
  }
  ::unsetenv("QV_ZSTD_THREADS");
  // Empty input still yields a real frame, one that unpacks to nothing.
  auto empty = compress({}, 3);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->empty());
  EXPECT_EQ(decompress(*empty), "");
}

TEST(PackTar, GnuHeaderFields) {
  TarBlock h = gnu_header("dir/file.txt", 0755, 10);
  std::string s(h.begin(), h.end());
  EXPECT_EQ(s.substr(0, 12), "dir/file.txt");
  // Numbers are octal text ended by a NUL: mode 0755 is "0000755", and size 10 is written as 12.
  EXPECT_EQ(s.substr(100, 8), std::string("0000755\0", 8));
  EXPECT_EQ(s.substr(108, 16), std::string(16, '\0'));  // uid, gid empty
  EXPECT_EQ(s.substr(124, 12), std::string("00000000012\0", 12));
  // The modification time is written as zero, so the archive bytes do not depend on when a file
  // was last changed.
  EXPECT_EQ(s.substr(136, 12), std::string("00000000000\0", 12));
  EXPECT_EQ(s[156], '0');
  EXPECT_EQ(s.substr(257, 8), std::string("ustar  \0", 8));
  unsigned sum = 0;
  // The checksum field, bytes 148 to 155, counts as eight spaces in its own sum, and the other
  // bytes are added as unsigned values.
  for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(s[i]);
  EXPECT_EQ(std::stoul(s.substr(148, 7), nullptr, 8), sum);

  // 8 GiB no longer fits eleven octal digits.
  TarBlock big = gnu_header("big", 0644, uint64_t{8} << 30);
  // A first byte of 0x80 marks the size as a binary number in place of octal text.
  EXPECT_EQ(big[124], 0x80);
  EXPECT_EQ(std::vector<uint8_t>(big.begin() + 125, big.begin() + 136),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}));  // 0x2'0000'0000 big-endian
  // Eleven octal digits hold 33 bits, so 2^33 - 1 is the largest size still written as text:
  // eleven sevens.
  TarBlock just_under = gnu_header("big", 0644, (uint64_t{8} << 30) - 1);
  EXPECT_EQ(std::string(just_under.begin() + 124, just_under.begin() + 136), std::string("77777777777\0", 12));
}

TEST(PackTar, LongNamesUseALongNameRecord) {
  // 99 ASCII bytes then "жж": a cut at 100 bytes would split the first letter.
  std::string name = std::string(99, 'a') + "\xd0\xb6\xd0\xb6" + std::string(17, 'b');
  // 99 letters, two Cyrillic letters of 2 bytes each and 17 more letters make 120 bytes, too long
  // for the 100-byte name field.
  ASSERT_EQ(name.size(), 120u);
  TarWriter w;
  const std::string data = "hello";
  w.append_bytes(name, 0644, {reinterpret_cast<const uint8_t*>(data.data()), data.size()});
  w.finish();
  const auto& b = w.bytes();
  // The four blocks are the long-name header, the name itself, the real header and the data; two
  // zero blocks end the archive.
  ASSERT_EQ(b.size(), 512u * 4 + 1024);
  std::string all(b.begin(), b.end());
  EXPECT_EQ(all.substr(0, 13), "././@LongLink");
  EXPECT_EQ(all[156], 'L');
  // The recorded length includes the NUL that ends the name, so it is 121.
  EXPECT_EQ(std::stoul(all.substr(124, 11), nullptr, 8), name.size() + 1);
  EXPECT_EQ(all.substr(512, name.size() + 1), name + std::string(1, '\0'));
  std::string second = all.substr(1024, 512);
  // The shortened name stops after 99 bytes, since byte 100 would be half a letter; that byte is
  // left zero.
  EXPECT_EQ(second.substr(0, 100), std::string(99, 'a') + std::string(1, '\0'));
  EXPECT_EQ(all.substr(1536, 5), "hello");
}

namespace {
// Lines of words picked at random, with a 64 KiB run of noise every 256 KiB: the kind of input on
// which a single-threaded frame comes out differently when its input is streamed.
std::vector<uint8_t> mixed_bytes(size_t n, uint32_t seed) {
  static const char* const words[] = {"forest", "mountain", "river", "castle", "dragon", "shader", "texture",
                                      "level",  "sound",    "mesh",  "0.125",  "1024",   "true",   "false"};
  std::vector<uint8_t> out;
  // The last word can overshoot n by a few bytes; the spare room avoids a reallocation, and
  // resize() cuts the surplus off.
  out.reserve(n + 16);
  uint32_t x = seed;
  while (out.size() < n) {
    // Unsigned arithmetic wraps around, so the same seed and size give the same bytes.
    x = x * 1664525u + 1013904223u;
    // The shift counts full 64 KiB stretches written so far; remainder 3 picks the fourth of every
    // four, which is filled with noise.
    if ((out.size() >> 16) % 4 == 3) {
      out.push_back(static_cast<uint8_t>(x >> 24));
      continue;
    }
    // 14 is the number of entries in words and has to change along with that table.
    const std::string_view w = words[(x >> 16) % 14];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back((x >> 8) % 16 ? ' ' : '\n');
  }
  out.resize(n);
  return out;
}
}  // namespace

TEST(PackCompress, StreamedFramesEqualWholeInputFrames) {
  // Chunk ids are digests of these bytes: feeding the input in pieces must not change them,
  // whatever the piece size and wherever a zstd block or job boundary falls.
  struct Case {
    size_t size;
    size_t piece;
  } cases[] = {
      {0, 1},
      {1, 1},
      {1000, 7},
      {128 << 10, 128 << 10},
      {(128 << 10) + 1, 4096},
      {512 << 10, 1 << 20},
      {(512 << 10) + 1, 65536},
      {8 << 20, 1 << 20},
      {(8 << 20) + 1, (1 << 20) + 1},
      {(20 << 20) + 123, 3 << 20},
      {(3 << 20) + 5, 1 << 20},
  };
  for (const char* threads : {"0", "1", "4"}) {
    ::setenv("QV_ZSTD_THREADS", threads, 1);
    for (const auto& c : cases) {
      const auto data = mixed_bytes(c.size, static_cast<uint32_t>(c.size));
      // The reference frame is made under the same worker setting, because a frame made with 0
      // workers need not equal one made with workers.
      auto whole = compress(data, 3);
      ASSERT_TRUE(whole.has_value());
      // The total length has to be known before the first byte is fed, and feed() and finish()
      // hold the caller to it.
      auto z = FrameCompressor::start(data.size(), 3);
      ASSERT_TRUE(z.has_value());
      std::vector<uint8_t> streamed;
      auto out = [&](std::span<const uint8_t> b) -> qv_base::IoResult<void> {
        streamed.insert(streamed.end(), b.begin(), b.end());
        return {};
      };
      // For size 0 the loop body does not run, so start() and finish() alone must produce the
      // frame of empty input.
      for (size_t at = 0; at < data.size(); at += c.piece) {
        const size_t n = std::min(c.piece, data.size() - at);
        ASSERT_TRUE(z->feed({data.data() + at, n}, out).has_value());
      }
      ASSERT_TRUE(z->finish(out).has_value());
      EXPECT_TRUE(streamed == *whole) << "threads " << threads << ", size " << c.size << ", piece " << c.piece;
    }
  }
  ::unsetenv("QV_ZSTD_THREADS");

  // The declared length is binding both ways.
  auto z = FrameCompressor::start(4, 3);
  ASSERT_TRUE(z.has_value());
  auto ignore = [](std::span<const uint8_t>) -> qv_base::IoResult<void> { return {}; };
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  // Five bytes exceed the declared four and are refused, but the compressor stays usable: the next
  // call feeds three. finish() then fails because one byte is still owed.
  EXPECT_FALSE(z->feed(five, ignore).has_value());
  ASSERT_TRUE(z->feed({five, 3}, ignore).has_value());
  EXPECT_FALSE(z->finish(ignore).has_value());
}

namespace {

// One whole frame of `data` fed at once.
std::vector<uint8_t> one_frame(const std::vector<uint8_t>& data, int32_t level, CompressorPool* pool,
                               std::optional<uint32_t> workers = std::nullopt) {
  // When no worker count is passed, the caller has to set QV_ZSTD_THREADS before this call.
  auto z = qv_test::value_of(FrameCompressor::start(data.size(), level, pool, workers));
  std::vector<uint8_t> out;
  auto keep = [&](std::span<const uint8_t> b) -> qv_base::IoResult<void> {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  };
  EXPECT_TRUE(z.feed(data, keep).has_value());
  EXPECT_TRUE(z.finish(keep).has_value());
  return out;
}

}  // namespace

// A context taken again from the pool makes the frame a new one makes, also after a frame that
// was dropped half-fed and after frames of other sizes, levels and worker counts.
TEST(PackCompress, PooledContextsMakeTheFramesOfNewOnes) {
  auto ignore = [](std::span<const uint8_t>) -> qv_base::IoResult<void> { return {}; };
  struct Case {
    const char* threads;
    size_t size;
    int32_t level;
  } cases[] = {{"4", (3 << 20) + 7, 3}, {"4", 1000, 3}, {"0", 200000, 3},       {"4", (9 << 20) + 1, 3},
               {"4", 200000, 5},        {"1", 0, 3},    {"4", (3 << 20) + 7, 3}};
  // Declared outside the block below because the dropped compressor gives its context back when it
  // is destroyed, so the pool has to outlive it.
  CompressorPool pool;
  {
    ::setenv("QV_ZSTD_THREADS", "4", 1);
    const auto half = mixed_bytes(4 << 20, 5);
    // 8 MiB are declared and only 4 MiB fed, so the context returns in the middle of a frame.
    auto dropped = FrameCompressor::start(8 << 20, 3, &pool);
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(dropped->feed(half, ignore).has_value());
  }  // goes back to the pool unfinished
  // The cases share one pool and run in order, so each may inherit what the one before left
  // behind. The first case is repeated last, after other sizes, another level and other worker
  // counts.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.threads) + " workers, " + std::to_string(c.size) + " bytes, level " +
                 std::to_string(c.level));
    ::setenv("QV_ZSTD_THREADS", c.threads, 1);
    const auto data = mixed_bytes(c.size, static_cast<uint32_t>(c.size + 1));
    // Both frames are made from the same data under the same setting; the only difference is a
    // pooled context against a new one.
    EXPECT_TRUE(one_frame(data, c.level, &pool) == one_frame(data, c.level, nullptr));
  }
  ::unsetenv("QV_ZSTD_THREADS");
}

// Frames in flight at once share the workers: any count from one up makes the same bytes.
TEST(PackCompress, AnyWorkerCountFromOneMakesTheSameFrame) {
  ::setenv("QV_ZSTD_THREADS", "8", 1);
  const auto data = mixed_bytes((9 << 20) + 3, 21);
  const auto eight = one_frame(data, 3, nullptr, std::nullopt);
  // The explicit count takes the place of the 8 from the environment. 0 is left out, since equal
  // frames are promised only from one worker up.
  for (uint32_t w : {1u, 2u, 4u}) EXPECT_TRUE(one_frame(data, 3, nullptr, w) == eight) << w << " workers";
  ::unsetenv("QV_ZSTD_THREADS");
}

// The frame is a stream of unknown length: no content size in its header, and the bytes the zstd
// tool writes when it compresses a pipe, at every worker setting, without a checksum.
TEST(PackCompress, FramesAreWhatTheZstdToolMakesOfAPipe) {
  qv_base::ProcessSpec probe;
  probe.argv = {"zstd", "--version"};
  auto found = qv_base::system_runner().run(probe);
  // A tool that cannot be started and one that exits with an error both count as not found.
  if (!found || !found->success()) {
    const char* ci = std::getenv("CI");
    // Where CI is "true" a missing tool fails the test; elsewhere it is skipped, so the comparison
    // cannot quietly drop out of CI runs.
    if (ci && std::string(ci) == "true") FAIL() << "zstd tool not found";
    GTEST_SKIP() << "zstd tool not found";
  }
  struct Case {
    const char* threads;
    const char* tool_flag;
  } settings[] = {{"0", "--single-thread"}, {"1", "-T1"}, {"4", "-T4"}};
  // Each worker setting is paired with the tool flag for the same mode: 0 with --single-thread,
  // which is not the same as -T1.
  for (const auto& s : settings) {
    ::setenv("QV_ZSTD_THREADS", s.threads, 1);
    for (size_t size : {size_t{0}, size_t{1000}, size_t{200000}, size_t{(3 << 20) + 7}}) {
      SCOPED_TRACE(std::string(s.threads) + " workers, " + std::to_string(size) + " bytes");
      const auto data = mixed_bytes(size, 11);
      auto ours = compress(data, 3);
      ASSERT_TRUE(ours.has_value());
      if (size > 0) {
        EXPECT_EQ(ZSTD_getFrameContentSize(ours->data(), ours->size()), ZSTD_CONTENTSIZE_UNKNOWN);
      }
      qv_base::ProcessSpec spec;
      // -3 matches the level given to compress(), and --no-check drops the checksum the tool adds
      // by default. With no file named, the tool reads standard input and cannot know the length
      // in advance.
      spec.argv = {"zstd", "-q", "-3", "--no-check", s.tool_flag, "-c"};
      spec.stdin_data = std::string(data.begin(), data.end());
      auto tool = qv_base::system_runner().run(spec);
      ASSERT_TRUE(tool && tool->success()) << (tool ? tool->stderr_text : tool.error().message);
      EXPECT_TRUE(std::string(ours->begin(), ours->end()) == tool->stdout_text);
    }
  }
  ::unsetenv("QV_ZSTD_THREADS");
}
