// The packing tool refuses what the installer would refuse, before it writes anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>

#include "e2e_support.h"
#include "qv_base/text.h"

namespace fs = std::filesystem;

TEST(E2E, PackToolChecksModuleTypesWithTheReader) {
  struct Case {
    const char* module;
    int exit_code;
    const char* text;
  };
  const Case cases[] = {
      {"sample.base=.:basegam", 2, "unknown variant `basegam`, expected one of `basegame`"},
      {"sample.base=.:Mod", 2, "unknown variant `Mod`"},
      {"sample.base=.:voiceover", 0, ""},
      {"sample.extra=.", 0, ""},  // no type: a mod
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    qv_test::TempDir d;
    qv_test::write_file(d / "tree/a.txt", "a");
    qv_base::ProcessSpec spec;
    spec.argv = {qv_e2e::pack_bin().string(),
                 "--game-id",
                 "sample",
                 "--name",
                 "sample",
                 "--out",
                 (d / "pkg").string(),
                 "--module",
                 c.module,
                 (d / "tree").string()};
    auto r = qv_base::system_runner().run(spec);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, c.exit_code) << r->stderr_text;
    EXPECT_NE(r->stderr_text.find(c.text), std::string::npos) << r->stderr_text;
    EXPECT_EQ(fs::exists(d / "pkg"), c.exit_code == 0);
  }
}

namespace {

qv_base::ProcessResult run_pack(const fs::path& out, const std::vector<std::string>& options, const fs::path& tree) {
  qv_base::ProcessSpec spec;
  spec.argv = {qv_e2e::pack_bin().string(), "--game-id", "gx", "--name", "gx", "--out", out.string()};
  spec.argv.insert(spec.argv.end(), options.begin(), options.end());
  spec.argv.push_back(tree.string());
  auto r = qv_base::system_runner().run(spec);
  EXPECT_TRUE(r.has_value());
  return r ? *r : qv_base::ProcessResult{};
}

// The text of every manifest of a package folder.
std::string manifests_of(const fs::path& pkg) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(pkg))
    if (e.path().filename() == "manifest.toml") all += qv_test::read_file(e.path());
  return all;
}

