// Ctrl-C or SIGTERM in the middle of an install: stopped through the engine, resumed by the
// same command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_support.h"
#include "qv_base/sha256.h"

namespace fs = std::filesystem;
using qv_e2e::Sandbox;

namespace {

// The pipe opened for writing once the installer opens it for reading; -1 when the installer
// ended first or did not get there within a minute.
int open_when_read(const fs::path& fifo, pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) return -1;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  return -1;
}

}  // namespace

TEST(E2E, AStopSignalEndsTheInstallResumably) {
  struct Case {
    int sig;
    int exit_code;
    bool toml;
  } cases[] = {{SIGINT, 130, false}, {SIGTERM, 143, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    Sandbox sb;
    fs::path tree = sb.dir / "tree";
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
      std::string bytes;
      for (int i = 0; i < 4000; ++i) bytes += static_cast<char>((i * 131 + name[0] * 7) & 0xff);
      qv_test::write_file(tree / name, bytes);
    }
    fs::path head = sb.pack(tree, "sample", "Sample Game", {"--small-file-limit", "1000"});
    ASSERT_FALSE(::testing::Test::HasFailure());
    fs::path chunks = sb.dir / "pkg/sample/sample.base/chunks";

    // The second file's chunk is a pipe: the install waits on it until the test has signalled.
    fs::path held = chunks / (qv_e2e::chunk_of(chunks.parent_path() / "manifest.toml", "sample.base/b.bin") + ".zst");
    const std::string bytes = qv_test::read_file(held);
    fs::remove(held);
    ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);

    std::vector<std::string> args = {"--pack",           head.string(), "--installdir",
                                     sb.game().string(), "--modules",   "sample.base"};
    if (c.toml) args.insert(args.end(), {"--output-toml", "-"});
    qv_e2e::Running run = sb.start(args);
    const int fd = open_when_read(held, run.pid);
    ASSERT_GE(fd, 0) << qv_test::read_file(run.out) << qv_test::read_file(run.err);
    ::kill(run.pid, c.sig);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    EXPECT_EQ(run.wait_status(), c.exit_code) << qv_test::read_file(run.out) << qv_test::read_file(run.err);

    std::string out = qv_test::read_file(run.out), err = qv_test::read_file(run.err);
    EXPECT_NE(err.find("Run the same command again to resume"), std::string::npos) << err;
    if (c.toml) {
      EXPECT_TRUE(out.starts_with("schema_version = 1\n\n[error]\n")) << out;
      EXPECT_NE(out.find("Install stopped by SIGTERM"), std::string::npos) << out;
    }
    EXPECT_TRUE(fs::exists(sb.game() / ".quorvex/partial.toml"));
    EXPECT_FALSE(fs::exists(sb.game() / ".quorvex/install.toml"));

    // The same command again finishes the install.
    fs::remove(held);
    qv_test::write_file(held, bytes);
    auto again = sb.install(args);
    ASSERT_EQ(again.exit_code, 0) << again.stdout_text << again.stderr_text;
    EXPECT_EQ(qv_e2e::snapshot(sb.game()), qv_e2e::snapshot(tree));
    EXPECT_NE(sb.log_text().find("[resume] continuing"), std::string::npos) << sb.log_text();
  }
}
