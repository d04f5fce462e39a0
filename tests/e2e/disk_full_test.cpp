// A disk that fails the install's writes: every failed write ends the run as a failure naming
// the file, never as a success with files of the wrong bytes.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>

#include "e2e_support.h"
#include "qv_base/process.h"
#include "support/environment.h"
#include "support/expect_value.h"
#include "support/fakes.h"

namespace fs = std::filesystem;
using qv_e2e::Sandbox;

namespace {

// The standard small game: a recipe, a script, a level file, Cyrillic names, files bundled in tar
// chunks, files of a raw chunk of their own and one split over several chunks.
fs::path make_tree(const fs::path& root) {
  qv_test::write_file(root / "bin/game.sh", "#!/bin/sh\necho 'QV Check Game is running'\n");
  qv_test::write_file(root / "data/levels/level1.txt", std::string(5000, 'x'));
  qv_test::write_file(root / "data/big.bin", std::string(20000, 'b') + "end");
  qv_test::write_file(root / "data/small/a.txt", "a\n");
  qv_test::write_file(root / "data/small/b.txt", "bb\n");
  qv_test::write_file(root / "Документы/Прочти меня.txt", "привет\n");
  qv_test::write_file(root / "Скрипты/запуск.sh", "#!/bin/sh\necho привет\n");
  for (const char* script : {"bin/game.sh", "Скрипты/запуск.sh"})
    fs::permissions(root / script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  qv_test::write_file(root / ".meta/game.toml",
                      "schema_version = 1\n[game]\nid = \"sample\"\nname = \"QV Check Game\"\nversion = \"1.0\"\n"
                      "exe = \"bin/game.sh\"\nruntime = \"native\"\n");
  return root;
}

std::vector<std::string> pack_options() { return {"--small-file-limit", "4096", "--block-size", "8192"}; }

// A tar archive of `files` (relative path -> content) at `archive`, made by the system's tar.
void make_archive(const fs::path& archive, const std::map<std::string, std::string>& files) {
  const fs::path from = archive.parent_path() / "archive-src";
  for (const auto& [rel, text] : files) qv_test::write_file(from / rel, text);
  qv_base::ProcessSpec spec;
  spec.argv = {"tar", "-cf", archive.string(), "-C", from.string()};
  for (const auto& [rel, text] : files) spec.argv.push_back(rel);
  auto r = qv_base::system_runner().run(spec);
  ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->stderr_text : r.error().display());
  fs::remove_all(from);
}

// The package's operations: an archive unpacked and a file copied, both optional.
constexpr const char* kOperations =
    "\n[[operations]]\ntype = \"extract\"\nsource = \"data/pack.tar\"\ntarget = \"unpacked\"\n"
    "\n[[operations]]\ntype = \"copy\"\nsource = \"data/levels/level1.txt\"\ntarget = \"copied/level1.txt\"\n";

// The game folder a whole install gives: the tree, with what its operations made.
std::map<std::string, std::pair<std::string, unsigned>> whole_install(
    const fs::path& tree, const std::map<std::string, std::string>& packed) {
  auto want = qv_e2e::snapshot(tree);
  for (const auto& [rel, text] : packed) {
    qv_test::TempDir one;
    qv_test::write_file(one / "f", text);
    want["unpacked/" + rel] = qv_e2e::snapshot(one.path()).at("f");
  }
  want["copied/level1.txt"] = want.at("data/levels/level1.txt");
  want["copied/level1.txt"].second = 0644;
  return want;
}

const std::map<std::string, std::string> kPacked = {{"maps/one.map", std::string(3000, 'm')},
                                                    {"maps/two.map", "two\n"}};

std::string read_or_empty(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The installer run under strace, which fails the `when`-th call of `syscall` with `error`. With
// `trace`, the calls (and the opens) are written there, each descriptor shown with its path.
qv_base::ProcessResult run_injected(const Sandbox& sb, const std::string& syscall, const std::string& error, int when,
                                    const std::vector<std::string>& args, const fs::path& trace = {}) {
  fs::create_directories(sb.dir / "tmp");
  qv_base::ProcessSpec spec;
  spec.argv = {"strace", "-f", "-o", trace.empty() ? "/dev/null" : trace.string()};
  if (!trace.empty()) spec.argv.push_back("-y");
  const std::vector<std::string> rest = {"-e", "trace=" + syscall + (trace.empty() ? "" : ",openat"), "-e",
                                         "inject=" + syscall + ":error=" + error + ":when=" + std::to_string(when),
                                         qv_e2e::installer_bin().string()};
  spec.argv.insert(spec.argv.end(), rest.begin(), rest.end());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  qv_test::give_environment(spec, sb.env());
  spec.timeout = std::chrono::seconds(120);
  return qv_test::value_of(qv_base::system_runner().run(spec));
}

// The lines of an strace output, each call whole: a call another thread cut in two is joined again.
std::vector<std::string> trace_lines(const fs::path& trace) {
  std::vector<std::string> out;
  std::map<std::string, std::string> begun;  // by thread: the first half of a call
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const std::string tid = line.substr(0, line.find(' '));
    if (const size_t cut = line.find(" <unfinished ...>"); cut != std::string::npos) {
      begun[tid] = line.substr(0, cut);
      continue;
    }
    if (const size_t resumed = line.find(" resumed>"); resumed != std::string::npos && begun.count(tid)) {
      line = begun[tid] + line.substr(resumed + 9);
      begun.erase(tid);
    }
    out.push_back(line);
  }
  return out;
}

// The files of `game` opened for writing whose close the trace shows failed, but for the ledger's
// checkpoints (one not written leaves the one before, and the run goes on).
std::string failed_closes_of_written_files(const fs::path& trace, const fs::path& game) {
  const std::regex opened(R"(openat\(.*, (O_[A-Z_|]+).*\)\s+= (\d+)<([^>]*)>)");
  const std::regex closed(R"(close\((\d+)<([^>]*)>\)\s+= (-1 .*\(INJECTED\))?)");
  std::map<std::string, bool> for_writing;  // the descriptors open, by number
  std::string out;
  std::smatch m;
  for (const std::string& line : trace_lines(trace)) {
    if (std::regex_search(line, m, opened)) {
      const std::string flags = m[1];
      for_writing[m[2]] = flags.find("O_WRONLY") != std::string::npos || flags.find("O_RDWR") != std::string::npos;
    } else if (std::regex_search(line, m, closed)) {
      const std::string path = m[2];
      if (m[3].matched && for_writing[m[1]] && path.starts_with(game.string() + "/") &&
          path.find("/.quorvex/.partial.toml.tmp.") == std::string::npos)
        out += " " + path;
      for_writing.erase(m[1]);
    }
  }
  return out;
}

using Snapshot = std::map<std::string, std::pair<std::string, unsigned>>;

// The paths whose content or mode differ between two snapshots, for short failure messages.
std::string differing(const Snapshot& got, const Snapshot& want) {
  std::string out;
  for (const auto& [path, v] : want)
    if (auto it = got.find(path); it == got.end() || it->second != v) out += " " + path;
  for (const auto& [path, v] : got)
    if (!want.count(path)) out += " +" + path;
  return out;
}

// The records of a game folder (relative path -> text), the install's time left out: a success
// leaves them whole and current, and no ledger.
std::map<std::string, std::string> records_of(const fs::path& game) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(game / ".quorvex", ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file())
      out[it->path().lexically_relative(game).string()] =
          std::regex_replace(qv_test::read_file(it->path()), std::regex("installed_at = [0-9]+"), "installed_at = _");
  return out;
}

