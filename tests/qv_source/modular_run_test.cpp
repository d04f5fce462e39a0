/*
 * Checks how ModularRun::open puts a package together from a head file and the module folders
 * beside it. Each test builds its package in a fresh temporary folder with the fx helpers, opens
 * it, and compares the joined map, the warnings or the exact error. Between them they cover which
 * modules are kept, how overlapping chunks and paths are settled, which manifests are refused, and
 * which manifest names and spellings are accepted.
 */
#include "qv_source/modular_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qv_base::IoKind;
using qv_source::ModularRun;

// A head with no modules is a valid package, not an error: the map is empty but still has version
// 3, and verify_chunks succeeds with nothing to verify.
TEST(ModularRunOpen, EmptyPackage) {
  qv_test::TempDir t;
  fx::write_head(t / "pkg.run", "g", {});
  auto run = ModularRun::open(t / "pkg.run");
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_TRUE(run->modules.empty());
  EXPECT_TRUE(run->warnings.empty());
  EXPECT_TRUE(run->archive.files.empty());
  EXPECT_EQ(run->archive.version, 3u);
  EXPECT_EQ(run->base_dir, t.path());
  EXPECT_TRUE(run->verify_chunks());
  EXPECT_EQ(run->debug_string(), "ModularRun { path: \"" + (t / "pkg.run").string() +
                                     "\", module_count: 0, chunk_count: 0, warning_count: 0, .. }");
}

// The text has no footer, so the failure comes from reading the head, before any module matters.
TEST(ModularRunOpen, HeadErrorsPassUnchanged) {
  qv_test::TempDir t;
  qv_test::write_file(t / "pkg.run", "not a package at all, no footer");
  auto run = ModularRun::open(t / "pkg.run");
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, IoKind::invalid_data);
  EXPECT_EQ(run.error().message, "not a QuorVex package (no recognised footer magic)");
}

// Both h modules target another game, but only the one of type "mod" is dropped; the "fix" stays.
// That makes three warnings: one for the skipped module, then one for each of the two kept modules
// without a manifest.
TEST(ModularRunOpen, OtherGamesDroppedAndExpectedChecked) {
  qv_test::TempDir t;
  fx::ModuleDir own(t / "base", fx::module_toml("g.base"));
  fx::ModuleDir foreign(t / "other", fx::module_toml("h.mod", "mod", "[compat]\ntarget_game = \"h\"\n"));
  fx::ModuleDir kept(t / "fix", fx::module_toml("g.fix", "fix", "[compat]\ntarget_game = \"h\"\n"));
  fx::write_head(t / "pkg.run", "g", {"g.base"});
  auto run = ModularRun::open(t / "pkg.run");
  ASSERT_TRUE(run.has_value()) << run.error().message;
  ASSERT_EQ(run->modules.size(), 2u);
  EXPECT_EQ(run->modules[0].id(), "g.base");
  EXPECT_EQ(run->modules[1].id(), "g.fix");
  ASSERT_GE(run->warnings.size(), 1u);
  EXPECT_EQ(run->warnings[0].path, t / "other");
  EXPECT_EQ(run->warnings[0].message, "module \"h.mod\" targets game \"h\"; skipping for \"g\"");
  // Without manifests, each kept module adds the content-less warning.
  ASSERT_EQ(run->warnings.size(), 3u);
  EXPECT_EQ(run->warnings[1].path, t / "base/manifest.toml");
  EXPECT_EQ(run->warnings[1].message, "module \"g.base\" has no manifest.toml (content-less module)");

  // The folder of h.mod is still there, yet the error is not_found: a module dropped for its game
  // does not count as present.
  fx::write_head(t / "pkg.run", "g", {"g.base", "h.mod"});
  auto missing = ModularRun::open(t / "pkg.run");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoKind::not_found);
  EXPECT_EQ(missing.error().message,
            "expected module \"h.mod\" not found next to .run (place its folder alongside the .run or under "
            "<run_basename>/)");
}

