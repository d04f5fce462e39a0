// The launcher's road: head fetched from the share, chunks streamed as the install reaches them.
#include <gtest/gtest.h>

#include "../qv_source/fetched_server.h"
#include "e2e_support.h"

namespace fs = std::filesystem;
using qv_e2e::Sandbox;

TEST(E2E, StreamedInstallEqualsALocalOne) {
  Sandbox sb;
  qv_test::write_file(sb.dir / "tree/bin/start.sh", "#!/bin/sh\n");
  fs::permissions(sb.dir / "tree/bin/start.sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  qv_test::write_file(sb.dir / "tree/data/big.bin", std::string(3 << 20, 'q'));
  qv_test::write_file(sb.dir / "tree/Документы/файл.txt", "текст");
  qv_test::write_file(
      sb.dir / "tree/.meta/game.toml",
      "schema_version = 1\n[game]\nid = \"sample\"\nname = \"Sample\"\nversion = \"1\"\nruntime = \"native\"\n");
  auto head = sb.pack(sb.dir / "tree");

  qv_test::ShareServer share(qv_test::ShareServer::Options{.tls = false});
  // On a share the module folders lie beside the head.
  fs::create_directories(share.root() / "games/sample");
  fs::copy(head, share.root() / "games/sample/sample.run");
  fs::copy(sb.dir / "pkg/sample/sample.base", share.root() / "games/sample/sample.base", fs::copy_options::recursive);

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