void wipe(const Sandbox& sb) {
  std::error_code ec;
  fs::remove_all(sb.game(), ec);
  fs::remove_all(sb.data(), ec);
  fs::remove_all(sb.dir / "tmp", ec);
}

}  // namespace

// Every write of a whole install failed in turn, on every road (bundles, raw and split files, the
// recipe, the records, the document): the run ends in a failure, or in a byte-exact install.
TEST(E2E, EveryFailedWriteEndsInAFailureOrAWholeInstall) {
  if (!qv_e2e::have_strace()) GTEST_SKIP() << "strace not found";
  struct Case {
    const char* syscall;
    const char* error;
    const char* code;     // the code a failure of a game file's write gives
    int stride;           // every stride-th call is failed
    bool always_code;     // every failure that names a game file has the code
    bool traced = false;  // a file whose close failed is written: the run fails
  } cases[] = {
      {"write", "ENOSPC", "DISK_SPACE_INSUFFICIENT", 1, true},
      {"write", "EDQUOT", "DISK_SPACE_INSUFFICIENT", 5, true},
      {"write", "EIO", "IO_ERROR", 3, true},
      {"fsync", "EIO", "IO_ERROR", 1, true},
      // A name the disk cannot give: placement's moves, the records' and the document's renames.
      {"renameat", "EIO", "IO_ERROR", 1, false},
      // A folder the disk has no room for: the operations' targets too, optional as they are.
      {"mkdir", "ENOSPC", "DISK_SPACE_INSUFFICIENT", 1, true},
      // A file's data may reach the disk only when it is closed (network file systems, quotas).
      {"close", "EIO", "IO_ERROR", 16, false, true},
  };
  Sandbox sb;
  const fs::path tree = make_tree(sb.dir / "tree");
  make_archive(tree / "data/pack.tar", kPacked);
  const fs::path head = sb.pack(tree, "sample", "QV Check Game", pack_options());
  const fs::path module_toml = head.parent_path() / "sample/sample.base/module.toml";
  qv_test::write_file(module_toml, qv_test::read_file(module_toml) + kOperations);
  const fs::path doc = sb.dir / "result.toml";
  const std::vector<std::string> args = {"--pack",           head.string(),   "--installdir",
                                         sb.game().string(), "--output-toml", doc.string()};
  const auto want = whole_install(tree, kPacked);
  for (const auto& c : cases) {
    wipe(sb);
    const int calls = qv_e2e::count_calls(sb, c.syscall, args);
    ASSERT_GT(calls, 5) << c.syscall;
    const auto records = records_of(sb.game());
    ASSERT_TRUE(records.count(".quorvex/placed.toml") && records.count(".quorvex/install.toml"));
    int failed = 0, named = 0, other_code = 0;
    for (int n = 1; n <= calls; n += c.stride) {
      SCOPED_TRACE(std::string(c.syscall) + " " + c.error + " at call " + std::to_string(n));
      wipe(sb);
      std::error_code ec;
      fs::remove(doc, ec);
      const fs::path trace = sb.dir / "injected.txt";
      const auto r = run_injected(sb, c.syscall, c.error, n, args, c.traced ? trace : fs::path());
      const std::string text = read_or_empty(doc);
      if (r.exit_code == 0) {
        EXPECT_NE(text.find("status = \"success\""), std::string::npos) << text << r.stderr_text;
        EXPECT_EQ(differing(qv_e2e::snapshot(sb.game()), want), "") << text;
        EXPECT_EQ(records_of(sb.game()), records) << text;
        if (c.traced) {
          EXPECT_EQ(failed_closes_of_written_files(trace, sb.game()), "") << text;
        }
        continue;
      }
      ++failed;
      EXPECT_EQ(text.find("status = \"success\""), std::string::npos) << text;
      EXPECT_EQ(text.find("INTERNAL_ERROR"), std::string::npos) << text << r.stderr_text;
      EXPECT_EQ(text.find("cancelled"), std::string::npos) << text << r.stderr_text;
      if (text.find(sb.game().string()) == std::string::npos) continue;
      if (text.find(c.code) != std::string::npos)
        ++named;
      else
        ++other_code;
      EXPECT_TRUE(!c.always_code || text.find(c.code) != std::string::npos) << text;
    }
    std::cout << c.syscall << " " << c.error << ": " << calls << " calls, " << failed << " failed runs, " << named
              << " naming a file of the game folder with " << c.code << ", " << other_code << " with another code\n";
    // Most writes are the game's own files: a good share of the failures name them with the code.
    EXPECT_GT(failed, 0) << c.syscall << " " << c.error;
    // Most closes are of files read and of folders, and which call is a written file's close
    // varies with the writer threads: the trace judges those runs one by one.
    if (!c.traced) {
      EXPECT_GT(named, 0) << c.syscall << " " << c.error;
    }
  }
}

