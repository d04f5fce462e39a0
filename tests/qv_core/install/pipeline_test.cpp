// The install engine end to end: real packages made with the builder's chunking, installed
// through InstallPipeline::run into temporary folders.
#include "qv_core/install/pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>

#include "package_fixture.h"
#include "qv_core/install/placed.h"
#include "qv_core/install/staging.h"
#include "qv_core/resume.h"
#include "qv_source/modular_run.h"
#include "support/expect_value.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace qv_core::install;
using engine_fx::build_package;
using engine_fx::game_with_id;
using engine_fx::one_module_target;
using engine_fx::put;
using engine_fx::tree_of;
using qv_source::modular_run::ModularRun;

constexpr const char* kModule = "demo.base";

// The ledger's line by which a run knows the staging folder `dir` for the one it made.
std::string made_line(const fs::path& dir) {
  return "staging_made = { \"" + dir.filename().string() + "\" = \"" + staging_identity(dir).value_or("") + "\" }\n";
}

// A game tree with every kind of unit: small files bundled in tar chunks, mid-size files in
// raw chunks (one executable), and a large executable split into batch blocks.
void make_tree(const fs::path& root) {
  put(root / "readme.txt", "hello\n");
  put(root / "data/levels/one.dat", engine_fx::noise(3000, 1));
  put(root / "data/levels/two.dat", engine_fx::noise(2000, 2));
  put(root / "bin/start.sh", "#!/bin/sh\n" + std::string(9000, '#') + "\n", 0755);
  put(root / "bin/game.bin",
      "\x7f"
      "ELF" +
          engine_fx::noise(200000, 3),
      0755);
  put(root / "data/big.pak", engine_fx::noise(30000, 4));
  put(root / "empty.cfg", "");
}

struct Recorder {
  std::vector<InstallProgress> events;
  std::function<void(const InstallProgress&)> hook;
  ProgressSender sender() {
    return ProgressSender([this](InstallProgress ev) {
      if (hook) hook(ev);
      events.push_back(std::move(ev));
    });
  }
  std::vector<InstallPhase> stages() const {
    std::vector<InstallPhase> out;
    for (const auto& e : events)
      if (auto s = e.get_if<InstallProgress::Stage>()) out.push_back(s->phase);
    return out;
  }
  std::vector<std::string> notes() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (auto n = e.get_if<InstallProgress::Note>()) out.push_back(n->text);
    return out;
  }
  size_t count_notes_with(std::string_view part) const {
    size_t n = 0;
    for (const auto& t : notes()) n += t.find(part) != std::string::npos;
    return n;
  }
  std::vector<std::string> chunk_events() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (auto c = e.get_if<InstallProgress::Chunk>()) out.push_back(c->chunk);
    return out;
  }
};

struct Fixture {
  qv_test::TempDir tmp;
  fs::path src = tmp / "src";
  fs::path pkg = tmp / "pkg";
  fs::path dest = tmp / "games/demo";
  fs::path run_path;

  Fixture() {
    make_tree(src / kModule);
    run_path = build_package(pkg, "demo", {{kModule, src / kModule}});
  }
  ModularRun open() const {
    auto r = ModularRun::open(run_path);
    if (!r) throw std::runtime_error(r.error().message);
    return std::move(*r);
  }
  GameInfo game() const {
    GameInfo g;
    g.id = "demo";
    g.name = "Demo";
    g.version = "1";
    return g;
  }
  InstallTarget target() const {
    InstallTarget t;
    t.install_dir = dest;
    t.language = "en";
    t.modules = {kModule};
    return t;
  }
  std::map<std::string, engine_fx::FileFact> expected() const { return tree_of(src / kModule); }
  fs::path chunk_file(size_t index) const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(pkg / kModule / "chunks")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files.at(index);
  }
};

// A Chunk event that begins a unit (a tar chunk, a raw file, the first block of a batch file).
bool unit_start(const InstallProgress& ev) {
  auto c = ev.get_if<InstallProgress::Chunk>();
  return c && (c->label.rfind("block ", 0) != 0 || c->label.rfind("block 1/", 0) == 0);
}

std::shared_ptr<Asker> answering(std::function<Resolution(const Interruption&)> fn) {
  return std::make_shared<FunctionAsker>(std::move(fn));
}

CancelFlag flag(bool v = false) { return std::make_shared<std::atomic<bool>>(v); }

