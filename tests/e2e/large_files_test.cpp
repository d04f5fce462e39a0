// A game of large files, each chunk read and hashed on one thread, decoded on another and written
// on a third: a failed read or write at any point ends the run as a failure naming what failed, a
// kill at any point leaves a ledger that counts only whole files, and the same command makes the
// tree whole.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "e2e_support.h"
#include "qv_base/process.h"
#include "qv_base/sha256.h"
#include "support/environment.h"
#include "support/expect_value.h"

namespace fs = std::filesystem;
using qv_e2e::Sandbox;

namespace {

// Bytes that do not compress, so every chunk is larger than the ones read whole in memory.
std::string noise(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    s[i] = static_cast<char>(seed >> 56);
  }
  return s;
}

// Large files in a tar bundle (written as they arrive), small ones beside them, files of a raw
// chunk each and one split over three chunks.
fs::path make_tree(const fs::path& root) {
  for (int i = 0; i < 3; ++i) qv_test::write_file(root / ("data/mid" + std::to_string(i) + ".pak"), noise(2 << 20, i));
  for (int i = 0; i < 20; ++i) qv_test::write_file(root / ("data/small/f" + std::to_string(i)), noise(3000, 100 + i));
  for (int i = 0; i < 3; ++i) qv_test::write_file(root / ("world/level" + std::to_string(i)), noise(6 << 20, 200 + i));
  qv_test::write_file(root / "world/huge.bin", noise(20 << 20, 300));
  qv_test::write_file(root / ".meta/game.toml",
                      "schema_version = 1\n[game]\nid = \"sample\"\nname = \"Large\"\nversion = \"1.0\"\n"
                      "exe = \"world/level0\"\nruntime = \"native\"\n");
  return root;
}

std::vector<std::string> pack_options() {
  return {"--small-file-limit", std::to_string(3 << 20), "--block-size", std::to_string(8 << 20)};
}

qv_base::ProcessResult run_traced(const Sandbox& sb, const std::vector<std::string>& strace_args,
                                  const std::vector<std::string>& args) {
  qv_base::ProcessSpec spec;
  spec.argv = {"strace", "-f", "-o", "/dev/null"};
  spec.argv.insert(spec.argv.end(), strace_args.begin(), strace_args.end());
  spec.argv.push_back(qv_e2e::installer_bin().string());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  qv_test::give_environment(spec, sb.env());
  spec.timeout = std::chrono::seconds(120);
  return qv_test::value_of(qv_base::system_runner().run(spec));
}

// The entries the ledger counts as done: file paths below the install folder and tar chunk ids.
std::vector<std::string> ledger_done(const fs::path& game) {
  std::ifstream in(game / ".quorvex/partial.toml");
  std::vector<std::string> out;
  bool in_done = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("done = ")) in_done = true;
    if (!in_done) continue;
    for (size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at)) {
      const size_t end = line.find('"', at + 1);
      if (end == std::string::npos) break;
      out.push_back(line.substr(at + 1, end - at - 1));
      at = end + 1;
    }
    if (line.find(']') != std::string::npos) break;
  }
  return out;
}

// Every file the ledger counts is on the disk whole: a later run will not write it again.
void expect_ledger_counts_whole_files(const fs::path& game, const fs::path& tree) {
  const auto files = qv_e2e::snapshot(tree);
  for (const std::string& entry : ledger_done(game)) {
    const size_t slash = entry.find('/');
    if (slash == std::string::npos) continue;  // a tar chunk
    const std::string rel = entry.substr(slash + 1);
    SCOPED_TRACE("the ledger counts " + entry);
    auto want = files.find(rel);
    ASSERT_NE(want, files.end());
    // Where the unpack wrote it, or where placement has moved it since.
    const fs::path at = fs::is_regular_file(game / entry) ? game / entry : game / rel;
    ASSERT_TRUE(fs::is_regular_file(at));
    EXPECT_EQ(qv_base::sha256_hex(qv_test::read_file(at)), want->second.first);
  }
}

void wipe(const Sandbox& sb) {
  std::error_code ec;
  fs::remove_all(sb.game(), ec);
  fs::remove_all(sb.data(), ec);
}

}  // namespace

