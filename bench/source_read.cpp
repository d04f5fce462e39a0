// Package read throughput: open a generated package of at least 1 GiB of mixed data and read
// every chunk through the package source (hash, decompress, unpack or stream to a file), then
// time `zstd -dc` of the same chunk files plus OpenSSL SHA-256 as the baseline.
//
//   source_read [SCALE] [WORK_DIR]
//
// SCALE multiplies the data set (default 1, about 1.1 GiB decompressed). WORK_DIR defaults to a
// fresh folder under the temporary folder; it is removed at the end.
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qv_base/sha256.h"
#include "qv_selfextract/header.h"
#include "qv_selfextract/modular.h"
#include "qv_source/modular_run.h"
#include "qv_source/tar_extract.h"

namespace fs = std::filesystem;
using namespace qv_selfextract::header;
using Clock = std::chrono::steady_clock;

namespace {

// Creates the parent folders first, so callers can name a path such as chunks/t0.zst before any
// folder exists. An existing file is truncated.
void write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// One-shot compression of a whole chunk in memory. It runs while the package is generated, before
// either timed section starts, so the level shapes the stored data but the four workers don't
// affect the figures.
std::string compress(const std::string& data) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, 4);
  // ZSTD_compressBound gives the worst-case size, so incompressible input fits too; the string is
  // cut to the real length below.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(c);
  // An error comes back encoded in the same size_t as a length, so it must be tested before n is
  // used to resize.
  if (ZSTD_isError(n)) {
    std::fprintf(stderr, "zstd: %s\n", ZSTD_getErrorName(n));
    std::exit(1);
  }
  out.resize(n);
  return out;
}