TEST(InstallPipeline, InstallsEveryFileWithContentAndModeOnEveryVerificationRoad) {
  struct Case {
    const char* name;
    ChunkVerification verification;
    bool verify_stage;
  } cases[] = {
      {"while reading", ChunkVerification::while_reading(), false},
      {"verify all", ChunkVerification::verify_all(), true},
      {"skip verify", ChunkVerification::skip_verify(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    auto source = fx.open();
    Recorder rec;
    auto result = InstallPipeline::empty()
                      .with_chunk_verification(c.verification)
                      .run(source, fx.game(), fx.target(), rec.sender());
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(tree_of(fx.dest), fx.expected());
    EXPECT_FALSE(fs::exists(qv_core::resume::ledger_path(fx.dest)));
    EXPECT_EQ(result->game_id, "demo");
    EXPECT_EQ(result->modules, std::vector<std::string>{kModule});

    std::vector<InstallPhase> want = {InstallPhase::Preflight, InstallPhase::PreInstallPlugins, InstallPhase::Unpack};
    if (c.verify_stage) want.push_back(InstallPhase::Verify);
    for (auto p : {InstallPhase::PostUnpackPlugins, InstallPhase::ProtonAcquire, InstallPhase::PrefixSetup,
                   InstallPhase::PostPrefixSetupPlugins, InstallPhase::SteamIntegration,
                   InstallPhase::PostSteamIntegrationPlugins, InstallPhase::SidecarWrite, InstallPhase::PostAllPlugins,
                   InstallPhase::Done})
      want.push_back(p);
    EXPECT_EQ(rec.stages(), want);
    ASSERT_GE(rec.events.size(), 2u);
    EXPECT_TRUE(rec.events[rec.events.size() - 2].is<InstallProgress::Stage>());
    ASSERT_TRUE(rec.events.back().is<InstallProgress::Finished>());
    EXPECT_EQ(rec.events.back().get_if<InstallProgress::Finished>()->outcome, *result);

    // The figure never goes back and ends at its total.
    uint64_t last = 0, total = 0;
    for (const auto& e : rec.events) {
      if (auto b = e.get_if<InstallProgress::Bytes>()) {
        EXPECT_GE(b->done, last);
        last = b->done;
        total = b->total;
      }
    }
    EXPECT_GT(total, 0u);
    EXPECT_EQ(last, total);
  }
}

TEST(InstallPipeline, AnInstallOverStaleCopiesOfItsFilesWritesThePackagesContent) {
  // Files of an earlier, different installation in every place: the unpack's early disk writes
  // must neither take them for written files nor keep any of their bytes.
  Fixture fx;
  for (const auto& [rel, fact] : fx.expected())
    put(fx.dest / rel, "stale " + rel + std::string(fact.data.size(), 's'), 0600);
  auto source = fx.open();
  auto result = InstallPipeline::empty()
                    .with_chunk_verification(ChunkVerification::while_reading())
                    .run(source, fx.game(), fx.target());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(tree_of(fx.dest), fx.expected());
}

TEST(InstallPipeline, ModulesAreFoundByTheirChunksWhenMapPathsStartInsideTheModule) {
  qv_test::TempDir tmp;
  make_tree(tmp / "src");
  const fs::path run_path =
      build_package(tmp / "pkg", "demo", {{kModule, tmp / "src"}}, engine_fx::small_chunks(), false);
  auto source = ModularRun::open(run_path);
  ASSERT_TRUE(source) << source.error().message;
  InstallTarget t = one_module_target(tmp.path(), kModule);
  GameInfo g = game_with_id("demo");
  auto r = InstallPipeline::empty().run(*source, g, t);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(tree_of(t.install_dir), tree_of(tmp / "src"));
  // Another module's name selects none of them.
  InstallTarget other = t;
  other.install_dir = tmp / "other";
  other.modules = {"demo.else"};
  ASSERT_TRUE(InstallPipeline::empty().run(*source, g, other));
  EXPECT_TRUE(tree_of(other.install_dir).empty());
}

TEST(InstallPipeline, NotesNameEveryUnitKind) {
  Fixture fx;
  auto source = fx.open();
  Recorder rec;
  ASSERT_TRUE(InstallPipeline::empty()
                  .with_chunk_verification(ChunkVerification::while_reading())
                  .run(source, fx.game(), fx.target(), rec.sender()));
  EXPECT_GE(rec.count_notes_with(" \xC2\xB7 a bundle of files"), 1u);
  EXPECT_EQ(rec.count_notes_with(" \xC2\xB7 start.sh"), 1u);
  EXPECT_EQ(rec.count_notes_with("block 1/4 \xC2\xB7 game.bin"), 1u);
  EXPECT_EQ(rec.count_notes_with("block 4/4 \xC2\xB7 game.bin"), 1u);
  EXPECT_EQ(rec.count_notes_with("Writing the data to disk"), 2u);  // sidecar phase and the close
}

TEST(InstallPipeline, CancelBeforeTheFirstPhaseSendsNothing) {
  Fixture fx;
  auto source = fx.open();
  Recorder rec;
  auto r = InstallPipeline::empty().with_cancel(flag(true)).run(source, fx.game(), fx.target(), rec.sender());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Cancelled);
  EXPECT_EQ(r.error().display(), "install cancelled");
  EXPECT_TRUE(rec.events.empty());
  EXPECT_FALSE(fs::exists(fx.dest));
}

TEST(InstallPipeline, CancelIsSeenAtThePhaseBoundariesAndNotAfterTheSteamPhase) {
  struct Case {
    InstallPhase cancel_at;
    bool cancelled;
    InstallPhase last_stage;
  } cases[] = {
      {InstallPhase::PostUnpackPlugins, true, InstallPhase::PostUnpackPlugins},
      {InstallPhase::ProtonAcquire, true, InstallPhase::ProtonAcquire},
      {InstallPhase::PrefixSetup, true, InstallPhase::PrefixSetup},
      {InstallPhase::PostPrefixSetupPlugins, true, InstallPhase::PostPrefixSetupPlugins},
      {InstallPhase::SteamIntegration, false, InstallPhase::Done},
      {InstallPhase::SidecarWrite, false, InstallPhase::Done},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(phase_name(c.cancel_at)));
    Fixture fx;
    auto source = fx.open();
    auto cancel = flag();
    Recorder rec;
    rec.hook = [&](const InstallProgress& ev) {
      if (auto s = ev.get_if<InstallProgress::Stage>(); s && s->phase == c.cancel_at) cancel->store(true);
    };
    auto r = InstallPipeline::empty().with_cancel(cancel).run(source, fx.game(), fx.target(), rec.sender());
    EXPECT_EQ(!r, c.cancelled);
    if (!r) {
      EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Cancelled);
    }
    EXPECT_EQ(rec.stages().back(), c.last_stage);
    // Files stay without the delete-on-cancel choice.
    EXPECT_EQ(tree_of(fx.dest), fx.expected());
  }
}

// The files of `dir` that a descriptor of this process names, removed ones included.
std::vector<std::string> held_open_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string to = fs::read_symlink(e.path(), ec).string();
    if (!ec && to.starts_with(dir.string() + "/")) out.push_back(to);
  }
  return out;
}

TEST(InstallPipeline, CancelDuringTheUnpackWithDeleteRemovesWhatWasWritten) {
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "delete" : "keep");
    Fixture fx;
    auto source = fx.open();
    auto cancel = flag();
    Recorder rec;
    int chunks = 0;
    rec.hook = [&](const InstallProgress& ev) {
      if (unit_start(ev) && ++chunks == 3) cancel->store(true);
    };
    auto r = InstallPipeline::empty()
                 .with_chunk_verification(ChunkVerification::while_reading())
                 .with_cancel(cancel)
                 .with_delete_on_cancel(flag(remove))
                 .run(source, fx.game(), fx.target(), rec.sender());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Cancelled);
    if (remove) {
      EXPECT_FALSE(fs::exists(fx.dest));
      // What was removed gives its space back now, not when the process ends.
      EXPECT_EQ(held_open_in(fx.dest), std::vector<std::string>{});
    } else {
      EXPECT_TRUE(fs::is_directory(fx.dest / kModule));
      EXPECT_TRUE(fs::exists(qv_core::resume::ledger_path(fx.dest)));
    }
  }
}

// A stop asked for as a bundle of many files begins is acted on inside it: the bundle is not
// written to its end, the ledger does not count it, and a later run carries on to the whole tree;
// with the delete, nothing is left.
TEST(InstallPipeline, AStopInsideABundleEndsItBeforeItsEnd) {
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "delete" : "keep");
    qv_test::TempDir tmp;
    constexpr int kFiles = 200;
    for (int i = 0; i < kFiles; ++i)
      put(tmp / "src" / ("d" + std::to_string(i / 25)) / ("f" + std::to_string(i) + ".dat"),
          engine_fx::noise(2000, static_cast<unsigned>(i)));
    auto options = engine_fx::small_chunks();
    options.bundle_target = 1u << 20;  // every file in the one bundle
    auto source =
        qv_test::value_of(ModularRun::open(build_package(tmp / "pkg", "demo", {{kModule, tmp / "src"}}, options)));
    InstallTarget t = one_module_target(tmp.path(), kModule);
    auto cancel = flag();
    std::string bundle;
    Recorder rec;
    rec.hook = [&](const InstallProgress& ev) {
      if (auto ch = ev.get_if<InstallProgress::Chunk>(); ch && ch->label == "a bundle of files") {
        bundle = ch->chunk;
        cancel->store(true);
      }
    };
    auto r = InstallPipeline::empty()
                 .with_chunk_verification(ChunkVerification::while_reading())
                 .with_cancel(cancel)
                 .with_delete_on_cancel(flag(remove))
                 .run(source, game_with_id("demo"), t, rec.sender());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Cancelled);
    ASSERT_FALSE(bundle.empty());
    if (remove) {
      EXPECT_FALSE(fs::exists(t.install_dir));
      continue;
    }
    EXPECT_LT(tree_of(t.install_dir / kModule).size(), size_t{kFiles});
    auto ledger = qv_core::resume::Ledger::read(t.install_dir);
    ASSERT_TRUE(ledger);
    EXPECT_FALSE(ledger->is_done(bundle));
    ASSERT_TRUE(InstallPipeline::empty().run(source, game_with_id("demo"), t));
    EXPECT_EQ(tree_of(t.install_dir), tree_of(tmp / "src"));
  }
}

