// A damaged package is reported as PACK_CORRUPT, and nothing lands outside the install folder.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "e2e_support.h"
#include "qv_base/sha256.h"

namespace fs = std::filesystem;
using qv_e2e::Sandbox;

namespace {

fs::path module_dir(const fs::path& head) {
  return head.parent_path() / head.stem() / (head.stem().string() + ".base");
}

fs::path first_chunk(const fs::path& head) {
  for (const auto& e : fs::directory_iterator(module_dir(head) / "chunks")) return e.path();
  return {};
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

}  // namespace

TEST(E2E, DamagedPackagesArePackCorrupt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& head)> damage;
  } cases[] = {
      {"digest mismatch",
       [](const fs::path& head) {
         fs::path chunk = first_chunk(head);
         std::string bytes = qv_test::read_file(chunk);
         bytes[bytes.size() / 2] ^= 0x5a;
         qv_test::write_file(chunk, bytes);
       }},
      {"not zstd",
       [](const fs::path& head) {
         // Garbage whose digest and size the map records: only decoding can catch it.
         fs::path chunk = first_chunk(head);
         std::string old_digest = qv_base::sha256_hex(qv_test::read_file(chunk));
         std::string garbage(4096, 'G');
         qv_test::write_file(chunk, garbage);
         fs::path manifest = module_dir(head) / "manifest.toml";
         std::string text = qv_test::read_file(manifest);
         replace_all(text, old_digest, qv_base::sha256_hex(garbage));
         qv_test::write_file(manifest, text);
       }},
      {"damaged map",
       [](const fs::path& head) {
         fs::path manifest = module_dir(head) / "manifest.toml";
         std::string text = qv_test::read_file(manifest);
         qv_test::write_file(manifest, text.substr(0, text.size() / 2) + "\n[[[ broken");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    qv_test::write_file(sb.dir / "tree/data/a.txt", std::string(200000, 'a'));
    qv_test::write_file(sb.dir / "tree/data/b.bin", std::string(300000, 'b'));
    auto head = sb.pack(sb.dir / "tree");
    c.damage(head);
    auto before = qv_e2e::snapshot(sb.dir / "pkg", false);

    auto r = sb.install({"--pack", head.string(), "--installdir", sb.game().string(), "--output-toml", "-"});
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("code = \"PACK_CORRUPT\""), std::string::npos) << r.stdout_text;
    EXPECT_EQ(qv_e2e::snapshot(sb.dir / "pkg", false), before);
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(sb.dir.path())) top.insert(e.path().filename().string());
    for (const auto& name : top)
      EXPECT_TRUE(name == "tree" || name == "pkg" || name == "games" || name == "home" || name == "tmp") << name;
  }
}

TEST(E2E, AMissingChunkFileIsNamedWithItsPath) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  } cases[] = {{"checked while read", {}}, {"verified first", {"--verify-all"}}, {"not checked", {"--skip-verify"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    qv_test::write_file(sb.dir / "tree/data/a.txt", std::string(200000, 'a'));
    auto head = sb.pack(sb.dir / "tree");
    fs::path chunk = first_chunk(head);
    fs::remove(chunk);
    std::vector<std::string> args = {"--pack", head.string(), "--installdir", sb.game().string(), "--modules",
                                     "sample.base"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = sb.install(args);
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text << r.stderr_text;
    const std::string named = "chunk " + chunk.stem().string() + " is missing: " + chunk.string();
    EXPECT_NE(r.stderr_text.find(named), std::string::npos) << r.stderr_text;
    EXPECT_NE(sb.log_text().find(named), std::string::npos) << sb.log_text();
  }
}