// A ustar archive of whole files (names < 100 bytes, no links).
std::string tar_of(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  for (const auto& [name, data] : files) {
    char h[512] = {};
    std::snprintf(h, 100, "%s", name.c_str());
    std::snprintf(h + 100, 8, "%07o", 0644);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    // Eleven octal digits and the closing NUL fill the 12-byte size field exactly; 1000 bytes are
    // written as 00000001750.
    std::snprintf(h + 124, 12, "%011lo", static_cast<unsigned long>(data.size()));
    std::snprintf(h + 136, 12, "%011lo", 1600000000ul);
    h[156] = '0';
    // The literal is split because "\000" would be read as a single octal escape. The 8 bytes
    // copied are "ustar", a NUL and the two version digits.
    std::memcpy(h + 257, "ustar\0" "00", 8);
    // The ustar checksum is taken over the whole header with its own field counted as eight
    // spaces, so this must come after every other field is set and before the sum.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    // The bytes are summed as unsigned, since plain char may be signed and would give another
    // total for bytes above 127.
    for (unsigned char ch : h) sum += ch;
    std::snprintf(h + 148, 8, "%06o", sum);
    out.append(h, 512);
    out.append(data);
    // Pads the data to a full 512-byte block: 1000 bytes get 24 zeros, while 1024 bytes get none
    // thanks to the outer modulo.
    out.append((512 - data.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of a tar archive.
  out.append(1024, '\0');
  return out;
}

// Returns exactly n bytes; any kind other than 0 and 1 gives the sparse data.
std::string mixed(std::mt19937_64& rnd, size_t n, int kind) {
  static const char* words[] = {"forest ", "mountain ", "river ", "castle ", "shader ", "texture ", "1024 ", "= ", "\n"};
  std::string s;
  s.reserve(n);
  if (kind == 0) {  // text
    while (s.size() < n) s += words[rnd() % 9];
    // The last word may run past n, so the surplus is cut off.
    s.resize(n);
  } else if (kind == 1) {  // incompressible
    s.resize(n);
    // Fills whole 8-byte words only. When n is not a multiple of 8 the tail stays zero: for n =
    // 1030 the last 6 bytes do.
    for (size_t i = 0; i + 8 <= n; i += 8) {
      uint64_t v = rnd();
      std::memcpy(s.data() + i, &v, 8);
    }
  } else {  // mostly zeros with some noise (sparse assets)
    s.assign(n, '\0');
    // One random byte at the start of each 4096: n = 10000 sets offsets 0, 4096 and 8192.
    for (size_t i = 0; i < n; i += 4096) s[i] = static_cast<char>(rnd());
  }
  return s;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("qv-source-bench." + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path module = work / "base";
  // The fixed seed makes each run at the same scale generate the same data, so figures from
  // different runs can be compared.
  std::mt19937_64 rnd(17);
  ArchiveMap map;
  map.version = 3;
  uint64_t plain = 0, stored_total = 0;

  std::printf("generating the package in %s ...\n", work.c_str());
  // Stores one chunk and records it in the map. The hash covers the compressed bytes, which is
  // also what the baseline hashes. Ids key both the map and the file names, so they must be
  // unique; the t and r prefixes keep the two kinds apart.
  auto add_chunk = [&](const std::string& id, const std::string& data, ChunkContainer k, std::vector<std::string> files) {
    std::string stored = compress(data);
    write(module / "chunks" / (id + ".zst"), stored);
    ChunkMeta m;
    m.size_compressed = stored.size();
    m.size_decompressed = data.size();
    m.sha256 = qv_base::sha256_hex(stored);
    m.files = std::move(files);
    m.container = k;
    map.chunks[id] = m;
    // For tar chunks this counts headers and padding too, as the decompressed stream contains
    // them.
    plain += data.size();
    stored_total += stored.size();
  };
  // Tar chunks of many small and mid-size files, about 8 MiB each.
  const int tar_chunks = static_cast<int>(64 * scale);
  for (int c = 0; c < tar_chunks; ++c) {
    std::vector<std::pair<std::string, std::string>> files;
    size_t size = 0;
    for (int f = 0; size < 8u << 20; ++f) {
      // About one file in four is 256 KiB to just under 768 KiB, the others 1 KiB to just under 49
      // KiB. The last file may carry the chunk past 8 MiB.
      size_t n = (rnd() % 4 == 0) ? (256u << 10) + rnd() % (512u << 10) : 1024 + rnd() % (48u << 10);
      std::string name = "base/data/t" + std::to_string(c) + "/f" + std::to_string(f) + ".bin";
      files.emplace_back(name, mixed(rnd, n, static_cast<int>(rnd() % 3)));
      size += n;
    }
    std::string id = "t" + std::to_string(c);
    std::vector<std::string> names;
    for (const auto& [name, _] : files) {
      names.push_back(name);
      map.files[name] = FileMappingEntry{{id}, FileMode::Stream, std::nullopt, std::nullopt};
    }
    add_chunk(id, tar_of(files), ChunkContainer::Tar, names);
  }
  // Large files as raw chunks of 32 MiB.
  const int raw_chunks = static_cast<int>(18 * scale);
  for (int c = 0; c < raw_chunks; ++c) {
    std::string id = "r" + std::to_string(c);
    std::string name = "base/big/r" + std::to_string(c) + ".pak";
    add_chunk(id, mixed(rnd, 32u << 20, c % 3), ChunkContainer::Raw, {name});
    map.files[name] = FileMappingEntry{{id}, FileMode::Stream, std::nullopt, 0644u};
  }
  write(module / "module.toml",
        "schema_version = 1\n[module]\nid = \"b.base\"\nname = \"Base\"\ntype = \"basegame\"\nversion = \"1\"\n");
  // Written after all the chunks, because it carries the sizes and hashes collected by add_chunk.
  write(module / "manifest.toml", map.to_toml());
  const std::string meta = "schema_version = 1\n[run]\ngame_id = \"b\"\n[modules]\nexpected = [\"b.base\"]\n";
  write(work / "pkg.run", "HEAD" + qv_selfextract::modular::head_trailer(4, meta));
  // The package source, in a child process of its own so that its peak RSS is its own.
  const fs::path dest = work / "game";
  // The measured time spans the fork, opening the package, reading every chunk and the child's
  // exit.
  auto t0 = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    auto run = qv_source::ModularRun::open(work / "pkg.run");
    if (!run) {
      std::fprintf(stderr, "open: %s\n", run.error().message.c_str());
      _exit(1);
    }
    for (const auto& id : run->chunk_order()) {
      const auto& meta_of = run->archive.chunks.at(id);
      if (meta_of.container == ChunkContainer::Tar) {
        auto ok = run->extract_chunk_to_progress(id, dest, nullptr);
        if (!ok) std::fprintf(stderr, "%s\n", ok.error().message.c_str()), _exit(1);
      } else {
        // Each raw chunk generated above holds exactly one file, so front() is the whole list.
        fs::path out = dest / meta_of.files.front();
        fs::create_directories(out.parent_path());
        FILE* f = std::fopen(out.c_str(), "wb");
        auto ok = run->decompress_chunk_streaming(id, [&](std::string_view b) -> qv_base::IoResult<void> {
          if (std::fwrite(b.data(), 1, b.size(), f) != b.size()) return std::unexpected(qv_base::IoError::from_errno(errno));
          return {};
        });
        std::fclose(f);
        if (!ok) std::fprintf(stderr, "%s\n", ok.error().message.c_str()), _exit(1);
      }
    }
    // _exit skips the stdio flush, so text still buffered from before the fork isn't printed a
    // second time by the child.
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  auto t1 = Clock::now();
  // A child ended by a signal counts as failed too; otherwise the time of a partial read would be
  // reported.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::fprintf(stderr, "reading failed\n"), 1;

  // Baseline: zstd -dc of every chunk file plus OpenSSL SHA-256 of it.
  auto b0 = Clock::now();
  for (const auto& [id, _] : map.chunks) {
    fs::path p = module / "chunks" / (id + ".zst");
    // The output is discarded, so the baseline bears no cost for writing files, unlike the package
    // source.
    std::string cmd = "zstd -q -dc '" + p.string() + "' > /dev/null";
    if (std::system(cmd.c_str()) != 0) return std::fprintf(stderr, "zstd failed\n"), 1;
    std::ifstream in(p, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(4 << 20);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      // The last read usually comes up short and ends the loop, so only the gcount bytes are
      // hashed, not the full buffer.
      EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char md[32];
    EVP_DigestFinal_ex(ctx, md, nullptr);
    EVP_MD_CTX_free(ctx);
  }
  auto b1 = Clock::now();

  const double ours = seconds(t0, t1), base = seconds(b0, b1);
  const double mb = static_cast<double>(plain) / 1e6;
  std::printf("data: %.1f MB decompressed, %.1f MB stored, %zu chunks\n", mb, stored_total / 1e6, map.chunks.size());
  std::printf("package source (hash + decompress + unpack/write): %.2f s, %.1f MB/s\n", ours, mb / ours);
  std::printf("baseline (zstd -dc > /dev/null + OpenSSL SHA-256):   %.2f s, %.1f MB/s\n", base, mb / base);
  // A ratio of times, so lower is better for the package source: 3 s against 2 s prints 1.50.
  // print_result in bench_support.h divides throughputs instead, where higher is better.
  std::printf("ratio (package source / baseline time): %.2f\n", ours / base);
  std::printf("peak RSS of the reading process: %.1f MiB\n", usage.ru_maxrss / 1024.0);
  // A WORK_DIR given by the caller is kept, with the package and the files read out of it.
  if (argc <= 2) fs::remove_all(work);
  return 0;
}