// The installer under strace, with the closes of the one file `file` failed as `inject` says
// ("close:error=EIO:when=1+"); its opens by path, closes and copied descriptors are written to
// `trace`, each with its path.
// `before`: a launcher put between strace and the installer.
qv_base::ProcessResult run_failing_closes_of(const Sandbox& sb, const fs::path& file, const std::string& inject,
                                             const std::vector<std::string>& args, const fs::path& trace,
                                             const std::vector<std::string>& before = {}) {
  fs::create_directories(sb.dir / "tmp");
  qv_base::ProcessSpec spec;
  spec.argv = {"strace", "-f", "-y", "-o", trace.string(), "-P", file.string()};
  for (const std::string& e : {std::string("trace=openat,close,fcntl"), inject})
    spec.argv.insert(spec.argv.end(), {"-e", e});
  spec.argv.insert(spec.argv.end(), before.begin(), before.end());
  spec.argv.push_back(qv_e2e::installer_bin().string());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = sb.env();
  spec.env_remove = {"SPDLOG_LEVEL", "QV_FETCH_PASS"};
  spec.timeout = std::chrono::seconds(120);
  return qv_test::value_of(qv_base::system_runner().run(spec));
}

// What a trace of run_failing_closes_of shows of the failed closes of descriptors the file was
// written through: none, one of the file's own descriptor, one of a copy the write-behind made of
// it (F_DUPFD). A descriptor opened for reading is left out.
struct FailedCloses {
  bool any = false;
  bool of_copy = false;
};
FailedCloses failed_closes(const fs::path& trace) {
  const std::regex opened(R"(openat\(.*, (O_[A-Z_|]+).*\)\s+= (\d+)<)");
  const std::regex copied(R"(fcntl\(\d+<[^>]*>, F_DUPFD_CLOEXEC, 0\)\s+= (\d+)<)");
  const std::regex closed(R"(close\((\d+)<[^>]*>\)\s+= (-1 .*\(INJECTED\))?)");
  std::set<std::string> copies, reading;
  FailedCloses out;
  std::smatch m;
  for (const std::string& line : trace_lines(trace)) {
    if (std::regex_search(line, m, opened)) {
      const std::string flags = m[1];
      if (flags.find("O_WRONLY") == std::string::npos && flags.find("O_RDWR") == std::string::npos)
        reading.insert(m[2]);
    } else if (std::regex_search(line, m, copied)) {
      copies.insert(m[1]);
    } else if (std::regex_search(line, m, closed)) {
      if (m[2].matched && !reading.count(m[1])) {
        out.any = true;
        out.of_copy = out.of_copy || copies.count(m[1]) > 0;
      }
      copies.erase(m[1]);
      reading.erase(m[1]);
    }
  }
  return out;
}