TEST(InstallPipeline, TheCancelSweepRemovesOnlyRealModuleFoldersInsideTheInstallFolder) {
  Fixture fx;
  qv_test::TempDir outside;
  qv_test::write_file(outside / "keep.txt", "mine");
  fs::create_directories(fx.dest);
  fs::create_directory_symlink(outside.path(), fx.dest / "demo.link");
  auto source = fx.open();
  InstallTarget t = fx.target();
  t.modules = {kModule, "demo.link", "../" + outside.path().filename().string(), outside.path().string()};
  auto cancel = flag();
  Recorder rec;
  int units = 0;
  rec.hook = [&](const InstallProgress& ev) {
    if (unit_start(ev) && ++units == 2) cancel->store(true);
  };
  auto r = InstallPipeline::empty()
               .with_chunk_verification(ChunkVerification::while_reading())
               .with_cancel(cancel)
               .with_delete_on_cancel(flag(true))
               .run(source, fx.game(), t, rec.sender());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Cancelled);
  EXPECT_FALSE(fs::exists(fx.dest / kModule));
  EXPECT_TRUE(fs::is_symlink(fx.dest / "demo.link"));
  EXPECT_EQ(qv_test::read_file(outside / "keep.txt"), "mine");
}

TEST(InstallPipeline, CorruptChunkFoundByTheFullVerificationAsksAndActsOnTheAnswer) {
  struct Case {
    const char* name;
    std::optional<Resolution> answer;  // none: no asker
    bool repaired_before_answer;
    bool ok;
  } cases[] = {
      {"no asker", std::nullopt, false, false},
      {"abort", Resolution::abort(), false, false},
      {"alternative", Resolution::alternative(), false, false},
      {"retry after repair", Resolution::retry(), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    const fs::path victim = fx.chunk_file(1);
    const std::string good = qv_test::read_file(victim);
    std::string bad = good;
    bad[bad.size() / 2] ^= 0x5A;
    qv_test::write_file(victim, bad);
    auto source = fx.open();
    Recorder rec;
    std::vector<Interruption::ChunkCorrupt> asked;
    auto pipeline = InstallPipeline::empty().with_chunk_verification(ChunkVerification::verify_all());
    if (c.answer) {
      pipeline = pipeline.with_asker(answering([&](const Interruption& q) {
        auto cc = q.get_if<Interruption::ChunkCorrupt>();
        EXPECT_NE(cc, nullptr);
        if (cc) asked.push_back(*cc);
        if (c.repaired_before_answer) qv_test::write_file(victim, good);
        return *c.answer;
      }));
    }
    auto r = pipeline.run(source, fx.game(), fx.target(), rec.sender());
    EXPECT_EQ(static_cast<bool>(r), c.ok);
    bool error_event = false;
    for (const auto& e : rec.events)
      if (auto er = e.get_if<InstallProgress::Error>()) error_event |= er->code == "PACK_CORRUPT";
    EXPECT_TRUE(error_event);
    if (c.answer) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].chunk, victim.stem().string());
      EXPECT_EQ(asked[0].actual.size(), 64u);
      EXPECT_NE(asked[0].expected, asked[0].actual);
    }
    if (c.ok) {
      EXPECT_EQ(tree_of(fx.dest), fx.expected());
      auto st = rec.stages();
      EXPECT_EQ(std::count(st.begin(), st.end(), InstallPhase::Verify), 2);
    } else {
      EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::PackCorrupt);
      EXPECT_TRUE(r.error().is_pack_corrupt());
      EXPECT_NE(r.error().display().find("is corrupt"), std::string::npos);
      // Nothing was written before the verification failed.
      EXPECT_TRUE(tree_of(fx.dest).empty());
    }
  }
}

TEST(InstallPipeline, CorruptChunkFoundWhileReadingStaysACorruptPackage) {
  Fixture fx;
  for (size_t i = 0; fs::exists(fx.pkg / kModule / "chunks") && i < 64; ++i) {
    fs::path f;
    try {
      f = fx.chunk_file(i);
    } catch (...) {
      break;
    }
    std::string b = qv_test::read_file(f);
    b.back() ^= 0x01;
    qv_test::write_file(f, b);
  }
  auto source = fx.open();
  auto r = InstallPipeline::empty()
               .with_chunk_verification(ChunkVerification::while_reading())
               .run(source, fx.game(), fx.target());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_pack_corrupt()) << r.error().debug();
  EXPECT_EQ(r.error().display().rfind("unpack failed: ", 0), 0u) << r.error().display();
}

// A writer that runs out of space for its first `fail` blocks.
WriteFn full_disk(int& fail, int err = ENOSPC) {
  return [&fail, err](int fd, std::string_view data, const fs::path& path) -> qv_base::IoResult<void> {
    if (fail > 0) {
      --fail;
      return std::unexpected(qv_base::IoError::from_errno(err, path.string()));
    }
    while (!data.empty()) {
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0) return std::unexpected(qv_base::IoError::from_errno(errno, path.string()));
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  };
}

TEST(InstallPipeline, OutOfSpaceAsksAndActsOnTheAnswer) {
  struct Case {
    const char* name;
    int err;
    std::optional<Resolution> answer;
    std::optional<qv_core::CoreError::Kind> error;
  } cases[] = {
      {"retry", ENOSPC, Resolution::retry(), std::nullopt},
      {"quota retry", EDQUOT, Resolution::retry(), std::nullopt},
      // Given up on, the full disk is the failure: an I/O error naming the file and the folder.
      {"abort", ENOSPC, Resolution::abort(), qv_core::CoreError::Kind::Io},
      {"use", ENOSPC, Resolution::use("x"), qv_core::CoreError::Kind::Io},
      {"no asker", ENOSPC, std::nullopt, qv_core::CoreError::Kind::Io},
      {"quota, no asker", EDQUOT, std::nullopt, qv_core::CoreError::Kind::Io},
      {"alternative", ENOSPC, Resolution::alternative(), qv_core::CoreError::Kind::PickAnotherMedium},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    auto source = fx.open();
    int fail = 1;
    int asked = 0;
    auto pipeline = InstallPipeline::empty()
                        .with_chunk_verification(ChunkVerification::while_reading())
                        .with_file_writer(full_disk(fail, c.err));
    if (c.answer) {
      pipeline = pipeline.with_asker(answering([&](const Interruption& q) {
        ++asked;
        auto o = q.get_if<Interruption::OutOfSpace>();
        EXPECT_NE(o, nullptr);
        if (o) {
          EXPECT_EQ(o->path, fx.dest);
          EXPECT_GT(o->needed, 0u);
        }
        return *c.answer;
      }));
    }
    auto r = pipeline.run(source, fx.game(), fx.target());
    if (c.answer) {
      EXPECT_EQ(asked, 1);
    }
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(tree_of(fx.dest), fx.expected());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), *c.error);
      if (*c.error == qv_core::CoreError::Kind::Io) {
        ASSERT_NE(r.error().io_cause(), nullptr);
        EXPECT_TRUE(r.error().io_cause()->is_out_of_space());
        const std::string text = r.error().display();
        EXPECT_NE(text.find("the disk of " + fx.dest.string() + " is full: " + fx.dest.string() + "/"),
                  std::string::npos)
            << text;
      }
    }
  }
}

