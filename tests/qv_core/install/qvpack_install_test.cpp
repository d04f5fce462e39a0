// An external package (thin head and .qvpack) built by the package builder and installed by the
// engine through the container's package source, compared file by file with what was packed.
#include <gtest/gtest.h>

#include "package_fixture.h"
#include "qv_core/install/pipeline.h"
#include "qv_selfextract/pack_assembly.h"
#include "qv_source/qvpack_run.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace qv_core::install;

}  // namespace

// Packs a small tree into a head and a container, then installs it from one opened source, once
// for each way of verifying chunks. Each step dereferences the result of the one before, so the
// ASSERT_TRUE checks end the test before a failed result is used.
TEST(ExternalPackageInstall, ThinHeadAndContainerInstallWhatWasPacked) {
  qv_test::TempDir tmp;
  const fs::path src = tmp / "src";
  engine_fx::put(src / "bin/game", "#!/bin/sh\necho game\n", 0755);
  engine_fx::put(src / "data/small.txt", "small file");
  engine_fx::put(src / "data/mid.bin", engine_fx::noise(20000, 1));
  engine_fx::put(src / "data/big.bin", engine_fx::noise(150000, 2));
  // Both files come from the same arguments, so the package holds equal content under two paths.
  engine_fx::put(src / "data/same-a.bin", engine_fx::noise(9000, 3));
  engine_fx::put(src / "data/same-b.bin", engine_fx::noise(9000, 3));
  // The name is 124 characters long, 120 and the extension, still within the 255 bytes Linux file
  // systems commonly allow.
  engine_fx::put(src / "data" / (std::string(120, 'n') + ".txt"), "long name");

  auto files = qv_selfextract::pack::scan_files(src);
  ASSERT_TRUE(files) << files.error().display();
  auto set = qv_selfextract::pack::build_chunks_smart_with(*files, engine_fx::small_chunks());
  ASSERT_TRUE(set) << set.error().display();
  // The ELF magic is enough here, since the head is only opened as a source and never executed.
  const std::vector<uint8_t> installer = {'\x7f', 'E', 'L', 'F'};
  fs::create_directories(tmp / "pkg");
  auto built =
      qv_selfextract::pack::assemble_run_external(*set, installer, tmp / "pkg/demo.run", tmp / "pkg/demo.qvpack");
  ASSERT_TRUE(built) << built.error().display();

  // Only the head's path is passed, so the container must be found from it.
  auto source = qv_source::QvPackRun::open(tmp / "pkg/demo.run");
  ASSERT_TRUE(source) << source.error().message;
  GameInfo g;
  g.id = "demo";
  g.name = "Demo";
  g.version = "1";
  const std::pair<const char*, ChunkVerification> roads[] = {{"reading", ChunkVerification::while_reading()},
                                                             {"all", ChunkVerification::verify_all()}};
  for (const auto& [name, verification] : roads) {
    SCOPED_TRACE(name);
    InstallTarget t;
    // A folder for each mode, games/reading and games/all, keeps files placed by the first run
    // from satisfying the second comparison.
    t.install_dir = tmp / "games" / name;
    t.language = "en";
    auto r = InstallPipeline::empty().with_chunk_verification(verification).run(*source, g, t);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(engine_fx::tree_of(t.install_dir), engine_fx::tree_of(src));
  }
}
