// What an install that succeeds leaves: every file of the package's file table at its place,
// checked on hand-made packages whose chunks pass their digests but do not hold what the map
// says; and placements that cannot finish, which fail before they move anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "fixture.h"
#include "package_fixture.h"
#include "qv_base/fd.h"
#include "qv_base/sha256.h"
#include "qv_core/install/pipeline.h"
#include "qv_core/install/placed.h"
#include "qv_core/tar_fixture.h"
#include "qv_source/modular_run.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace qv_core::install;
using engine_fx::build_package;
using engine_fx::game_with_id;
using engine_fx::one_module_target;
using engine_fx::put;
using engine_fx::tree_of;
using qv_selfextract::header::FileMappingEntry;
using qv_selfextract::header::FileMode;
using qv_source::modular_run::ModularRun;

constexpr const char* kModule = "qvh.base";

// How the package lays its files out and how it is installed.
enum class Shape {
  staged,         // map paths begin with the module folder, placed from there
  inside_module,  // map paths begin inside the module: written in place
  every_module,   // no module chosen: every file where its map path says
  chunk_list,     // an older map that lists files by chunk only, each chunk unpacked whole
};

struct HandMade {
  qv_test::TempDir tmp;
  fs::path pkg = tmp / "pkg";
  fx::ModuleDir base{pkg / kModule, fx::module_toml(kModule)};
  fs::path dest = tmp / "game";
  Shape shape;
  std::string prefix;  // what map paths begin with
  std::vector<qv_config::module::Operation> operations;
  WriteFn write;  // the disk writes of raw and batch files; the system's when empty

  explicit HandMade(Shape s) : shape(s), prefix(s == Shape::inside_module ? "" : std::string(kModule) + "/") {}

  void list(const std::string& path, const std::string& chunk) {
    base.map.files[prefix + path] = FileMappingEntry{{chunk}, FileMode::Stream, std::nullopt, std::nullopt};
  }
  std::expected<InstallOutcome, qv_core::CoreError> install() {
    if (shape == Shape::chunk_list) {
      for (const auto& [path, entry] : base.map.files) {
        auto& files = base.map.chunks.at(entry.chunks.at(0)).files;
        if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
      }
      base.map.files.clear();
      base.map.version = 2;
    }
    base.write_manifest();
    fx::write_head(pkg / "qvh.run", "qvh", {kModule});
    auto source = ModularRun::open(pkg / "qvh.run");
    if (!source) throw std::runtime_error(source.error().message);
    GameInfo g;
    g.id = "qvh";
    g.name = "QVH";
    InstallTarget t;
    t.install_dir = dest;
    t.language = "en";
    if (shape != Shape::every_module) t.modules = {kModule};
    t.operations = operations;
    auto pipeline = InstallPipeline::empty();
    if (write) pipeline = pipeline.with_file_writer(write);
    return pipeline.run(*source, g, t);
  }
  // How the package fails: refused as it opens (a damaged map, which the front end reports as
  // such) or by the install; none when it succeeds.
  struct Failure {
    bool corrupt = false;
    std::string text;
  };
  std::optional<Failure> failure() {
    base.write_manifest();
    fx::write_head(pkg / "qvh.run", "qvh", {kModule});
    if (auto opened = ModularRun::open(pkg / "qvh.run"); !opened)
      return Failure{opened.error().kind == qv_base::IoKind::invalid_data, opened.error().message};
    auto r = install();
    if (r) return std::nullopt;
    return Failure{r.error().is_pack_corrupt(), r.error().display()};
  }
  // Where a file of the module lands.
  fs::path at(const std::string& path) const {
    return shape == Shape::every_module ? dest / kModule / path : dest / path;
  }
};