// A full disk is asked about with nothing of the folder held open: a file the retry removes
// gives its space back at once, and the free figure is that of a settled disk.
TEST(InstallPipeline, OutOfSpaceHoldsNothingOfTheFolderOpen) {
  Fixture fx;
  // Large enough that its disk write is started before the disk fills.
  put(fx.src / kModule / "data/huge.pak", engine_fx::noise(20u << 20, 9));
  fx.run_path = build_package(fx.pkg, "demo", {{kModule, fx.src / kModule}});
  auto source = fx.open();
  uint64_t huge_written = 0;
  bool failed = false;
  std::vector<std::string> at_question, after_removal;
  int asked = 0;
  auto r = InstallPipeline::empty()
               .with_chunk_verification(ChunkVerification::while_reading())
               .with_file_writer([&](int fd, std::string_view data, const fs::path& path) -> qv_base::IoResult<void> {
                 if (path.filename() == "huge.pak") {
                   if (failed && huge_written == 0) after_removal = held_open_in(fx.dest);
                   if (!failed && huge_written > (12u << 20)) {
                     failed = true;
                     huge_written = 0;
                     return std::unexpected(qv_base::IoError::from_errno(ENOSPC, path.string()));
                   }
                   huge_written += data.size();
                 }
                 int none = 0;
                 return full_disk(none)(fd, data, path);
               })
               .with_asker(answering([&](const Interruption&) {
                 ++asked;
                 at_question = held_open_in(fx.dest);
                 return Resolution::retry();
               }))
               .run(source, fx.game(), fx.target());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(at_question, std::vector<std::string>{});
  // The new file's own descriptor aside, nothing names the removed one.
  for (const auto& name : after_removal) EXPECT_EQ(name.find("(deleted)"), std::string::npos) << name;
  EXPECT_EQ(tree_of(fx.dest), fx.expected());
}

// Stop and delete in the middle of a large file: what was removed is held by nothing.
TEST(InstallPipeline, StopAndDeleteHoldsNothingOfTheFolderOpen) {
  Fixture fx;
  put(fx.src / kModule / "data/huge.pak", engine_fx::noise(20u << 20, 9));
  fx.run_path = build_package(fx.pkg, "demo", {{kModule, fx.src / kModule}});
  auto source = fx.open();
  auto cancel = flag();
  uint64_t huge_written = 0;
  auto r = InstallPipeline::empty()
               .with_chunk_verification(ChunkVerification::while_reading())
               .with_cancel(cancel)
               .with_delete_on_cancel(flag(true))
               .with_file_writer([&](int fd, std::string_view data, const fs::path& path) -> qv_base::IoResult<void> {
                 if (path.filename() == "huge.pak" && (huge_written += data.size()) > (12u << 20)) cancel->store(true);
                 int none = 0;
                 return full_disk(none)(fd, data, path);
               })
               .run(source, fx.game(), fx.target());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Cancelled);
  EXPECT_FALSE(fs::exists(fx.dest / kModule));
  EXPECT_EQ(held_open_in(fx.dest), std::vector<std::string>{});
}

TEST(InstallPipeline, ARetriedPassSkipsFinishedUnitsAndStartsTheFigureAgain) {
  Fixture fx;
  auto source = fx.open();
  int calls = 0;
  Recorder rec;
  qv_test::FakeClock clock;
  rec.hook = [&](const InstallProgress&) { clock.advance(std::chrono::milliseconds(150)); };
  auto r = InstallPipeline::empty()
               .with_chunk_verification(ChunkVerification::while_reading())
               .with_clock(clock)
               .with_file_writer([&](int fd, std::string_view data, const fs::path& path) -> qv_base::IoResult<void> {
                 // The disk fills up once, in the middle of the second raw file.
                 if (path.filename() == "start.sh" && calls++ == 0)
                   return std::unexpected(qv_base::IoError::from_errno(ENOSPC, path.string()));
                 int none = 0;
                 return full_disk(none)(fd, data, path);
               })
               .with_asker(answering([](const Interruption&) { return Resolution::retry(); }))
               .run(source, fx.game(), fx.target(), rec.sender());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(tree_of(fx.dest), fx.expected());
  // game.bin (first in map order) was finished before the failure: the second pass skips it.
  EXPECT_EQ(rec.count_notes_with("game.bin \xC2\xB7 already assembled"), 1u);
  // The figure dropped back once, at the retry.
  std::vector<uint64_t> done;
  for (const auto& e : rec.events)
    if (auto b = e.get_if<InstallProgress::Bytes>()) done.push_back(b->done);
  int drops = 0;
  for (size_t i = 1; i < done.size(); ++i) drops += done[i] < done[i - 1];
  EXPECT_EQ(drops, 1);
}

TEST(InstallPipeline, OtherWriteErrorsNameThePath) {
  Fixture fx;
  auto source = fx.open();
  int fail = 1;
  auto r = InstallPipeline::empty()
               .with_chunk_verification(ChunkVerification::while_reading())
               .with_file_writer(full_disk(fail, EIO))
               .with_asker(answering([](const Interruption&) { return Resolution::retry(); }))
               .run(source, fx.game(), fx.target());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Io);
  EXPECT_EQ(r.error().display().rfind("I/O error: ", 0), 0u);
  EXPECT_NE(r.error().display().find(fx.dest.string()), std::string::npos) << r.error().display();
  ASSERT_NE(r.error().io_cause(), nullptr);
  EXPECT_FALSE(r.error().is_pack_corrupt());
}

TEST(InstallPipeline, KilledInstallResumesWithoutRewritingFinishedUnits) {
  Fixture fx;
  // The first run dies (a real process exit) when the fourth unit starts; every finished unit
  // before it was checkpointed.
  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    auto source = fx.open();
    qv_test::FakeClock clock;
    int units = 0;
    ProgressSender sender([&](InstallProgress ev) {
      if (unit_start(ev)) {
        clock.advance(std::chrono::seconds(31));
        if (++units == 4) ::_exit(0);
      }
    });
    (void)InstallPipeline::empty()
        .with_chunk_verification(ChunkVerification::while_reading())
        .with_clock(clock)
        .run(source, fx.game(), fx.target(), sender);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  auto ledger = qv_core::resume::Ledger::read(fx.dest);
  ASSERT_TRUE(ledger);
  const std::set<std::string> done = ledger->done();
  EXPECT_EQ(done.size(), 3u);

  auto source = fx.open();
  Recorder rec;
  std::set<std::string> written;
  auto r = InstallPipeline::empty()
               .with_chunk_verification(ChunkVerification::while_reading())
               .with_file_writer([&](int fd, std::string_view data, const fs::path& path) -> qv_base::IoResult<void> {
                 written.insert(fs::relative(path, fx.dest).generic_string());
                 while (!data.empty()) {
                   ssize_t n = ::write(fd, data.data(), data.size());
                   if (n < 0) return std::unexpected(qv_base::IoError::from_errno(errno));
                   data.remove_prefix(static_cast<size_t>(n));
                 }
                 return {};
               })
               .run(source, fx.game(), fx.target(), rec.sender());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(tree_of(fx.dest), fx.expected());
  EXPECT_EQ(rec.count_notes_with("carrying on: "), 1u);
  const auto chunks = rec.chunk_events();
  for (const auto& entry : done) {
    EXPECT_EQ(written.count(entry), 0u) << entry;                            // a file
    EXPECT_EQ(std::count(chunks.begin(), chunks.end(), entry), 0) << entry;  // a tar chunk
  }
  EXPECT_EQ(rec.count_notes_with("\xC2\xB7 already unpacked") + rec.count_notes_with("\xC2\xB7 already there") +
                rec.count_notes_with("\xC2\xB7 already assembled"),
            3u);
  EXPECT_FALSE(fs::exists(qv_core::resume::ledger_path(fx.dest)));
}

