// The launcher's road: head fetched from the share, chunks streamed as the install reaches them.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "../qv_source/fetched_server.h"
#include "e2e_support.h"
#include "qv_base/text.h"

namespace fs = std::filesystem;
using qv_e2e::Sandbox;

TEST(E2E, StreamedInstallEqualsALocalOne) {
  Sandbox sb;
  qv_test::write_file(sb.dir / "tree/bin/start.sh", "#!/bin/sh\n");
  fs::permissions(sb.dir / "tree/bin/start.sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  qv_test::write_file(sb.dir / "tree/data/big.bin", std::string(3 << 20, 'q'));
  qv_test::write_file(sb.dir / "tree/Документы/файл.txt", "текст");

  qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
  sb.pack_onto_share(share.root());

  auto r = sb.install({"--fetch-url", share.base(), "--fetch-path", "games/sample", "--fetch-token",
                       share.options().token, "--fetch-head", "sample.run", "--cache", (sb.dir / "cache").string(),
                       "--installdir", sb.game().string(), "--modules", "sample.base", "--events"});
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("@qv stage=head"), std::string::npos);
  EXPECT_EQ(qv_e2e::snapshot(sb.game()), qv_e2e::snapshot(sb.dir / "tree"));
  // The token travels in a header, never into the log.
  std::string log = sb.log_text();
  EXPECT_NE(log.find("[stream]"), std::string::npos);
  EXPECT_EQ(log.find(share.options().token), std::string::npos);
  // Streamed chunks are deleted after use; only the head and the module descriptions stay cached.
  for (const auto& e : fs::recursive_directory_iterator(sb.dir / "cache"))
    EXPECT_NE(e.path().extension(), ".zst") << e.path();
}

// A stop while a chunk download waits on a silent share ends the install at once, as it ends a
// local one: the interrupted exit status and the Error document.
TEST(E2E, AStopDuringAStalledDownloadEndsTheStreamedInstall) {
  Sandbox sb;
  qv_test::write_random_file(sb.dir / "tree/data/big.bin", 30000, 3);
  qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
  sb.pack_onto_share(share.root());
  // Every chunk answer goes silent after its first bytes, so the install waits on the first one it reads.
  for (const auto& e : fs::directory_iterator(sb.dir / "pkg/sample/sample.base/chunks"))
    share.script("/games/sample/sample.base/chunks/" + e.path().filename().string(), {{{"stall_after", 100}}});

  qv_e2e::Running run =
      sb.start({"--fetch-url", share.base(), "--fetch-path", "games/sample", "--fetch-token", share.options().token,
                "--fetch-head", "sample.run", "--cache", (sb.dir / "cache").string(), "--installdir",
                sb.game().string(), "--modules", "sample.base", "--output-toml", "-"});
  // Into the stall: a chunk's first bytes are sent, and nothing more comes.
  auto stalled = [&] {
    for (auto& r : share.requests("files"))
      if (std::string(r["path"]).find("/chunks/") != std::string::npos && r["sent"] == 100) return true;
    return false;
  };
  for (int i = 0; i < 1200 && !stalled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(stalled()) << qv_test::read_file(run.err);
  ::kill(run.pid, SIGTERM);
  EXPECT_EQ(run.wait_status(), 143) << qv_test::read_file(run.err);

  const std::string out = qv_test::read_file(run.out);
  EXPECT_TRUE(out.starts_with("schema_version = 1\n\n[error]\n")) << out;
  EXPECT_NE(out.find("Install stopped by SIGTERM"), std::string::npos) << out;
  auto stalls = share.requests("stall");
  for (int i = 0; i < 600 && stalls.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stalls = share.requests("stall");
  }
  ASSERT_EQ(stalls.size(), 1u);
  EXPECT_EQ(stalls[0]["ended"], "client");  // the installer hung up, the share did not give up
}

// A map that records no stored size for its chunks bounds nothing a share could send: the
// streamed install ends as a damaged package before it asks for a chunk.
TEST(E2E, AStreamedPackageWhoseMapRecordsNoChunkSizeIsDamaged) {
  Sandbox sb;
  qv_test::write_random_file(sb.dir / "tree/data/big.bin", 30000, 4);
  qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
  sb.pack_onto_share(share.root());
  const fs::path manifest = share.root() / "games/sample/sample.base/manifest.toml";
  const std::string map = qv_test::read_file(manifest);
  std::string kept;
  for (std::string_view line : qv_base::split_lines(map))
    if (!line.starts_with("size_compressed")) (kept += line) += '\n';
  qv_test::write_file(manifest, kept);

  auto r = sb.install({"--fetch-url", share.base(), "--fetch-path", "games/sample", "--fetch-token",
                       share.options().token, "--fetch-head", "sample.run", "--cache", (sb.dir / "cache").string(),
                       "--installdir", sb.game().string(), "--modules", "sample.base", "--output-toml", "-"});
  EXPECT_EQ(r.exit_code, 1) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("code = \"PACK_CORRUPT\""), std::string::npos) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("the package records no stored size"), std::string::npos) << r.stdout_text;
  for (auto& q : share.requests("files")) EXPECT_EQ(std::string(q["path"]).find("/chunks/"), std::string::npos);
}

