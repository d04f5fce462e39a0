// Ctrl-C or SIGTERM in the middle of an install: stopped through the engine, resumed by the
// same command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "../qv_source/fetched_server.h"
#include "e2e_support.h"
#include "qv_base/sha256.h"

namespace fs = std::filesystem;
using qv_e2e::Sandbox;

namespace {

// True once the share holds an answer back; false when the installer ended first or did not get
// there within a minute.
bool held_by(qv_test::ShareServer& share, pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    if (!share.requests("held").empty()) return true;
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) return false;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  return false;
}

// True once the engine's own ledger (one that names the package) is in the folder: the prefetch
// may reach the held chunk before the unpack has recorded anything.
bool ledger_written(const fs::path& game, pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    std::ifstream in(game / ".quorvex/partial.toml");
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("package = \"") && line != "package = \"\"") return true;
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) return false;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  return false;
}

}  // namespace

TEST(E2E, AStopSignalEndsTheInstallResumably) {
  struct Case {
    int sig;
    int exit_code;
    bool toml;
    const char* name;
  } cases[] = {{SIGINT, 130, false, "SIGINT"},
               {SIGTERM, 143, true, "SIGTERM"},
               {SIGHUP, 129, true, "SIGHUP"},
               {SIGQUIT, 131, true, "SIGQUIT"}};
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
    if (!fs::exists(head)) {
      ADD_FAILURE() << "no package at " << head;
      continue;
    }
    fs::path chunks = sb.dir / "pkg/sample/sample.base/chunks";

    // The second file's chunk comes from a share that holds its answer back: the install waits on
    // it until the test has signalled.
    fs::path held = chunks / (qv_e2e::chunk_of(chunks.parent_path() / "manifest.toml", "sample.base/b.bin") + ".zst");
    qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
    fs::create_directories(share.root() / "games/sample");
    fs::copy(sb.dir / "pkg/sample", share.root() / "games/sample/sample", fs::copy_options::recursive);
    share.script("/games/sample/" + fs::relative(held, sb.dir / "pkg").generic_string(), {{{"hold", true}}});
    fs::remove(held);

    std::vector<std::string> args = {"--pack",       head.string(),  "--installdir",  sb.game().string(),
                                     "--modules",    "sample.base",  "--fetch-url",   share.base(),
                                     "--fetch-path", "games/sample", "--fetch-token", share.options().token};
    if (c.toml) args.insert(args.end(), {"--output-toml", "-"});
    qv_e2e::Running run = sb.start(args);
    ASSERT_TRUE(held_by(share, run.pid)) << qv_test::read_file(run.out) << qv_test::read_file(run.err);
    ASSERT_TRUE(ledger_written(sb.game(), run.pid)) << qv_test::read_file(run.out) << qv_test::read_file(run.err);
    ::kill(run.pid, c.sig);
    share.release();
    EXPECT_EQ(run.wait_status(), c.exit_code) << qv_test::read_file(run.out) << qv_test::read_file(run.err);

    std::string out = qv_test::read_file(run.out), err = qv_test::read_file(run.err);
    EXPECT_NE(err.find("Run the same command again to resume"), std::string::npos) << err;
    if (c.toml) {
      EXPECT_TRUE(out.starts_with("schema_version = 1\n\n[error]\ncode = \"STOPPED\"\n")) << out;
      EXPECT_NE(out.find(std::string("Install stopped by ") + c.name), std::string::npos) << out;
    }
    EXPECT_TRUE(fs::exists(sb.game() / ".quorvex/partial.toml"));
    EXPECT_FALSE(fs::exists(sb.game() / ".quorvex/install.toml"));

    // The same command again finishes the install.
    auto again = sb.install(args);
    ASSERT_EQ(again.exit_code, 0) << again.stdout_text << again.stderr_text;
    EXPECT_EQ(qv_e2e::snapshot(sb.game()), qv_e2e::snapshot(tree));
    EXPECT_NE(sb.log_text().find("[resume] continuing"), std::string::npos) << sb.log_text();
  }
}

using qv_e2e::alive;
using qv_e2e::ends;
using qv_e2e::pids_when_started;
using qv_e2e::plugin_package;