// One property over every shape: an install that succeeds has each file of the table at its
// place, and a package that does not deliver that is damaged, named by the file.
TEST(Placement, SuccessMeansEveryFileOfTheTableIsInPlace) {
  const std::string cut = std::string(91, 'c');  // with "qvh.base/", a map path of exactly 100 bytes
  struct Case {
    const char* name;
    std::function<void(HandMade&)> make;
    std::string named;  // the path a failure names; empty: the install succeeds
  } cases[] = {
      {"a package as the builder lays it out",
       [](HandMade& p) {
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}, {p.prefix + "bin/game.exe", "exe"}});
         p.base.add_raw("r1", std::string(5000, 'r'), p.prefix + "r.bin");
       },
       ""},
      {"a tar chunk that lacks files the map gives it",
       [](HandMade& p) {
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}});
         p.list("bin/game.exe", "t1");
         p.list("data/level1.pak", "t1");
       },
       "bin/game.exe"},
      {"an unlisted tar entry below a raw file",
       [](HandMade& p) {
         p.base.add_raw("r1", std::string(5000, 'r'), p.prefix + "r.bin");
         p.base.add_tar("t2", {{p.prefix + "z.txt", "z"}, {p.prefix + "r.bin/evil", "e"}}, false);
         p.list("z.txt", "t2");
       },
       "r.bin/evil"},
      {"a longer file stored under the cut name that is a raw file's path",
       [cut](HandMade& p) {
         if (p.prefix.empty()) return;  // the paths are only 100 bytes long with the module's name
         p.base.add_raw("r1", std::string(5000, 'r'), p.prefix + cut);
         p.base.add_tar("t1", {{p.prefix + cut, "the longer file"}}, false);
         p.list(cut + "-longer", "t1");
       },
       cut + "-longer"},
      // The unpack makes a link where the table gives a file: never taken for the file.
      {"a link in a tar chunk at a file's place",
       [](HandMade& p) {
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}, {p.prefix + "bin/game.exe", "", 'l', "../a.txt"}});
         p.list("bin/game.exe", "t1");
       },
       "bin/game.exe"},
      // What stands at the place once unpacked is measured: a file that lost a byte after the
      // unpack took it for written is not the package's file.
      {"a raw file that is shorter on the disk than the table records",
       [](HandMade& p) {
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}});
         p.base.add_raw("r1", std::string(5000, 'r'), p.prefix + "r.bin");
         p.write = [](int fd, std::string_view data, const fs::path& path) -> qv_base::IoResult<void> {
           if (path.filename() == "r.bin") data.remove_suffix(1);
           return qv_base::write_all(fd, data);
         };
       },
       "r.bin"},
  };
  for (const auto shape : {Shape::staged, Shape::inside_module, Shape::every_module, Shape::chunk_list}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", shape " + std::to_string(static_cast<int>(shape)));
      HandMade p(shape);
      c.make(p);
      if (p.base.map.files.empty()) continue;
      // Such a map unpacks every chunk as a tar archive: raw chunks are of the newer maps only.
      const bool raw = std::any_of(p.base.map.chunks.begin(), p.base.map.chunks.end(), [](const auto& ch) {
        return ch.second.container == qv_selfextract::header::ChunkContainer::Raw;
      });
      if (shape == Shape::chunk_list && raw) continue;
      const auto listed = p.base.map.files;
      auto r = p.install();
      if (c.named.empty()) {
        ASSERT_TRUE(r) << r.error().display();
      } else {
        ASSERT_FALSE(r) << "the install reported success";
        EXPECT_TRUE(r.error().is_pack_corrupt()) << r.error().display();
        EXPECT_NE(r.error().display().find(c.named), std::string::npos) << r.error().display();
        continue;
      }
      // Every file of the table is a regular file at its place, and the record lists what is there.
      for (const auto& [path, entry] : listed) {
        const std::string rel = p.prefix.empty() ? path : path.substr(p.prefix.size());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p.at(rel)))) << path;
      }
      for (const auto& f : read_placed(p.dest).files)
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p.dest / f))) << f;
    }
  }
}

// A later version that cannot be placed fails before it moves anything: the earlier install
// stays whole, and the earlier version installs again over it.
TEST(Placement, AConflictIsFoundBeforeTheFirstMove) {
  qv_test::TempDir tmp;
  put(tmp / "v1" / kModule / "cfg/a.ini", "v1 a");
  put(tmp / "v1" / kModule / "data/raw.bin", engine_fx::noise(5000, 1));
  put(tmp / "v1" / kModule / "data/thing", "v1 thing");
  put(tmp / "v2" / kModule / "cfg", "v2 cfg");
  put(tmp / "v2" / kModule / "data/raw.bin", engine_fx::noise(5000, 2));
  put(tmp / "v2" / kModule / "data/thing/x", "v2 x");
  const fs::path v1 = build_package(tmp / "p1", "tiny", {{kModule, tmp / "v1" / kModule}});
  const fs::path v2 = build_package(tmp / "p2", "tiny", {{kModule, tmp / "v2" / kModule}});
  InstallTarget t = one_module_target(tmp.path(), kModule);
  GameInfo g = game_with_id("tiny");
  auto install = [&](const fs::path& run) {
    auto source = ModularRun::open(run);
    if (!source) throw std::runtime_error(source.error().message);
    return InstallPipeline::empty().run(*source, g, t);
  };
  ASSERT_TRUE(install(v1));
  put(t.install_dir / "cfg/mine.ini", "mine");
  const auto before = tree_of(t.install_dir);
  auto r = install(v2);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find((t.install_dir / "cfg").string() + ": a folder stands"), std::string::npos)
      << r.error().display();
  auto after = tree_of(t.install_dir);
  // Only the staged module is new; nothing placed.
  std::erase_if(after, [](const auto& kv) { return kv.first.starts_with(std::string(kModule) + "/"); });
  EXPECT_EQ(after, before);
  auto again = install(v1);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(tree_of(t.install_dir), before);
}