// Every close of a file the install wrote is checked, whoever writes it (an `extract` operation,
// required or optional; a bundle's file whose name a run cut short had taken; the second
// descriptor of a file whose disk write the unpack started): one that fails (a network disk or a
// quota reports there that the data did not reach it) fails the install naming the file.
TEST(E2E, AFailedCloseOfAFileTheInstallWroteFailsTheInstallNamingIt) {
  if (!qv_e2e::have_strace()) GTEST_SKIP() << "strace not found";
  struct Case {
    const char* name;
    std::string file;  // in the game folder
    const char* error;
    const char* code;
    std::string when = "1+";        // which of each thread's closes of the file fail
    bool required = false;          // the extract operation
    std::string cut_short_at = "";  // a run first killed at this file's close
    bool copy = false;              // the closes that count are those of the write-behind's copy
  } cases[] = {
      {"an optional extract operation's file", "unpacked/maps/one.map", "EIO", "IO_ERROR"},
      {"an optional extract operation's file, disk full", "unpacked/maps/one.map", "ENOSPC", "DISK_SPACE_INSUFFICIENT"},
      {"a required extract operation's file", "unpacked/maps/two.map", "EIO", "IO_ERROR", "1+", true},
      {"a required extract operation's file, disk full", "unpacked/maps/two.map", "ENOSPC", "DISK_SPACE_INSUFFICIENT",
       "1+", true},
      // The second run finds the bundle's first file there and replaces it.
      {"a bundle's file whose name is taken", "sample.base/data/small/a.txt", "EIO", "IO_ERROR", "1", false,
       "sample.base/data/small/b.txt"},
      {"a bundle's file whose name is taken, disk full", "sample.base/data/small/a.txt", "EDQUOT",
       "DISK_SPACE_INSUFFICIENT", "1", false, "sample.base/data/small/b.txt"},
      // Its own descriptor is closed first, on the same thread as the copy, mostly.
      {"the write-behind's copy of a split file's descriptor", "sample.base/data/big.bin", "EIO", "IO_ERROR", "2",
       false, "", true},
      {"the write-behind's copy of a split file's descriptor, disk full", "sample.base/data/big.bin", "ENOSPC",
       "DISK_SPACE_INSUFFICIENT", "2", false, "", true},
  };
  Sandbox sb;
  const fs::path tree = make_tree(sb.dir / "tree");
  make_archive(tree / "data/pack.tar", kPacked);
  const fs::path head = sb.pack(tree, "sample", "QV Check Game", pack_options());
  const fs::path module_toml = head.parent_path() / "sample/sample.base/module.toml";
  const std::string module_text = qv_test::read_file(module_toml);
  const fs::path doc = sb.dir / "result.toml";
  const std::vector<std::string> args = {"--pack",           head.string(),   "--installdir",
                                         sb.game().string(), "--output-toml", doc.string()};
  const fs::path trace = sb.dir / "closes.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::write_file(module_toml, module_text +
                                         "\n[[operations]]\ntype = \"extract\"\nsource = \"data/pack.tar\"\n"
                                         "target = \"unpacked\"\nrequired = " +
                                         (c.required ? "true" : "false") + "\n");
    const fs::path file = sb.game() / c.file;
    // Which thread closes the copy varies: a few runs find one whose copy is closed where its
    // own descriptor was, after it.
    bool copy_failed = false;
    for (int attempt = 0; attempt < (c.copy ? 8 : 1) && !copy_failed; ++attempt) {
      wipe(sb);
      std::error_code ec;
      fs::remove(doc, ec);
      if (!c.cut_short_at.empty()) {
        const auto cut = run_failing_closes_of(sb, sb.game() / c.cut_short_at, "inject=close:signal=KILL:when=1", args,
                                               sb.dir / "cut.txt");
        ASSERT_NE(cut.exit_code, 0) << cut.stderr_text;
        ASSERT_TRUE(fs::exists(file)) << "the run cut short did not write " << file;
      }
      const auto r = run_failing_closes_of(sb, file, std::string("inject=close:error=") + c.error + ":when=" + c.when,
                                           args, trace);
      const FailedCloses failed = failed_closes(trace);
      const std::string text = read_or_empty(doc);
      copy_failed = failed.of_copy;
      if (!failed.any) {
        ASSERT_TRUE(c.copy) << "no close of " << file << " failed";
        EXPECT_EQ(r.exit_code, 0) << text << r.stderr_text;
        continue;
      }
      EXPECT_EQ(r.exit_code, 1) << text << r.stderr_text;
      EXPECT_EQ(text.find("status = \"success\""), std::string::npos) << text;
      EXPECT_NE(text.find(std::string("code = \"") + c.code + "\""), std::string::npos) << text << r.stderr_text;
      EXPECT_NE(text.find(file.string()), std::string::npos) << text;
    }
    if (c.copy) {
      EXPECT_TRUE(copy_failed) << "no run failed the close of the copy of " << file;
    }
  }
}