TEST(E2E, OneStopSignalEndsARunBlockedInAPlugin) {
  struct Case {
    const char* what;
    const char* helper;  // how the plugin starts its helper
  } cases[] = {
      {"a plugin that waits", "sleep 100000 &"},
      {"a plugin that ignores SIGTERM", "trap '' TERM; sleep 100000 &"},
      {"a helper outside the plugin's group holds its output", "setsid sleep 100000 &"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    fs::path head =
        plugin_package(sb, std::string(c.helper) + "\necho \"$$ $!\" > pids\necho '[info] waiting'\nwait\n");
    if (!fs::exists(head)) {
      ADD_FAILURE() << "no package at " << head;
      continue;
    }
    qv_e2e::Running run = sb.start({"--pack", head.string(), "--installdir", sb.game().string(), "--modules",
                                    "sample.base", "--output-toml", "-"});
    const auto pids = pids_when_started(sb.game() / ".plugins/hold/pids", run.pid);
    ASSERT_EQ(pids.size(), 2u) << qv_test::read_file(run.out) << qv_test::read_file(run.err);
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(run.pid, SIGTERM);
    // The plugin's group is ended with KILL one second after the stop: well before the run's grace.
    EXPECT_TRUE(ends(pids[0])) << "the plugin";
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::milliseconds(2500));
    EXPECT_EQ(run.wait_status(), 143) << qv_test::read_file(run.out) << qv_test::read_file(run.err);
    // The run came back by itself once the plugin had gone; no helper holds it.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
    EXPECT_EQ(sb.log_text().find("ended while the run was still busy"), std::string::npos) << sb.log_text();

    const std::string out = qv_test::read_file(run.out), err = qv_test::read_file(run.err);
    EXPECT_TRUE(out.starts_with("schema_version = 1\n\n[error]\ncode = \"STOPPED\"\n")) << out;
    EXPECT_NE(out.find("message = \"Install stopped by SIGTERM."), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\n")) << out;
    EXPECT_EQ(out.find("schema_version", 1), std::string::npos) << "one document only:\n" << out;
    EXPECT_NE(err.find("Run the same command again to resume"), std::string::npos) << err;
    EXPECT_TRUE(ends(pids[1])) << "the plugin's helper";
    ::kill(pids[1], SIGKILL);
  }
}

// A reader that went away is no reason to end otherwise: the stop still ends with its own code.
TEST(E2E, AStopWhileStandardOutputIsAClosedPipeEndsWithTheStopsCode) {
  struct Case {
    int sig;
    int exit_code;
    bool toml;  // the stop's document goes to standard output
  } cases[] = {{SIGTERM, 143, true}, {SIGINT, 130, true}, {SIGTERM, 143, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sig << (c.toml ? " with TOML" : ""));
    Sandbox sb;
    const fs::path head = plugin_package(sb, "echo '[ok] started'\necho \"$$ $$\" > pids\nsleep 300\n");
    ASSERT_TRUE(fs::exists(head));
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> args = {"--pack",           head.string(), "--installdir",
                                     sb.game().string(), "--modules",   "sample.base"};
    if (c.toml) args.insert(args.end(), {"--output-toml", "-"});
    qv_e2e::Running run = sb.start(args, out[1]);
    ::close(out[1]);
    ::close(out[0]);  // nobody reads what it prints
    const auto pids = pids_when_started(sb.game() / ".plugins/hold/pids", run.pid);
    ASSERT_EQ(pids.size(), 2u) << qv_test::read_file(run.err);
    ::kill(run.pid, c.sig);
    int st = 0;
    while (::waitpid(run.pid, &st, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, c.exit_code) << qv_test::read_file(run.err);
    EXPECT_NE(qv_test::read_file(run.err).find("Run the same command again to resume"), std::string::npos);
    EXPECT_TRUE(ends(pids[0]));
  }
}

// A document an earlier run left at the --output-toml path is gone once a run starts: a run that
// is killed, or stopped and killed before its document, leaves no word of success behind.
TEST(E2E, ARunThatEndsWithoutADocumentLeavesNoneOfAnEarlierRun) {
  for (const int sig : {SIGKILL, SIGQUIT}) {
    SCOPED_TRACE(sig);
    Sandbox sb;
    const fs::path head = plugin_package(sb, "echo \"$$ $$\" > pids\nexec sleep 100000\n");
    const fs::path doc = sb.dir / "result.toml";
    qv_test::write_file(doc, "schema_version = 1\n\n[install]\nstatus = \"success\"\nduration_seconds = 1\n");
    qv_e2e::Running run = sb.start({"--pack", head.string(), "--installdir", sb.game().string(), "--modules",
                                    "sample.base", "--output-toml", doc.string()});
    const auto pids = pids_when_started(sb.game() / ".plugins/hold/pids", run.pid);
    ASSERT_EQ(pids.size(), 2u) << qv_test::read_file(run.out) << qv_test::read_file(run.err);
    EXPECT_FALSE(fs::exists(doc)) << qv_test::read_file(doc);
    ::kill(run.pid, sig);
    const int status = run.wait_status();
    ::kill(pids[0], SIGKILL);
    if (sig == SIGKILL) {
      EXPECT_EQ(status, -1);
      EXPECT_FALSE(fs::exists(doc)) << qv_test::read_file(doc);
    } else {
      // Ctrl-\ is a stop like Ctrl-C: the plugin is ended and the document says so.
      EXPECT_EQ(status, 131) << qv_test::read_file(run.err);
      EXPECT_TRUE(ends(pids[0]));
      const std::string text = qv_test::read_file(doc);
      EXPECT_NE(text.find("code = \"STOPPED\""), std::string::npos) << text;
      EXPECT_NE(text.find("Install stopped by SIGQUIT"), std::string::npos) << text;
    }
  }
}

TEST(E2E, OneStopSignalEndsAStreamedInstallWhoseShareStalls) {
  Sandbox sb;
  qv_test::write_file(sb.dir / "tree/data/a.bin", std::string(200000, 'q'));
  qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
  sb.pack_onto_share(share.root());
  // The share takes the chunk's request and never answers it while the stop comes.
  const std::string chunk = qv_e2e::chunk_of(sb.dir / "pkg/sample/sample.base/manifest.toml", "sample.base/data/a.bin");
  share.script("/games/sample/sample.base/chunks/" + chunk + ".zst", {{{"hold", true}}});

  fs::path doc = sb.dir / "result.toml";
  qv_e2e::Running run =
      sb.start({"--fetch-url", share.base(), "--fetch-path", "games/sample", "--fetch-token", share.options().token,
                "--fetch-head", "sample.run", "--cache", (sb.dir / "cache").string(), "--installdir",
                sb.game().string(), "--modules", "sample.base", "--output-toml", doc.string()});
  ASSERT_TRUE(held_by(share, run.pid)) << qv_test::read_file(run.err);
  ::kill(run.pid, SIGTERM);
  EXPECT_EQ(run.wait_status(), 143) << qv_test::read_file(run.err);
  share.release();
  const std::string out = qv_test::read_file(doc);
  EXPECT_TRUE(out.starts_with("schema_version = 1\n\n[error]\n")) << out;
  EXPECT_NE(out.find("message = \"Install stopped by SIGTERM."), std::string::npos) << out;
}

// A step that no stop reaches (here a stand-in for sudo that ignores it) holds the run: the
// program ends all the same after its grace, with the stop's document.
TEST(E2E, AStopEndsTheProgramAfterItsGraceWhenTheRunStaysBusy) {
  Sandbox sb;
  const fs::path bin = sb.dir / "bin";
  qv_test::write_file(bin / "sudo", "#!/bin/sh\ntrap '' TERM INT HUP\necho $$ > " + (sb.dir / "sudo.pid").string() +
                                        "\nsleep 100 &\nwait\nwait\n");
  fs::permissions(bin / "sudo", fs::perms::owner_all);
  sb.more_env["PATH"] = bin.string() + ":" + std::getenv("PATH");
  const fs::path head = plugin_package(sb, "echo '[ok] never'\n", "require_sudo = true\n");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const fs::path doc = sb.dir / "result.toml";
  qv_e2e::Running run = sb.start({"--pack", head.string(), "--installdir", sb.game().string(), "--modules",
                                  "sample.base", "--output-toml", doc.string()});
  pid_t sudo = 0;
  for (int i = 0; i < 6000 && !sudo; ++i) {
    std::ifstream in(sb.dir / "sudo.pid");
    if (!(in >> sudo)) ::usleep(10000);
  }
  ASSERT_GT(sudo, 0) << qv_test::read_file(run.err);
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(run.pid, SIGTERM);
  EXPECT_EQ(run.wait_status(), 143) << qv_test::read_file(run.err);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_GE(took, std::chrono::milliseconds(2500)) << "the grace was not waited";
  EXPECT_LT(took, std::chrono::seconds(15)) << "the grace is three seconds";
  const std::string out = qv_test::read_file(doc);
  EXPECT_TRUE(out.starts_with("schema_version = 1\n\n[error]\ncode = \"STOPPED\"\n")) << out;
  EXPECT_NE(sb.log_text().find("ended while the run was still busy"), std::string::npos) << sb.log_text();
  ::kill(sudo, SIGKILL);
}

// Past the file size limit a write fails (EFBIG) and is reported, naming the file; the limit's
// signal does not end the program with no word.
TEST(E2E, AWritePastTheFileSizeLimitIsAnIoErrorNamingTheFile) {
  Sandbox sb;
  std::string bytes(3000000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  qv_test::write_file(sb.dir / "tree/data/big.bin", bytes);
  qv_test::write_file(sb.dir / "tree/.meta/game.toml",
                      "schema_version = 1\n[game]\nid = \"sample\"\nname = \"Sample\"\nversion = \"1\"\n"
                      "runtime = \"native\"\n");
  const fs::path head = sb.pack(sb.dir / "tree");
  ASSERT_FALSE(::testing::Test::HasFailure());
  auto r = qv_base::system_runner().run(sb.wrapped(
      {"sh", "-c", "ulimit -f 2000 && exec \"$0\" \"$@\""},
      {"--pack", head.string(), "--installdir", sb.game().string(), "--modules", "sample.base", "--output-toml", "-"}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->signal, std::nullopt);
  EXPECT_EQ(r->exit_code, 1) << r->stdout_text << r->stderr_text;
  EXPECT_TRUE(r->stdout_text.starts_with("schema_version = 1\n\n[error]\ncode = \"IO_ERROR\"\n")) << r->stdout_text;
  EXPECT_NE(r->stdout_text.find("big.bin"), std::string::npos) << r->stdout_text;
}