// A read or write of the unpack failed, or the process killed, at points spread over the whole
// install: the run fails naming a file or chunk (a kill leaves no document), the ledger counts only
// whole files, and the same command then gives a byte-exact tree.
TEST(E2E, ALargeFileInstallFailedOrKilledAnywhereResumesToTheSameTree) {
  if (!qv_e2e::have_strace()) GTEST_SKIP() << "strace not found";
  struct Case {
    const char* syscall;
    const char* inject;  // "error=..." or "signal=SIGKILL"
    const char* code;    // the code of a failure naming a game file; none for a kill
    bool chunk_reads;    // only the calls on the chunk files count
    bool per_thread;     // the calls are spread over threads: the n-th of each thread fails
  } cases[] = {
      {"write", "error=ENOSPC", "DISK_SPACE_INSUFFICIENT", false, false},  // raw and split files
      {"pwrite64", "error=EIO", "IO_ERROR", false, true},                  // the tar's files
      {"read", "error=EIO", nullptr, true, true},                          // on the read-ahead threads
      {"write", "signal=SIGKILL", nullptr, false, false},
      {"pwrite64", "signal=SIGKILL", nullptr, false, true},
      {"read", "signal=SIGKILL", nullptr, true, true},
  };
  constexpr int kPoints = 6;
  Sandbox sb;
  const fs::path tree = make_tree(sb.dir / "tree");
  const fs::path head = sb.pack(tree, "sample", "Large", pack_options());
  const fs::path doc = sb.dir / "result.toml";
  const std::vector<std::string> args = {"--pack",           head.string(),   "--installdir",
                                         sb.game().string(), "--output-toml", doc.string()};
  const auto want = qv_e2e::snapshot(tree);
  std::vector<std::string> chunk_paths;  // strace's -P for each chunk file
  for (const auto& e : fs::recursive_directory_iterator(head.parent_path()))
    if (e.path().extension() == ".zst") chunk_paths.insert(chunk_paths.end(), {"-P", e.path().string()});
  ASSERT_GE(chunk_paths.size(), 2 * 6u);
  for (const auto& c : cases) {
    wipe(sb);
    const std::vector<std::string> only = c.chunk_reads ? chunk_paths : std::vector<std::string>{};
    const int calls = qv_e2e::count_calls(sb, c.syscall, args, only);
    ASSERT_GT(calls, kPoints) << c.syscall;
    int failed = 0;
    for (int p = 1; p <= kPoints; ++p) {
      // strace counts the calls of each thread apart: every chunk is read on a thread of its own,
      // a tar's small files are written on writer threads.
      const int n = c.per_thread ? p : calls * p / (kPoints + 1);
      SCOPED_TRACE(std::string(c.syscall) + " " + c.inject + " at call " + std::to_string(n) + " of " +
                   std::to_string(calls));
      wipe(sb);
      std::error_code ec;
      fs::remove(doc, ec);
      std::vector<std::string> strace_args = {
          "-e", "trace=" + std::string(c.syscall), "-e",
          "inject=" + std::string(c.syscall) + ":" + c.inject + ":when=" + std::to_string(n)};
      strace_args.insert(strace_args.end(), only.begin(), only.end());
      const auto r = run_traced(sb, strace_args, args);
      std::ifstream in(doc);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      if (r.exit_code == 0) {
        EXPECT_NE(text.find("status = \"success\""), std::string::npos) << text << r.stderr_text;
        EXPECT_EQ(qv_e2e::snapshot(sb.game()), want);
        continue;
      }
      ++failed;
      EXPECT_EQ(text.find("status = \"success\""), std::string::npos) << text;
      EXPECT_EQ(text.find("INTERNAL_ERROR"), std::string::npos) << text << r.stderr_text;
      if (c.code && text.find(sb.game().string()) != std::string::npos) {
        EXPECT_NE(text.find(c.code), std::string::npos) << text;
      }
      // A chunk file that could not be read is named, or the file it was read for.
      if (c.chunk_reads && std::string_view(c.inject).starts_with("error=")) {
        EXPECT_TRUE(text.find(".zst") != std::string::npos || text.find("cannot be read") != std::string::npos) << text;
      }
      expect_ledger_counts_whole_files(sb.game(), tree);
      const auto again = sb.install(args);
      ASSERT_EQ(again.exit_code, 0) << again.stdout_text << again.stderr_text;
      EXPECT_EQ(qv_e2e::snapshot(sb.game()), want);
    }
    std::cout << c.syscall << " " << c.inject << ": " << calls << " calls, " << failed << " of " << kPoints
              << " runs failed\n";
    EXPECT_GT(failed, 0) << c.syscall << " " << c.inject;
  }
}
