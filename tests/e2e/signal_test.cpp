// Ctrl-C or SIGTERM in the middle of an install: stopped through the engine, resumed by the
// same command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
      EXPECT_TRUE(out.starts_with("schema_version = 1\n\n[error]\n")) << out;
      EXPECT_NE(out.find("Install stopped by SIGTERM"), std::string::npos) << out;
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

namespace {

// A package whose plugin runs `script` after the unpack; the plugin writes "<its pid> <its
// helper's pid>" to a file "pids" in its folder once it has started the helper.
fs::path plugin_package(const Sandbox& sb, const std::string& script) {
  fs::path tree = sb.dir / "tree";
  qv_test::write_file(tree / "data/a.txt", "a\n");
  qv_test::write_file(tree / ".meta/game.toml",
                      "schema_version = 1\n[game]\nid = \"sample\"\nname = \"Sample Game\"\nversion = \"1.0\"\n"
                      "exe = \"data/a.txt\"\nruntime = \"native\"\n[[plugins]]\nid = \"hold\"\n");
  qv_test::write_file(tree / ".plugins/hold/plugin.toml",
                      "[plugin]\nid = \"hold\"\nname = { ru = \"H\", en = \"H\" }\ndescription = { ru = \"H\", en = "
                      "\"H\" }\nversion = \"1\"\nphase = \"post_unpack\"\nentrypoint = \"run.sh\"\ninterpreter = "
                      "\"sh\"\n");
  qv_test::write_file(tree / ".plugins/hold/run.sh", script);
  return sb.pack(tree);
}

// The pids the plugin wrote, once it wrote them; empty when the installer ended first.
std::vector<pid_t> pids_when_started(const fs::path& file, pid_t installer) {
  for (int i = 0; i < 6000; ++i) {
    std::ifstream in(file);
    pid_t a = 0, b = 0;
    if (in >> a >> b) return {a, b};
    int st = 0;
    if (::waitpid(installer, &st, WNOHANG) == installer) return {};
    ::usleep(10000);
  }
  ::kill(installer, SIGKILL);
  return {};
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  return stat && close != std::string::npos && text.substr(close + 2, 1) != "Z";
}

// A signalled process takes a moment to go: waits for it, up to ten seconds.
bool ends(pid_t pid) {
  for (int i = 0; i < 1000 && alive(pid); ++i) ::usleep(10000);
  return !alive(pid);
}

}  // namespace

TEST(E2E, OneStopSignalEndsARunBlockedInAPlugin) {
  struct Case {
    const char* what;
    const char* helper;    // how the plugin starts its helper
    bool helper_survives;  // it left the plugin's process group
  } cases[] = {
      {"a plugin that waits", "sleep 100000 &", false},
      {"a plugin that ignores SIGTERM", "trap '' TERM; sleep 100000 &", false},
      {"a helper outside the plugin's group holds its output", "setsid sleep 100000 &", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    fs::path head =
        plugin_package(sb, std::string(c.helper) + "\necho \"$$ $!\" > pids\necho '[info] waiting'\nwait\n");
    ASSERT_FALSE(::testing::Test::HasFailure());
    qv_e2e::Running run = sb.start({"--pack", head.string(), "--installdir", sb.game().string(), "--modules",
                                    "sample.base", "--output-toml", "-"});
    const auto pids = pids_when_started(sb.game() / ".plugins/hold/pids", run.pid);
    ASSERT_EQ(pids.size(), 2u) << qv_test::read_file(run.out) << qv_test::read_file(run.err);
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(run.wait_status(), 143) << qv_test::read_file(run.out) << qv_test::read_file(run.err);

    const std::string out = qv_test::read_file(run.out), err = qv_test::read_file(run.err);
    EXPECT_TRUE(out.starts_with("schema_version = 1\n\n[error]\n")) << out;
    EXPECT_NE(out.find("message = \"Install stopped by SIGTERM."), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\n")) << out;
    EXPECT_EQ(out.find("schema_version", 1), std::string::npos) << "one document only:\n" << out;
    EXPECT_NE(err.find("Run the same command again to resume"), std::string::npos) << err;
    EXPECT_TRUE(ends(pids[0])) << "the plugin";
    if (c.helper_survives) {
      ::kill(pids[1], SIGKILL);
    } else {
      EXPECT_TRUE(ends(pids[1])) << "the plugin's helper";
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