// The unclosed "[broken" makes module.toml unreadable. Discovery only warns, but open fails
// because the head expects this module. The kind is invalid_data instead of the not_found of a
// module that is merely absent, and the message joins the usual text with the file's path and the
// warning.
TEST(ModularRunOpen, AnExpectedModuleWithARefusedModuleTomlIsDamagedData) {
  qv_test::TempDir t;
  fx::ModuleDir bonus(t / "g.bonus", fx::module_toml("g.bonus") + "\n[broken");
  fx::write_head(t / "pkg.run", "g", {"g.bonus"});
  const auto found = qv_source::module_discovery::discover_modules(t / "pkg.run", 4);
  ASSERT_EQ(found.warnings.size(), 1u);
  EXPECT_EQ(found.warnings[0].path, t / "g.bonus/module.toml");
  EXPECT_TRUE(found.warnings[0].message.starts_with("invalid module.toml: ")) << found.warnings[0].message;
  EXPECT_NE(found.warnings[0].message.find(" at line "), std::string::npos) << found.warnings[0].message;

  auto run = ModularRun::open(t / "pkg.run");
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, IoKind::invalid_data);
  EXPECT_EQ(run.error().message,
            "expected module \"g.bonus\" not found next to .run (place its folder alongside the .run or under "
            "<run_basename>/); " +
                (t / "g.bonus/module.toml").string() + ": " + found.warnings[0].message);
}

// Two modules share the chunk id "shared" and the path same/file.txt. For the path the later
// module b wins with a warning. For the chunk the first copy present on disk wins, and its size
// and hash come along; the texts differ in length so that the records differ too. b's shared chunk
// is added unmapped, so a/x.txt is declared once and only one warning appears.
TEST(ModularRunOpen, JoinsMapsAndSettlesOverlaps) {
  qv_test::TempDir t;
  fx::ModuleDir a(t / "a", fx::module_toml("g.a"));
  fx::ModuleDir b(t / "b", fx::module_toml("g.b", "patch"));
  a.add_tar("shared", {{"a/x.txt", "from a"}});
  a.add_tar("only_a", {{"same/file.txt", "a version"}});
  b.add_tar("shared", {{"a/x.txt", "from b!"}}, false);
  b.add_tar("only_b", {{"same/file.txt", "b version"}});
  // a's copy of the shared chunk is missing on disk: b's copy is used.
  fs::remove(a.chunk("shared"));
  a.write_manifest();
  b.write_manifest();
  fx::write_head(t / "pkg.run", "g", {});
  auto run = ModularRun::open(t / "pkg.run");
  ASSERT_TRUE(run.has_value()) << run.error().message;
  ASSERT_EQ(run->warnings.size(), 1u);
  EXPECT_EQ(run->warnings[0].path, t / "b");
  EXPECT_EQ(run->warnings[0].message, "file \"same/file.txt\" declared by multiple active modules");
  EXPECT_EQ(run->archive.files.at("same/file.txt").chunks, std::vector<std::string>{"only_b"});
  EXPECT_EQ(run->archive.chunks.at("shared"), b.map.chunks.at("shared"));
  EXPECT_EQ(run->chunk_paths.at("shared"), b.chunk("shared"));
  EXPECT_EQ(run->chunk_modules.at("shared"), "g.b");
  // No file uses only_a any more since b took over its path, but the chunk stays in the tables.
  EXPECT_EQ(run->chunk_paths.at("only_a"), a.chunk("only_a"));
  EXPECT_EQ(run->chunk_ids(), (std::vector<std::string>{"only_a", "only_b", "shared"}));

  // With both copies present the first module's path stays.
  fx::ModuleDir a2(t / "a", fx::module_toml("g.a"));
  // Puts the deleted file back with the same bytes, so the manifest that a wrote earlier still
  // describes it and need not be written again.
  a2.add_tar("shared", {{"a/x.txt", "from a"}});
  auto again = ModularRun::open(t / "pkg.run");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->chunk_paths.at("shared"), a.chunk("shared"));
  EXPECT_EQ(again->chunk_modules.at("shared"), "g.a");
}

