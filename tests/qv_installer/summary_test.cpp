#include "qv_installer/summary.h"

#include <gtest/gtest.h>

#include <thread>

#include "qv_base/process.h"
#include "support/temp_dir.h"

using namespace qv_installer;
namespace fs = std::filesystem;

TEST(Summary, DepotNames) {
  struct Case {
    std::string path;
    std::optional<std::string> depot;
  } cases[] = {
      {"_CommonRedist/vcredist/2019/installscript.vdf", "vcredist/2019"},
      {"x/_CommonRedist/DirectX/installscript.vdf", "DirectX"},
      {"_CommonRedist\\DirectX\\Jun2010\\INSTALLSCRIPT.VDF", "DirectX/Jun2010"},
      {"_commonredist/x/installscript.vdf", std::nullopt},
      {"_CommonRedist/x/installscript.vdf.bak", std::nullopt},
      {"_CommonRedist/installscript.vdf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(summary::depot_name(c.path), c.depot) << c.path;
}

TEST(Summary, EmptyCellsAndTheBuildRuntime) {
  EXPECT_EQ(summary::needed_bytes(7), 7u);
  EXPECT_TRUE(summary::depots().empty());
  EXPECT_FALSE(summary::needs_rights());
  content::publish(std::nullopt);
  EXPECT_EQ(content::game_name(), std::nullopt);
  EXPECT_EQ(content::page_order(), std::nullopt);
  summary::set_build_runtime("   ");
  EXPECT_EQ(summary::build_runtime(), std::nullopt);
  summary::set_build_runtime(" GE-Proton9 ");
  EXPECT_EQ(summary::build_runtime(), " GE-Proton9 ");
}

TEST(Summary, ReadsAPackageOnThisThreadOnly) {
  qv_test::TempDir d;
  qv_test::write_file(d / "tree/data/a.bin", std::string(1000, 'a'));
  qv_test::write_file(d / "tree/_CommonRedist/DirectX/Jun2010/installscript.vdf", "\"InstallScript\" {}");
  qv_base::ProcessSpec spec;
  spec.argv = {(fs::path(QV_BINARY_DIR) / "tools/qv-pack").string(),
               "--game-id",
               "g",
               "--name",
               "g",
               "--game-name",
               "Game G",
               "--out",
               (d / "pkg").string(),
               (d / "tree").string()};
  auto packed = qv_base::system_runner().run(spec);
  ASSERT_TRUE(packed && packed->exit_code == 0);

  summary::PackageSummary::read(d / "pkg/g.run");
  auto s = summary::current();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->modules.size(), 1u);
  EXPECT_EQ(s->modules[0].id, "g.base");
  EXPECT_EQ(s->modules[0].kind, "basegame");
  EXPECT_EQ(s->bytes_to_write, summary::needed_bytes(1));
  EXPECT_EQ(s->depots, (std::vector<std::string>{"DirectX/Jun2010"}));
  EXPECT_TRUE(summary::needs_rights());
  content::publish(d / "pkg/g.run");
  EXPECT_EQ(content::game_name(), "Game G");

  std::shared_ptr<const summary::PackageSummary> elsewhere;
  std::thread([&] { elsewhere = summary::current(); }).join();
  EXPECT_FALSE(elsewhere);
}
