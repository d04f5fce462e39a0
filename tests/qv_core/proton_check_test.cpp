/*
 * Tests what an install does when the Proton runtime it wants is missing: go on, ask, or let Steam
 * fetch it. The phase tests run the runtime check on a fixture and read back its result, notes and
 * warnings. The fetch tests call fetch_from_steam directly, with an install function and a clock
 * supplied by the test, so the waiting takes no real time. Some expected messages are in Russian
 * and others in English, and they are compared literally.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "prefix_phase_fixture.h"
#include "qv_core/install/phase_runtime.h"

namespace fs = std::filesystem;
using namespace qv_core::install;
using qv_phase_test::Phase;

namespace {

// name copies exe before exe is moved away. In the reverse order the name would be read from a
// moved-from string.
qv_config::game::ShortcutConfig shortcut(std::string exe) {
  qv_config::game::ShortcutConfig c;
  c.name = exe;
  c.exe = std::move(exe);
  return c;
}

// A phase fixture set up with the wanted runtime, one shortcut and, unless steam is false, a Steam
// root. That folder isn't created here, so no runtime is found until a test puts one there. A
// single shortcut matters: a second one changes what the check does without a runtime.
struct RuntimePhase : Phase {
  RuntimePhase(std::string runtime, bool steam = true) {
    game.runtime = std::move(runtime);
    if (steam) target.steam_root = dir / "steam";
    game.shortcuts = {{"main", shortcut("g.exe")}};
  }
  CoreResult check() {
    return run([](PhaseContext& c) { return run_runtime_check(c); });
  }
};

TEST(ProtonCheck, NativeAndCarried) {
  RuntimePhase native("native");
  EXPECT_TRUE(native.check());
  EXPECT_TRUE(native.events.empty());

  RuntimePhase carried("GE-Proton9-20");
  // The carried runtime is listed as \"proton-ge\" while the game asks for GE-Proton9-20. The
  // check must see the two as a match and only announce that the package will supply it.
  carried.target.carried_runtimes = {"proton-ge"};
  ASSERT_TRUE(carried.check());
  EXPECT_EQ(carried.notes(), std::vector<std::string>{"GE-Proton9-20 будет установлен из пакета"});

  // The short form \"9\" has to find the folder \"Proton 9.0\". Nothing is missing then, so no
  // event is sent.
  RuntimePhase ready("9");
  fs::create_directories(ready.dir / "steam/steamapps/common/Proton 9.0");
  ASSERT_TRUE(ready.check());
  EXPECT_TRUE(ready.events.empty());

  RuntimePhase no_steam("GE-Proton9-20", false);
  EXPECT_TRUE(no_steam.check());
}

TEST(ProtonCheck, UnattendedFetchesOnlyWhenTheToolIsNeededNow) {
  RuntimePhase one("proton_9");
  ASSERT_TRUE(one.check());  // one shortcut, nothing in the prefix: goes on without it
  EXPECT_TRUE(one.events.empty());

  // Two shortcuts make the tool needed at once, as in the case below, but a GE build isn't one
  // that Steam installs. The check goes on without trying a fetch.
  RuntimePhase missing("GE-Proton9-20");
  missing.game.shortcuts.push_back({"second", shortcut("b.exe")});
  ASSERT_TRUE(missing.check());  // Missing never fetches

  // Two shortcuts share a prefix: the fetch is tried; without a running client it fails.
  RuntimePhase two("proton_9");
  two.game.shortcuts.push_back({"second", shortcut("b.exe")});
  auto r = two.check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), qv_core::CoreError::Kind::ProtonUnavailable);
  EXPECT_EQ(r.error().display(),
            "Proton not available: proton_9 is needed and Steam did not install it. Install it in Steam (Library → "
            "Tools) and start the install again.");
}

// Each row is a script of answers. A retry looks for the runtime again, and as nothing has
// appeared the question returns, so the first row asks twice. Going on without the runtime gives a
// warning only, replacing it gives a warning and a note, and an abort ends the check with an
// error.
TEST(ProtonCheck, QuestionLoop) {
  struct Case {
    std::vector<Resolution> answers;
    bool ok;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {{Resolution::retry(), Resolution::alternative()},
       true,
       {"рантайм GE-Proton9-20 не найден — установка продолжится без него"},
       {}},
      {{Resolution::use("GE-Proton10-1")},
       true,
       {"рантайм заменён на GE-Proton10-1 (сборка просила GE-Proton9-20)"},
       {"рантайм заменён на GE-Proton10-1 (сборка просила GE-Proton9-20)"}},
      {{Resolution::abort()}, false, {}, {}},
  };
  for (const auto& c : cases) {
    RuntimePhase p("GE-Proton9-20");
    size_t asked = 0;
    std::vector<std::string> wanted;
    p.asker = std::make_shared<FunctionAsker>([&](const Interruption& q) {
      const auto* rm = q.get_if<Interruption::RuntimeMissing>();
      if (rm) wanted.push_back(rm->wanted);
      // The index stops at the last answer, so a question too many repeats it instead of reading
      // past the end. asked still counts that question, and the comparison with the number of
      // answers then fails.
      return c.answers[std::min(asked++, c.answers.size() - 1)];
    });
    auto r = p.check();
    EXPECT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(asked, c.answers.size());
    EXPECT_EQ(wanted.front(), "GE-Proton9-20");
    EXPECT_EQ(p.warnings, c.warnings);
    EXPECT_EQ(p.notes(), c.notes);
    if (!c.ok) {
      EXPECT_EQ(r.error().display(),
                "Proton not available: GE-Proton9-20 is needed, and it is neither on this machine nor in the package.");
    }
  }
}

// Creates the runtime after a number of sleeps, as Steam would.
class SteamClock final : public qv_base::Clock {
 public:
  // Time starts at zero and moves only inside sleep, so the wall clock and the steady clock always
  // agree. The file appears during the sleep numbered after, and the code under test can see it as
  // soon as that sleep returns.
  SteamClock(fs::path dir, int after) : dir_(std::move(dir)), after_(after) {}
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::time_point{} + t_; }
  std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::time_point{} + t_;
  }
  void sleep(std::chrono::milliseconds d) override {
    t_ += d;
    if (++sleeps == after_) qv_test::write_file(dir_ / "proton", "#!/bin/sh\n");
  }
  int sleeps = 0;

 private:
  fs::path dir_;
  int after_;
  std::chrono::milliseconds t_{0};
};

TEST(ProtonFetch, WaitsPollsAndGivesUp) {
  qv_test::TempDir t;
  const fs::path root = t / "steam";
  // 50 of 200 bytes are downloaded, which gives the 25% in the expected note. The installdir here
  // must match the folder in which SteamClock creates the proton file.
  qv_test::write_file(root / "steamapps/appmanifest_2805730.acf",
                      "\"AppState\"\n{\n\t\"appid\"\t\t\"2805730\"\n\t\"StateFlags\"\t\t\"1026\"\n"
                      "\t\"installdir\"\t\t\"Proton 9.0 (Beta)\"\n\t\"BytesToDownload\"\t\t\"200\"\n"
                      "\t\"BytesDownloaded\"\t\t\"50\"\n}\n");
  std::vector<std::string> notes;
  ProgressSender progress([&](InstallProgress e) {
    if (auto* n = e.get_if<InstallProgress::Note>()) notes.push_back(n->text);
  });
  std::vector<std::uint32_t> asked;
  InstallAppFn ok = [&](std::uint32_t id) -> std::expected<void, std::string> {
    asked.push_back(id);
    return {};
  };

  SteamClock clock(root / "steamapps/common/Proton 9.0 (Beta)", 20);
  ASSERT_TRUE(fetch_from_steam(nullptr, "proton_9", root, false, progress, clock, ok));
  EXPECT_EQ(asked, std::vector<std::uint32_t>{2805730});
  // The first status poll comes 30 s after the start, not at the start.
  EXPECT_EQ(notes,
            (std::vector<std::string>{"proton_9 is not on disk — Steam is installing it, waiting",
                                      "Steam is downloading proton_9: 25%", "proton_9 installed through Steam"}));
  // The wait ends with the very sleep that brought the file, so there is no extra round after
  // success.
  EXPECT_EQ(clock.sleeps, 20);

  notes.clear();
  // This clock creates nothing, so the wait can end only by its own limit, reached after 450
  // sleeps. The true passed below selects the Russian text of the error.
  qv_test::FakeClock never;
  auto timeout = fetch_from_steam(nullptr, "proton_10", root, true, progress, never, ok);
  ASSERT_FALSE(timeout);
  EXPECT_EQ(never.sleeps().size(), 450u);
  EXPECT_TRUE(timeout.error().display().starts_with("Proton not available: Нужен proton_10, а Steam его не поставил."));

  // The flag is set before the call, so the fetch must report Cancelled and not a timeout. The
  // later calls use another root because proton_9 now exists under the first one.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(fetch_from_steam(cancel, "proton_9", t / "other", false, progress, never, ok).error().kind(),
            qv_core::CoreError::Kind::Cancelled);
  InstallAppFn refused = [](std::uint32_t) -> std::expected<void, std::string> { return std::unexpected("no page"); };
  EXPECT_FALSE(fetch_from_steam(nullptr, "proton_9", t / "other", false, progress, never, refused));
  // The install function would accept any app, so this failure comes from the name: a GE build has
  // no Steam app to ask for.
  EXPECT_FALSE(fetch_from_steam(nullptr, "GE-Proton9-20", t / "other", false, progress, never, ok));
}

}  // namespace
