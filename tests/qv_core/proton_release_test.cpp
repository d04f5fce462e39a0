/*
 * Checks how a game's Proton choice is resolved to a carried file or folder, a release download or
 * a tool already in Steam, and how install_proton and acquire act on it. Temporary folders stand
 * in for the Steam root and the carried folder, and files are added step by step to change the
 * answer. Errors are compared by their display text, so that wording is part of what is pinned.
 * Two tests redirect TMPDIR, which is process-wide, and put it back before their final checks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "qv_core/proton/install.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::proton;
using Kind = RuntimeSource::Kind;

namespace {

TEST(ProtonRelease, ResolvesCarriedDownloadOrInstalled) {
  qv_test::TempDir t;
  const fs::path steam = t / "steam";
  EXPECT_EQ(resolve_proton(std::nullopt, "", t / "carried", steam).error().display(),
            "Proton not available: empty proton version");

  qv_config::game::ProtonTableConfig section;
  section.version = "GE-Proton9-20";
  section.download = qv_config::game::ProtonDownloadConfig{"owner/builds", "GE-Proton9-20.tar.gz"};
  // The section's own version beats the separate argument, here "ignored". The carried folder does
  // not exist yet, so the download is chosen.
  auto dl = resolve_proton(section, "ignored", t / "carried", steam);
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->kind, Kind::Download);
  EXPECT_EQ(dl->version, "GE-Proton9-20");
  // No tag is passed in: it is the asset name without its .tar.gz ending.
  EXPECT_EQ(release_url(dl->repo, dl->asset),
            "https://github.com/owner/builds/releases/download/GE-Proton9-20/GE-Proton9-20.tar.gz");

  // The same section now resolves to the carried folder, so carried files come before a download.
  // notes.txt is passed over, and the tool folder qualifies through its manifest.
  qv_test::write_file(t / "carried/notes.txt", "");
  qv_test::write_file(t / "carried/tool/compatibilitytool.vdf", "");
  auto folder = resolve_proton(section, "", t / "carried", steam);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->kind, Kind::Carried);
  EXPECT_EQ(folder->path, t / "carried/tool");
  qv_test::write_file(t / "carried/rt.tar.xz", "");
  EXPECT_EQ(resolve_proton(section, "", t / "carried", steam)->path, t / "carried/rt.tar.xz");

  qv_test::write_file(steam / "steamapps/common/Proton 9.0 (Beta)/proton", "");
  auto installed = resolve_proton(std::nullopt, "Proton 9.0", t / "none", steam);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->kind, Kind::Installed);
  EXPECT_EQ(installed->name, "Proton 9.0");  // the version as written finds it first
  auto named = install_proton(*installed, steam);
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, "Proton 9.0");
  // The bare "9" matches no folder as written, so the canonical proton_9 is tried and becomes the
  // reported name.
  auto canonical = resolve_proton(std::nullopt, "9", t / "none", steam);
  ASSERT_TRUE(canonical);
  EXPECT_EQ(canonical->name, "proton_9");
  EXPECT_EQ(resolve_proton(std::nullopt, "GE-Proton1-1", t / "none", steam).error().display(),
            "Proton not available: Proton 'GE-Proton1-1' not found. Install manually or add [proton.download] section");
}

TEST(ProtonRelease, AssetNamesStayInTheTemporaryFolder) {
  qv_test::TempDir t;
  // The name would climb out of the temporary folder. The error quotes it, so it is refused for
  // itself and not through a failed download.
  auto r = install_proton(RuntimeSource::download("v", "../../evil.tar.gz", "o/r"), t / "steam");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "bad release asset name: \"../../evil.tar.gz\"");
}

// TMPDIR naming no folder: the download has nowhere to go, which is an error, not a throw.
TEST(ProtonRelease, UnusableTemporaryFolderIsAnError) {
  qv_test::TempDir t;
  const char* old = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards `old` is
  // merely tested for null, to tell an unset variable from an empty one.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", (t / "no-such-folder").c_str(), 1);
  // Starts empty, so a throw leaves nullopt, which fails the last comparison as well; a clean
  // error stores false.
  std::optional<bool> ok;
  EXPECT_NO_THROW(
      ok = install_proton(RuntimeSource::download("v", "GE-Proton1-1.tar.gz", "o/r"), t / "steam").has_value());
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(ok, false);
}

// The temporary folder is shared: a link planted at the asset's name is never written through,
// whatever the download's outcome.
TEST(ProtonRelease, APlantedLinkAtTheAssetsNameIsNotWrittenThrough) {
  qv_test::TempDir t;
  qv_test::write_file(t / "mine/notes.txt", "mine");
  fs::create_directories(t / "tmp");
  fs::create_symlink(t / "mine/notes.txt", t / "tmp/GE-Proton1-1.tar.gz");
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", (t / "tmp").c_str(), 1);
  auto r = install_proton(RuntimeSource::download("v", "GE-Proton1-1.tar.gz", "qv-none/none"), t / "steam");
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_FALSE(r);
  // A failed install alone would not show a write through the link; the unchanged content does.
  EXPECT_EQ(qv_test::read_file(t / "mine/notes.txt"), "mine");
}

TEST(ProtonRelease, Acquire) {
  qv_test::TempDir t;
  EXPECT_EQ(acquire(" ", t / "steam", std::nullopt).error().display(), "Proton not available: empty version");
  // The name is normalized before the lookup, hence proton_9 in the message, and a bundle path
  // that does not exist counts as no bundle.
  EXPECT_EQ(acquire("9", t / "steam", t / "none").error().display(),
            "Proton not available: proton_9 not installed and no bundle available");
  qv_test::write_file(t / "steam/compatibilitytools.d/proton_9/proton", "");
  auto rt = acquire("9", t / "steam", std::nullopt);
  ASSERT_TRUE(rt);
  EXPECT_EQ(rt->dir, t / "steam/compatibilitytools.d/proton_9");
}

}  // namespace
