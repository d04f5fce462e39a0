// bench_data DIR MIB: writes a game-like tree of about MIB MiB, half incompressible random
// bytes and half text-like, so that every kind of chunk appears: many small files (bundled
// into tar chunks), mid-size files and large files with alternating random and text stripes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Fills a folder with generated files until a byte budget is spent. main hands one generator with
// a constant seed through three phases (small, mid-size and striped large files), and sizes and
// contents both come from its draws, so adding, dropping or reordering a draw changes everything
// written after it. The phases also share the written counter: each one starts from what the
// earlier ones really wrote, and the last fills up to the exact total.
constexpr uint64_t kMiB = 1 << 20;

// xoshiro256**: fast, and its output does not compress.
struct Rng {
  uint64_t s[4];
  explicit Rng(uint64_t seed) {
    // Spreads the one seed over four words that differ from each other, since a state of all zeros
    // would make next() return 0 forever.
    for (auto& v : s) {
      seed += 0x9e3779b97f4a7c15ULL;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      v = z ^ (z >> 31);
    }
  }
  // k must lie between 1 and 63: a k of 0 would shift by 64, which is undefined for a 64-bit
  // value.
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t next() {
    const uint64_t r = rotl(s[1] * 5, 7) * 9, t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return r;
  }
  // Gives 0 to n - 1; n must not be 0.
  uint64_t below(uint64_t n) { return next() % n; }
};

const std::vector<std::string_view> kWords = {
    "forest", "mountain", "river",  "castle", "dragon", "shader", "texture", "level",   "sound", "mesh",
    "0.125",  "1024",     "true",   "false",  "{",      "}",      "=",       "player",  "enemy", "spawn",
    "light",  "ambient",  "normal", "vertex", "index",  "quest",  "dialog",  "village", "sword", "shield"};

void random_bytes(Rng& rng, std::string& out, uint64_t n) {
  const size_t start = out.size();
  out.resize(start + n);
  for (uint64_t i = 0; i < n; i += 8) {
    const uint64_t v = rng.next();
    // Copies only what is left in the last step: an n of 13 takes 8 bytes, then 5. memcpy also
    // allows a start that is not aligned to 8.
    std::memcpy(out.data() + start + i, &v, std::min<uint64_t>(8, n - i));
  }
}

void text_bytes(Rng& rng, std::string& out, uint64_t n) {
  const size_t end = out.size() + n;
  int col = 0;
  while (out.size() < end) {
    const auto w = kWords[rng.below(kWords.size())];
    out += w;
    if (++col == 12) {
      out += '\n';
      col = 0;
    } else {
      out += ' ';
    }
    if (rng.below(50) == 0) out += std::to_string(rng.next() % 100000);
  }
  // The last word, its separator or a number can run past the end, so the text is cut back to
  // exactly n added bytes.
  out.resize(end);
}

bool write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed before the state is read, because a failed write of buffered bytes may show only then
  // and the destructor would drop the error.
  return static_cast<bool>(f.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_data DIR MIB\n");
    return 2;
  }
  const fs::path root = argv[1];
  const uint64_t total = std::strtoull(argv[2], nullptr, 10) * kMiB;
  // Also catches an argument that is no number, which strtoull turns into 0.
  if (total == 0) {
    std::fprintf(stderr, "bench_data: MIB must be positive\n");
    return 2;
  }
  Rng rng(20261226);
  uint64_t written = 0, files = 0;
  std::string buf;

  // 10%: small files of 1-64 KiB, alternating text and random.
  for (; written < total / 10; ++files) {
    buf.clear();
    // 1,024 to 65,535 bytes.
    const uint64_t n = 1024 + rng.below(63 * 1024);
    if (files % 2)
      random_bytes(rng, buf, n);
    else
      text_bytes(rng, buf, n);
    char name[64];
    // 200 files to a folder: number 450 becomes data/small/002/file000450.cfg, even numbers being
    // the text ones.
    std::snprintf(name, sizeof name, "data/small/%03llu/file%06llu.%s", static_cast<unsigned long long>(files / 200),
                  static_cast<unsigned long long>(files), files % 2 ? "bin" : "cfg");
    if (!write_file(root / name, buf)) return 1;
    written += n;
  }
  // 30%: mid-size files of 1-16 MiB.
  const uint64_t mid_end = written + total * 3 / 10;
  for (uint64_t i = 0; written < mid_end; ++i, ++files) {
    buf.clear();
    // The last file is clipped, so this phase ends exactly at mid_end and that file can be smaller
    // than 1 MiB.
    const uint64_t n = std::min(mid_end - written, kMiB + rng.below(15 * kMiB));
    if (i % 2)
      random_bytes(rng, buf, n);
    else
      text_bytes(rng, buf, n);
    char name[64];
    std::snprintf(name, sizeof name, "data/mid/asset%04llu.pak", static_cast<unsigned long long>(i));
    if (!write_file(root / name, buf)) return 1;
    written += n;
  }
  // The rest: files of up to 128 MiB, 1 MiB stripes of random and text in turn.
  for (uint64_t i = 0; written < total; ++i, ++files) {
    const uint64_t n = std::min(total - written, 128 * kMiB);
    char name[64];
    std::snprintf(name, sizeof name, "world/level%02llu.bin", static_cast<unsigned long long>(i));
    fs::create_directories((root / name).parent_path());
    std::ofstream f(root / name, std::ios::binary | std::ios::trunc);
    // Built and written a stripe at a time, so a 128 MiB file is never held in memory whole.
    for (uint64_t off = 0, stripe = 0; off < n; off += kMiB, ++stripe) {
      buf.clear();
      const uint64_t k = std::min(kMiB, n - off);
      if (stripe % 2)
        random_bytes(rng, buf, k);
      else
        text_bytes(rng, buf, k);
      f.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    }
    // A stream stays failed after an error, so this one check covers the writes of all stripes.
    if (!f.flush()) return 1;
    written += n;
  }
  std::printf("%llu files, %llu bytes in %s\n", static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(written), root.c_str());
  return 0;
}