// The same over every module of the run, the shared folders a module in a sub-folder lifts to
// the install folder included: the first module is not placed when the second cannot be.
TEST(Placement, AConflictOfAnyModuleIsFoundBeforeTheFirstMove) {
  qv_test::TempDir tmp;
  put(tmp / "src/qvh.base/a.txt", "a");
  put(tmp / "src/qvh.mod/x.txt", "x");
  put(tmp / "src/qvh.mod/.media/hero.png", "png");
  const fs::path run =
      build_package(tmp / "pkg", "qvh", {{"qvh.base", tmp / "src/qvh.base"}, {"qvh.mod", tmp / "src/qvh.mod"}});
  InstallTarget t;
  t.install_dir = tmp / "game";
  t.language = "en";
  t.modules = {"qvh.base", "qvh.mod"};
  t.module_dirs = {{"qvh.mod", "mods/one"}};
  put(t.install_dir / ".media/hero.png/mine.txt", "mine");
  GameInfo g;
  g.id = "qvh";
  auto source = ModularRun::open(run);
  ASSERT_TRUE(source) << source.error().message;
  auto r = InstallPipeline::empty().run(*source, g, t);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find((t.install_dir / ".media/hero.png").string() + ": a folder stands"),
            std::string::npos)
      << r.error().display();
  EXPECT_FALSE(fs::exists(t.install_dir / "a.txt"));
  EXPECT_FALSE(fs::exists(t.install_dir / "mods/one/x.txt"));
  EXPECT_EQ(qv_test::read_file(t.install_dir / ".media/hero.png/mine.txt"), "mine");
}

// A run stopped once its files are placed has them on record: a later run of the earlier
// version replaces them. Three versions in turn: a file, then none, then a folder in its place.
TEST(Placement, WhatARunPlacedIsReplaceableByTheNextWhateverTheVersion) {
  qv_test::TempDir tmp;
  put(tmp / "v1" / kModule / "keep.txt", "v1");
  put(tmp / "v1" / kModule / "data/x", "v1 x");
  put(tmp / "v1" / kModule / "data/thing", "v1 thing");
  put(tmp / "v2" / kModule / "keep.txt", "v2");
  put(tmp / "v2" / kModule / "data/thing/y", "v2 y");
  put(tmp / "v3" / kModule / "keep.txt", "v3");
  put(tmp / "v3" / kModule / "data/x/z", "v3 z");
  put(tmp / "v3" / kModule / "data/thing", "v3 thing");
  std::map<int, fs::path> runs;
  for (int v : {1, 2, 3}) {
    const std::string n = "v" + std::to_string(v);
    runs[v] = build_package(tmp / ("p" + n), "tiny", {{kModule, tmp / n / kModule}});
  }
  InstallTarget t = one_module_target(tmp.path(), kModule);
  GameInfo g = game_with_id("tiny");
  auto install = [&](int v, bool stop_after_placement) {
    auto source = ModularRun::open(runs[v]);
    if (!source) throw std::runtime_error(source.error().message);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ProgressSender sender([&](InstallProgress ev) {
      if (auto s = ev.get_if<InstallProgress::Stage>(); s && s->phase == InstallPhase::PostUnpackPlugins)
        if (stop_after_placement) cancel->store(true);
    });
    return InstallPipeline::empty().with_cancel(cancel).run(*source, g, t, sender);
  };
  ASSERT_TRUE(install(1, false));
  // v2 stopped after its placement: data/thing is its folder, not yet in a closing record.
  auto stopped = install(2, true);
  ASSERT_FALSE(stopped);
  ASSERT_EQ(stopped.error().kind(), qv_core::CoreError::Kind::Cancelled);
  ASSERT_EQ(qv_test::read_file(t.install_dir / "data/thing/y"), "v2 y");
  auto back = install(1, false);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(qv_test::read_file(t.install_dir / "data/thing"), "v1 thing");
  // v1, v2 (which leaves v1's data/x behind), v3 (data/x a folder).
  ASSERT_TRUE(install(2, false));
  EXPECT_EQ(qv_test::read_file(t.install_dir / "data/x"), "v1 x");
  auto third = install(3, false);
  ASSERT_TRUE(third) << third.error().display();
  EXPECT_EQ(qv_test::read_file(t.install_dir / "data/x/z"), "v3 z");
  EXPECT_EQ(qv_test::read_file(t.install_dir / "data/thing"), "v3 thing");
}

}  // namespace