// A token with a line break would carry headers of its giver's choosing in every request, in the
// file server's "Authorization" and the catalogue's "X-QVI-Token" alike: refused before any.
TEST(E2E, AFetchTokenWithControlCharactersIsRefusedBeforeAnyRequest) {
  Sandbox sb;
  qv_test::write_file(sb.dir / "tree/data/a.txt", "a");
  qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
  sb.pack_onto_share(share.root());
  for (const char* style : {"sftpgo", "catalog"}) {
    SCOPED_TRACE(style);
    auto r = sb.install({"--fetch-url", share.base(), "--fetch-path", "games/sample", "--fetch-style", style,
                         "--fetch-token", "abc\r\nX-Evil: 1", "--fetch-head", "sample.run", "--cache",
                         (sb.dir / "cache").string(), "--installdir", sb.game().string(), "--modules", "sample.base"});
    EXPECT_EQ(r.exit_code, 2) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("'--fetch-token <FETCH_TOKEN>'"), std::string::npos) << r.stderr_text;
    EXPECT_EQ(r.stderr_text.find("X-Evil"), std::string::npos) << r.stderr_text;
    EXPECT_TRUE(share.log().empty()) << share.log().dump();
  }
}

namespace {

// A game of two modules, as the packing tool writes it: `pkg/sample.run` and `pkg/sample/<module>/`.
// The bonus module's one chunk is `bonus_bytes` of random data.
void pack_two_modules(const Sandbox& sb, std::uint64_t bonus_bytes) {
  qv_test::write_file(
      sb.dir / "tree/base/.meta/game.toml",
      "schema_version = 1\n[game]\nid = \"sample\"\nname = \"Sample\"\nversion = \"1\"\nruntime = \"native\"\n");
  qv_test::write_random_file(sb.dir / "tree/base/data/base.bin", 40000, 11);
  qv_test::write_random_file(sb.dir / "tree/bonus/extra/bonus.bin", bonus_bytes, 12);
  sb.pack(sb.dir / "tree", "sample", "Sample", {"--module", "sample.base=base", "--module", "sample.bonus=bonus:mod"});
}

std::vector<std::string> chunk_requests(qv_test::ShareServer& share, std::string_view module) {
  std::vector<std::string> out;
  for (auto& r : share.requests("files"))
    if (std::string(r["path"]).find(std::string(module) + "/chunks/") != std::string::npos) out.push_back(r["path"]);
  return out;
}

}  // namespace