// A tar chunk counts as done only once all of it is written: a run that fails inside one leaves
// it for the next run, which then ends with the whole tree.
TEST(InstallPipeline, ATarChunkThatFailsPartWayIsUnpackedAgainByTheNextRun) {
  Fixture fx;
  auto source = fx.open();
  std::string tar_id, last_entry;
  for (const auto& [id, meta] : source.archive_map().chunks) {
    if (meta.container == qv_selfextract::header::ChunkContainer::Tar && meta.files.size() > 1) {
      tar_id = id;
      last_entry = meta.files.back();
    }
  }
  ASSERT_FALSE(tar_id.empty());
  // A folder with content where the chunk's last file goes, made once the chunk's unpack begins
  // (a folder there before the run would be another install's and emptied): the entries before
  // it are written, then the unpack fails.
  Recorder planting;
  planting.hook = [&](const InstallProgress& ev) {
    if (auto c = ev.get_if<InstallProgress::Chunk>(); c && c->chunk == tar_id)
      put(fx.dest / last_entry / "in-the-way", "x");
  };
  auto first = InstallPipeline::empty()
                   .with_chunk_verification(ChunkVerification::while_reading())
                   .run(source, fx.game(), fx.target(), planting.sender());
  ASSERT_FALSE(first);
  auto ledger = qv_core::resume::Ledger::read(fx.dest);
  ASSERT_TRUE(ledger);
  EXPECT_FALSE(ledger->done().empty());  // the units before the chunk were recorded
  EXPECT_FALSE(ledger->is_done(tar_id));

  fs::remove_all(fx.dest / last_entry);
  auto again = fx.open();
  Recorder rec;
  auto second = InstallPipeline::empty()
                    .with_chunk_verification(ChunkVerification::while_reading())
                    .run(again, fx.game(), fx.target(), rec.sender());
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(rec.count_notes_with("carrying on: "), 1u);
  EXPECT_EQ(tree_of(fx.dest), fx.expected());
}

TEST(InstallPipeline, AReinstallOverAnEarlierInstallationSkipsWhatIsInPlace) {
  Fixture fx;
  {
    auto source = fx.open();
    ASSERT_TRUE(InstallPipeline::empty().run(source, fx.game(), fx.target()));
  }
  auto source = fx.open();
  // The earlier installation wrote into the module folder's place: the files now lie in the
  // install folder itself, so skipping needs the module's sub-folder to be the install folder.
  InstallTarget t = fx.target();
  for (const auto& id : source.chunk_ids()) t.installed_chunks.insert(id);
  Recorder rec;
  std::set<std::string> written;
  int fail = 0;
  auto r = InstallPipeline::empty()
               .with_chunk_verification(ChunkVerification::while_reading())
               .with_file_writer([&](int fd, std::string_view data, const fs::path& path) {
                 written.insert(path.filename().string());
                 return full_disk(fail)(fd, data, path);
               })
               .run(source, fx.game(), t, rec.sender());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(tree_of(fx.dest), fx.expected());
  EXPECT_TRUE(written.empty());
  EXPECT_TRUE(rec.chunk_events().empty());
  EXPECT_GE(rec.count_notes_with("already installed"), 3u);

  // The same file named by a package operation is written again.
  qv_config::module::Operation op;
  op.target = "bin/start.sh";
  t.operations.push_back(op);
  auto again = fx.open();
  written.clear();
  ASSERT_TRUE(InstallPipeline::empty()
                  .with_chunk_verification(ChunkVerification::while_reading())
                  .with_file_writer([&](int fd, std::string_view data, const fs::path& path) {
                    written.insert(path.filename().string());
                    return full_disk(fail)(fd, data, path);
                  })
                  .run(again, fx.game(), t));
  EXPECT_EQ(written, std::set<std::string>{"start.sh"});
}

// An earlier installation counts only where its files stand at the size the package records:
// a file gone, cut short or with a folder in its place is written again.
TEST(InstallPipeline, AReinstallWritesAgainWhatIsNotInPlace) {
  struct Case {
    const char* file;
    enum { cut, removed, folder } damage;
  } cases[] = {
      {"data/levels/one.dat", Case::cut},  // in a tar bundle
      {"bin/start.sh", Case::cut},         // a raw file
      {"bin/game.bin", Case::cut},         // a batch file
      {"data/big.pak", Case::removed},    {"data/levels/two.dat", Case::folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Fixture fx;
    {
      auto source = fx.open();
      ASSERT_TRUE(InstallPipeline::empty().run(source, fx.game(), fx.target()));
    }
    const fs::path place = fx.dest / c.file;
    fs::remove(place);
    if (c.damage == Case::cut) put(place, "ten bytes!");
    if (c.damage == Case::folder) fs::create_directories(place);
    auto source = fx.open();
    InstallTarget t = fx.target();
    for (const auto& id : source.chunk_ids()) t.installed_chunks.insert(id);
    Recorder rec;
    auto r = InstallPipeline::empty()
                 .with_chunk_verification(ChunkVerification::while_reading())
                 .run(source, fx.game(), t, rec.sender());
    EXPECT_FALSE(rec.chunk_events().empty());
    // Whether a file goes over a folder is the placement's business.
    if (c.damage == Case::folder) continue;
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(tree_of(fx.dest), fx.expected());
  }
}

// A module named as installed is skipped while its files are in place, and written when they are
// not: an empty folder holds no installed module.
TEST(InstallPipeline, AlreadyInstalledModulesAreNotUnpacked) {
  Fixture fx;
  auto source = fx.open();
  InstallTarget t = fx.target();
  t.installed = {kModule};
  {
    Recorder rec;
    ASSERT_TRUE(InstallPipeline::empty().run(source, fx.game(), t, rec.sender()));
    EXPECT_EQ(rec.count_notes_with("already installed, unpack skipped"), 0u);
    EXPECT_EQ(tree_of(fx.dest), fx.expected());
  }
  Recorder rec;
  auto r = InstallPipeline::empty().run(source, fx.game(), t, rec.sender());
  ASSERT_TRUE(r);
  EXPECT_EQ(rec.count_notes_with("already installed, unpack skipped: demo.base"), 1u);
  EXPECT_EQ(rec.count_notes_with("nothing to unpack — everything chosen is already installed"), 1u);
  auto st = rec.stages();
  EXPECT_EQ(std::count(st.begin(), st.end(), InstallPhase::Verify), 0);
  EXPECT_EQ(tree_of(fx.dest), fx.expected());
}

TEST(InstallPipeline, RussianUnlessTheLanguageIsExactlyEn) {
  Fixture fx;
  auto source = fx.open();
  InstallTarget t = fx.target();
  t.language = "EN";
  Recorder rec;
  ASSERT_TRUE(InstallPipeline::empty().run(source, fx.game(), t, rec.sender()));
  EXPECT_GE(rec.count_notes_with("Проверка архивов: "), 1u);
  EXPECT_EQ(rec.count_notes_with("Записываю данные на диск"), 2u);
  EXPECT_GE(rec.count_notes_with("пачка файлов"), 1u);
}

TEST(InstallPipeline, SendingToAGoneReceiverIsDroppedAndTheInstallGoesOn) {
  Fixture fx;
  auto source = fx.open();
  auto [tx, rx] = ProgressChannel::make();
  { auto gone = std::move(rx); }
  auto r = InstallPipeline::empty().run(source, fx.game(), fx.target(), ProgressSender(std::move(tx)));
  ASSERT_TRUE(r);
  EXPECT_EQ(tree_of(fx.dest), fx.expected());
}

// The promise of an install that reports success: every file its records name is a regular
// file at its place.
void expect_records_in_place(const fs::path& dest, const std::set<std::string>& want) {
  const PlacedFiles placed = read_placed(dest);
  EXPECT_EQ(placed.files, want);
  for (const auto& f : placed.files) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / f))) << f;
}

