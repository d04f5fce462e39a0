// A stop after the files were placed, with delete-on-cancel: the engine on a real package.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "qv_core/install/pipeline.h"
#include "qv_source/modular_run.h"
#include "qv_source/resolver.h"

namespace fs = std::filesystem;
using qv_core::install::InstallPhase;
using qv_core::install::InstallProgress;

TEST(E2E, CancelAfterPlacementRemovesOnlyWhatThisInstallWrote) {
  struct Case {
    const char* name;
    std::string subfolder;  // the module's own sub-folder ("" = the install folder)
  } cases[] = {{"into the install folder", ""}, {"into a module sub-folder", "sub"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_e2e::Sandbox sb;
    fs::path tree = sb.dir / "tree";
    qv_test::write_file(tree / "bin/start.sh", "#!/bin/sh\n");
    qv_test::write_file(tree / "data/levels/level1.txt", std::string(5000, 'x'));
    qv_test::write_file(tree / "data/user.cfg", "from the package");
    qv_test::write_file(tree / ".media/cover.png", "png");
    auto head = sb.pack(tree);

    // What the user had in the folder before: a file of their own beside the game's folders,
    // one inside a folder the package also fills, and one at a path the package writes too.
    fs::path game = sb.game();
    fs::path base = c.subfolder.empty() ? game : game / c.subfolder;
    qv_test::write_file(game / "mine.txt", "mine");
    qv_test::write_file(base / "data/saves/slot1", "save");
    qv_test::write_file(base / "data/user.cfg", "the user's");

    auto package = qv_source::modular_run::ModularRun::open(head);
    ASSERT_TRUE(package.has_value()) << package.error().display();
    auto active = qv_source::modular_run::resolve_active(package->modules);
    ASSERT_TRUE(active.has_value());
    package->modules_to_install(*active);

    qv_core::install::GameInfo info;
    info.id = "sample";
    info.name = "Sample Game";
    qv_core::install::InstallTarget target;
    target.install_dir = game;
    target.language = "en";
    target.modules = {"sample.base"};
    if (!c.subfolder.empty()) target.module_dirs["sample.base"] = c.subfolder;

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto remove = std::make_shared<std::atomic<bool>>(true);
    bool placed = false;
    qv_core::install::ProgressSender progress([&](InstallProgress ev) {
      if (auto s = ev.get_if<InstallProgress::Stage>(); s && s->phase == InstallPhase::PostUnpackPlugins) {
        placed = fs::exists(base / "data/levels/level1.txt");
        cancel->store(true);
      }
    });
    auto result = qv_core::install::InstallPipeline::empty()
                      .with_chunk_verification(qv_core::install::ChunkVerification::skip_verify())
                      .with_cancel(cancel)
                      .with_delete_on_cancel(remove)
                      .run(*package, info, target, progress);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), qv_core::install::CoreError::Kind::Cancelled);
    EXPECT_TRUE(placed) << "the stop came before the files were placed";

    // Nothing of the package is left; everything of the user's is.
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(game)) left.insert(fs::relative(e.path(), game).string());
    std::string sub = c.subfolder.empty() ? "" : c.subfolder + "/";
    std::set<std::string> expected = {"mine.txt", sub + "data", sub + "data/saves", sub + "data/saves/slot1",
                                      sub + "data/user.cfg"};
    if (!c.subfolder.empty()) expected.insert(c.subfolder);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(qv_test::read_file(game / "mine.txt"), "mine");
  }
}
