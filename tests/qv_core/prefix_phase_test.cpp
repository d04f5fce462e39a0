#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "prefix_phase_fixture.h"
#include "qv_base/process.h"
#include "qv_core/install/phase_prefix.h"
#include "qv_core/install/phase_windows.h"
#include "qv_core/install/placed.h"
#include "tar_fixture.h"

namespace fs = std::filesystem;
using namespace qv_core::install;
using qv_config::module::Operation;
using qv_config::module::OperationKind;
using qv_config::module::OperationRoot;
using qv_phase_test::Phase;

namespace {

Operation op(OperationKind type, OperationRoot where, std::string target, std::string source = "") {
  Operation o;
  o.type = type;
  o.where = where;
  o.target = std::move(target);
  o.source = std::move(source);
  o.backup = false;
  return o;
}

void write_runtime_tgz(const fs::path& path) {
  fs::create_directories(path.parent_path());
  qv_test::write_tar(path, {{"GE-Proton9-20/", "", 0755}, {"GE-Proton9-20/proton", "#!", 0755}},
                     qv_test::TarFilter::Gzip);
}

CoreResult post_unpack(PhaseContext& c) { return run_post_unpack(c); }

TEST(PrefixPhase, PlacesModulesAndLiftsSharedFolders) {
  Phase p;
  const fs::path g = p.target.install_dir;
  qv_test::write_file(g / "base/data/a.txt", "base");
  qv_test::write_file(g / "base/.media/logo.png", "base-logo");
  qv_test::write_file(g / "ru/data/a.txt", "ru");
  qv_test::write_file(g / "mod/x.txt", "x");
  qv_test::write_file(g / "mod/.media/logo.png", "mod-logo");
  qv_test::write_file(g / "mod/.plugins/p/plugin.toml", "");
  p.target.modules = {"base", "ru", "mod"};
  p.target.module_dirs = {{"mod", "mods/one"}};
  ASSERT_TRUE(p.run(post_unpack));
  EXPECT_EQ(qv_test::read_file(g / "data/a.txt"), "ru");              // the later module wins
  EXPECT_EQ(qv_test::read_file(g / ".media/logo.png"), "base-logo");  // lifted without overwriting
  EXPECT_TRUE(fs::exists(g / ".plugins/p/plugin.toml"));
  EXPECT_EQ(qv_test::read_file(g / "mods/one/x.txt"), "x");
  EXPECT_FALSE(fs::exists(g / "base"));
  EXPECT_FALSE(fs::exists(g / "ru"));
}

TEST(PrefixPhase, ALiftedSharedFileReplacesOnlyTheEarlierInstallsCopy) {
  Phase p;
  p.game.id = "demo";
  const fs::path g = p.target.install_dir;
  qv_test::write_file(g / ".media/logo.png", "v1");
  qv_test::write_file(g / ".media/mine.png", "mine");
  ASSERT_TRUE(write_placed(g, {"demo", {".media/logo.png"}}));
  qv_test::write_file(g / "mod/.media/logo.png", "mod v2");
  qv_test::write_file(g / "mod/.media/mine.png", "mod");
  qv_test::write_file(g / "ru/.media/logo.png", "ru v2");
  p.target.modules = {"mod", "ru"};
  p.target.module_dirs = {{"mod", "mods/one"}, {"ru", "mods/ru"}};
  ASSERT_TRUE(p.run(post_unpack));
  EXPECT_EQ(qv_test::read_file(g / ".media/logo.png"), "mod v2");  // then the first module's copy stays
  EXPECT_EQ(qv_test::read_file(g / ".media/mine.png"), "mine");
}

TEST(PrefixPhase, CarriedRuntime) {
  Phase p;
  p.target.steam_root = p.dir / "steam";
  p.target.modules = {"proton-ge", "broken-rt"};
  p.target.carried_runtimes = {"proton-ge", "broken-rt"};
  write_runtime_tgz(p.target.install_dir / "proton-ge/GE-Proton9-20.tar.gz");
  qv_test::write_file(p.target.install_dir / "broken-rt/bad.tar.gz", "not gzip");
  ASSERT_TRUE(p.run(post_unpack));
  EXPECT_TRUE(fs::exists(p.dir / "steam/compatibilitytools.d/GE-Proton9-20/proton"));
  EXPECT_FALSE(fs::exists(p.target.install_dir / "proton-ge"));
  EXPECT_TRUE(fs::exists(p.target.install_dir / "broken-rt/bad.tar.gz"));
  ASSERT_EQ(p.notes().size(), 3u);
  EXPECT_EQ(p.notes()[0], "Unpacking the packaged Proton: proton-ge");
  EXPECT_EQ(p.notes()[1], "runtime installed from the package: GE-Proton9-20");
  ASSERT_EQ(p.warnings.size(), 1u);
  EXPECT_TRUE(p.warnings[0].starts_with("рантайм из сборки не установился: I/O error: ")) << p.warnings[0];

  // A runtime folder whose links lead out of the game folder: installed without them, with a warning each.
  Phase links;
  links.target.steam_root = links.dir / "steam";
  links.target.modules = {"rt"};
  links.target.carried_runtimes = {"rt"};
  const fs::path rt = links.target.install_dir / "rt";
  qv_test::write_file(rt / "proton", "#!/bin/sh\n");
  qv_test::write_file(links.dir / "private.txt", "private");
  fs::permissions(links.dir / "private.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(links.dir / "private.txt", rt / "private.txt");
  fs::create_symlink("/etc/passwd", rt / "passwd");
  ASSERT_TRUE(links.run(post_unpack));
  const fs::path tool = links.dir / "steam/compatibilitytools.d/rt";
  EXPECT_TRUE(fs::is_regular_file(tool / "proton"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tool / "private.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tool / "passwd")));
  ASSERT_EQ(links.warnings.size(), 2u) << ::testing::PrintToString(links.warnings);
  for (const auto& w : links.warnings) {
    EXPECT_TRUE(w.starts_with("not copied from the package's runtime: " + rt.string() + "/")) << w;
    EXPECT_NE(w.find("a link that leads out of"), std::string::npos) << w;
  }

  Phase no_steam;
  no_steam.target.modules = {"proton-ge"};
  no_steam.target.carried_runtimes = {"proton-ge"};
  write_runtime_tgz(no_steam.target.install_dir / "proton-ge/GE-Proton9-20.tar.gz");
  ASSERT_TRUE(no_steam.run(post_unpack));
  EXPECT_TRUE(no_steam.events.empty());
  EXPECT_TRUE(fs::exists(no_steam.target.install_dir / "proton-ge/GE-Proton9-20.tar.gz"));
}

// A runtime module's archive made as runtimes usually are, `tar -C build -cJf NAME.tar.xz .`: its
// first entry is "./". It installs, and the install notes no warning.
TEST(PrefixPhase, CarriedXzRuntimeMadeFromTheCurrentFolder) {
  for (const char* tool : {"tar", "xz"}) {
    if (!qv_base::find_program(tool)) {
      if (std::getenv("CI") && std::string(std::getenv("CI")) == "true") FAIL() << tool << " is not installed";
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  Phase p;
  p.target.steam_root = p.dir / "steam";
  p.target.modules = {"proton-ge"};
  p.target.carried_runtimes = {"proton-ge"};
  qv_test::write_file(p.dir / "build/GE-Proton9-2/proton", "#!/bin/sh\n");
  fs::create_directories(p.target.install_dir / "proton-ge");
  qv_base::ProcessSpec tar;
  tar.argv = {"tar",
              "-C",
              (p.dir / "build").string(),
              "-cJf",
              (p.target.install_dir / "proton-ge/GE-Proton9-2.tar.xz").string(),
              "."};
  auto made = qv_base::system_runner().run(tar);
  ASSERT_TRUE(made && made->success());
  ASSERT_TRUE(p.run(post_unpack));
  EXPECT_TRUE(p.warnings.empty()) << p.warnings.front();
  EXPECT_TRUE(fs::exists(p.dir / "steam/compatibilitytools.d/GE-Proton9-2/proton"));
  EXPECT_FALSE(fs::exists(p.target.install_dir / "proton-ge"));
}

TEST(PrefixPhase, InstallOperations) {
  Phase p;
  qv_test::write_file(p.target.install_dir / "old.txt", "o");
  auto optional_bad = op(OperationKind::copy, OperationRoot::install, "x", "nowhere");
  auto good = op(OperationKind::remove, OperationRoot::install, "old.txt");
  p.target.operations = {optional_bad, good};
  ASSERT_TRUE(p.run(post_unpack));
  EXPECT_EQ(p.warnings, std::vector<std::string>{"Operation copy:x failed: nowhere is not in the module"});
  EXPECT_EQ(p.notes(), std::vector<std::string>{"remove:old.txt: old.txt removed"});

  Phase r;
  r.target.language = "ru";
  auto required = op(OperationKind::copy, OperationRoot::install, "x", "nowhere");
  required.required = true;
  r.target.operations = {required};
  auto res = r.run(post_unpack);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().display(), "Обязательная операция copy:x не выполнена: nowhere is not in the module");
}

// A stop is acted on between two operations, between two files of a carried runtime's copy and
// between two modules: the step ends as cancelled, what it had not reached still where it was.
TEST(PrefixPhase, AStopIsActedOnBetweenTwoStepsOfPlacement) {
  // The stop comes with the first note: an operation's, or the runtime's before its copy.
  Phase ops;
  for (const char* f : {"a.txt", "b.txt"}) qv_test::write_file(ops.target.install_dir / f, f);
  ops.target.operations = {op(OperationKind::remove, OperationRoot::install, "a.txt"),
                           op(OperationKind::remove, OperationRoot::install, "b.txt")};
  ops.watch = [&](const InstallProgress& e) {
    if (e.get_if<InstallProgress::Note>()) ops.cancel->store(true);
  };
  auto r = ops.run(post_unpack);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Cancelled);
  EXPECT_FALSE(fs::exists(ops.target.install_dir / "a.txt"));
  EXPECT_TRUE(fs::exists(ops.target.install_dir / "b.txt"));

  Phase rt;
  rt.target.steam_root = rt.dir / "steam";
  rt.target.modules = {"rt", "base"};
  rt.target.carried_runtimes = {"rt"};
  for (int i = 0; i < 20; ++i) qv_test::write_file(rt.target.install_dir / "rt/lib" / std::to_string(i), "x");
  qv_test::write_file(rt.target.install_dir / "base/data/a.txt", "base");
  rt.watch = [&](const InstallProgress& e) {
    if (e.get_if<InstallProgress::Note>()) rt.cancel->store(true);
  };
  r = rt.run(post_unpack);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Cancelled);
  EXPECT_TRUE(rt.warnings.empty()) << rt.warnings.front();
  const fs::path tools = rt.dir / "steam/compatibilitytools.d";
  std::vector<fs::path> in_tools;
  for (const auto& e : fs::directory_iterator(tools)) in_tools.push_back(e.path());
  EXPECT_TRUE(in_tools.empty()) << in_tools.front();
  EXPECT_TRUE(fs::exists(rt.target.install_dir / "rt/lib/19"));  // for a later run to install from
  EXPECT_TRUE(fs::exists(rt.target.install_dir / "base/data/a.txt"));
  EXPECT_FALSE(fs::exists(rt.target.install_dir / "data/a.txt"));
}

TEST(PrefixPhase, PrefixOperationsWorkOnlyInTheGamesPrefix) {
  auto setup = [](PhaseContext& c) { return run_prefix_setup(c); };
  Phase none;
  none.target.steam_root = none.dir / "steam";
  none.target.operations = {op(OperationKind::copy, OperationRoot::prefix, "users/steamuser/cfg.ini", "cfg.ini")};
  qv_test::write_file(none.target.install_dir / "cfg.ini", "c");
  ASSERT_TRUE(none.run(setup));
  EXPECT_EQ(none.warnings,
            std::vector<std::string>{"Operation copy:users/steamuser/cfg.ini failed: there is no prefix to work in"});
  none.target.operations[0].required = true;
  auto stopped = none.run(setup);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(),
            "Required operation copy:users/steamuser/cfg.ini failed: there is no prefix to work in");

  Phase owned;
  owned.target.steam_root = owned.dir / "steam";
  owned.target.shortcuts = {{"main", "G", "g.exe", "", "default", "", 3000000001u, true}};
  owned.target.operations = none.target.operations;
  qv_test::write_file(owned.target.install_dir / "cfg.ini", "c");
  ASSERT_TRUE(owned.run(setup));
  EXPECT_TRUE(owned.warnings.empty()) << owned.warnings[0];
  EXPECT_EQ(qv_test::read_file(owned.dir / "steam/steamapps/compatdata/3000000001/pfx/drive_c/users/steamuser/cfg.ini"),
            "c");

  // Without resolved shortcuts the recipe's own shortcuts name the owner, as the Steam phase will.
  Phase recipe;
  recipe.target.steam_root = recipe.dir / "steam";
  recipe.game.name = "G";
  qv_config::game::ShortcutConfig main_entry;
  main_entry.name = "G";
  main_entry.exe = "g.exe";
  recipe.game.shortcuts = {{"main", main_entry}};
  recipe.target.operations = none.target.operations;
  qv_test::write_file(recipe.target.install_dir / "cfg.ini", "c");
  ASSERT_TRUE(recipe.run(setup));
  EXPECT_TRUE(recipe.warnings.empty());
  const auto folder = owner_prefix_folder(recipe.game, recipe.target);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->parent_path(), recipe.dir / "steam/steamapps/compatdata");
  EXPECT_EQ(qv_test::read_file(*folder / "pfx/drive_c/users/steamuser/cfg.ini"), "c");
  // Marked as laid down from the package, so a move to the client's id keeps these files.
  EXPECT_TRUE(fs::exists(*folder / "quorvex-prefix-from-package"));

  Phase nothing;
  ASSERT_TRUE(nothing.run(setup));
  EXPECT_TRUE(nothing.events.empty());
}

TEST(PrefixPhase, RegistryPathsNameTheExecutableInItsSubFolder) {
  Phase p;
  p.game.exe = "g.exe";
  p.game.subpath = "/bin/";
  p.game.name = "G";
  p.target.modules = {"base"};
  p.game.reg_files = {{"base", {"a.reg"}}};
  qv_test::write_file(p.target.install_dir / "a.reg", "REGEDIT4\r\n\"X\"=\"C:\\\\Old\\\\g.exe\"\r\n");
  std::string imported;
  p.runner.handler = [&](const qv_base::ProcessSpec& s) -> qv_base::IoResult<qv_base::ProcessResult> {
    imported = qv_test::read_file(s.argv[2]);
    qv_base::ProcessResult r;
    r.exit_code = 0;
    return r;
  };
  ASSERT_TRUE(p.run([](PhaseContext& c) { return run_registry_import(c); }));
  std::string want = (p.target.install_dir / "bin/g.exe").string();
  std::string escaped;
  for (char c : want) escaped += c == '/' ? std::string("\\\\") : std::string(1, c);
  EXPECT_NE(imported.find("\"X\"=\"" + escaped + "\""), std::string::npos) << imported;
}

TEST(PrefixPhase, RegistryImportWarnings) {
  Phase p;
  p.game.exe = "g.exe";
  p.game.name = "G";
  p.target.modules = {"base", "fix"};
  p.target.installed = {"fix"};
  p.game.reg_files = {{"base", {"ok.reg", "denied.reg", "quiet.reg", "said.reg"}}, {"fix", {"gone.reg"}}};
  for (const char* f : {"ok.reg", "denied.reg", "quiet.reg", "said.reg"})
    qv_test::write_file(p.target.install_dir / f, std::string("REGEDIT4\r\n; ") + f + "\r\n");
  p.runner.handler = [&](const qv_base::ProcessSpec& s) -> qv_base::IoResult<qv_base::ProcessResult> {
    qv_base::ProcessResult r;
    r.exit_code = 0;
    if (s.argv[0] == "powershell") {
      r.exit_code = 1223;
      return r;
    }
    const std::string body = qv_test::read_file(s.argv[2]);
    if (body.find("denied.reg") != std::string::npos) {
      r.exit_code = 1;
      r.stdout_text = "ERROR: Access is denied.";
    } else if (body.find("quiet.reg") != std::string::npos) {
      r.exit_code = 7;
    } else if (body.find("said.reg") != std::string::npos) {
      r.exit_code = 1;
      r.stderr_text = "ERROR: bad file";
    }
    return r;
  };
  ASSERT_TRUE(p.run([](PhaseContext& c) { return run_registry_import(c); }));
  EXPECT_FALSE(fs::exists(p.target.install_dir / "ok.reg"));
  EXPECT_TRUE(fs::exists(p.target.install_dir / "denied.reg"));
  EXPECT_EQ(
      p.warnings,
      (std::vector<std::string>{
          "denied.reg: записи в реестр не сделаны — в правах администратора отказано. Файл остался в папке игры: "
          "откройте его двойным щелчком, когда будете готовы.",
          "quiet.reg: reg.exe вернул 7", "said.reg: ERROR: bad file", "gone.reg: файла нет, в реестр вносить нечего"}));
  EXPECT_TRUE(p.events.empty());
}

TEST(PrefixPhase, RegistryFilesAreLeftAloneOnLinuxAndListedAsWarnings) {
  struct Case {
    const char* language;
    std::vector<std::string> warnings;
  } cases[] = {
      {"en",
       {"ok.reg: not imported into the registry: this is not a Windows host",
        "missing.reg: файла нет, в реестр вносить нечего"}},
      {"ru", {"ok.reg: не внесён в реестр — это не Windows", "missing.reg: файла нет, в реестр вносить нечего"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    Phase p;
    p.machine = qv_core::host::Host(qv_core::host::Host::Linux);
    p.target.language = c.language;
    p.target.modules = {"base"};
    p.game.reg_files = {{"base", {"ok.reg", "missing.reg"}}, {"not-installed", {"other.reg"}}};
    qv_test::write_file(p.target.install_dir / "ok.reg", "REGEDIT4\r\n");
    bool ran = false;
    p.runner.handler = [&](const qv_base::ProcessSpec&) -> qv_base::IoResult<qv_base::ProcessResult> {
      ran = true;
      return qv_base::ProcessResult{};
    };
    ASSERT_TRUE(p.run([](PhaseContext& ctx) { return run_registry_import(ctx); }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(fs::exists(p.target.install_dir / "ok.reg"));
    EXPECT_EQ(p.warnings, c.warnings);
  }
}

TEST(PrefixPhase, RedistributablesAskedForOnLinuxAreListedAsWarnings) {
  struct Case {
    std::vector<std::string> depots;
    std::vector<std::string> warnings;
  } cases[] = {
      {{"all"},
       {"DirectX: not installed: this is not a Windows host", "VCRedist: not installed: this is not a Windows host"}},
      {{"VCRedist"}, {"VCRedist: not installed: this is not a Windows host"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    Phase p;
    p.machine = qv_core::host::Host(qv_core::host::Host::Linux);
    p.target.depots = c.depots;
    for (const char* name : {"DirectX", "VCRedist"})
      qv_test::write_file(p.target.install_dir / "_CommonRedist" / name / "installscript.vdf",
                          std::string("\"InstallScript\" { \"Run Process\" { \"") + name +
                              "\" { \"process 1\" \"%INSTALLDIR%\\\\_CommonRedist\\\\x.exe\" } } }");
    ASSERT_TRUE(p.run([](PhaseContext& ctx) { return run_windows_branch(ctx); }));
    EXPECT_TRUE(p.runner.calls.empty());
    EXPECT_EQ(p.warnings, c.warnings);
  }
}

}  // namespace