// The installer's records are its own: a package that carries anything at `.quorvex/` (here a
// list that names a file of the user's as the game's), by any road, is damaged and named by the
// path, whether the map lists it or only the tar holds it; no record of it is left, so no later
// version may take the user's file for one the game placed.
TEST(Placement, APackageNeverWritesTheInstallersRecords) {
  const std::string forged = "schema_version = 1\ngame_id = \"qvh\"\nfiles = [\"saves/mine.sav\"]\n";
  struct Case {
    const char* name;
    std::function<void(HandMade&, const std::string&)> make;
    bool raw;  // raw chunks exist only in the newer maps
  } cases[] = {
      {"a listed tar entry",
       [](HandMade& p, const std::string& f) {
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}, {p.prefix + ".quorvex/placed.toml", f}});
       },
       false},
      {"an unlisted tar entry",
       [](HandMade& p, const std::string& f) {
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}, {p.prefix + ".quorvex/placed.toml", f}}, false);
         p.list("a.txt", "t1");
       },
       false},
      {"an unlisted tar entry first, through ./",
       [](HandMade& p, const std::string& f) {
         p.base.add_tar("t1", {{"./" + p.prefix + "./.quorvex/placed.toml", f}, {p.prefix + "a.txt", "a"}}, false);
         p.list("a.txt", "t1");
       },
       false},
      {"a listed tar entry that climbs back through a folder",
       [](HandMade& p, const std::string& f) {
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}, {p.prefix + "sub/../.quorvex/placed.toml", f}});
       },
       false},
      {"an unlisted tar entry that climbs back through a folder",
       [](HandMade& p, const std::string& f) {
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}, {p.prefix + "sub/../.quorvex/placed.toml", f}}, false);
         p.list("a.txt", "t1");
       },
       false},
      {"a listed tar link",
       [](HandMade& p, const std::string&) {
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}, {p.prefix + "l", "", 'l', ".quorvex/placed.toml"}});
         p.base.map.chunks.at("t1").files.push_back(p.prefix + "l");
       },
       false},
      {"a raw file",
       [](HandMade& p, const std::string& f) {
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}});
         p.base.add_raw("r1", f, p.prefix + ".quorvex/placed.toml");
       },
       true},
      {"an operation's target",
       [](HandMade& p, const std::string&) {
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}});
         qv_config::module::Operation op;
         op.type = qv_config::module::OperationKind::copy;
         op.target = "./.quorvex/placed.toml";
         op.source = "a.txt";
         p.operations.push_back(op);
       },
       false},
      {"an entry of an operation's archive",
       [](HandMade& p, const std::string& f) {
         qv_test::TempDir t;
         qv_test::write_tar(t / "x.tar", {{".quorvex/placed.toml", f}});
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}, {p.prefix + "x.tar", qv_test::read_file(t / "x.tar")}});
         qv_config::module::Operation op;
         op.type = qv_config::module::OperationKind::extract;
         op.target = ".";
         op.source = p.shape == Shape::every_module ? std::string(kModule) + "/x.tar" : "x.tar";
         p.operations.push_back(op);
       },
       false},
      {"a batch file",
       [](HandMade& p, const std::string& f) {
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}});
         p.base.add_raw("b1", f.substr(0, 10));
         p.base.add_raw("b2", f.substr(10));
         p.base.map.files[p.prefix + ".quorvex/placed.toml"] =
             FileMappingEntry{{"b1", "b2"}, FileMode::Batch, qv_base::sha256_hex(f), 0644u};
       },
       true},
  };
  for (const auto shape : {Shape::staged, Shape::inside_module, Shape::every_module, Shape::chunk_list}) {
    for (const auto& c : cases) {
      if (shape == Shape::chunk_list && c.raw) continue;
      SCOPED_TRACE(std::string(c.name) + ", shape " + std::to_string(static_cast<int>(shape)));
      HandMade p(shape);
      put(p.dest / "saves/mine.sav", "mine");
      c.make(p, forged);
      const auto failure = p.failure();
      ASSERT_TRUE(failure) << "the install reported success";
      EXPECT_TRUE(failure->corrupt) << failure->text;
      EXPECT_NE(failure->text.find(".quorvex/placed.toml"), std::string::npos) << failure->text;
      EXPECT_FALSE(read_placed(p.dest).files.count("saves/mine.sav"));
      for (const auto& at : {p.dest / ".quorvex/placed.toml", p.dest / kModule / ".quorvex/placed.toml"})
        EXPECT_FALSE(fs::exists(at) && qv_test::read_file(at) == forged) << at;
      EXPECT_EQ(qv_test::read_file(p.dest / "saves/mine.sav"), "mine");
    }
  }
}

