/*
 * Exercises module discovery by building small folder trees in a temporary directory, running
 * discover_modules on a head path and checking which modules come back, in what order, with what
 * priority and with which warnings. Two roots are in play: the folder holding the head, whose
 * modules get priority 1, and the folder named like the head without its extension, whose modules
 * get priority 0 and win. The table-driven tests compare folders relative to the temporary
 * directory, so their expectations don't depend on where it lies. The last test skips the disk and
 * feeds add_or_dedup directly.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "qv_source/module_discovery.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qv_source::module_discovery::discover_modules;

// Creates the folder with its missing parents and puts a module.toml for the id in it. Folder name
// and id are independent, which lets a test put one id in several folders.
void module_at(const fs::path& dir, const std::string& id) {
  fs::create_directories(dir);
  qv_test::write_file(dir / "module.toml", fx::module_toml(id));
}

TEST(Discovery, BothRootsWithPriorities) {
  qv_test::TempDir t;
  module_at(t / "base", "g.base");
  module_at(t / "pkg/voice", "g.voice");
  // pkg.run is never written here: the two roots follow from its path alone. The 4 is the depth
  // limit for the walk.
  auto r = discover_modules(t / "pkg.run", 4);
  // A fatal check, because the lines below index into the vector.
  ASSERT_EQ(r.modules.size(), 2u);
  EXPECT_EQ(r.modules[0].id(), "g.base");
  // The modules beside the head come first in the result although their priority is the weaker
  // one; a lower number wins. The missing warnings also show that pkg/voice isn't met a second
  // time by the walk from the head's folder.
  EXPECT_EQ(r.modules[0].priority, 1);
  EXPECT_EQ(r.modules[1].id(), "g.voice");
  EXPECT_EQ(r.modules[1].priority, 0);
  EXPECT_EQ(r.modules[1].dir, t / "pkg/voice");
  EXPECT_TRUE(r.warnings.empty());
}

TEST(Discovery, DuplicatesSettledByRootThenWalkOrder) {
  qv_test::TempDir t;
  module_at(t / "a/base", "g.base");
  module_at(t / "b", "g.base");  // same root, met later in walk order (a/base is depth 2 but "a" < "b")
  module_at(t / "pkg/base", "g.base");
  auto r = discover_modules(t / "pkg.run", 4);
  // The package's own folder wins; of the two beside the head the first met is the one it replaced.
  ASSERT_EQ(r.modules.size(), 1u);
  EXPECT_EQ(r.modules[0].dir, t / "pkg/base");
  ASSERT_EQ(r.warnings.size(), 2u);
  // A warning carries the path of the folder that lost, not of the one kept. Here b loses to
  // a/base within the same root, then a/base itself loses to pkg/base.
  EXPECT_EQ(r.warnings[0].path, t / "b");
  EXPECT_EQ(r.warnings[0].message, "duplicate module \"g.base\" ignored (lower-priority source)");
  EXPECT_EQ(r.warnings[1].path, t / "a/base");
  EXPECT_EQ(r.warnings[1].message, "duplicate module \"g.base\" replaced by higher-priority source");
}

// Packages downloaded side by side: each takes its own folder's modules, then those beside its
// head, never another package's; what another package's folder holds is named in a warning.
TEST(Discovery, ANeighbourPackagesFolderIsNeverTaken) {
  // Each case is laid out around our head Tiny-2.0.run, whose own folder is Tiny-2.0: just the
  // last extension is dropped, so the dot in the version stays.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> modules;   // folder, id
    std::vector<std::string> heads;                             // head files beside ours
    // Compared without sorting, so the order counts: in the last case Tiny-1.0/tiny.voice, found
    // beside the head, precedes Tiny-2.0/tiny.base from our own folder.
    std::vector<std::string> taken;                             // folders, in order
    // The wording depends on whether the id was found elsewhere: "duplicate ... ignored" if a
    // module of that id was taken, "not taken" if the neighbour's copy is the only one.
    std::vector<std::pair<std::string, std::string>> warnings;  // path, message
  } cases[] = {
      {"two versions, each with its folder",
       {{"Tiny-1.0/tiny.base", "tiny.base"}, {"Tiny-2.0/tiny.base", "tiny.base"}},
       {"Tiny-1.0.run"},
       {"Tiny-2.0/tiny.base"},
       {{"Tiny-1.0/tiny.base",
         "duplicate module \"tiny.base\" ignored (the folder of another package, Tiny-1.0.run)"}}},
      {"our head without a folder, the neighbour with one",
       {{"Tiny-1.0/tiny.base", "tiny.base"}},
       {"Tiny-1.0.run"},
       {},
       {{"Tiny-1.0/tiny.base",
         "module \"tiny.base\" not taken: it lies in the folder of another package, Tiny-1.0.run"}}},
      {"a module only the neighbour has",
       {{"Tiny-2.0/tiny.base", "tiny.base"}, {"Tiny-1.0/tiny.voice", "tiny.voice"}},
       {"Tiny-1.0.run"},
       {"Tiny-2.0/tiny.base"},
       {{"Tiny-1.0/tiny.voice",
         "module \"tiny.voice\" not taken: it lies in the folder of another package, Tiny-1.0.run"}}},
      {"modules beside the head and a neighbour's folder",
       {{"tiny.base", "tiny.base"}, {"Tiny-1.0/tiny.base", "tiny.base"}},
       {"Tiny-1.0.run"},
       {"tiny.base"},
       {{"Tiny-1.0/tiny.base",
         "duplicate module \"tiny.base\" ignored (the folder of another package, Tiny-1.0.run)"}}},
      {"a folder without a head beside it is no package's",
       {{"Tiny-1.0/tiny.voice", "tiny.voice"}, {"Tiny-2.0/tiny.base", "tiny.base"}},
       {},
       {"Tiny-1.0/tiny.voice", "Tiny-2.0/tiny.base"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir t;
    for (const auto& [dir, id] : c.modules) module_at(t / dir, id);
    // The content is mere filler. A folder counts as another package's because a head file of the
    // same stem lies beside it, as the first and last cases show.
    for (const auto& h : c.heads) qv_test::write_file(t / h, "head");
    const fs::path head = t / "Tiny-2.0.run";
    qv_test::write_file(head, "head");
    auto r = discover_modules(head, 4);
    std::vector<std::string> taken;
    for (const auto& m : r.modules) taken.push_back(fs::relative(m.dir, t.path()).string());
    EXPECT_EQ(taken, c.taken);
    std::vector<std::pair<std::string, std::string>> warnings;
    for (const auto& w : r.warnings) warnings.emplace_back(fs::relative(w.path, t.path()).string(), w.message);
    EXPECT_EQ(warnings, c.warnings);
  }
}

// A package of another game kept in a sub-folder with its own head, or laid flat beside ours with
// its head beside our head: its modules are never ours, whatever their module.toml says.
TEST(Discovery, AnotherGamesPackageInASubFolderOrBesideTheHeadIsNeverTaken) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> modules;             // folder, id
    // An empty list still makes a valid head. It then claims modules by place, as with
    // old/stuff/base, or by id, as aaa.base belongs to game aaa.
    std::vector<std::pair<std::string, std::vector<std::string>>> heads;  // head file of game "aaa", expected
    std::vector<std::string> taken;                                       // folders, in order
    std::vector<std::pair<std::string, std::string>> warnings;            // path, message
  } cases[] = {
      {"a sub-folder with its own head",
       {{"qvsteam.base", "qvsteam.base"}, {"old/aaa.base", "aaa.base"}},
       {{"old/aaa.run", {"aaa.base"}}},
       {"qvsteam.base"},
       {{"old/aaa.base", "module \"aaa.base\" not taken: it lies in the folder of another package, aaa.run"}}},
      {"a sub-folder with its own head, its module not named like its game",
       {{"qvsteam.base", "qvsteam.base"}, {"old/stuff/base", "zzz.base"}},
       {{"old/aaa.run", {}}},
       {"qvsteam.base"},
       {{"old/stuff/base", "module \"zzz.base\" not taken: it lies in the folder of another package, aaa.run"}}},
      {"flat beside another game's head: expected by it",
       {{"qvsteam.base", "qvsteam.base"}, {"other", "zzz.other"}},
       {{"aaa.run", {"zzz.other"}}},
       {"qvsteam.base"},
       {{"other", "module \"zzz.other\" not taken: it belongs to another package beside it, aaa.run"}}},
      {"flat beside another game's head: of that game by its id",
       {{"aaa.base", "aaa.base"}, {"qvsteam.base", "qvsteam.base"}},
       {{"aaa.run", {}}},
       {"qvsteam.base"},
       {{"aaa.base", "module \"aaa.base\" not taken: it belongs to another package beside it, aaa.run"}}},
      {"a module both heads expect stays ours",
       {{"shared", "zzz.shared"}, {"qvsteam.base", "qvsteam.base"}},
       {{"aaa.run", {"zzz.shared"}}},
       {"qvsteam.base", "shared"},
       {}},
      {"a file named like a head that is none changes nothing",
       {{"qvsteam.base", "qvsteam.base"}, {"old/aaa.base", "aaa.base"}},
       {{"old/notes.run", {}}},
       {"old/aaa.base", "qvsteam.base"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir t;
    for (const auto& [dir, id] : c.modules) module_at(t / dir, id);
    for (const auto& [h, expected] : c.heads) {
      // This one gets plain text instead of a real head, so old/aaa.base beside it stays available
      // to our package.
      if (fs::path(h).filename() == "notes.run") {
        qv_test::write_file(t / h, "notes");
        continue;
      }
      fs::create_directories((t / h).parent_path());
      fx::write_head(t / h, "aaa", expected);
    }
    const fs::path head = t / "qvsteam.run";
    // Our head expects zzz.shared in every case, though just one case has it on disk. The others
    // show that an expected module that is absent brings no warning.
    fx::write_head(head, "qvsteam", {"qvsteam.base", "zzz.shared"});
    auto r = discover_modules(head, 4);
    std::vector<std::string> taken;
    for (const auto& m : r.modules) taken.push_back(fs::relative(m.dir, t.path()).string());
    // Sorted because these cases check which folders are taken, not their order; the expected
    // lists must therefore be in sorted order too.
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, c.taken);
    std::vector<std::pair<std::string, std::string>> warnings;
    for (const auto& w : r.warnings) warnings.emplace_back(fs::relative(w.path, t.path()).string(), w.message);
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(Discovery, DepthDotFoldersAndBrokenModules) {
  qv_test::TempDir t;
  // Exactly at the limit: 1/2/3/4 is four folders deep and is found, while 1/2/3/4b/5 is five deep
  // and is passed over silently.
  module_at(t / "1/2/3/4", "g.four");
  module_at(t / "1/2/3/4b/5", "g.five");
  module_at(t / ".hidden/m", "g.hidden");
  module_at(t / ".x", "g.dot");
  fs::create_directories(t / "broken/inner");
  // The module table has no keys, so loading fails. The folder still counts as a module folder:
  // the walk doesn't go on into broken/inner, just as it stops at outer and never reaches
  // outer/nested.
  qv_test::write_file(t / "broken/module.toml", "schema_version = 1\n[module]\n");
  module_at(t / "broken/inner", "g.inner");
  module_at(t / "outer", "g.outer");
  module_at(t / "outer/nested", "g.nested");
  auto r = discover_modules(t / "pkg.run", 4);
  std::vector<std::string> ids;
  for (const auto& m : r.modules) ids.push_back(m.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"g.four", "g.outer"}));
  ASSERT_EQ(r.warnings.size(), 1u);
  // For an unreadable module the path is that of the module.toml itself, whereas duplicate
  // warnings name the folder.
  EXPECT_EQ(r.warnings[0].path, t / "broken/module.toml");
  // rfind with position 0 is a starts-with test; the parser's own detail after the prefix is left
  // open and printed on failure.
  EXPECT_EQ(r.warnings[0].message.rfind("invalid module.toml: TOML parse error: ", 0), 0u) << r.warnings[0].message;
}

TEST(Discovery, HeadWithoutExtensionWalksOnlyItsFolder) {
  qv_test::TempDir t;
  module_at(t / "m", "g.m");
  // With no extension to drop, the package folder would have the same path as the head, which is a
  // file, so only the priority 1 root remains.
  qv_test::write_file(t / "pkg", "x");
  auto r = discover_modules(t / "pkg", 4);
  ASSERT_EQ(r.modules.size(), 1u);
  EXPECT_EQ(r.modules[0].priority, 1);
}

TEST(Discovery, BareHeadNameUsesTheCurrentFolder) {
  qv_test::TempDir t;
  module_at(t / "m", "g.m");
  module_at(t / "pkg/v", "g.v");
  // The current folder is shared by the whole process, so it is saved here and restored before the
  // first ASSERT, which would leave the test early. Restoring it also moves the process out of the
  // temporary folder before that is cleaned up.
  auto cwd = fs::current_path();
  fs::current_path(t.path());
  // The bare name has no parent path, so both roots must resolve against the current folder.
  auto r = discover_modules("pkg.run", 4);
  fs::current_path(cwd);
  ASSERT_EQ(r.modules.size(), 2u);
  EXPECT_EQ(r.modules[0].id(), "g.m");
  EXPECT_EQ(r.modules[1].id(), "g.v");
  EXPECT_EQ(r.modules[1].priority, 0);
}

}  // namespace

namespace {

TEST(Discovery, HigherPriorityReplacesInPlace) {
  using namespace qv_source::module_discovery;
  DiscoveryResult r;
  // Carried from call to call together with r, so that a later add can find the entry an id
  // already has.
  IdMap ids;
  auto cfg = [](const std::string& id) {
    qv_config::module::ModuleConfig c;
    c.module.id = id;
    return c;
  };
  // The paths needn't exist, as nothing here creates them.
  add_or_dedup(cfg("g.a"), "/root2/a", 1, r, ids);
  add_or_dedup(cfg("g.b"), "/root2/b", 1, r, ids);
  add_or_dedup(cfg("g.a"), "/root1/a", 0, r, ids);
  ASSERT_EQ(r.modules.size(), 2u);
  // The third add takes over slot 0 from /root2/a instead of being appended, so g.b keeps its
  // place and the count stays at 2. Folder and priority both change to those of the winner.
  EXPECT_EQ(r.modules[0].dir, std::filesystem::path("/root1/a"));
  EXPECT_EQ(r.modules[0].priority, 0);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].path, std::filesystem::path("/root2/a"));
  EXPECT_EQ(r.warnings[0].message, "duplicate module \"g.a\" replaced by higher-priority source");
}

}  // namespace