std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// A module folder is a folder of the source, however it is reached: one that leads out of it
// through a link is refused before anything is written.
TEST(E2E, PackToolTakesNoModuleFolderFromOutsideTheSource) {
  struct Case {
    const char* module;
    int exit_code;
  } cases[] = {
      {"gx.extra=out-link", 2},
      {"gx.extra=out-link/sub", 2},
      {"gx.extra=in-link", 0},
      {"gx.extra=real", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    qv_test::TempDir d;
    qv_test::write_file(d / "outside/sub/secret.txt", "not the game's");
    qv_test::write_file(d / "tree/real/a.txt", "a");
    fs::create_directory_symlink(d / "outside", d / "tree/out-link");
    fs::create_directory_symlink("real", d / "tree/in-link");
    auto r = run_pack(d / "pkg", {"--module", c.module}, d / "tree");
    EXPECT_EQ(r.exit_code, c.exit_code) << r.stderr_text;
    if (c.exit_code != 0) {
      EXPECT_NE(r.stderr_text.find("outside the source folder"), std::string::npos) << r.stderr_text;
      EXPECT_FALSE(fs::exists(d / "pkg"));
    } else {
      EXPECT_NE(manifests_of(d / "pkg/gx").find("gx.extra/a.txt"), std::string::npos);
    }
  }
}

// A game folder named like its module would be one path with the module's staging in the game
// folder: such a module is refused, naming the folder; the same name deeper down is fine.
TEST(E2E, PackToolRefusesAGameFolderNamedLikeItsModule) {
  struct Case {
    const char* file;
    int exit_code;
  } cases[] = {
      {"g.base/level.txt", 2},
      {"g.base", 2},
      {"data/g.base/level.txt", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    qv_test::TempDir d;
    qv_test::write_file(d / "tree/readme.txt", "readme");
    qv_test::write_file(d / "tree" / c.file, "level");
    auto r = run_pack(d / "pkg", {"--module", "g.base=."}, d / "tree");
    EXPECT_EQ(r.exit_code, c.exit_code) << r.stderr_text;
    if (c.exit_code != 0) {
      EXPECT_NE(r.stderr_text.find((d / "tree/g.base").string() + ": the game has a folder named like its module"),
                std::string::npos)
          << r.stderr_text;
      EXPECT_FALSE(fs::exists(d / "pkg/gx.run"));
    }
  }
}

// An installed copy of a game holds the installer's records at its top: packed, its install
// would be refused as damaged. Such a source is refused naming the folder, before anything is
// written; the same name deeper down is the game's own.
TEST(E2E, PackToolRefusesAnInstalledCopyWithTheInstallersRecords) {
  struct Case {
    const char* file;
    int exit_code;
  } cases[] = {
      {".quorvex/install.toml", 2},
      {".quorvex", 2},
      {"data/.quorvex/notes.txt", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    qv_test::TempDir d;
    qv_test::write_file(d / "tree/readme.txt", "readme");
    qv_test::write_file(d / "tree" / c.file, "schema_version = 1\n");
    auto r = run_pack(d / "pkg", {"--module", "g.base=."}, d / "tree");
    EXPECT_EQ(r.exit_code, c.exit_code) << r.stderr_text;
    if (c.exit_code != 0) {
      EXPECT_NE(r.stderr_text.find((d / "tree/.quorvex").string() + ": the installer's records"), std::string::npos)
          << r.stderr_text;
      EXPECT_FALSE(fs::exists(d / "pkg"));
    }
  }
}

// The installer reads a backslash in a package path as a folder separator, while the unpack
// makes the name as it is: a file (or folder) so named could never be installed, and is refused
// naming it, before a package is made. Other characters a name may hold are packed.
TEST(E2E, PackToolRefusesANameWithABackslash) {
  struct Case {
    const char* file;
    const char* named;  // the path the refusal names; empty: packed
  } cases[] = {
      {"a\\b.txt", "a\\b.txt"},
      {"data\\x/level.txt", "data\\x/level.txt"},
      {"data/a:b?*.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    qv_test::TempDir d;
    qv_test::write_file(d / "tree/readme.txt", "readme");
    qv_test::write_file(d / "tree" / c.file, "level");
    auto r = run_pack(d / "pkg", {"--module", "g.base=."}, d / "tree");
    if (!*c.named) {
      EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
      EXPECT_NE(manifests_of(d / "pkg/gx").find(c.file), std::string::npos);
      continue;
    }
    EXPECT_EQ(r.exit_code, 2) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find((d / "tree" / c.named).string()), std::string::npos) << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("backslash"), std::string::npos) << r.stderr_text;
    EXPECT_FALSE(fs::exists(d / "pkg/gx.run"));
  }
}

// An output folder inside the source, however it is spelled, never becomes game files: not on
// a second run, and not for a later module of the same run.
TEST(E2E, PackToolLeavesItsOutputOutOfTheGame) {
  struct Case {
    const char* name;
    std::string out;  // below d
    std::vector<std::string> options;
  } cases[] = {
      {"inside", "tree/out", {}},
      {"through a link", "out-link/out", {}},
      {"the source itself", "tree", {}},
      {"two modules", "tree/out", {"--module", "gx.base=base", "--module", "gx.all=."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir d;
    qv_test::write_file(d / "tree/base/a.txt", "a");
    fs::create_directory_symlink("tree", d / "out-link");
    for (int run = 0; run < 2; ++run) {
      auto r = run_pack(d / c.out, c.options, d / "tree");
      ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    }
    const std::string manifests = manifests_of(d / c.out / "gx");
    EXPECT_NE(manifests.find("base/a.txt\"]"), std::string::npos) << manifests;
    EXPECT_EQ(manifests.find(".run"), std::string::npos) << manifests;
    EXPECT_EQ(manifests.find(".zst"), std::string::npos) << manifests;
    EXPECT_EQ(manifests.find("manifest.toml"), std::string::npos) << manifests;
  }
}

// A second build into the same place holds only what it made; a failed one leaves the earlier
// package as it was.
TEST(E2E, PackToolRebuildsInPlaceWhole) {
  qv_test::TempDir d;
  qv_test::write_file(d / "tree/base/a.txt", "first");
  qv_test::write_file(d / "tree/cheat/c.txt", "cheat");
  auto first = run_pack(d / "pkg", {"--module", "gx.base=base", "--module", "gx.cheat=cheat"}, d / "tree");
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  ASSERT_TRUE(fs::exists(d / "pkg/gx/gx.cheat"));

  qv_test::write_file(d / "tree/base/a.txt", "second");
  auto second = run_pack(d / "pkg", {"--module", "gx.base=base"}, d / "tree");
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
  EXPECT_FALSE(fs::exists(d / "pkg/gx/gx.cheat"));
  const std::string manifest = qv_test::read_file(d / "pkg/gx/gx.base/manifest.toml");
  std::vector<std::string> chunks;
  for (const auto& e : fs::directory_iterator(d / "pkg/gx/gx.base/chunks")) {
    chunks.push_back(e.path().filename().string());
    EXPECT_NE(manifest.find("[chunks.\"" + e.path().stem().string() + "\"]"), std::string::npos) << e.path();
  }
  EXPECT_EQ(chunks.size(), 1u);
  const std::vector<std::string> whole = listing(d / "pkg");

  // The second module's folder holds a name that cannot be packed: the build fails after the
  // first module is made, and nothing of it is left.
  qv_test::write_file(d / "tree/bad/\xff", "x");
  auto failed = run_pack(d / "pkg", {"--module", "gx.base=base", "--module", "gx.bad=bad"}, d / "tree");
  EXPECT_EQ(failed.exit_code, 1) << failed.stderr_text;
  EXPECT_NE(failed.stderr_text.find("not valid UTF-8"), std::string::npos) << failed.stderr_text;
  EXPECT_EQ(listing(d / "pkg"), whole);
  EXPECT_EQ(qv_test::read_file(d / "pkg/gx/gx.base/manifest.toml"), manifest);
}

// Entries that do not reach the package are each named when it is packed.
TEST(E2E, PackToolWarnsOfWhatItLeavesOut) {
  qv_test::TempDir d;
  qv_test::write_file(d / "tree/lib/libX.so.1", "elf");
  fs::create_symlink("libX.so.1", d / "tree/lib/libX.so");
  ASSERT_EQ(::mkfifo((d / "tree/pipe").c_str(), 0644), 0);
  fs::create_directories(d / "tree/saves");
  auto r = run_pack(d / "pkg", {}, d / "tree");
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  std::vector<std::string> lines;
  for (auto line : qv_base::split_lines(r.stderr_text)) lines.emplace_back(line);
  std::sort(lines.begin(), lines.end());  // in the walk's order
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "qv-pack: warning: gx.base: left out lib/libX.so: a symbolic link",
                       "qv-pack: warning: gx.base: left out pipe: not a regular file (a FIFO, socket or device)",
                       "qv-pack: warning: gx.base: left out saves: an empty folder",
                   }))
      << r.stderr_text;
}

namespace {

qv_base::ProcessResult pack_named(const std::string& name, const fs::path& out, const fs::path& tree) {
  qv_base::ProcessSpec spec;
  spec.argv = {qv_e2e::pack_bin().string(), "--game-id", "g", "--name", name, "--out", out.string(), tree.string()};
  auto r = qv_base::system_runner().run(spec);
  EXPECT_TRUE(r.has_value());
  return r ? *r : qv_base::ProcessResult{};
}

}  // namespace

// The output replaces only a package of this tool; a folder or file of the user's by the same
// names is refused before anything is written, and a folder of the source stays in the game.
TEST(E2E, PackToolReplacesOnlyAPackageItMade) {
  struct Case {
    const char* name;
    const char* pack_name;
    const char* out;  // below d
    std::function<void(const fs::path& d)> lay;
    const char* refused;              // below d; none: packed
    std::vector<std::string> packed;  // files the package must hold
  } cases[] = {
      {"a folder of the source by the package's name", "data", "src", [](const fs::path&) {}, "src/data", {}},
      {"a folder of the source below the output folder",
       "sounds",
       "src/assets",
       [](const fs::path&) {},
       "src/assets/sounds",
       {}},
      {"a folder of photos where the package goes",
       "n",
       "out",
       [](const fs::path& d) { qv_test::write_file(d / "out/n/photos/1.jpg", "jpg"); },
       "out/n",
       {}},
      {"a file that is no head where the head goes",
       "n",
       "out",
       [](const fs::path& d) { qv_test::write_file(d / "out/n.run", "notes"); },
       "out/n.run",
       {}},
      {"a file of the user's in a module folder of an earlier package",
       "n",
       "out",
       [](const fs::path& d) {
         (void)pack_named("n", d / "out", d / "src");
         qv_test::write_file(d / "out/n/g.base/notes.txt", "mine");
       },
       "out/n/g.base/notes.txt",
       {}},
      {"a folder of the user's among the chunks of an earlier package",
       "n",
       "out",
       [](const fs::path& d) {
         (void)pack_named("n", d / "out", d / "src");
         qv_test::write_file(d / "out/n/g.base/chunks/saves/1.sav", "mine");
       },
       "out/n/g.base/chunks/saves",
       {}},
      {"a folder without its head",
       "n",
       "out",
       [](const fs::path& d) { fs::create_directories(d / "out/n"); },
       "out/n",
       {}},
      {"an output folder of the source keeps its own files",
       "pk",
       "src/assets",
       [](const fs::path&) {},
       nullptr,
       {"g.base/assets/tex.png", "g.base/assets/sounds/boom.wav", "g.base/bin/game"}},
      {"the source's bin folder as output", "n", "src/bin", [](const fs::path&) {}, nullptr, {"g.base/bin/game"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir d;
    qv_test::write_file(d / "src/data/real.txt", "real");
    qv_test::write_file(d / "src/assets/sounds/boom.wav", "boom");
    qv_test::write_file(d / "src/assets/tex.png", "tex");
    qv_test::write_file(d / "src/bin/game", "game");
    c.lay(d.path());
    const std::vector<std::string> before = listing(d.path());
    auto r = pack_named(c.pack_name, d / c.out, d / "src");
    if (c.refused) {
      EXPECT_EQ(r.exit_code, 2) << r.stderr_text;
      EXPECT_NE(r.stderr_text.find((d / c.refused).string() + ": exists and is not a package"), std::string::npos)
          << r.stderr_text;
      EXPECT_EQ(listing(d.path()), before);
      continue;
    }
    // Twice: the second build replaces the first, which it recognises as its own.
    for (int run = 0; run < 2; ++run) {
      r = pack_named(c.pack_name, d / c.out, d / "src");
      ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
      const std::string manifests = manifests_of(d / c.out / c.pack_name);
      for (const auto& f : c.packed) EXPECT_NE(manifests.find(f), std::string::npos) << f << "\n" << manifests;
      EXPECT_EQ(manifests.find(".run"), std::string::npos) << manifests;
    }
  }
}

// A killed build leaves its staging folder; the next build, in the source or outside it, neither
// packs it nor keeps it. One a running build holds stays, and out of the package.
TEST(E2E, PackToolClearsTheStagingOfAKilledBuild) {
  for (const char* out : {"src", "out"}) {
    SCOPED_TRACE(out);
    qv_test::TempDir d;
    qv_test::write_file(d / "src/a.txt", "a");
    const fs::path killed = d / out / ".n.pack-ieB0ev";
    qv_test::write_file(killed / ".module-g.base.toml", "x");
    qv_test::write_file(killed / "n/g.base/chunks/.incoming-0.part", "part");
    const fs::path held = d / out / ".n.pack-Held01";
    qv_test::write_file(held / "n/g.base/chunks/.incoming-0.part", "part");
    const int fd = ::open(held.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto r = pack_named("n", d / out, d / "src");
    ::close(fd);
    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    const std::string manifests = manifests_of(d / out / "n");
    EXPECT_NE(manifests.find("g.base/a.txt"), std::string::npos) << manifests;
    EXPECT_EQ(manifests.find(".pack-"), std::string::npos) << manifests;
    EXPECT_EQ(manifests.find(".incoming"), std::string::npos) << manifests;
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(held / "n/g.base/chunks/.incoming-0.part"));
  }
}

namespace {

// The tool with `argv`; `slow`: under strace, each look at a file held back 3 ms.
qv_base::ProcessResult run_tool(std::vector<std::string> argv, bool slow = false) {
  argv.insert(argv.begin(), qv_e2e::pack_bin().string());
  if (slow)
    argv.insert(argv.begin(), {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=newfstatat,lstat", "-e",
                               "inject=newfstatat,lstat:delay_enter=3000"});
  qv_base::ProcessSpec spec;
  spec.argv = std::move(argv);
  auto r = qv_base::system_runner().run(spec);
  EXPECT_TRUE(r.has_value());
  return r ? *r : qv_base::ProcessResult{};
}

// A package in place whole, and no staging folder of its name left beside it.
void expect_whole_package(const fs::path& out, const std::string& name) {
  EXPECT_TRUE(fs::is_regular_file(out / (name + ".run")));
  EXPECT_TRUE(fs::is_regular_file(out / name / "g.base/manifest.toml"));
  for (const auto& e : fs::directory_iterator(out)) {
    EXPECT_FALSE(e.path().filename().string().starts_with("." + name + ".pack-")) << e.path();
  }
}

}  // namespace

// Two builds at once into one output folder inside the source: neither ships the other's package.
TEST(E2E, PackToolBuildsAtOnceIntoOneOutputFolderShipNothingOfEachOther) {
  if (!qv_base::find_program("strace")) {
    if (std::getenv("CI")) FAIL() << "strace is needed";
    GTEST_SKIP() << "strace not found";
  }
  qv_test::TempDir d;
  for (int dir = 0; dir < 5; ++dir)
    for (int f = 0; f < 10; ++f)
      qv_test::write_file(d / "src" / ("d" + std::to_string(dir)) / (std::to_string(f) + ".txt"), std::to_string(f));
  qv_test::write_file(d / "src/small/s.txt", "s");
  const fs::path out = d / "src/zz";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The whole folder's build walks slowly (each file's look held back), so that the other
    // build comes and goes while it walks.
    auto whole = std::async(std::launch::async, [&] {
      return run_tool({"--game-id", "g", "--name", "pk", "--out", out.string(), (d / "src").string()}, true);
    });
    bool staged = false;
    for (int i = 0; i < 1000 && !staged; ++i) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(out, ec))
        staged = staged || e.path().filename().string().starts_with(".pk.pack-");
      if (!staged) ::usleep(10000);
    }
    EXPECT_TRUE(staged);
    ::usleep(30000);
    auto part = run_tool(
        {"--game-id", "g", "--name", "pk", "--out", out.string(), "--module", "g.base=small", (d / "src").string()});
    const auto first = whole.get();
    ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
    ASSERT_EQ(part.exit_code, 0) << part.stderr_text;
    const std::string manifests = manifests_of(out / "pk");
    EXPECT_EQ(manifests.find("g.base/zz/"), std::string::npos) << manifests;
    expect_whole_package(out, "pk");
  }
}

