/*
 * Checks what the installer learns from a package before it installs: its modules, their sizes,
 * the dependency installers it carries and whether it needs rights. Most tests build a real
 * package with qv-pack in a temporary folder, some then edit a packed module.toml, and
 * PackageSummary::read loads the result. The other summary calls answer from what that read left
 * behind for the calling thread, so read has to come first, on the same thread.
 */
#include "qv_installer/summary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "qv_base/process.h"
#include "support/temp_dir.h"

using namespace qv_installer;
namespace fs = std::filesystem;

// The name is the folder path between `_CommonRedist` and the script, with backslashes turned into
// slashes: `_CommonRedist\DirectX\Jun2010\INSTALLSCRIPT.VDF` gives `DirectX/Jun2010`. The script's
// name matches in either case, but the folder's must match exactly. A script directly inside
// `_CommonRedist` has nothing in between and so gives no name.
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
  // With no package read, needed_bytes hands back its argument, which serves as the fallback.
  EXPECT_EQ(summary::needed_bytes(7), 7u);
  EXPECT_TRUE(summary::depots().empty());
  EXPECT_FALSE(summary::needs_rights());
  content::publish(std::nullopt);
  EXPECT_EQ(content::game_name(), std::nullopt);
  EXPECT_EQ(content::page_order(), std::nullopt);
  summary::set_build_runtime("   ");
  EXPECT_EQ(summary::build_runtime(), std::nullopt);
  // Only a blank value counts as none; any other is kept with its outer spaces, not trimmed.
  summary::set_build_runtime(" GE-Proton9 ");
  EXPECT_EQ(summary::build_runtime(), " GE-Proton9 ");
}

namespace {

// Packs `tree` into d/pkg/g.run for the game g, with qv-pack's `options` before the tree.
void pack(const qv_test::TempDir& d, const fs::path& tree, std::vector<std::string> options) {
  qv_base::ProcessSpec spec;
  spec.argv = {(fs::path(QV_BINARY_DIR) / "tools/qv-pack").string(),
               "--game-id",
               "g",
               "--name",
               "g",
               "--out",
               (d / "pkg").string()};
  spec.argv.insert(spec.argv.end(), options.begin(), options.end());
  spec.argv.push_back(tree.string());
  auto packed = qv_base::system_runner().run(spec);
  // A fatal assertion only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop as well. The message is the tool's stderr if it ran, or the runner's error if it did not.
  ASSERT_TRUE(packed && packed->exit_code == 0) << (packed ? packed->stderr_text : packed.error().message);
}

}  // namespace

TEST(Summary, ReadsAPackageOnThisThreadOnly) {
  qv_test::TempDir d;
  qv_test::write_file(d / "tree/data/a.bin", std::string(1000, 'a'));
  qv_test::write_file(d / "tree/_CommonRedist/DirectX/Jun2010/installscript.vdf", "\"InstallScript\" {}");
  ASSERT_NO_FATAL_FAILURE(pack(d, d / "tree", {"--game-name", "Game G"}));

  summary::PackageSummary::read(d / "pkg/g.run");
  auto s = summary::current();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->modules.size(), 1u);
  EXPECT_EQ(s->modules[0].id, "g.base");
  EXPECT_EQ(s->modules[0].kind, "basegame");
  // The fallback of 1 is passed over now that a summary exists.
  EXPECT_EQ(s->bytes_to_write, summary::needed_bytes(1));
  EXPECT_EQ(s->depots, (std::vector<std::string>{"DirectX/Jun2010"}));
  // The DirectX installer alone causes this, since the package lists no registry file.
  EXPECT_TRUE(summary::needs_rights());
  content::publish(d / "pkg/g.run");
  EXPECT_EQ(content::game_name(), "Game G");

  std::shared_ptr<const summary::PackageSummary> elsewhere;
  // The summary is held per thread, so a new thread sees none. The join comes before `elsewhere`
  // is read, which keeps the two threads from touching it at once.
  std::thread([&] { elsewhere = summary::current(); }).join();
  EXPECT_FALSE(elsewhere);
}