namespace {

// Links `d/r` to "b/.quorvex/install.toml" and `d/b` to "..": `d/r` reaches the records through
// `d/b` only where both finally stand, never by its own text or where it is unpacked.
void records_through_a_link(HandMade& p) {
  p.base.add_tar("t1", {{p.prefix + "a.txt", "a"},
                        {p.prefix + "d/r", "", 'l', "b/.quorvex/install.toml"},
                        {p.prefix + "d/b", "", 'l', ".."}});
  for (const char* l : {"d/r", "d/b"}) p.base.map.chunks.at("t1").files.push_back(p.prefix + l);
}

// The same with `d/b` first: unpacked in place, `d/r` reaches the records through it where it is
// unpacked.
void records_through_an_earlier_link(HandMade& p) {
  p.base.add_tar("t1", {{p.prefix + "a.txt", "a"},
                        {p.prefix + "d/b", "", 'l', ".."},
                        {p.prefix + "d/r", "", 'l', "b/.quorvex/install.toml"}});
  for (const char* l : {"d/b", "d/r"}) p.base.map.chunks.at("t1").files.push_back(p.prefix + l);
}

// A hard link `d/h` to the link `e/f/r` (to "b/.quorvex/install.toml", inside where it stands),
// after `d/b` (to ".."): made again in `d`, the link reaches the records through `d/b`.
void records_through_a_hard_link(HandMade& p) {
  p.base.add_tar("t1", {{p.prefix + "a.txt", "a"},
                        {p.prefix + "e/f/r", "", 'l', "b/.quorvex/install.toml"},
                        {p.prefix + "d/b", "", 'l', ".."},
                        {p.prefix + "d/h", "", 'h', p.prefix + "e/f/r"}});
  for (const char* l : {"e/f/r", "d/b", "d/h"}) p.base.map.chunks.at("t1").files.push_back(p.prefix + l);
}

}  // namespace