// A streamed install of some of a package's modules fetches no chunk of the others, ahead or
// otherwise, and leaves none of theirs in the cache.
TEST(E2E, AStreamedInstallOfSomeModulesFetchesNothingOfTheOthers) {
  Sandbox sb;
  pack_two_modules(sb, 30000);
  qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
  fs::create_directories(share.root() / "games/sample");
  fs::copy(sb.dir / "pkg/sample.run", share.root() / "games/sample/sample.run");
  for (const char* m : {"sample.base", "sample.bonus"})
    fs::copy(sb.dir / "pkg/sample" / m, share.root() / "games/sample" / m, fs::copy_options::recursive);

  auto r = sb.install({"--fetch-url", share.base(), "--fetch-path", "games/sample", "--fetch-token",
                       share.options().token, "--fetch-head", "sample.run", "--cache", (sb.dir / "cache").string(),
                       "--installdir", sb.game().string(), "--modules", "sample.base"});
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_TRUE(fs::exists(sb.game() / "data/base.bin"));
  EXPECT_FALSE(fs::exists(sb.game() / "extra/bonus.bin"));
  EXPECT_FALSE(chunk_requests(share, "sample.base").empty());
  EXPECT_EQ(chunk_requests(share, "sample.bonus"), std::vector<std::string>{});
  EXPECT_EQ(sb.log_text().find("prefetching sample.bonus"), std::string::npos);
  for (const auto& e : fs::recursive_directory_iterator(sb.dir / "cache"))
    EXPECT_FALSE(e.is_regular_file() && e.path().parent_path().filename() == "chunks") << e.path();
}

// The packing tool's output copied to a share as it is streams and installs: the modules in the
// folder named after the head are found there, as the local road finds them.
TEST(E2E, ThePackingToolsOutputStreamsAsWritten) {
  Sandbox sb;
  pack_two_modules(sb, 3000);
  qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
  fs::copy(sb.dir / "pkg", share.root() / "games", fs::copy_options::recursive);

  auto r = sb.install({"--fetch-url", share.base(), "--fetch-path", "games", "--fetch-token", share.options().token,
                       "--fetch-head", "sample.run", "--cache", (sb.dir / "cache").string(), "--installdir",
                       sb.game().string(), "--modules", "sample.base,sample.bonus"});
  ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_EQ(qv_test::file_sha256(sb.game() / "data/base.bin"),
            qv_test::file_sha256(sb.dir / "tree/base/data/base.bin"));
  EXPECT_EQ(qv_test::file_sha256(sb.game() / "extra/bonus.bin"),
            qv_test::file_sha256(sb.dir / "tree/bonus/extra/bonus.bin"));
  EXPECT_FALSE(chunk_requests(share, "sample/sample.bonus").empty());
}

// A module the run does not write (named by --skip-installed, or unchanged under --update) is no
// module of the run's: none of its chunks is fetched ahead either, and none is left in the cache.
TEST(E2E, AStreamedRunFetchesNothingOfTheModulesItSkips) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"skip-installed", {"--modules", "sample.base,sample.bonus", "--skip-installed", "sample.bonus"}},
      {"update", {"--modules", "sample.base,sample.bonus", "--update"}},
      {"skip-modules", {"--skip-modules", "sample.bonus"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    pack_two_modules(sb, 30000);
    qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
    fs::copy(sb.dir / "pkg", share.root() / "games", fs::copy_options::recursive);
    const std::vector<std::string> common = {
        "--fetch-url",         share.base(),      "--fetch-path", "games",   "--fetch-token",
        share.options().token, "--fetch-head",    "sample.run",   "--cache", (sb.dir / "cache").string(),
        "--installdir",        sb.game().string()};
    auto with = [&](std::vector<std::string> more) {
      std::vector<std::string> args = common;
      args.insert(args.end(), more.begin(), more.end());
      return args;
    };
    auto first = sb.install(with({"--modules", "sample.base,sample.bonus"}));
    ASSERT_EQ(first.exit_code, 0) << first.stdout_text << first.stderr_text;
    // The base module changes; the bonus module stays as it was.
    qv_test::write_random_file(sb.dir / "tree/base/data/base.bin", 40000, 21);
    fs::remove_all(sb.dir / "pkg");
    sb.pack(sb.dir / "tree", "sample", "Sample",
            {"--module", "sample.base=base", "--module", "sample.bonus=bonus:mod"});
    fs::remove_all(share.root() / "games");
    fs::copy(sb.dir / "pkg", share.root() / "games", fs::copy_options::recursive);
    share.clear_log();

    auto r = sb.install(with(c.args));
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
    EXPECT_EQ(qv_test::file_sha256(sb.game() / "data/base.bin"),
              qv_test::file_sha256(sb.dir / "tree/base/data/base.bin"));
    EXPECT_FALSE(chunk_requests(share, "sample/sample.base").empty());
    EXPECT_EQ(chunk_requests(share, "sample/sample.bonus"), std::vector<std::string>{});
    for (const auto& e : fs::recursive_directory_iterator(sb.dir / "cache"))
      EXPECT_FALSE(e.is_regular_file() && e.path().parent_path().filename() == "chunks") << e.path();
  }
}