TEST(ModularRunOpen, BrokenAndUnsafeManifests) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string error;
  };
  // A well-formed digest, so the cases that use it fail for their path or chunk id and not for the
  // hash.
  const std::string sha(64, 'a');
  const Case cases[] = {
      {"broken TOML", "version = \n", "module g.base manifest.toml: "},
      {"missing chunks", "version = 3\n", "module g.base manifest.toml: missing field `chunks`"},
      {"traversal path",
       "version = 3\n[files.'../../etc/x']\nchunks = ['c']\n[chunks.c]\nsize_decompressed = 1\nsha256 = '" + sha +
           "'\n",
       "module g.base manifest.toml: unsafe file path \"../../etc/x\""},
      {"absolute path",
       "version = 3\n[files.'/etc/x']\nchunks = ['c']\n[chunks.c]\nsize_decompressed = 1\nsha256 = '" + sha + "'\n",
       "module g.base manifest.toml: unsafe file path \"/etc/x\""},
      {"chunk id with a slash", "version = 3\n[chunks.'../c']\nsize_decompressed = 1\nsha256 = '" + sha + "'\n",
       "module g.base manifest.toml: chunk id \"../c\" is not a plain file name"},
      {"inconsistent", "version = 3\n[files.a]\nchunks = ['nope']\n[chunks]\n",
       "aggregated archive map invalid: file \"a\" references missing chunk \"nope\""},
  };
  // The first five cases fail while a single manifest is read, so their errors name the module.
  // The last is sound by itself as TOML and fails only when the joined map is checked, hence its
  // different prefix.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir t;
    fx::ModuleDir m(t / "base", fx::module_toml("g.base"));
    qv_test::write_file(t / "base/manifest.toml", c.manifest);
    fx::write_head(t / "pkg.run", "g", {});
    auto run = ModularRun::open(t / "pkg.run");
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, IoKind::invalid_data);
    // rfind from position 0 tests for a prefix, since the parser's own details may follow the
    // expected text.
    EXPECT_EQ(run.error().message.rfind(c.error, 0), 0u) << run.error().message;
  }
  // A FIFO in its place is refused, never waited on.
  qv_test::TempDir t;
  fx::ModuleDir m(t / "base", fx::module_toml("g.base"));
  // Works because ModuleDir has not made a manifest.toml; mkfifo fails on an existing name. A
  // plain blocking open of a FIFO without a writer would hang the test.
  ASSERT_EQ(::mkfifo((t / "base/manifest.toml").c_str(), 0600), 0);
  fx::write_head(t / "pkg.run", "g", {});
  auto run = ModularRun::open(t / "pkg.run");
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, IoKind::invalid_data);
  EXPECT_EQ(run.error().message, (t / "base/manifest.toml").string() + ": not a regular file (a FIFO)");
}

// Covers two things at once: the map is read from the name given under [content], and a head path
// without a folder part gives "." as base_dir. map.toml is written by hand because write_manifest
// knows only manifest.toml.
TEST(ModularRunOpen, CustomManifestNameAndBareHeadPath) {
  qv_test::TempDir t;
  fx::ModuleDir m(t / "base", fx::module_toml("g.base", "basegame", "[content]\nmanifest = \"map.toml\"\n"));
  m.add_tar("c1", {{"base/a.txt", "A"}});
  qv_test::write_file(t / "base/map.toml", m.map.to_toml());
  fx::write_head(t / "pkg.run", "g", {"g.base"});
  auto cwd = fs::current_path();
  fs::current_path(t.path());
  auto run = ModularRun::open("pkg.run");
  // Restored before the assertions: a failed ASSERT returns at once and would leave later tests
  // running inside the temporary folder.
  fs::current_path(cwd);
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_EQ(run->base_dir, fs::path("."));
  EXPECT_EQ(run->archive.files.size(), 1u);
  EXPECT_TRUE(run->warnings.empty());
}

}  // namespace

namespace {

// Each pair holds a spelling for module.toml and the plain path where the map is really written.
// "sub//map.toml" must find sub/map.toml, so "." parts and doubled slashes are no reason to refuse
// a manifest. One file and no warnings prove that the map was read, as a missing manifest would
// only warn.
TEST(ModularRunOpen, ManifestPathsThatStayInsideOpen) {
  const std::pair<const char*, const char*> cases[] = {
      {"./manifest.toml", "manifest.toml"},
      {"./sub/map.toml", "sub/map.toml"},
      {"sub//map.toml", "sub/map.toml"},
      {"sub/./map.toml", "sub/map.toml"},
  };
  for (const auto& [spelling, file] : cases) {
    SCOPED_TRACE(spelling);
    qv_test::TempDir t;
    fx::ModuleDir m(t / "base",
                    fx::module_toml("g.base", "basegame", std::string("[content]\nmanifest = \"") + spelling + "\"\n"));
    m.add_tar("c1", {{"base/a.txt", "A"}});
    fs::create_directories(t / "base/sub");
    qv_test::write_file(t / "base" / file, m.map.to_toml());
    fx::write_head(t / "pkg.run", "g", {"g.base"});
    auto run = ModularRun::open(t / "pkg.run");
    ASSERT_TRUE(run.has_value()) << run.error().message;
    EXPECT_EQ(run->archive.files.size(), 1u);
    EXPECT_TRUE(run->warnings.empty());
  }
}

}  // namespace