// The packing tool's outputs are files the user's next step reads: each close of one that fails
// (every thread's n-th close failed in turn) fails the pack.
TEST(E2E, AFailedCloseOfAFileThePackerWroteFailsThePack) {
  if (!qv_e2e::have_strace()) GTEST_SKIP() << "strace not found";
  Sandbox sb;
  const fs::path tree = make_tree(sb.dir / "tree");
  const fs::path out = sb.dir / "out";
  const fs::path trace = sb.dir / "pack-trace.txt";
  auto pack = [&](const std::string& inject) {
    std::error_code ec;
    fs::remove_all(out, ec);
    qv_base::ProcessSpec spec;
    spec.argv = {"strace", "-f", "-y", "-o", trace.string(), "-e", "trace=openat,close"};
    if (!inject.empty()) spec.argv.insert(spec.argv.end(), {"-e", inject});
    spec.argv.insert(spec.argv.end(),
                     {qv_e2e::pack_bin().string(), "--game-id", "sample", "--name", "sample", "--out", out.string()});
    for (const auto& o : pack_options()) spec.argv.push_back(o);
    spec.argv.push_back(tree.string());
    spec.timeout = std::chrono::seconds(120);
    return qv_test::value_of(qv_base::system_runner().run(spec));
  };
  ASSERT_EQ(pack("").exit_code, 0);
  std::map<std::string, int> closes;  // by thread
  for (const std::string& line : trace_lines(trace))
    if (line.find(" close(") != std::string::npos) ++closes[line.substr(0, line.find(' '))];
  int most = 0;
  for (const auto& [thread, n] : closes) most = std::max(most, n);
  ASSERT_GT(most, 5);
  int judged = 0;
  for (int n = 1; n <= most; ++n) {
    SCOPED_TRACE("close " + std::to_string(n));
    const auto r = pack("inject=close:error=EIO:when=" + std::to_string(n));
    const std::string failed = failed_closes_of_written_files(trace, out);
    if (failed.empty()) continue;
    ++judged;
    EXPECT_NE(r.exit_code, 0) << failed;
  }
  EXPECT_GT(judged, 0) << "no close of a file the packer wrote was failed";
}

