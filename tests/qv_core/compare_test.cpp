// Tree inventories: scanning, the inventory file written and read back, and comparisons.
#include "qv_core/compare.h"

#include <gtest/gtest.h>

#include "qv_base/sha256.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace qv_core::compare;

std::array<uint8_t, 32> digest_of(std::string_view data) {
  qv_base::Sha256 s;
  s.update(data);
  return s.finish();
}

// An inventory of a scanned tree, files hashed.
Inventory inventory_of(const fs::path& root) {
  Inventory inv;
  for (const auto& [rel, e] : scan(root)) {
    if (auto* f = std::get_if<entry::File>(&e)) {
      inv.emplace(rel, sig::File{f->size, *hash(root / rel)});
    } else {
      inv.emplace(rel, sig::Link{std::get<entry::Link>(e).target});
    }
  }
  return inv;
}

}  // namespace

TEST(TreeInventory, ScanWriteAndReadBack) {
  qv_test::TempDir tmp;
  const fs::path root = tmp / "root";
  qv_test::write_file(root / "a.txt", "alpha");
  qv_test::write_file(root / "a/b", "nested");
  qv_test::write_file(root / "empty", "");
  qv_test::write_file(root / "with space.txt", "s");
  fs::create_directories(root / "folder-only");
  fs::create_symlink("a/b", root / "link");
  fs::create_symlink(root / "a", root / "dirlink");

  const Tree tree = scan(root);
  std::vector<std::string> order;
  for (const auto& [rel, e] : tree) order.push_back(forward_slashed(rel));
  EXPECT_EQ(order, (std::vector<std::string>{"a/b", "a.txt", "dirlink", "empty", "link", "with space.txt"}));
  EXPECT_EQ(tree.at("link"), Entry(entry::Link{"a/b"}));
  EXPECT_EQ(tree.at("a.txt"), Entry(entry::File{5}));

  const Inventory inv = inventory_of(root);
  EXPECT_EQ(std::get<sig::File>(inv.at("empty")).sha256, digest_of(""));
  ASSERT_TRUE(write_signatures(tmp / "inv.txt", root, inv));
  const std::string text = qv_test::read_file(tmp / "inv.txt");
  const std::string header = "# опись дерева: <sha256|L> <размер|цель> <путь>\n";
  EXPECT_EQ(header.size(), 73u);
  EXPECT_EQ(text.rfind(header + "# корень: " + root.string() + "\n", 0), 0u);
  EXPECT_NE(text.find("\n" + qv_base::sha256_hex("nested") + " 6 a/b\n"), std::string::npos);
  EXPECT_NE(text.find("\nL a/b link\n"), std::string::npos);

  auto back = read_signatures(tmp / "inv.txt");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, inv);
  EXPECT_EQ(root_of(tmp / "inv.txt"), root.string());
  EXPECT_EQ(tree_of(*back), tree);
}

TEST(TreeInventory, DamagedLinesAreSkipped) {
  qv_test::TempDir tmp;
  const std::string d = qv_base::sha256_hex("x");
  std::string upper = d;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  qv_test::write_file(tmp / "inv.txt", "# header\n\n   \n" + upper + " 1 upper.bin\r\n" + d.substr(1) + " 1 short\n" +
                                           d + "0 1 long\n" + "g" + d.substr(1) + " 1 nothex\n" + d +
                                           " 18446744073709551616 huge\n" + d + " 1\n" + d + " 1 twice\n" + d +
                                           " 2 twice\n" + "L target\n");
  auto inv = read_signatures(tmp / "inv.txt");
  ASSERT_TRUE(inv);
  ASSERT_EQ(inv->size(), 2u);
  EXPECT_EQ(inv->at("upper.bin"), Sig(sig::File{1, digest_of("x")}));
  EXPECT_EQ(inv->at("twice"), Sig(sig::File{2, digest_of("x")}));

  // Lines longer than the read buffer, and a last line without its line feed.
  const std::string long_path = std::string(20000, 'p');
  qv_test::write_file(tmp / "long.txt", d + " 3 " + long_path + "\n" + d + " 4 last");
  auto long_inv = read_signatures(tmp / "long.txt");
  ASSERT_TRUE(long_inv);
  EXPECT_EQ(long_inv->size(), 2u);
  EXPECT_TRUE(long_inv->contains(long_path));
  EXPECT_TRUE(long_inv->contains("last"));

  qv_test::write_file(tmp / "late.txt", "1\n2\n3\n4\n5\n# корень: /late\n");
  EXPECT_EQ(root_of(tmp / "late.txt"), std::nullopt);
  qv_test::write_file(tmp / "empty-root.txt", "# x\n# корень: \n");
  EXPECT_EQ(root_of(tmp / "empty-root.txt"), "");
  qv_test::write_file(tmp / "latin1.txt", "\xe9\n");
  EXPECT_FALSE(read_signatures(tmp / "latin1.txt"));
}

TEST(TreeInventory, Comparisons) {
  const auto f = [](uint64_t size, std::string_view data) { return Sig(sig::File{size, digest_of(data)}); };
  const Inventory first = {{"same", f(3, "abc")},
                           {"changed", f(4, "old!")},
                           {"gone", f(5, "gone!")},
                           {"kind", f(1, "k")},
                           {"link", sig::Link{"a//b"}}};
  const Inventory second = {{"same", f(3, "abc")},
                            {"changed", f(6, "newer!")},
                            {"new", f(7, "seven!!")},
                            {"kind", sig::Link{"k"}},
                            {"link", sig::Link{"a/b"}}};
  const Diff d = diff_signatures(first, second);
  EXPECT_EQ(d.only_first, (std::vector<fs::path>{"gone"}));
  EXPECT_EQ(d.only_second, (std::vector<fs::path>{"new"}));
  EXPECT_EQ(d.changed, (std::vector<fs::path>{"changed", "kind"}));
  EXPECT_EQ(d.same, (std::vector<fs::path>{"link", "same"}));
  EXPECT_EQ(d.bytes(tree_of(first), tree_of(second)), (Bytes{5, 7, 5, 6, 3}));
  EXPECT_EQ(diff_signatures(first, first).same.size(), first.size());

  EXPECT_EQ(to_read(tree_of(first), tree_of(second)), 6u);
  EXPECT_EQ(to_read(tree_of(first), {}), 0u);
  const Tree huge = {{"h", entry::File{UINT64_MAX / 2 + 1}}};
  EXPECT_EQ(to_read(huge, huge), UINT64_MAX);
}

TEST(TreeInventory, ForwardSlashed) {
  EXPECT_EQ(forward_slashed("a/b/c.txt"), "a/b/c.txt");
  EXPECT_EQ(forward_slashed("a//b/./c/"), "a/b/c");
  EXPECT_EQ(forward_slashed("./a/../b"), "./a/../b");
  EXPECT_EQ(forward_slashed("/games/x"), "/games/x");
  EXPECT_EQ(forward_slashed("a/\xff"), "a/\xef\xbf\xbd");
}