// A build killed inside its last renames: the next run finishes them, or puts the earlier
// package back, and goes on.
TEST(E2E, PackToolFinishesOrUndoesTheRenamesOfABuildKilledAmongThem) {
  if (!qv_base::find_program("strace")) {
    if (std::getenv("CI")) FAIL() << "strace is needed";
    GTEST_SKIP() << "strace not found";
  }
  struct Case {
    const char* what;
    bool rebuild;
    int kill_at;  // the folder rename that is not made: [the earlier folder's,] the folder's, the head's
  } cases[] = {
      {"a first build, before its head's rename", false, 2},
      {"a first build, before its folder's rename", false, 1},
      {"a rebuild, after the earlier folder went to its staging folder", true, 2},
      {"a rebuild, before its head's rename", true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qv_test::TempDir d;
    qv_test::write_file(d / "src/a.txt", "a");
    const std::vector<std::string> build = {"--game-id",         "g", "--name", "pk", "--out", (d / "out").string(),
                                            (d / "src").string()};
    if (c.rebuild) {
      ASSERT_EQ(run_tool(build).exit_code, 0);
    }
    qv_base::ProcessSpec killed;
    killed.argv = {"strace",
                   "-f",
                   "-qq",
                   "-o",
                   "/dev/null",
                   "-e",
                   "trace=renameat",
                   "-e",
                   "inject=renameat:signal=SIGKILL:when=" + std::to_string(c.kill_at),
                   qv_e2e::pack_bin().string()};
    killed.argv.insert(killed.argv.end(), build.begin(), build.end());
    auto k = qv_base::system_runner().run(killed);
    ASSERT_TRUE(k.has_value());
    ASSERT_NE(k->exit_code, 0) << "not killed: " << k->stderr_text;

    auto again = run_tool(build);
    EXPECT_EQ(again.exit_code, 0) << again.stderr_text;
    expect_whole_package(d / "out", "pk");
    EXPECT_NE(manifests_of(d / "out/pk").find("g.base/a.txt"), std::string::npos);
  }
}

// A build with another name into the same output folder in the source leaves out what the
// first one made and what a killed one left, and says so.
TEST(E2E, PackToolLeavesOutThePackagesItMadeUnderOtherNames) {
  qv_test::TempDir d;
  qv_test::write_file(d / "src/a.txt", "a");
  const fs::path out = d / "src/zz";
  ASSERT_EQ(run_tool({"--game-id", "g", "--name", "pk", "--out", out.string(), (d / "src").string()}).exit_code, 0);
  // A killed first build of a third name: its folder in place, its head still in its staging folder.
  fs::create_directories(out / "third");
  fs::copy(out / "pk", out / "third", fs::copy_options::recursive);
  qv_test::write_file(out / ".pk.pack-AbC123/pk.run", "half a head");
  qv_test::write_file(out / ".pk.pack-AbC123/pk/g.base/chunks/.incoming-0.part", "part");
  // A file of the game's own that only looks like a head stays in.
  qv_test::write_file(out / "notes.run", "the game's own");
  auto r = run_tool({"--game-id", "g", "--name", "other", "--out", out.string(), (d / "src").string()});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  const std::string manifests = manifests_of(out / "other");
  EXPECT_NE(manifests.find("g.base/a.txt"), std::string::npos) << manifests;
  EXPECT_NE(manifests.find("g.base/zz/notes.run"), std::string::npos) << manifests;
  EXPECT_EQ(manifests.find("zz/pk"), std::string::npos) << manifests;
  EXPECT_EQ(manifests.find("zz/third"), std::string::npos) << manifests;
  EXPECT_EQ(manifests.find(".pack-"), std::string::npos) << manifests;
  EXPECT_NE(r.stderr_text.find("left out zz/pk.run"), std::string::npos) << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("left out zz/pk:"), std::string::npos) << r.stderr_text;
}