namespace {

// Packs `tree` as g.base and `extra` as the mod g.extra into d/pkg/g.run; the module folders are
// d/pkg/g/<id>.
void pack_two(const qv_test::TempDir& d) {
  qv_test::write_file(d / "src/tree/data/a.bin", std::string(1000, 'a'));
  qv_test::write_file(d / "src/extra/x.bin", std::string(3000, 'x'));
  // Each --module is an id and a folder below d/src, with an optional kind after the colon.
  pack(d, d / "src", {"--module", "g.base=tree", "--module", "g.extra=extra:mod"});
}

void append(const fs::path& file, const std::string& text) {
  // Text goes to the end of the file, so in TOML a bare key lands in whichever table was opened
  // last; a key for another table must bring its own header.
  std::ofstream out(file, std::ios::app);
  out << text;
}

}  // namespace

// A module for Linux is no choice of the wizard, yet its size is known like every other's.
TEST(Summary, ALinuxModuleIsLeftOutButKeepsItsSize) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(pack_two(d));
  const fs::path extra = d / "pkg/g/g.extra";
  append(extra / "module.toml", "platform = \"linux\"\n");  // the file ends in its [compat] table
  summary::PackageSummary::read(d / "pkg/g.run");
  auto s = summary::current();
  ASSERT_TRUE(s);
  std::vector<std::string> discovered;
  for (const auto& m : s->discovered) discovered.push_back(m.id());
  EXPECT_EQ(discovered, std::vector<std::string>{"g.base"});
  ASSERT_EQ(s->modules.size(), 1u);
  EXPECT_EQ(s->modules[0].id, "g.base");
  const uint64_t extra_bytes = summary::module_bytes(extra, "");
  // x.bin alone holds 3000 bytes, which sets the lower limit.
  EXPECT_GE(extra_bytes, 3000u);
  EXPECT_EQ(s->sizes.size(), 2u);
  EXPECT_EQ(s->sizes.at("g.extra"), extra_bytes);
  EXPECT_EQ(s->sizes.at("g.base"), s->modules[0].bytes);
  // The total to write counts g.base only, although `sizes` also knows g.extra.
  EXPECT_EQ(s->bytes_to_write, s->modules[0].bytes);
  summary::PackageSummary::read(d / "none.run");
}

// Without dependency installers, one registry file of a module the wizard offers asks for rights.
TEST(Summary, ARegistryFileAloneNeedsRights) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(pack_two(d));
  summary::PackageSummary::read(d / "pkg/g.run");
  // needs_rights is false without a summary too, so this check is what gives the false below its
  // meaning.
  ASSERT_TRUE(summary::current());
  EXPECT_TRUE(summary::depots().empty());
  EXPECT_FALSE(summary::needs_rights());

  // Listing the file in module.toml is enough; no setup.reg is ever written here.
  append(d / "pkg/g/g.extra/module.toml", "\n[content]\nreg_files = [\"setup.reg\"]\n");
  summary::PackageSummary::read(d / "pkg/g.run");
  ASSERT_TRUE(summary::current());
  EXPECT_TRUE(summary::depots().empty());
  EXPECT_TRUE(summary::needs_rights());
  // A read that finds no package replaces the earlier result on this thread, and the need for
  // rights goes with it.
  summary::PackageSummary::read(d / "none.run");
  EXPECT_FALSE(summary::needs_rights());
}

// An archive map that is missing, empty or not one weighs nothing and names no file.
TEST(Summary, AMissingOrEmptyManifestWeighsNothing) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(pack_two(d));
  const fs::path base = d / "pkg/g/g.base";
  // A base above zero keeps the comparison below from passing as 0 == 0.
  ASSERT_GT(summary::module_bytes(base, ""), 0u);
  EXPECT_EQ(summary::module_bytes(base, "manifest.toml"), summary::module_bytes(base, ""));
  EXPECT_EQ(summary::module_paths(base, ""), std::vector<std::string>{"g.base/data/a.bin"});
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file at all
  } cases[] = {{"missing", std::nullopt}, {"empty", ""}, {"no map", "version = \"three\"\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".toml";
    if (c.text) qv_test::write_file(base / name, *c.text);
    EXPECT_EQ(summary::module_bytes(base, name), 0u);
    EXPECT_TRUE(summary::module_paths(base, name).empty());
  }
}