// The document's new file is named after the process id; in a process namespace of its own the
// installer is process 1, so the name is known before it starts.
TEST(E2E, AFailedCloseOfTheDocumentsNewFileLeavesNoDocument) {
  if (!qv_e2e::have_strace()) GTEST_SKIP() << "strace not found";
  const std::vector<std::string> as_pid_one = {"unshare", "--user", "--map-root-user", "--pid", "--fork"};
  {
    qv_base::ProcessSpec probe;
    probe.argv = as_pid_one;
    probe.argv.push_back("true");
    auto r = qv_base::system_runner().run(probe);
    if (!r || r->exit_code != 0) GTEST_SKIP() << "no process namespace of its own can be made here";
  }
  Sandbox sb;
  const fs::path tree = make_tree(sb.dir / "tree");
  const fs::path head = sb.pack(tree, "sample", "QV Check Game", pack_options());
  const fs::path doc = sb.dir / "result.toml";
  const fs::path fresh = sb.dir / ".result.toml.tmp.1";
  for (const char* error : {"EIO", "ENOSPC"}) {
    SCOPED_TRACE(error);
    wipe(sb);
    const auto r = run_failing_closes_of(
        sb, fresh, std::string("inject=close:error=") + error,
        {"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", doc.string()},
        sb.dir / "doc-closes.txt", as_pid_one);
    ASSERT_TRUE(failed_closes(sb.dir / "doc-closes.txt").any) << "no close of " << fresh << " failed";
    EXPECT_EQ(r.exit_code, 1) << r.stderr_text;
    EXPECT_FALSE(fs::exists(doc)) << read_or_empty(doc);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_NE(r.stderr_text.find(fresh.string()), std::string::npos) << r.stderr_text;
  }
}

// A whole install traced: every record reaches the disk before it takes its name, and the ledger's
// last checkpoint, however slow the sync it waits for, is written before the ledger is cleared, so
// that a success leaves none behind.
TEST(E2E, RecordsAreSyncedBeforeTheyTakeTheirNamesAndASuccessLeavesNoLedger) {
  if (!qv_e2e::have_strace()) GTEST_SKIP() << "strace not found";
  Sandbox sb;
  const fs::path tree = make_tree(sb.dir / "tree");
  const fs::path head = sb.pack(tree, "sample", "QV Check Game", pack_options());
  fs::create_directories(sb.dir / "tmp");
  const fs::path trace = sb.dir / "trace.txt";
  qv_base::ProcessSpec spec;
  spec.argv = {"strace", "-f", "-y", "-o", trace.string(), "-e", "trace=fsync,fdatasync,renameat,renameat2,syncfs",
               // The sync a checkpoint waits for is held back: the install goes on meanwhile.
               "-e", "inject=syncfs:delay_exit=1000000", qv_e2e::installer_bin().string(), "--pack", head.string(),
               "--installdir", sb.game().string(), "--modules", "sample.base"};
  qv_test::give_environment(spec, sb.env());
  spec.timeout = std::chrono::seconds(120);
  const auto r = qv_test::value_of(qv_base::system_runner().run(spec));
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_FALSE(fs::exists(sb.game() / ".quorvex/partial.toml"));
  const std::regex synced_re(R"(f(data)?sync\(\d+<([^>]*)>\)\s+= 0)");
  const std::regex renamed_re(R"re(renameat2?\(\d+<([^>]*)>, "([^"]*)", \d+<([^>]*)>, "([^"]*)")re");
  std::set<std::string> synced, renamed;
  std::string unsynced;
  std::smatch m;
  for (const std::string& line : trace_lines(trace)) {
    if (std::regex_search(line, m, synced_re)) synced.insert(m[2]);
    if (std::regex_search(line, m, renamed_re) && m[3] == (sb.game() / ".quorvex").string()) {
      renamed.insert(m[4]);
      if (!synced.count(m[1].str() + "/" + m[2].str())) unsynced += " " + m[4].str();
    }
  }
  EXPECT_EQ(renamed, (std::set<std::string>{"install.toml", "partial.toml", "placed.toml"}));
  EXPECT_EQ(unsynced, "");
}