// The packing tool writes no more modules than the streamed road lists: a package of as many as
// it takes packs and streams; one more is refused when it is packed, not when it is streamed.
TEST(E2E, ThePackingToolWritesNoMoreModulesThanAStreamedInstallTakes) {
  struct Case {
    int modules;
    int exit_code;
  };
  for (const Case c : {Case{1000, 0}, Case{1001, 2}}) {
    SCOPED_TRACE(c.modules);
    Sandbox sb;
    qv_test::write_file(
        sb.dir / "tree/m1/.meta/game.toml",
        "schema_version = 1\n[game]\nid = \"sample\"\nname = \"Sample\"\nversion = \"1\"\nruntime = \"native\"\n");
    std::vector<std::string> args = {qv_e2e::pack_bin().string(), "--game-id", "sample", "--name", "sample", "--out",
                                     (sb.dir / "pkg").string()};
    for (int i = 1; i <= c.modules; ++i) {
      const std::string m = "m" + std::to_string(i);
      qv_test::write_file(sb.dir / "tree" / m / (m + ".txt"), m);
      args.insert(args.end(), {"--module", "sample." + m + "=" + m + (i == 1 ? ":basegame" : ":mod")});
    }
    args.push_back((sb.dir / "tree").string());
    qv_base::ProcessSpec spec;
    spec.argv = args;
    auto packed = qv_base::system_runner().run(spec);
    ASSERT_TRUE(packed.has_value());
    ASSERT_EQ(packed->exit_code, c.exit_code) << packed->stderr_text;
    if (c.exit_code != 0) {
      EXPECT_NE(packed->stderr_text.find("1001 modules"), std::string::npos) << packed->stderr_text;
      EXPECT_NE(packed->stderr_text.find("1000"), std::string::npos) << packed->stderr_text;
      EXPECT_FALSE(fs::exists(sb.dir / "pkg/sample.run"));
      continue;
    }
    qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
    fs::copy(sb.dir / "pkg", share.root() / "games", fs::copy_options::recursive);
    auto r = sb.install({"--fetch-url", share.base(), "--fetch-path", "games", "--fetch-token", share.options().token,
                         "--fetch-head", "sample.run", "--cache", (sb.dir / "cache").string(), "--installdir",
                         sb.game().string(), "--modules", "sample.m1"});
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
    EXPECT_EQ(qv_test::read_file(sb.game() / "m1.txt"), "m1");
  }
}