// A link is judged where it finally stands: one that stays inside the module's staging but leads
// out of the game folder once placement lifts it, or an operation's archive link that leads out
// where it lands, is a damaged package named by the link, found before it is placed or written;
// what it would reach beside the game folder is untouched. One that stays inside is installed.
TEST(Placement, ALinkIsJudgedWhereItFinallyStands) {
  const std::string cut = std::string(91, 'c');  // with "qvh.base/", a map path of exactly 100 bytes
  auto link = [](HandMade& p, const std::string& at, const std::string& to) {
    p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}, {p.prefix + at, "", 'l', to}});
    p.base.map.chunks.at("t1").files.push_back(p.prefix + at);
  };
  // A module file x.tar holding f.txt and `links`, which an extract operation unpacks into `into`.
  auto archived = [](HandMade& p, const std::vector<qv_test::TarLink>& links, const std::string& into) {
    qv_test::TempDir t;
    qv_test::write_tar(t / "x.tar", {{"f.txt", "f"}}, qv_test::TarFilter::None, links);
    p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}, {p.prefix + "x.tar", qv_test::read_file(t / "x.tar")}});
    qv_config::module::Operation op;
    op.type = qv_config::module::OperationKind::extract;
    op.target = into;
    op.source = "x.tar";
    p.operations.push_back(op);
  };
  auto hard = [](HandMade& p, const std::string& to) {
    p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}, {p.prefix + "h", "", 'h', to}});
    p.list("h", "t1");
  };
  auto of_earlier_chunk = [](HandMade& p) {
    p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}});
    p.base.add_tar("t2", {{p.prefix + "b.txt", "b"}, {p.prefix + "h", "", 'h', p.prefix + "a.txt"}});
    p.list("h", "t2");
  };
  struct Case {
    const char* name;
    std::function<void(HandMade&)> make;
    std::string at;  // where the link would stand in the game folder
    bool installs;
    std::string named = "";  // the link as the failure names it: `at` when empty
    Shape shape = Shape::staged;
    bool hard = false;  // a hard link that installs
  } cases[] = {
      {"a folder link lifted out of the module", [&](HandMade& p) { link(p, "up", "../saves"); }, "up", false},
      {"a link of a shared folder lifted out of the module",
       [&](HandMade& p) { link(p, ".media/capsule.png", "../../secret.txt"); }, ".media/capsule.png", false},
      {"a deeper link lifted out of the module", [&](HandMade& p) { link(p, "a/b/up", "../../../saves"); }, "a/b/up",
       false},
      {"an absolute link", [&](HandMade& p) { link(p, "abs", "/etc"); }, "abs", false},
      {"a link of an operation's archive",
       [&](HandMade& p) {
         archived(p, {{"up", "../../outside"}}, "data");
       },
       "data/up", false, "\"up\" is a link"},
      {"a link an operation's rename moves",
       [&](HandMade& p) {
         link(p, "a/up", "../saves");
         qv_config::module::Operation op;
         op.type = qv_config::module::OperationKind::rename;
         op.source = "a/up";
         op.target = "up";
         p.operations.push_back(op);
       },
       "up", false},
      {"a link of a folder an operation copies",
       [&](HandMade& p) {
         link(p, "a/b/l", "../../saves");
         qv_config::module::Operation op;
         op.type = qv_config::module::OperationKind::copy;
         op.source = "a/b";
         op.target = "b";
         p.operations.push_back(op);
       },
       "b/l", false},
      {"a link stored under the shortened name of a long file",
       [&](HandMade& p) {
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}, {p.prefix + cut, "", 'l', "../saves"}});
         p.list(cut + "-longer", "t1");
       },
       cut, false},
      {"a link that leads out through another link of the package once both are placed",
       [](HandMade& p) {
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"},
                               {p.prefix + "esc", "", 'l', "b/../secret.txt"},
                               {p.prefix + "b", "", 'l', "."}});
         for (const char* l : {"esc", "b"}) p.base.map.chunks.at("t1").files.push_back(p.prefix + l);
       },
       "esc", false},
      {"the same in a module unpacked in place",
       [](HandMade& p) {
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"},
                               {p.prefix + "esc", "", 'l', "b/../secret.txt"},
                               {p.prefix + "b", "", 'l', "."}});
         for (const char* l : {"esc", "b"}) p.base.map.chunks.at("t1").files.push_back(p.prefix + l);
       },
       "esc", false, "", Shape::inside_module},
      {"a link of an operation's archive that leads out through another of its links",
       [&](HandMade& p) {
         archived(p, {{"b", "."}, {"esc", "b/../../secret.txt"}}, "data");
       },
       "data/esc", false, "\"esc\" is a link"},
      {"a later chunk that writes through a staged folder link into the game folder",
       [&](HandMade& p) {
         link(p, "d", "..");
         p.base.add_tar("t2", {{p.prefix + "d/mine.txt", "theirs"}});
       },
       "d", false, "d/mine.txt"},
      // A hard link names only a file its own archive made before it: whatever else stands at the
      // name (the user's file, an earlier version's, one reached through a link) is someone else's.
      {"a staged hard link to a file of the game folder", [&](HandMade& p) { hard(p, "mine.txt"); }, "h", false,
       "mine.txt"},
      {"a hard link to a file of the game folder, written in place", [&](HandMade& p) { hard(p, "mine.txt"); }, "h",
       false, "mine.txt", Shape::inside_module},
      // What an earlier version placed is in the game's record, and still not this install's file.
      {"a hard link to a file an earlier version placed, written in place",
       [&](HandMade& p) {
         put(p.dest / ".quorvex/placed.toml", "schema_version = 1\ngame_id = \"qvh\"\nfiles = [\"mine.txt\"]\n");
         hard(p, "mine.txt");
       },
       "h", false, "mine.txt", Shape::inside_module},
      {"a hard link through a folder link of the user's, written in place",
       [&](HandMade& p) {
         fs::create_directory_symlink(".", p.dest / "docs");
         hard(p, "docs/mine.txt");
       },
       "h", false, "docs/mine.txt", Shape::inside_module},
      {"a hard link out of the game folder, written in place", [&](HandMade& p) { hard(p, "../secret.txt"); }, "h",
       false, "../secret.txt", Shape::inside_module},
      {"a hard link to the ledger, written in place", [&](HandMade& p) { hard(p, ".quorvex/partial.toml"); }, "h",
       false, ".quorvex", Shape::inside_module},
      {"a hard link to a file the archive makes after it, written in place",
       [](HandMade& p) {
         p.base.add_tar("t1", {{p.prefix + "h", "", 'h', p.prefix + "mine.txt"}, {p.prefix + "mine.txt", "theirs"}});
         p.list("h", "t1");
       },
       "h", false, "mine.txt", Shape::inside_module},
      {"a staged hard link to a file the archive makes after it",
       [](HandMade& p) {
         p.base.add_tar("t1", {{p.prefix + "h", "", 'h', p.prefix + "a.txt"}, {p.prefix + "a.txt", "a"}});
         p.list("h", "t1");
       },
       "h", false, "a.txt"},
      // Another chunk's file may have been written by an earlier run the ledger carries on, and
      // changed since: only the archive's own entries are known to be the install's.
      {"a hard link to a file of an earlier chunk, written in place", of_earlier_chunk, "h", false, "a.txt",
       Shape::inside_module},
      {"a staged hard link to a file of an earlier chunk", of_earlier_chunk, "h", false, "a.txt"},
      {"a hard link of an operation's archive to a file of the game folder",
       [&](HandMade& p) {
         archived(p, {{"h", "mine.txt", true}}, ".");
       },
       "h", false, "\"h\""},
      // One that names no file of the archive at all (climbing out of where it is unpacked) too.
      {"a hard link of an operation's archive that climbs to a file of the game folder",
       [&](HandMade& p) {
         archived(p, {{"h", "../mine.txt", true}}, "data");
       },
       "data/h", false, "\"h\""},
      {"a hard link of an operation's archive through a folder of its own to a file of the game folder",
       [&](HandMade& p) {
         archived(p, {{"h", "data/../../mine.txt", true}}, "data");
       },
       "data/h", false, "\"h\""},
      {"a hard link of an operation's archive to its own file",
       [&](HandMade& p) {
         archived(p, {{"h", "f.txt", true}}, ".");
       },
       "h", true, "", Shape::staged, true},
      // Into the records only through another link of the package, where both finally stand.
      {"a link that leads into the records through another link of the package once both are placed",
       [](HandMade& p) { records_through_a_link(p); }, "d/r", false,
       "to \"b/.quorvex/install.toml\" leads into .quorvex/"},
      {"the same in a module unpacked in place", [](HandMade& p) { records_through_a_link(p); }, "d/r", false,
       "to \"b/.quorvex/install.toml\" leads into .quorvex/", Shape::inside_module},
      // Unpacked in place, the archive finds it as it writes the link, and names it the same way.
      {"a link that leads into the records through a link the archive made before it",
       [](HandMade& p) { records_through_an_earlier_link(p); }, "d/r", false,
       "to \"b/.quorvex/install.toml\" leads into .quorvex/"},
      {"the same in a module unpacked in place", [](HandMade& p) { records_through_an_earlier_link(p); }, "d/r", false,
       "\"d/r\" is a link to \"b/.quorvex/install.toml\", into .quorvex/, the installer's own records",
       Shape::inside_module},
      {"a hard link to a link that leads into the records from the hard link's folder",
       [](HandMade& p) { records_through_a_hard_link(p); }, "d/h", false,
       "to \"b/.quorvex/install.toml\" leads into .quorvex/"},
      {"the same in a module unpacked in place", [](HandMade& p) { records_through_a_hard_link(p); }, "d/h", false,
       "\"d/h\" is a link to \"b/.quorvex/install.toml\", into .quorvex/, the installer's own records",
       Shape::inside_module},
      {"a link of an operation's archive that leads into the records through another of its links",
       [](HandMade& p) {
         qv_test::TempDir t;
         qv_test::write_tar(t / "x.tar", {{"f.txt", "f"}}, qv_test::TarFilter::None,
                            {{"b", "."}, {"r", "b/.quorvex/install.toml"}});
         p.base.add_tar("t1", {{p.prefix + "a.txt", "a"}, {p.prefix + "x.tar", qv_test::read_file(t / "x.tar")}});
         qv_config::module::Operation op;
         op.type = qv_config::module::OperationKind::extract;
         op.target = ".";
         op.source = "x.tar";
         p.operations.push_back(op);
       },
       "r", false, "\"r\" is a link to \"b/.quorvex/install.toml\", into .quorvex/"},
      {"a link that stays inside once placed", [&](HandMade& p) { link(p, "bin/run", "../a.txt"); }, "bin/run", true},
      {"a hard link to a file of its own archive", [&](HandMade& p) { hard(p, p.prefix + "a.txt"); }, "h", true, "",
       Shape::staged, true},
      {"a hard link to a file of its own archive, written in place", [&](HandMade& p) { hard(p, p.prefix + "a.txt"); },
       "h", true, "", Shape::inside_module, true},
  };
  for (const auto& c : cases) {
    {
      SCOPED_TRACE(c.name);
      HandMade p(c.shape);
      put(p.tmp / "saves/mine.sav", "mine");
      put(p.tmp / "secret.txt", "secret");
      put(p.dest / "mine.txt", "mine");  // the user's, in the game folder
      c.make(p);
      const auto failure = p.failure();
      if (c.installs) {
        ASSERT_FALSE(failure) << failure->text;
        if (c.hard)
          EXPECT_EQ(fs::hard_link_count(p.dest / c.at), 2u);  // a second name of the package's own file
        else
          EXPECT_TRUE(fs::is_symlink(p.dest / c.at));
        continue;
      }
      // Written in place, a link stands before the end of the unpack judges it.
      if (c.shape != Shape::inside_module) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(p.dest / c.at))) << "the link was placed";
      }
      if (!failure) {
        ADD_FAILURE() << "the install reported success";
        continue;
      }
      EXPECT_TRUE(failure->corrupt) << failure->text;
      EXPECT_NE(failure->text.find(c.named.empty() ? c.at : c.named), std::string::npos) << failure->text;
      EXPECT_EQ(qv_test::read_file(p.tmp / "saves/mine.sav"), "mine");
      EXPECT_EQ(qv_test::read_file(p.tmp / "secret.txt"), "secret");
      EXPECT_EQ(qv_test::read_file(p.dest / "mine.txt"), "mine");
      EXPECT_EQ(fs::hard_link_count(p.dest / "mine.txt"), 1u);
      EXPECT_EQ(fs::hard_link_count(p.tmp / "secret.txt"), 1u);
    }
  }
}