// A disk that truly fills up while the game is written: the failure names the file and the
// folder with DISK_SPACE_INSUFFICIENT, and a later run into a disk with room makes it whole.
// Many small files, made on several writer threads: a write that fails among them ends the run as
// a failure naming one of them with the failure's code, never as a success.
TEST(E2E, AFailedWriteAmongManySmallFilesEndsTheInstallNamingTheFile) {
  if (!qv_e2e::have_strace()) GTEST_SKIP() << "strace not found";
  struct Case {
    const char* error;
    const char* code;
    int when;  // strace counts each thread's calls: every writer fails its when-th write
  } cases[] = {
      {"ENOSPC", "DISK_SPACE_INSUFFICIENT", 30},
      {"EDQUOT", "DISK_SPACE_INSUFFICIENT", 120},
      {"EIO", "IO_ERROR", 60},
  };
  Sandbox sb;
  const fs::path tree = make_tree(sb.dir / "tree");
  for (int i = 0; i < 800; ++i)
    qv_test::write_file(tree / ("data/many/d" + std::to_string(i / 20) + "/f" + std::to_string(i) + ".txt"),
                        std::string(100 + i % 900, static_cast<char>('a' + i % 26)));
  const fs::path head = sb.pack(tree, "sample", "QV Check Game", pack_options());
  const fs::path doc = sb.dir / "result.toml";
  const std::vector<std::string> args = {"--pack",           head.string(),   "--installdir",
                                         sb.game().string(), "--output-toml", doc.string()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    wipe(sb);
    std::error_code ec;
    fs::remove(doc, ec);
    const auto r = run_injected(sb, "pwrite64", c.error, c.when, args);
    const std::string text = read_or_empty(doc);
    EXPECT_NE(r.exit_code, 0) << text;
    EXPECT_EQ(text.find("status = \"success\""), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("code = \"") + c.code + "\""), std::string::npos) << text << r.stderr_text;
    EXPECT_TRUE(std::regex_search(text, std::regex(sb.game().string() + "/[^\"]*/data/many/d[0-9]+/f[0-9]+\\.txt")))
        << text;
  }
}