std::set<std::string> names_of(const fs::path& tree, const std::string& under = "") {
  std::set<std::string> out;
  for (const auto& [rel, fact] : tree_of(tree))
    out.insert(under.empty() || rel.starts_with(".media/") ? rel : under + "/" + rel);
  return out;
}

TEST(InstallPipeline, AnInstallThatSucceedsHasEveryFileItsRecordsNameInPlace) {
  struct Case {
    const char* name;
    bool module_prefix;
    bool second_module;  // demo.mod, placed in mods/one, lifting its .media
    std::function<void(const fs::path& dest)> before;
  } cases[] = {
      {"tar bundles, raw and batch files", true, false, nullptr},
      {"map paths inside the module", false, false, nullptr},
      {"a module in a sub-folder with a shared folder", true, true, nullptr},
      {"over stale copies and links at its places", true, false,
       [](const fs::path& dest) {
         put(dest / "readme.txt", "stale");
         put(dest / "bin/game.bin", "stale");
         fs::create_symlink("readme.txt", dest / "bin/start.sh");
       }},
      {"over another package's killed install", true, false,
       [](const fs::path& dest) {
         put(dest / kModule / "readme.txt", "half of v2");
         put(dest / kModule / "data/v2-only.bin", "v2");
         put(dest / ".quorvex/partial.toml", "game_id = \"demo\"\npackage = \"" + std::string(64, 'a') +
                                                 "\"\nstaging = [\"" + kModule + "\"]\n" + made_line(dest / kModule));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir tmp;
    make_tree(tmp / "src" / kModule);
    std::vector<engine_fx::ModuleSource> modules = {{kModule, tmp / "src" / kModule}};
    if (c.second_module) {
      put(tmp / "src/demo.mod/x.txt", "x");
      put(tmp / "src/demo.mod/.media/logo.png", "logo");
      modules.push_back({"demo.mod", tmp / "src/demo.mod"});
    }
    const fs::path run_path = build_package(tmp / "pkg", "demo", modules, engine_fx::small_chunks(), c.module_prefix);
    InstallTarget t;
    t.install_dir = tmp / "game";
    t.language = "en";
    for (const auto& m : modules) t.modules.push_back(m.id);
    if (c.second_module) t.module_dirs = {{"demo.mod", "mods/one"}};
    if (c.before) c.before(t.install_dir);
    auto source = ModularRun::open(run_path);
    ASSERT_TRUE(source) << source.error().message;
    GameInfo g;
    g.id = "demo";
    auto r = InstallPipeline::empty().run(*source, g, t);
    ASSERT_TRUE(r) << r.error().display();
    std::set<std::string> want = names_of(tmp / "src" / kModule);
    if (c.second_module) want.merge(names_of(tmp / "src/demo.mod", "mods/one"));
    expect_records_in_place(t.install_dir, want);
    // Nothing else is there: no staging left, nothing of another install taken over.
    std::set<std::string> there;
    for (const auto& [rel, fact] : tree_of(t.install_dir)) there.insert(rel);
    EXPECT_EQ(there, want);
    if (!c.second_module) {
      EXPECT_EQ(tree_of(t.install_dir), tree_of(tmp / "src" / kModule));
    }
  }
}

TEST(InstallPipeline, AModuleFolderAnotherInstallLeftGoesAlsoWhenTheModuleIsNotUnpacked) {
  Fixture fx;
  {
    auto source = fx.open();
    ASSERT_TRUE(InstallPipeline::empty().run(source, fx.game(), fx.target()));
  }
  // A killed install of another version, then this one again with its module counted as installed.
  put(fx.dest / kModule / "data/big.pak", "half of v2");
  put(fx.dest / ".quorvex/partial.toml", "game_id = \"demo\"\npackage = \"" + std::string(64, 'b') +
                                             "\"\nstaging = [\"" + kModule + "\"]\n" + made_line(fx.dest / kModule));
  auto source = fx.open();
  InstallTarget t = fx.target();
  t.installed = {kModule};
  ASSERT_TRUE(InstallPipeline::empty().run(source, fx.game(), t));
  EXPECT_EQ(tree_of(fx.dest), fx.expected());

  // One a ledger names that its run did not make is left alone too.
  put(fx.dest / kModule / "backup.txt", "mine");
  put(fx.dest / ".quorvex/partial.toml",
      "game_id = \"demo\"\npackage = \"" + std::string(64, 'b') + "\"\nstaging = [\"" + kModule + "\"]\n");
  {
    auto forged = fx.open();
    ASSERT_TRUE(InstallPipeline::empty().run(forged, fx.game(), t));
    EXPECT_EQ(qv_test::read_file(fx.dest / kModule / "backup.txt"), "mine");
  }

  // A folder no ledger names at the name of a module that is not unpacked is left alone.
  put(fx.dest / kModule / "backup.txt", "mine");
  auto again = fx.open();
  ASSERT_TRUE(InstallPipeline::empty().run(again, fx.game(), t));
  EXPECT_EQ(qv_test::read_file(fx.dest / kModule / "backup.txt"), "mine");
}

// What stands where the package puts a file or a folder, and is not what an earlier install of
// the game placed, ends the install with an I/O error naming it; what the user has there stays.
TEST(InstallPipeline, SomethingOfTheUsersInTheWayFailsTheInstallNamingThePath) {
  struct Case {
    const char* name;
    std::string in_the_way;  // relative to the install folder
    bool link;               // a link to a folder outside instead of a folder with a file
    bool inside_module;      // map paths begin inside the module: the unpack writes in place
  } cases[] = {
      {"a folder at a file of a tar bundle", "readme.txt", false, false},
      {"a folder at a raw file", "bin/start.sh", false, false},
      {"a folder at a batch file", "bin/game.bin", false, false},
      {"a file at a folder", "data/levels", false, false},
      {"a link at a folder", "data", true, false},
      {"unpacked in place, a folder at a file of a tar bundle", "readme.txt", false, true},
      {"unpacked in place, a folder at a raw file", "bin/start.sh", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    qv_test::TempDir outside;
    const fs::path at = fx.dest / c.in_the_way;
    fs::path mine = at / "sub/mine.txt";
    if (c.link) {
      fs::create_directories(at.parent_path());
      fs::create_directory_symlink(outside.path(), at);
      mine = outside / "mine.txt";
      put(mine, "mine");
    } else if (c.in_the_way == "data/levels") {
      mine = at;
      put(mine, "mine");
    } else {
      put(mine, "mine");
    }
    if (c.inside_module) {
      fs::remove_all(fx.pkg);
      fx.run_path = build_package(fx.pkg, "demo", {{kModule, fx.src / kModule}}, engine_fx::small_chunks(), false);
    }
    auto source = fx.open();
    auto r = InstallPipeline::empty().run(source, fx.game(), fx.target());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Io) << r.error().display();
    EXPECT_NE(r.error().display().find(at.string()), std::string::npos) << r.error().display();
    EXPECT_EQ(qv_test::read_file(mine), "mine");
    if (c.link) {
      EXPECT_EQ(tree_of(outside.path()).size(), 1u);
    }
  }
}

// A later version that turns a file into a folder and a folder into a file replaces what the
// earlier install of the game placed there, and only that.
TEST(InstallPipeline, ALaterVersionReplacesWhatTheEarlierInstallPlacedAndNothingElse) {
  struct Case {
    const char* name;
    std::string earlier_game;
    std::string user_file;  // added after the first install; empty for none
    bool drop_records;
    bool ok;
    std::set<std::string> named;  // a failure names one of these
  } cases[] = {
      {"the same game", "demo", "", false, true, {}},
      {"the same game, a file of the user's in the folder", "demo", "dir/save.dat", false, false, {"dir"}},
      {"the same game without its records", "demo", "", true, false, {"a.txt", "dir"}},
      {"another game installed before", "other", "", false, false, {"a.txt", "dir"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_test::TempDir tmp;
    put(tmp / "v1" / kModule / "a.txt", "v1 a");
    put(tmp / "v1" / kModule / "dir/c.txt", "v1 c");
    put(tmp / "v1" / kModule / "keep.txt", "v1 keep");
    put(tmp / "v3" / kModule / "a.txt/x", "v3 x");
    put(tmp / "v3" / kModule / "dir", "v3 dir");
    put(tmp / "v3" / kModule / "keep.txt", "v3 keep");
    const fs::path v1 = build_package(tmp / "p1", "demo", {{kModule, tmp / "v1" / kModule}});
    const fs::path v3 = build_package(tmp / "p3", "demo", {{kModule, tmp / "v3" / kModule}});
    InstallTarget t = one_module_target(tmp.path(), kModule);
    GameInfo g = game_with_id(c.earlier_game);
    {
      auto first = ModularRun::open(v1);
      ASSERT_TRUE(first);
      ASSERT_TRUE(InstallPipeline::empty().run(*first, g, t));
    }
    if (!c.user_file.empty()) put(t.install_dir / c.user_file, "mine");
    if (c.drop_records) fs::remove(placed_record_path(t.install_dir));
    g.id = "demo";
    auto second = ModularRun::open(v3);
    ASSERT_TRUE(second);
    auto r = InstallPipeline::empty().run(*second, g, t);
    ASSERT_EQ(static_cast<bool>(r), c.ok) << (r ? "" : r.error().display());
    if (c.ok) {
      EXPECT_EQ(tree_of(t.install_dir), tree_of(tmp / "v3" / kModule));
      expect_records_in_place(t.install_dir, names_of(tmp / "v3" / kModule));
      continue;
    }
    EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Io);
    const std::string why = r.error().display();
    EXPECT_TRUE(std::any_of(c.named.begin(), c.named.end(), [&](const std::string& n) {
      return why.find((t.install_dir / n).string() + ": ") != std::string::npos;
    })) << why;
    if (!c.user_file.empty()) {
      EXPECT_EQ(qv_test::read_file(t.install_dir / c.user_file), "mine");
    }
  }
}

// Where a module is unpacked before placement, `<install dir>/<module id>`, something already
// there is taken (emptied) only when a ledger of this game in the folder names it as its staging:
// a cut-short install of another version. Anything else ends the install before anything is
// written, naming the path, and stays as it was.
TEST(InstallPipeline, WhatStandsWhereAModuleIsUnpackedIsTakenOnlyWhenALedgerOfTheGameNamesIt) {
  const std::string other_package = std::string(64, 'a');
  auto ledger = [](const std::string& game, const std::string& package, const std::string& staging) {
    return "game_id = \"" + game + "\"\npackage = \"" + package + "\"\nstaging = [\"" + staging + "\"]\n";
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& dest, const fs::path& outside)> before;
    bool ok;
  } cases[] = {
      {"a folder of the user's", [](const fs::path& d, const fs::path&) { put(d / kModule / "save1.dat", "save"); },
       false},
      {"a file of the user's", [](const fs::path& d, const fs::path&) { put(d / kModule, "mine"); }, false},
      {"a link to a folder elsewhere",
       [](const fs::path& d, const fs::path& o) {
         put(o / "save1.dat", "save");
         fs::create_directory_symlink(o, d / kModule);
       },
       false},
      {"a ledger of this game naming other folders",
       [&](const fs::path& d, const fs::path&) {
         put(d / kModule / "save1.dat", "save");
         put(d / ".quorvex/partial.toml", ledger("demo", other_package, "demo.extra"));
       },
       false},
      {"a ledger of another game naming it",
       [&](const fs::path& d, const fs::path&) {
         put(d / kModule / "save1.dat", "save");
         put(d / ".quorvex/partial.toml", ledger("other", other_package, kModule));
       },
       false},
      {"another game's install inside, though the ledger names it",
       [&](const fs::path& d, const fs::path&) {
         put(d / kModule / "Tiny Game/.quorvex/install.toml", "schema_version = 1\n");
         put(d / ".quorvex/partial.toml", ledger("demo", other_package, kModule));
       },
       false},
      {"a ledger of this game naming it, though its run did not make it",
       [&](const fs::path& d, const fs::path&) {
         put(d / kModule / "save1.dat", "save");
         put(d / ".quorvex/partial.toml", ledger("demo", other_package, kModule));
       },
       false},
      {"a ledger of this game naming it, its run's record of another folder",
       [&](const fs::path& d, const fs::path&) {
         put(d / kModule / "save1.dat", "save");
         put(d / ".quorvex/partial.toml",
             ledger("demo", other_package, kModule) + "staging_made = { \"" + kModule + "\" = \"1\" }\n");
       },
       false},
      {"another version's cut-short install, named by its ledger",
       [&](const fs::path& d, const fs::path&) {
         put(d / kModule / "data/v2-only.bin", "v2");
         put(d / ".quorvex/partial.toml", ledger("demo", other_package, kModule) + made_line(d / kModule));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    qv_test::TempDir outside;
    fs::create_directories(fx.dest);
    c.before(fx.dest, outside.path());
    const auto there = tree_of(fx.dest);
    const auto kept = tree_of(outside.path());
    auto source = fx.open();
    auto r = InstallPipeline::empty().run(source, fx.game(), fx.target());
    EXPECT_EQ(tree_of(outside.path()), kept);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(tree_of(fx.dest), fx.expected());
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Io) << r.error().display();
    EXPECT_NE(r.error().display().find((fx.dest / kModule).string() + ": "), std::string::npos) << r.error().display();
    EXPECT_EQ(tree_of(fx.dest), there);  // nothing written, nothing taken away
  }
}

// The ledger names the module folders as soon as the unpack begins, so a later install of the
// game that finds them after a kill knows them for its own.
TEST(InstallPipeline, AnInstallCutShortIsTakenOverByTheNextVersion) {
  qv_test::TempDir tmp;
  put(tmp / "v1" / kModule / "a.bin", engine_fx::noise(200000, 5));
  put(tmp / "v2" / kModule / "b.txt", "v2 b");
  const fs::path v1 = build_package(tmp / "p1", "demo", {{kModule, tmp / "v1" / kModule}});
  const fs::path v2 = build_package(tmp / "p2", "demo", {{kModule, tmp / "v2" / kModule}});
  InstallTarget t = one_module_target(tmp.path(), kModule);
  GameInfo g = game_with_id("demo");
  {
    auto first = ModularRun::open(v1);
    ASSERT_TRUE(first);
    // The first write fails, as a kill there would end it: the module's folder is made.
    auto cut = [](int, std::string_view, const fs::path&) -> qv_base::IoResult<void> {
      return std::unexpected(qv_base::IoError::other("cut short"));
    };
    auto r = InstallPipeline::empty().with_file_writer(cut).run(*first, g, t);
    ASSERT_FALSE(r);
  }
  ASSERT_TRUE(fs::is_directory(t.install_dir / kModule));
  auto read = qv_core::resume::Ledger::read(t.install_dir);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->staging(), std::set<std::string>{kModule});
  auto second = ModularRun::open(v2);
  ASSERT_TRUE(second);
  auto r = InstallPipeline::empty().run(*second, g, t);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(tree_of(t.install_dir), tree_of(tmp / "v2" / kModule));
}

// A carried runtime without a Steam to install it into stays where it was unpacked; the records
// name its files, so the next install takes that folder for the game's own, and only while it
// holds nothing else.
TEST(InstallPipeline, ACarriedRuntimeLeftInItsFolderIsTheGamesOwnNextTime) {
  Fixture fx;
  InstallTarget t = fx.target();
  t.carried_runtimes = {kModule};
  for (int run = 0; run < 2; ++run) {
    auto source = fx.open();
    auto r = InstallPipeline::empty().run(source, fx.game(), t);
    ASSERT_TRUE(r) << run << ": " << r.error().display();
    EXPECT_EQ(tree_of(fx.dest / kModule), fx.expected());
  }
  put(fx.dest / kModule / "mine.txt", "mine");
  auto source = fx.open();
  auto r = InstallPipeline::empty().run(source, fx.game(), t);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find((fx.dest / kModule).string() + ": "), std::string::npos) << r.error().display();
  EXPECT_EQ(qv_test::read_file(fx.dest / kModule / "mine.txt"), "mine");
}

// A game whose own tree has a folder named like its module would share that path with the
// module's staging: its install is refused naming the folder, and what an earlier build put
// there (the game's v1 file, the user's save) stays where it is.
TEST(InstallPipeline, AGameFolderNamedLikeItsModuleIsRefusedNamingIt) {
  qv_test::TempDir tmp;
  put(tmp / "v2" / kModule / kModule / "level.txt", "v2 level");
  put(tmp / "v2" / kModule / "readme.txt", "v2 readme");
  const fs::path v2 = build_package(tmp / "p2", "demo", {{kModule, tmp / "v2" / kModule}});
  InstallTarget t = one_module_target(tmp.path(), kModule);
  // v1 as an earlier build placed it, and the user's save in the game's folder.
  put(t.install_dir / kModule / "level.txt", "v1 level");
  put(t.install_dir / "readme.txt", "v1 readme");
  put(t.install_dir / kModule / "saves/slot1.sav", "mine");
  ASSERT_TRUE(write_placed(t.install_dir, {"demo", {kModule + std::string("/level.txt"), "readme.txt"}}));
  const auto before = tree_of(t.install_dir);
  GameInfo g;
  g.id = "demo";
  auto source = ModularRun::open(v2);
  ASSERT_TRUE(source);
  auto r = InstallPipeline::empty().run(*source, g, t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Io);
  EXPECT_NE(r.error().display().find((t.install_dir / kModule).string() + ": the game has a folder"), std::string::npos)
      << r.error().display();
  EXPECT_EQ(tree_of(t.install_dir), before);
  EXPECT_FALSE(fs::exists(t.install_dir / "level.txt"));
  EXPECT_FALSE(fs::exists(t.install_dir / "saves"));
}

// The records' folder: a file there, or a link out of the game folder, ends the install before
// the unpack, naming it; what the link leads to is untouched.
TEST(InstallPipeline, ARecordsFolderOrRecordThatCannotBeWrittenIsRefusedBeforeTheUnpack) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& records, const fs::path& outside)> lay;
    const char* named;          // what the error names, below the game folder
    bool every_module = false;  // no module chosen: nothing is staged, every file written where it stays
  };
  const Case cases[] = {
      {"the records folder a file", [](const fs::path& q, const fs::path&) { put(q, "mine"); }, ".quorvex"},
      {"the records folder a link out",
       [](const fs::path& q, const fs::path& o) {
         put(o / "install.toml", "mine");
         fs::create_directory_symlink(o, q);
       },
       ".quorvex"},
      {"the sidecar a folder", [](const fs::path& q, const fs::path&) { fs::create_directories(q / "install.toml/x"); },
       ".quorvex/install.toml"},
      {"the sidecar a FIFO",
       [](const fs::path& q, const fs::path&) {
         fs::create_directories(q);
         ASSERT_EQ(::mkfifo((q / "install.toml").c_str(), 0644), 0);
       },
       ".quorvex/install.toml"},
      {"the placed files' record a folder",
       [](const fs::path& q, const fs::path&) { fs::create_directories(q / "placed.toml"); }, ".quorvex/placed.toml"},
      // The ledger's first save is what tells a later run that this one touched the folder.
      {"the ledger a folder", [](const fs::path& q, const fs::path&) { fs::create_directories(q / "partial.toml/x"); },
       ".quorvex/partial.toml"},
      // No staging folder is made, so no later save of the ledger comes before the first file.
      {"the ledger a folder, every module written where it stays",
       [](const fs::path& q, const fs::path&) { fs::create_directories(q / "partial.toml/x"); },
       ".quorvex/partial.toml", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    qv_test::TempDir outside;
    fs::create_directories(fx.dest);
    c.lay(fx.dest / ".quorvex", outside.path());
    const auto before = tree_of(outside.path());
    auto source = fx.open();
    InstallTarget t = fx.target();
    if (c.every_module) t.modules.clear();
    auto r = InstallPipeline::empty().run(source, fx.game(), t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Io) << r.error().display();
    EXPECT_NE(r.error().display().find((fx.dest / c.named).string() + ": "), std::string::npos) << r.error().display();
    EXPECT_FALSE(fs::exists(fx.dest / "readme.txt"));  // refused before the unpack
    EXPECT_FALSE(fs::exists(fx.dest / kModule));
    EXPECT_EQ(tree_of(outside.path()), before);
  }
}

// The placed files' record refused by the disk (a folder at the name it is written under first)
// fails the install, naming the record: a success without it leaves the next version unable to
// tell the game's files from the user's.
TEST(InstallPipeline, APlacedFilesRecordThatCannotBeWrittenFailsTheInstall) {
  Fixture fx;
  fs::create_directories(fx.dest / ".quorvex" / (".placed.toml.tmp." + std::to_string(::getpid())) / "x");
  auto source = fx.open();
  auto r = InstallPipeline::empty().run(source, fx.game(), fx.target());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::Io) << r.error().display();
  EXPECT_NE(r.error().display().find((fx.dest / ".quorvex/placed.toml").string() + ": "), std::string::npos)
      << r.error().display();
}

}  // namespace