// Map paths that begin inside the module are written in place: what stands in their way is found
// before the first write, as the staged road finds it before the first move, and a folder of the
// user's named like the module is never taken for the module's own.
TEST(Placement, TheInPlaceRoadFindsWhatIsInTheWayBeforeItWrites) {
  struct Case {
    const char* name;
    std::function<void(HandMade&)> make;  // the user's files and the package
    std::string named;                    // the path the failure names
  } cases[] = {
      {"a folder of the user's named like the module",
       [](HandMade& p) {
         put(p.dest / "notes.txt", "mine", 0600);
         put(p.dest / (std::string(kModule) + "/notes.txt"), "theirs");
         p.base.add_tar("t1", {{"notes.txt", "the game's"}});
       },
       std::string(kModule)},
      {"a folder where the package puts a file",
       [](HandMade& p) {
         put(p.dest / "mods/readme.txt", "mine", 0600);
         put(p.dest / "saves/slot1.sav", "save");
         p.base.add_tar("t1", {{"mods/readme.txt", "the game's"}, {"saves", "a file"}});
       },
       "saves"},
      {"a file where the package puts a folder",
       [](HandMade& p) {
         put(p.dest / "mods/readme.txt", "mine", 0600);
         put(p.dest / "data", "a file of mine");
         p.base.add_tar("t1", {{"mods/readme.txt", "the game's"}});
         p.base.add_raw("r1", std::string(5000, 'r'), "data/level.bin");
       },
       "data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandMade p(Shape::inside_module);
    c.make(p);
    const auto before = tree_of(p.dest);
    auto r = p.install();
    ASSERT_FALSE(r) << "the install reported success";
    EXPECT_FALSE(r.error().is_pack_corrupt()) << r.error().display();
    EXPECT_NE(r.error().display().find((p.dest / c.named).string() + ":"), std::string::npos) << r.error().display();
    EXPECT_EQ(tree_of(p.dest), before);
  }
}