// A streamed install killed while a chunk downloads resumes it where the file got, and once it
// completes the cache holds no chunk: not even one the resumed run fetched only for the recipe,
// whose files the first run had already written. The same in the installer's own copy in a cache
// whose head is the user's, which stays as it was.
TEST(E2E, AStreamedInstallKilledMidDownloadResumesAndLeavesTheCacheClean) {
  for (const bool users_head : {false, true}) {
    SCOPED_TRACE(users_head ? "the installer's own copy" : "the cache itself");
    Sandbox sb;
    qv_test::write_file(
        sb.dir / "tree/.meta/game.toml",
        "schema_version = 1\n[game]\nid = \"sample\"\nname = \"Sample\"\nversion = \"1\"\nruntime = \"native\"\n");
    qv_test::write_random_file(sb.dir / "tree/data/big.bin", 3 << 20, 7);
    qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
    sb.pack_onto_share(share.root());
    std::string big;
    for (const auto& e : fs::directory_iterator(sb.dir / "pkg/sample/sample.base/chunks"))
      if (fs::file_size(e.path()) > (1 << 20)) big = "/games/sample/sample.base/chunks/" + e.path().filename().string();
    ASSERT_FALSE(big.empty());
    share.script(big, {{{"stall_after", 1 << 20}}});
    const fs::path cache = sb.dir / "cache";
    if (users_head) qv_test::write_file(cache / "sample.run", "my own notes\n");
    const std::vector<std::string> args = {"--fetch-url",   share.base(),          "--fetch-path", "games/sample",
                                           "--fetch-token", share.options().token, "--fetch-head", "sample.run",
                                           "--cache",       cache.string(),        "--installdir", sb.game().string(),
                                           "--modules",     "sample.base"};

    qv_e2e::Running run = sb.start(args);
    // Killed once the first MiB of the big chunk is on disk and the share holds back the rest.
    const fs::path part = (users_head ? cache / ".qv-share" : cache) / "sample.base/chunks" /
                          fs::path(big).filename().replace_extension("часть");
    auto got_far = [&] {
      std::error_code ec;
      return fs::file_size(part, ec) >= (1u << 20) && !ec;
    };
    for (int i = 0; i < 600 && !got_far(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(got_far()) << qv_test::read_file(run.err);
    ::kill(run.pid, SIGKILL);
    EXPECT_EQ(run.wait_status(), -1);

    share.clear_log();
    auto r = sb.install(args);
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
    EXPECT_EQ(qv_test::file_sha256(sb.game() / "data/big.bin"), qv_test::file_sha256(sb.dir / "tree/data/big.bin"));
    bool resumed = false;
    for (auto& q : share.requests("files"))
      if (q["path"] == big) resumed = resumed || (q["range"].is_string() && q["range"] != "bytes=0-");
    EXPECT_TRUE(resumed) << share.log().dump();
    for (const auto& e : fs::recursive_directory_iterator(cache))
      EXPECT_FALSE(e.is_regular_file() && e.path().parent_path().filename() == "chunks") << e.path();
    if (users_head) {
      EXPECT_EQ(qv_test::read_file(cache / "sample.run"), "my own notes\n");
    }
  }
}

namespace {

// Every regular file below `root` but the dot files a cache keeps of its own.
std::map<std::string, std::pair<std::string, unsigned>> package_files(const fs::path& root) {
  auto all = qv_e2e::snapshot(root);
  std::erase_if(all, [](const auto& e) { return fs::path(e.first).filename().string().starts_with("."); });
  return all;
}

std::vector<std::string> streamed_args(const qv_test::ShareServer& share, const fs::path& cache,
                                       const fs::path& installdir) {
  return {"--fetch-url",         share.base(),        "--fetch-path", "games/sample", "--fetch-token",
          share.options().token, "--fetch-head",      "sample.run",   "--cache",      cache.string(),
          "--installdir",        installdir.string(), "--modules",    "sample.base"};
}

}  // namespace

// The cache may be the user's own copy of the package, of this version or an earlier one: its
// chunk files are read where they lie, never deleted, and its head and module descriptions are
// never replaced, so the copy still installs on its own afterwards. One that differs from the
// share's, or a link in its place, is named in the document's warnings and left; the installer
// reads the share's own copy instead. What the installer fetched there itself is its own, and is
// replaced by the share's when that changed.
TEST(E2E, AStreamedInstallIntoTheUsersOwnCopyOfThePackageLeavesItWhole) {
  enum class Cache { same_version, earlier_version, no_package, fetched_earlier, linked_head, packer_share };
  struct Case {
    const char* name;
    Cache cache;
    const char* named;  // what is named as left, below the cache
  } cases[] = {
      {"the user's copy of this version", Cache::same_version, nullptr},
      // The packing tool writes the same head for both: their module descriptions differ.
      {"the user's copy of an earlier version", Cache::earlier_version, "sample.base/manifest.toml"},
      {"a sample.run of the user's that is no package", Cache::no_package, "sample.run"},
      {"an earlier version this installer fetched there", Cache::fetched_earlier, nullptr},
      {"the user's copy with a link at its head", Cache::linked_head, "sample.run"},
      // The share holds the packer's output as it is, the modules in the folder named after the
      // head; the user's copy has them beside it.
      {"the user's copy of this version, the share's laid out as the packer writes it", Cache::packer_share,
       "sample.run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
    const fs::path mine = sb.dir / "mine";
    std::optional<std::map<std::string, std::pair<std::string, unsigned>>> copy_installs;  // as what
    if (c.cache == Cache::earlier_version || c.cache == Cache::fetched_earlier) {
      qv_test::write_random_file(sb.dir / "tree/data/big.bin", 200000, 6);
      qv_test::write_file(sb.dir / "tree/notes/old.txt", "old");
      sb.pack_onto_share(share.root());
      if (c.cache == Cache::earlier_version) {
        fs::copy(share.root() / "games/sample", mine, fs::copy_options::recursive);
        copy_installs = qv_e2e::snapshot(sb.dir / "tree");
      } else {
        auto first = sb.install(streamed_args(share, mine, sb.dir / "first-game"));
        ASSERT_EQ(first.exit_code, 0) << first.stdout_text << first.stderr_text;
      }
      fs::remove_all(sb.dir / "tree");
      fs::remove_all(sb.dir / "pkg");
      fs::remove_all(share.root() / "games");
    }
    qv_test::write_random_file(sb.dir / "tree/data/big.bin", 3 << 20, 5);
    for (int i = 0; i < 12; ++i) qv_test::write_file(sb.dir / ("tree/notes/n" + std::to_string(i) + ".txt"), "n");
    sb.pack_onto_share(share.root());
    if (c.cache == Cache::same_version || c.cache == Cache::linked_head || c.cache == Cache::packer_share) {
      fs::copy(share.root() / "games/sample", mine, fs::copy_options::recursive);
      copy_installs = qv_e2e::snapshot(sb.dir / "tree");
    }
    if (c.cache == Cache::packer_share) {
      fs::remove_all(share.root() / "games/sample/sample.base");
      fs::copy(sb.dir / "pkg/sample", share.root() / "games/sample/sample", fs::copy_options::recursive);
    }
    if (c.cache == Cache::no_package) qv_test::write_file(mine / "sample.run", "my own notes\n");
    const fs::path elsewhere = sb.dir / "elsewhere.run";
    if (c.cache == Cache::linked_head) {
      fs::rename(mine / "sample.run", elsewhere);
      fs::create_symlink(elsewhere, mine / "sample.run");
    }
    const auto before = package_files(mine);
    const std::string head_before = qv_test::read_file(mine / "sample.run");
    share.clear_log();

    auto args = streamed_args(share, mine, sb.game());
    args.insert(args.end(), {"--output-toml", "-"});
    auto r = sb.install(args);
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text << r.stderr_text;
    EXPECT_EQ(qv_e2e::snapshot(sb.game()), qv_e2e::snapshot(sb.dir / "tree"));
    // Named in the document's warnings and the log; nothing else is.
    const std::string named = c.named ? (mine / c.named).string() + ": " : std::string("\"") + mine.string();
    EXPECT_EQ(r.stdout_text.find(named) != std::string::npos, c.named != nullptr) << r.stdout_text;
    if (c.named) {
      EXPECT_NE(sb.log_text().find(named), std::string::npos);
    }
    if (c.cache == Cache::fetched_earlier) {
      // Its own: replaced by the share's, in place, and still named as fetched by the installer.
      EXPECT_EQ(qv_test::read_file(mine / "sample.run"), qv_test::read_file(share.root() / "games/sample/sample.run"));
      EXPECT_NE(qv_test::read_file(mine / ".qv-fetched").find("\"sample.run\""), std::string::npos);
      continue;
    }
    EXPECT_EQ(package_files(mine), before);
    EXPECT_EQ(qv_test::read_file(mine / "sample.run"), head_before);
    if (c.cache == Cache::linked_head) {
      EXPECT_TRUE(fs::is_symlink(mine / "sample.run"));
      EXPECT_EQ(fs::read_symlink(mine / "sample.run"), elsewhere);
    }
    if (c.cache == Cache::same_version) {
      for (auto& q : share.requests("files"))
        EXPECT_EQ(std::string(q["path"]).find("/chunks/"), std::string::npos) << q["path"];
    }
    if (!copy_installs) continue;
    Sandbox other;
    fs::create_directories(other.dir / "tmp");
    auto again = other.install(
        {"--pack", (mine / "sample.run").string(), "--installdir", other.game().string(), "--modules", "sample.base"});
    EXPECT_EQ(again.exit_code, 0) << again.stdout_text << again.stderr_text;
    EXPECT_EQ(qv_e2e::snapshot(other.game()), *copy_installs);
  }
}

// Two runs (of two users, each with its own installer lock) given one cache folder: the second is
// refused at once with INSTALLER_BUSY naming the folder while the first downloads into it, the
// first completes whole, and once it ended the second goes.
TEST(E2E, TwoRunsOnOneCacheFolderTakeItOneAtATime) {
  Sandbox first, second;
  fs::create_directories(second.dir / "tmp");
  qv_test::write_random_file(first.dir / "tree/data/big.bin", 3 << 20, 9);
  qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
  first.pack_onto_share(share.root());
  for (const auto& e : fs::directory_iterator(first.dir / "pkg/sample/sample.base/chunks"))
    if (fs::file_size(e.path()) > (1 << 20))
      share.script("/games/sample/sample.base/chunks/" + e.path().filename().string(), {{{"hold", true}}});
  const fs::path cache = first.dir / "shared-cache";

  qv_e2e::Running running = first.start(streamed_args(share, cache, first.game()));
  auto held = [&] { return !share.requests("held").empty(); };
  for (int i = 0; i < 600 && !held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(held()) << qv_test::read_file(running.err);

  auto args = streamed_args(share, cache, second.game());
  args.insert(args.end(), {"--output-toml", "-"});
  auto busy = second.install(args);
  share.release();
  EXPECT_EQ(busy.exit_code, 1) << busy.stdout_text << busy.stderr_text;
  EXPECT_NE(busy.stdout_text.find("code = \"INSTALLER_BUSY\""), std::string::npos) << busy.stdout_text;
  EXPECT_NE(busy.stdout_text.find(cache.filename().string()), std::string::npos) << busy.stdout_text;
  EXPECT_FALSE(fs::exists(second.game()));

  EXPECT_EQ(running.wait_status(), 0) << qv_test::read_file(running.err);
  EXPECT_EQ(qv_e2e::snapshot(first.game()), qv_e2e::snapshot(first.dir / "tree"));
  auto later = second.install(streamed_args(share, cache, second.game()));
  ASSERT_EQ(later.exit_code, 0) << later.stdout_text << later.stderr_text;
  EXPECT_EQ(qv_e2e::snapshot(second.game()), qv_e2e::snapshot(first.dir / "tree"));
}