TEST(E2E, ARealFullDiskIsDiskSpaceInsufficientNamingTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  Sandbox sb;
  const fs::path tree = sb.dir / "tree";
  make_tree(tree);
  // Larger than the disk, in files of a raw chunk each and in bundles.
  std::string noise(3u << 20, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (int i = 0; i < 4; ++i) qv_test::write_file(tree / ("data/blob" + std::to_string(i) + ".bin"), noise);
  const fs::path head = sb.pack(tree, "sample", "QV Check Game", pack_options());
  const fs::path disk = sb.dir / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=6m") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const fs::path game = disk / "Game";
  const fs::path doc = sb.dir / "result.toml";
  sb.more_env["QV_SKIP_DISK_PREFLIGHT"] = "1";
  auto r = sb.install({"--pack", head.string(), "--installdir", game.string(), "--output-toml", doc.string()});
  const std::string text = read_or_empty(doc);
  ASSERT_EQ(r.exit_code, 1) << text << r.stderr_text;
  EXPECT_NE(text.find("code = \"DISK_SPACE_INSUFFICIENT\""), std::string::npos) << text;
  EXPECT_NE(text.find(game.string() + "/"), std::string::npos) << text;  // a file in the folder
  EXPECT_NE(text.find("full"), std::string::npos) << text;

  // Room made: the same command finishes the install whole.
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=40m"), 0);
  r = sb.install({"--pack", head.string(), "--installdir", game.string(), "--output-toml", doc.string()});
  ASSERT_EQ(r.exit_code, 0) << read_or_empty(doc) << r.stderr_text;
  EXPECT_EQ(differing(qv_e2e::snapshot(game), qv_e2e::snapshot(tree)), "");
}

// v1 installed, v2 cut short by a failed rename while it places its files: a later run of v1 with
// --update or --skip-installed takes nothing that v2 touched for installed, and ends byte-exact.
TEST(E2E, WhatACutShortRunTouchedIsWrittenAgain) {
  if (!qv_e2e::have_strace()) GTEST_SKIP() << "strace not found";
  Sandbox sb;
  const fs::path v1 = make_tree(sb.dir / "v1");
  const fs::path v2 = make_tree(sb.dir / "v2");
  qv_test::write_file(v1 / "data/big1.bin", std::string(9000, '1'));
  qv_test::write_file(v2 / "data/big1.bin", std::string(9000, '2'));
  qv_test::write_file(v2 / "data/levels/level1.txt", std::string(5000, 'y'));
  const fs::path pkg1 = sb.dir / "pkg1", pkg2 = sb.dir / "pkg2";
  const fs::path head1 = sb.pack(v1, "sample", "QV Check Game", pack_options());
  fs::rename(sb.dir / "pkg", pkg1);
  const fs::path head2 = sb.pack(v2, "sample", "QV Check Game", pack_options());
  fs::rename(sb.dir / "pkg", pkg2);
  auto args = [&](const fs::path& pkg, const fs::path& head) {
    return std::vector<std::string>{
        "--pack", (pkg / head.filename()).string(), "--installdir", sb.game().string(), "--modules", "sample.base"};
  };
  const auto want = qv_e2e::snapshot(v1);
  for (const char* again : {"--update", "--skip-installed"}) {
    for (int n = 1; n <= 8; ++n) {
      SCOPED_TRACE(std::string(again) + ", v2's rename " + std::to_string(n) + " failed");
      wipe(sb);
      auto first = sb.install(args(pkg1, head1));
      ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
      auto cut = run_injected(sb, "rename", "EIO", n, args(pkg2, head2));
      if (cut.exit_code == 0) continue;  // this rename was not the run's to fail
      auto redo = args(pkg1, head1);
      redo.push_back(again);
      if (std::string(again) == "--skip-installed") redo.push_back("sample.base");
      auto r = sb.install(redo);
      ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
      EXPECT_EQ(differing(qv_e2e::snapshot(sb.game()), want), "") << r.stdout_text;
      EXPECT_FALSE(fs::exists(sb.game() / ".quorvex/partial.toml"));
    }
  }
}

// A temporary folder that cannot be written: the recipe the package holds is not taken for none.
// The install fails naming it, and nothing is recorded as installed.
TEST(E2E, ARecipeThatCannotBeReadFailsTheInstallNamingIt) {
  Sandbox sb;
  const fs::path tree = make_tree(sb.dir / "tree");
  const fs::path head = sb.pack(tree, "sample", "QV Check Game", pack_options());
  const fs::path doc = sb.dir / "result.toml";
  sb.more_env["TMPDIR"] = "/proc/self";
  auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", doc.string()});
  const std::string text = read_or_empty(doc);
  EXPECT_EQ(r.exit_code, 1) << text << r.stderr_text;
  EXPECT_NE(text.find("code = \"IO_ERROR\""), std::string::npos) << text;
  EXPECT_NE(text.find("recipe"), std::string::npos) << text;
  EXPECT_NE(text.find("/proc/self"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(sb.game() / ".quorvex/install.toml"));
}

// The checks after the unpack read a folder's listing a bounded number of times whatever order
// the map gives its names in: here the game folder's own files alternate with files of its
// sub-folders ("k0!", "k0#", "k0/z", "k1!", ...), as a map sorted by name gives them.
TEST(E2E, FolderListingsAreReadABoundedNumberOfTimesWhateverTheMapsOrder) {
  if (!qv_e2e::have_strace()) GTEST_SKIP() << "strace not found";
  constexpr int kTriples = 600;
  Sandbox sb;
  const fs::path tree = make_tree(sb.dir / "tree");
  for (int k = 0; k < kTriples; ++k) {
    const std::string n = "k" + std::to_string(k);
    qv_test::write_file(tree / (n + "!"), "a");
    qv_test::write_file(tree / (n + "#"), "b");
    qv_test::write_file(tree / n / "z", "c");
  }
  const fs::path head = sb.pack(tree, "sample", "QV Check Game", pack_options());
  const int listings = qv_e2e::count_calls(
      sb, "getdents64", {"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base"});
  EXPECT_LT(listings, kTriples) << "the listing of the game folder is read again and again";
}

// Small files each in a folder of its own, with few descriptors to be had: the install still
// ends whole, as it does when the files are made one at a time.
TEST(E2E, ManyFoldersOfOneFileInstallWithFewDescriptors) {
  if (!qv_base::find_program("prlimit")) GTEST_SKIP() << "prlimit not found";
  Sandbox sb;
  const fs::path tree = make_tree(sb.dir / "tree");
  for (int i = 0; i < 3000; ++i)
    qv_test::write_file(tree / ("d" + std::to_string(i)) / "f.txt", std::string(i % 50, 'x'));
  const fs::path head = sb.pack(tree, "sample", "QV Check Game", pack_options());
  fs::create_directories(sb.dir / "tmp");
  qv_base::ProcessSpec spec;
  spec.argv = {"prlimit",          "--nofile=32:32", qv_e2e::installer_bin().string(),
               "--pack",           head.string(),    "--installdir",
               sb.game().string(), "--modules",      "sample.base"};
  qv_test::give_environment(spec, sb.env());
  const auto r = qv_test::value_of(qv_base::system_runner().run(spec));
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_EQ(differing(qv_e2e::snapshot(sb.game()), qv_e2e::snapshot(tree)), "");
}
