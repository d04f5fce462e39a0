// The controller through the window contract (QML only where the finish screen's highlight is
// checked against the confirm key), fakes for the window operations, the install run and the
// programs it starts.
#include "qv_installer/gui/controller.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <fstream>
#include <thread>
// GCC 12 takes assigning a text to a fresh std::optional<std::string> for a read of the
// uninitialised string (a known false positive of this version).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>

#include "qv_core/preflight.h"
#include "qv_gui/gui_app.h"
#include "qv_installer/gui/image_store.h"
#include "qv_installer/gui/window_view.h"
#include "qv_installer/summary.h"
#include "qv_selfextract/modular.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qv_installer::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_core::install::InstallPhase;
using qv_core::install::InstallProgress;

// Lives to the end of the process: a static one would be destroyed after Qt Quick's own
// exit routines (a view is opened here too).
QGuiApplication& app() { return test_app(); }

struct FakeOps : WindowOps {
  std::vector<std::string> calls;
  std::pair<uint32_t, uint32_t> size{1920, 1080};
  bool full = false;
  bool quit_called = false;
  void set_fullscreen(bool on) override {
    calls.push_back(on ? "fullscreen" : "windowed");
    full = on;
  }
  bool fullscreen() const override { return full; }
  std::pair<uint32_t, uint32_t> size_px() const override { return size; }
  void set_size_px(uint32_t w, uint32_t h) override {
    calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
  }
  void set_position_px(int32_t x, int32_t y) override {
    calls.push_back("at " + std::to_string(x) + "," + std::to_string(y));
  }
  double scale() const override { return 1; }
  void quit() override { quit_called = true; }
  int run() override { return 0; }
};

void pump(std::chrono::milliseconds d) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < d.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A scripted engine run: the events given, then the end of the worker.
InstallBody scripted(std::vector<InstallProgress> events) {
  return [events](qv_core::install::ProgressChannel::Sender tx, StopFlags, std::shared_ptr<qv_core::install::Asker>) {
    for (const auto& e : events) tx.send(e);
  };
}

// Two media: the one holding the home folder and a removable card.
struct FakeMedia : qv_core::media::System {
  fs::path root, card;
  uint64_t root_free = 50'000'000'000, card_free = 90'000'000'000;
  std::string mounts() const override {
    return "20 1 8:1 / " + root.string() + " rw - ext4 /dev/sda1 rw\n" + "21 1 179:1 / " + card.string() +
           " rw - exfat /dev/mmcblk0p1 rw\n";
  }
  fs::path games;  // set: a disk of its own mounted there, with games_free bytes free
  uint64_t games_free = 0;
  std::expected<uint64_t, std::string> free_bytes(const fs::path& p) const override {
    if (!games.empty() && qv_core::media::is_within(p, games)) return games_free;
    return p.string().starts_with(card.string()) ? card_free : root_free;
  }
  std::string refused;             // set: the home medium cannot be written to, for this reason
  std::set<fs::path> plain_files;  // folders that are plain files: they refuse the write test
  std::expected<void, std::string> probe_write(const fs::path& p) const override {
    if (!refused.empty() && p.string().starts_with(root.string())) return std::unexpected(refused);
    if (plain_files.contains(p)) return std::unexpected(std::string("Not a directory (os error 20)"));
    return {};
  }
  fs::path home() const override { return root / "home"; }
  std::string label(const std::string& device) const override { return device == "/dev/mmcblk0p1" ? " SD " : ""; }
  bool removable(const std::string& device) const override { return device == "/dev/mmcblk0p1"; }
};

struct Wizard : ::testing::Test {
  qv_test::TempDir dir;
  FakeOps ops;
  qv_test::RecordingRunner runner;
  std::shared_ptr<MainWindow> window;
  std::shared_ptr<Controller> c;
  SharedChoices choices;
  FakeMedia media;
  std::atomic<bool> steam_runs{false};
  qv_core::host::Host host = qv_core::host::Host::native();

  void SetUp() override {
    media.root = dir / "root";
    media.card = dir / "card";
    fs::create_directories(media.root / "home");
    fs::create_directories(media.card);
    app();
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
    fs::create_directories(dir / "home");
  }
  void TearDown() override {
    if (c) c->shut_down(5s);
  }
  void make(InstallBody body, WizardOptions o = {}, Controller::Device d = {}) {
    if (!o.has_package) o.has_package = true;
    window = MainWindow::create();
    Services s;
    s.runner = &runner;
    s.media = &media;
    s.steam_running = [this] { return steam_runs.load(); };
    s.host = host;
    c = Controller::create(window, ops, o, choices, std::move(body), s);
    c->start(d);
  }
  // Ticks the poll until the run has ended and its worker is gone.
  void run_out() {
    for (int i = 0; i < 500 && (c->worker_alive() || !c->view().ended()); ++i) {
      c->poll_tick();
      pump(5ms);
    }
    c->poll_tick();
  }
  std::string kind() { return window->get_screen_kind(); }
  // Ticks the poll until the window shows the run going with its first stage.
  void until_installing() {
    for (int i = 0; i < 200 && !(window->installing() && c->view().step > 0); ++i) {
      c->poll_tick();
      pump(2ms);
    }
  }
  // A new window on the destination screen, in English, for the game "Game".
  void destination_for_game() {
    WizardOptions o;
    o.page = "destination";
    o.lang = "en";
    make(scripted({}), o);
    window->set_game_name("Game");
    c->show_screen();
  }
  // A new window on the ready screen, in English, whose Install starts `body` into dir/game.
  void install_from_ready(InstallBody body) {
    if (c) c->shut_down(1s);
    WizardOptions o;
    o.page = "ready";
    o.lang = "en";
    make(std::move(body), o);
    window->set_install_path((dir / "game").string());
    window->install_requested();
  }
  // "Stop and delete" answered to the stop question, and the answer polled.
  void stop_and_delete() {
    window->set_ask_kind("stop");
    window->set_asking(true);
    window->answer("danger");
    c->poll_tick();
  }
};

// A run past its first stage that, once stopped, deletes what it wrote until `release` is set.
// `left`: what the delete says it could not take away, once it ends.
InstallBody deleting_until(std::atomic<bool>& release, std::vector<std::string> left = {}) {
  return [&release, left](qv_core::install::ProgressChannel::Sender tx, StopFlags stop,
                          std::shared_ptr<qv_core::install::Asker>) {
    tx.send(InstallProgress::Stage{InstallPhase::Unpack});
    while (!stop.cancel->load()) std::this_thread::sleep_for(1ms);
    while (!release) std::this_thread::sleep_for(1ms);  // the delete under way
    for (const auto& text : left) tx.send(InstallProgress::Warning{text, true});
    tx.send(InstallProgress::Error{"install cancelled", ""});
  };
}

TEST_F(Wizard, StartSheetThenDesktopWalkToTheFinishScreen) {
  make(scripted({InstallProgress::Stage{InstallPhase::Preflight}, InstallProgress::Bytes{0, 2000},
                 InstallProgress::Stage{InstallPhase::Unpack}, InstallProgress::Bytes{2000, 2000},
                 InstallProgress::Stage{InstallPhase::Done}, InstallProgress::Finished{}}));
  EXPECT_TRUE(window->mode());
  EXPECT_TRUE(window->starting());
  EXPECT_EQ(window->start_cta().toStdString(), i18n::Catalog::load("ru").get("start.go"));
  for (const auto& s : c->state().screens) EXPECT_NE(s.kind(), "language");

  window->start_pick_lang("en");
  EXPECT_EQ(window->get_lang(), "en");
  EXPECT_EQ(choices.language->get(), "en");
  EXPECT_EQ(window->w().action_next.toStdString(), "Next");
  window->start_go();
  EXPECT_FALSE(window->starting());
  EXPECT_EQ(ops.calls, std::vector<std::string>{"windowed"});
  EXPECT_EQ(window->at(), 0);

  std::vector<std::string> seen{kind()};
  fs::create_directories(dir / "empty");
  while (kind() != "ready" && seen.size() < 10) {
    window->next_screen();
    seen.push_back(kind());
  }
  ASSERT_EQ(kind(), "ready");
  window->set_install_path((dir / "empty").string());
  window->install_requested();
  ASSERT_EQ(kind(), "install");
  EXPECT_EQ(choices.destination->get(), (dir / "empty").string());
  run_out();
  EXPECT_EQ(window->install_stage(), 5);
  EXPECT_FALSE(window->installing());
  EXPECT_EQ(window->install_log_total(), 4);  // three stages and the finished line
  EXPECT_EQ(window->get_done_of_total(), "2.0 KB / 2.0 KB");
  EXPECT_EQ(c->log_lines().size(), 4u);
  EXPECT_TRUE(c->log_lines().back().ends_with(" done"));
  window->next_screen();
  EXPECT_EQ(kind(), "finish");
  EXPECT_EQ(window->finish_tone().toStdString(), "ok");
  EXPECT_EQ(window->finish_headline().toStdString(), i18n::Catalog::load("en").get("finish.installed"));
  EXPECT_EQ(window->finish_stops(), 3);
  window->quit();
  EXPECT_TRUE(ops.quit_called);
}

TEST_F(Wizard, DemoFailReachesTheErrorScreen) {
  qv_test::FakeClock clock;
  DemoJob job;
  job.verify_first = choices.verify_first;
  job.fail = true;
  job.clock = &clock;
  WizardOptions o;
  o.page = "install";
  o.lang = "en";
  make(body_of(job), o);
  EXPECT_FALSE(window->starting());  // --page leaves the sheet out
  ASSERT_EQ(kind(), "install");
  run_out();
  EXPECT_TRUE(window->showing_error());
  EXPECT_EQ(window->error_title().toStdString(), "The required Proton is missing");
  auto facts = window->get_error_facts();
  ASSERT_EQ(facts->size(), 4);
  EXPECT_EQ(facts->row(3).value, "PROTON_UNAVAILABLE");
  EXPECT_EQ(facts->row(0).value, "0.1.0-alpha.15");
  EXPECT_TRUE(window->get_error_heading().starts_with("INSTALL STOPPED · ERROR · AT STAGE "));
  EXPECT_LE(window->get_error_log()->size(), 8);
  auto report = c->error_as_text();
  EXPECT_NE(report.find("CODE: PROTON_UNAVAILABLE\n\n"), std::string::npos);

  // Retry goes back to the nearest ready screen, and Install starts a second run.
  window->error_retry();
  EXPECT_FALSE(window->showing_error());
  EXPECT_EQ(kind(), "ready");
  window->set_install_path((dir / "x").string());
  window->install_requested();
  EXPECT_EQ(kind(), "install");
  EXPECT_NE(window->install_stage(), 5);  // the new run is on screen before its first poll
  run_out();
  EXPECT_TRUE(window->showing_error());
}

TEST_F(Wizard, PollTrimsTheLogInOneTick) {
  std::vector<InstallProgress> notes;
  for (int i = 0; i < 401; ++i) notes.push_back(InstallProgress::Note{"line " + std::to_string(i)});
  WizardOptions o;
  o.page = "install";
  make(scripted(notes), o);
  ASSERT_TRUE(c->wait_worker(5s));
  auto* model = window->install_log();
  int resets = 0, inserts = 0;
  QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
  c->poll_tick();
  EXPECT_EQ(model->rowCount(), 400);
  EXPECT_EQ(resets + inserts, 1);
  EXPECT_EQ(static_cast<RowModel<OptionView>*>(model)->row(0).text, "line 1");
  EXPECT_EQ(window->install_log_total(), 401);
  EXPECT_EQ(c->log_lines().size(), 401u);
  // A quiet tick of a run still going changes nothing more.
  c->poll_tick();
  EXPECT_EQ(window->install_log_total(), 401);
}

TEST_F(Wizard, ModeSwitchRestoresTheWindowOnce) {
  make(scripted({}));
  ops.calls.clear();
  window->mode_changed(true);
  EXPECT_EQ(ops.calls, std::vector<std::string>{"fullscreen"});
  ops.calls.clear();
  window->mode_changed(false);
  pump(100ms);
  window->mode_changed(false);
  pump(250ms);
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"windowed", "windowed", "size 1024x640", "at 448,220"}));
  ops.size = {800, 600};
  window->mode_changed(true);
  ops.calls.clear();
  window->mode_changed(false);
  pump(250ms);
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"windowed", "size 1024x640", "at 0,0"}));

  // A window that is not full screen keeps its place: there is no full-screen area to centre on.
  ops.size = {1024, 640};
  ops.calls.clear();
  window->mode_changed(false);
  pump(250ms);
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"windowed", "size 1024x640"}));
}

TEST_F(Wizard, StartOnTheSheetLeavesAWindowWhereItIs) {
  ops.size = {1024, 640};
  make(scripted({}));
  ASSERT_TRUE(window->starting());
  ops.calls.clear();
  window->start_go();
  pump(250ms);
  for (const auto& call : ops.calls) EXPECT_FALSE(call.starts_with("at ")) << call;
  EXPECT_FALSE(ops.full);
}

TEST_F(Wizard, QuitAsksExceptOnTheFinishScreen) {
  make(scripted({}));
  window->quit();
  EXPECT_TRUE(window->asking());
  EXPECT_EQ(window->get_ask_kind(), "quit");
  window->answer("safe");
  EXPECT_FALSE(window->asking());
  EXPECT_FALSE(ops.quit_called);
  window->quit();
  window->answer("danger");
  EXPECT_TRUE(ops.quit_called);
}

TEST_F(Wizard, FinishActions) {
  make(scripted({}));
  struct Case {
    int links;
    std::vector<int> from;  // qr-next from each index
    std::vector<int> to;
  };
  const Case cases[] = {{3, {0, 1, 2, -1}, {1, 2, 0, 0}}, {1, {0, -1}, {0, 0}}, {0, {0}, {0}}};
  for (const auto& cs : cases) {
    std::vector<FinishLink> links(static_cast<size_t>(cs.links));
    for (int i = 0; i < cs.links; ++i) links[size_t(i)].url = "https://example.org/" + std::to_string(i);
    window->set_finish_links(links);
    for (size_t i = 0; i < cs.from.size(); ++i) {
      window->set_finish_qr_index(cs.from[i]);
      window->finish_action("qr-next", 0);
      EXPECT_EQ(window->finish_qr_index(), cs.to[i]) << cs.links << " links from " << cs.from[i];
    }
  }
  // "activate" with two links and no notes: 0 primary (quit), 1 save-log, 2 and 3 the tiles,
  // 4 close (quit); the wallet takes no stop.
  window->set_finish_links(std::vector<FinishLink>(2));
  window->set_finish_wallet_address("UQ-wallet");
  c->number_finish_stops(*window);
  EXPECT_EQ(window->finish_stops(), 5);
  struct Act {
    int index;
    bool quits, open;
    int qr;
  };
  const Act acts[] = {
      {0, true, false, 0}, {2, false, true, 0}, {3, false, true, 1}, {4, true, false, 0}, {9, false, false, 0}};
  for (const auto& a : acts) {
    ops.quit_called = false;
    window->set_finish_qr_open(false);
    window->set_finish_qr_index(0);
    window->finish_action("activate", a.index);
    EXPECT_EQ(ops.quit_called, a.quits) << a.index;
    EXPECT_EQ(window->finish_qr_open(), a.open) << a.index;
    if (a.open) {
      EXPECT_EQ(window->finish_qr_index(), a.qr) << a.index;
    }
  }
  // With the overlay open, activate only closes it.
  window->set_finish_qr_open(true);
  ops.quit_called = false;
  window->finish_action("activate", 0);
  EXPECT_FALSE(window->finish_qr_open());
  EXPECT_FALSE(ops.quit_called);
  // "qr" in the mouse look has no next label; "more" needs three links.
  window->set_mode(true);
  window->finish_action("qr", 1);
  EXPECT_EQ(window->finish_qr_next_label().toStdString(), "");
  window->set_finish_qr_open(false);
  window->finish_action("more", 0);
  EXPECT_FALSE(window->finish_qr_open());
}

TEST_F(Wizard, OpenersTakeOnlyWebAddresses) {
  make(scripted({}));
  std::vector<FinishNote> notes(5);
  notes[0].target = "https://example.org/a";
  notes[1].target = "HTTPS://EXAMPLE.ORG";
  notes[2].target = "file:///etc/passwd";
  notes[3].target = "--help";
  notes[4].target = "";
  window->set_finish_notes(notes);
  for (int i = 0; i < 5; ++i) window->finish_action("note-main", i);
  std::vector<FinishLink> tiles(1);
  tiles[0].url = "steam://install/1";
  window->set_finish_links(tiles);
  window->finish_action("open", 0);
  ASSERT_EQ(runner.detached.size(), 1u);
  EXPECT_EQ(runner.detached[0].argv, (std::vector<std::string>{"xdg-open", "https://example.org/a"}));
}

TEST_F(Wizard, StopQuestionAndAnswers) {
  make(scripted({}));
  struct Case {
    std::string kind, id;
    bool cancel, delete_on_stop, quits;
  };
  const Case cases[] = {{"stop", "safe", false, false, false},       {"stop", "other", true, false, false},
                        {"stop", "danger", true, true, false},       {"quit", "danger", false, false, true},
                        {"installed", "danger", false, false, true}, {"resume", "other", false, false, false}};
  for (const auto& cs : cases) {
    ops.quit_called = false;
    c->mutable_state();
    window->set_ask_kind(cs.kind);
    window->set_asking(true);
    bool cancelled = false;
    window->on_cancel_install([&] { cancelled = true; });
    window->answer(QString::fromStdString(cs.id));
    EXPECT_FALSE(window->asking());
    EXPECT_EQ(cancelled, cs.cancel) << cs.kind << "/" << cs.id;
    if (cs.cancel) {
      EXPECT_EQ(c->stop_flags().delete_on_stop->load(), cs.delete_on_stop);
    }
    EXPECT_EQ(ops.quit_called, cs.quits) << cs.kind << "/" << cs.id;
  }
}

// The stop question names what is on disk, also before any byte, in the unit of the other
// questions (the resume question gives the same bytes the same way).
TEST_F(Wizard, StopQuestionGivesTheWrittenFigure) {
  struct Case {
    std::vector<InstallProgress> events;
    const char* lang;
    const char* figure;
  };
  const Case cases[] = {
      {{}, "en", "0 MB"},
      {{InstallProgress::Stage{InstallPhase::Preflight}}, "ru", "0 МБ"},
      {{InstallProgress::Bytes{1'258'291, 3'774'874}}, "en", "1 MB"},
      {{InstallProgress::Bytes{419'430'400, 3'774'874'000}}, "en", "419 MB"},
      {{InstallProgress::Bytes{12'400'000'000, 30'100'000'000}}, "ru", "12.4 ГБ"},
  };
  for (const auto& cs : cases) {
    if (c) c->shut_down(1s);
    WizardOptions o;
    o.page = "install";
    o.lang = cs.lang;
    auto events = cs.events;
    events.push_back(InstallProgress::Finished{});
    make(scripted(events), o);
    run_out();
    const auto q = c->stop_install_question(i18n::Catalog::load(cs.lang));
    const std::string figure = cs.figure;
    EXPECT_NE(q.body.find(figure), std::string::npos) << q.body;
    ASSERT_EQ(q.actions.size(), 3u);
    EXPECT_NE(q.actions[2].detail.find(figure), std::string::npos) << q.actions[2].detail;
  }
}

// A run over a complete install: Stop and delete takes only this run's files, and the question
// and the stopped screen say the earlier install stays.
TEST_F(Wizard, StopAndDeleteOverACompleteInstallSaysWhatStays) {
  WizardOptions o;
  o.page = "install";
  o.lang = "en";
  make(scripted({}), o);
  run_out();
  EXPECT_FALSE(window->over_complete());
  const fs::path folder = dir / "complete";
  qv_test::write_file(folder / ".quorvex/install.toml", "[game]\n");
  if (c) c->shut_down(1s);
  std::atomic<bool> release{false};
  make(
      [&](qv_core::install::ProgressChannel::Sender tx, StopFlags, std::shared_ptr<qv_core::install::Asker>) {
        tx.send(InstallProgress::Stage{InstallPhase::Unpack});
        while (!release) std::this_thread::sleep_for(1ms);
      },
      [] {
        WizardOptions r;
        r.page = "ready";
        r.lang = "en";
        return r;
      }());
  window->set_install_path(folder.string());
  window->install_requested();
  if (window->asking()) window->answer("safe");
  ASSERT_EQ(kind(), "install");
  EXPECT_TRUE(window->over_complete());
  const auto q = c->stop_install_question(i18n::Catalog::load("en"));
  EXPECT_TRUE(q.actions[2].detail.ends_with("the earlier install stays as it was")) << q.actions[2].detail;
  release = true;
  run_out();
}

// Leaving right after Install, before the run's first event reached the screen, is stopping a
// run that has started: the stop question, not the leave question of a wizard that did nothing.
TEST_F(Wizard, LeavingBeforeTheFirstEventAsksTheStopQuestion) {
  std::atomic<bool> release{false};
  auto body = [&](qv_core::install::ProgressChannel::Sender tx, StopFlags, std::shared_ptr<qv_core::install::Asker>) {
    while (!release) std::this_thread::sleep_for(1ms);
    tx.send(InstallProgress::Finished{});
  };
  WizardOptions o;
  o.page = "install";
  make(body, o);
  ASSERT_TRUE(c->worker_alive());
  EXPECT_TRUE(window->installing()) << "the run is on screen from its start, before any poll";
  window->quit();
  ASSERT_TRUE(window->asking());
  EXPECT_EQ(window->get_ask_kind(), "stop");
  release = true;
  run_out();
  EXPECT_FALSE(window->asking()) << "withdrawn with its run";
}

// The stop question asked during a run goes when the run ends: a late answer stops nothing, also
// when the run failed (its failure stays a failure, with its code, and nothing is deleted).
TEST_F(Wizard, TheStopQuestionGoesWithItsRun) {
  struct Case {
    const char* name;
    std::vector<InstallProgress> end;
  };
  const Case cases[] = {
      {"ends well",
       {InstallProgress::Bytes{2000, 2000}, InstallProgress::Stage{InstallPhase::Done}, InstallProgress::Finished{}}},
      {"fails", {InstallProgress::Bytes{1000, 2000}, InstallProgress::Error{"disk unplugged", "IO_ERROR"}}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    if (c) c->shut_down(1s);
    std::atomic<bool> release{false};
    auto body = [&](qv_core::install::ProgressChannel::Sender tx, StopFlags, std::shared_ptr<qv_core::install::Asker>) {
      tx.send(InstallProgress::Stage{InstallPhase::Unpack});
      while (!release) std::this_thread::sleep_for(1ms);
      for (const auto& e : cs.end) tx.send(e);
    };
    WizardOptions o;
    o.page = "install";
    make(body, o);
    until_installing();
    ASSERT_TRUE(window->installing());
    window->quit();
    ASSERT_TRUE(window->asking());
    ASSERT_EQ(window->get_ask_kind(), "stop");
    const int replaced = window->front_replaced();
    release = true;
    run_out();
    EXPECT_TRUE(c->view().ended());
    EXPECT_FALSE(window->asking()) << "withdrawn with its run";
    EXPECT_GT(window->front_replaced(), replaced) << "the window is told the front went by itself";
    const bool failed = c->view().error.has_value();
    // A press that was already on its way still reaches the handler.
    window->set_ask_kind("stop");
    window->answer("danger");
    c->poll_tick();
    EXPECT_FALSE(c->view().cancelled);
    EXPECT_FALSE(window->install_cancelled());
    EXPECT_FALSE(c->stop_flags().delete_on_stop->load()) << "nothing is deleted";
    if (failed) {
      EXPECT_TRUE(c->view().error.has_value()) << "the failure stays a failure";
      EXPECT_TRUE(window->showing_error());
      ASSERT_EQ(window->get_error_facts()->size(), 4);
      EXPECT_EQ(window->get_error_facts()->row(3).value, "IO_ERROR");
    } else {
      window->next_screen();
      ASSERT_EQ(kind(), "finish");
      EXPECT_EQ(window->finish_headline().toStdString(), i18n::Catalog::load("ru").get("finish.installed"));
    }
  }
}

// A stop the user answered for ends the run on their own key: the stopped screen that follows
// takes their next key at once (no hold as for a front that went by itself).
TEST_F(Wizard, TheStoppedScreenAfterAStopAnswerTakesKeysAtOnce) {
  for (const char* id : {"other", "danger"}) {
    SCOPED_TRACE(id);
    if (c) c->shut_down(1s);
    auto body = [&](qv_core::install::ProgressChannel::Sender tx, StopFlags stop,
                    std::shared_ptr<qv_core::install::Asker>) {
      tx.send(InstallProgress::Stage{InstallPhase::Unpack});
      while (!stop.cancel->load()) std::this_thread::sleep_for(1ms);
    };
    WizardOptions o;
    o.page = "install";
    make(body, o);
    until_installing();
    window->quit();
    ASSERT_EQ(window->get_ask_kind(), "stop");
    window->answer(id);
    const int replaced = window->front_replaced();
    ASSERT_TRUE(c->wait_worker(5s));
    for (int i = 0; i < 5; ++i) {
      c->poll_tick();
      pump(2ms);
    }
    ASSERT_TRUE(window->install_cancelled());
    EXPECT_EQ(window->front_replaced(), replaced) << "the stopped screen is the answer's own";
  }
}

// A failure the engine has reported stays a failure, with its code, whatever stop answer comes
// after it while its worker still runs (the engine reports and then asks, or goes on): the worker
// is told neither to stop nor to delete. Once its question was answered with a retry the engine
// goes on, and a stop is a stop again.
TEST_F(Wizard, AReportedFailureIsNotTurnedIntoAStop) {
  struct Case {
    const char* answer;
    bool polled;   // the poll has drained the report before the answer
    bool retried;  // the engine's question about it was answered with a retry first
  };
  const Case cases[] = {
      {"other", true, false}, {"danger", true, false}, {"danger", false, false}, {"other", true, true}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(std::string(cs.answer) + (cs.polled ? " after a poll" : " before a poll") +
                 (cs.retried ? ", retried" : ""));
    if (c) c->shut_down(1s);
    std::atomic<bool> reported{false}, release{false}, told_cancel{false}, told_delete{false};
    auto body = [&](qv_core::install::ProgressChannel::Sender tx, StopFlags stop,
                    std::shared_ptr<qv_core::install::Asker> asker) {
      tx.send(InstallProgress::Stage{InstallPhase::Unpack});
      tx.send(InstallProgress::Error{"base/module.toml: line 3, column 7: expected a value", "PACK_CORRUPT"});
      if (cs.retried) asker->ask(qv_core::install::Interruption::ChunkCorrupt{"base/1.zst", "aa", "bb"});
      reported = true;
      while (!release) std::this_thread::sleep_for(1ms);
      told_cancel = stop.cancel->load();
      told_delete = stop.delete_on_stop->load();
    };
    WizardOptions o;
    o.page = "install";
    o.lang = "en";
    make(body, o);
    until_installing();
    if (cs.retried) {
      for (int i = 0; i < 200 && window->get_ask_kind() != "corrupt"; ++i) pump(5ms);
      ASSERT_EQ(window->get_ask_kind(), "corrupt");
      window->answer("safe");
    }
    for (int i = 0; i < 200 && !reported; ++i) pump(2ms);
    ASSERT_TRUE(reported.load());
    if (cs.polled) c->poll_tick();
    window->quit();
    ASSERT_EQ(window->get_ask_kind(), "stop");
    window->answer(cs.answer);
    c->poll_tick();
    release = true;
    run_out();
    EXPECT_EQ(told_cancel.load(), cs.retried);
    EXPECT_FALSE(told_delete.load());
    EXPECT_EQ(window->install_cancelled(), cs.retried);
    EXPECT_EQ(window->showing_error(), !cs.retried);
    if (cs.retried) continue;
    ASSERT_EQ(window->get_error_facts()->size(), 4);
    EXPECT_EQ(window->get_error_facts()->row(3).value, "PACK_CORRUPT");
  }
}

// A stop answer belongs to the run it was asked about. A retry waits for the stopping worker of
// the first run; stopping the waiting run must not change what the first run keeps or deletes.
TEST_F(Wizard, AStopAnswerGoesToTheRunItWasAskedAbout) {
  struct Case {
    const char *first, *second;
    bool first_run_deletes;
  };
  const Case cases[] = {{"other", "danger", false}, {"danger", "other", true}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(std::string(cs.first) + " then " + cs.second);
    if (c) c->shut_down(1s);
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    std::optional<bool> told;  // what the first run's pipeline reads when it ends cancelled
    auto body = [&](qv_core::install::ProgressChannel::Sender tx, StopFlags stop,
                    std::shared_ptr<qv_core::install::Asker>) {
      if (++runs > 1) return;
      tx.send(InstallProgress::Stage{InstallPhase::Unpack});
      while (!release) std::this_thread::sleep_for(1ms);
      if (stop.cancel->load()) told = stop.delete_on_stop->load();
    };
    WizardOptions o;
    o.page = "install";
    o.lang = "en";
    make(body, o);
    until_installing();
    window->quit();
    ASSERT_EQ(window->get_ask_kind(), "stop");
    window->answer(cs.first);
    c->poll_tick();
    ASSERT_TRUE(window->install_cancelled());
    ASSERT_TRUE(c->worker_alive());
    window->error_retry();
    ASSERT_EQ(kind(), "ready");
    window->install_requested();
    ASSERT_EQ(kind(), "install");
    c->poll_tick();
    window->quit();
    ASSERT_EQ(window->get_ask_kind(), "stop");
    // The waiting run has written nothing: that is what its question offers to free.
    EXPECT_TRUE(c->stop_install_question(i18n::Catalog::load("en")).actions[2].detail.starts_with("Frees 0 MB;"));
    window->answer(cs.second);
    release = true;
    ASSERT_TRUE(c->wait_worker(5s));
    for (int i = 0; i < 20; ++i) {
      c->poll_tick();
      pump(2ms);
    }
    EXPECT_EQ(runs.load(), 1) << "the waiting run never starts";
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(*told, cs.first_run_deletes);
    EXPECT_TRUE(window->install_cancelled());
  }
}

TEST_F(Wizard, FolderAnswersAndTheCleanFlag) {
  make(scripted({}));
  auto& st = c->mutable_state();
  std::vector<std::string> kinds;
  for (const auto& s : st.screens) kinds.push_back(std::string(s.kind()));
  const auto ready = std::find(kinds.begin(), kinds.end(), "ready") - kinds.begin();
  st.step = size_t(ready);
  window->set_ask_kind("folder");
  window->answer("other");
  EXPECT_EQ(kind(), "destination");
  st.step = size_t(ready);
  window->set_install_path("/srv/games/X");
  window->set_ask_kind("folder");
  window->answer("danger");
  EXPECT_TRUE(choices.clean_folder->load());
  EXPECT_EQ(choices.clean_target->get(), "/srv/games/X");
  EXPECT_EQ(kind(), "install");
}

TEST_F(Wizard, ToggleSkipPutsTheDestinationBackBeforeReady) {
  make(scripted({}));
  auto& st = c->mutable_state();
  using F = pages::Screen::Form;
  st.screens = {{F::Language, {}}, {F::Ready, {}}, {F::Install, {}}};
  st.step = 1;
  st.installed = {"g.base"};
  window->toggle_skip();
  std::vector<std::string> kinds;
  for (const auto& s : st.screens) kinds.push_back(std::string(s.kind()));
  EXPECT_EQ(kinds, (std::vector<std::string>{"language", "destination", "ready", "install"}));
  EXPECT_EQ(st.step, 2u);
  EXPECT_EQ(kind(), "ready");
  EXPECT_TRUE(st.installed.empty());
  EXPECT_TRUE(choices.skip_list->get().empty());
}

// A pick, a toggle or a medium choice keeps the focus on the pressed control; another screen,
// and the first screen after the start sheet, start at their first stop.
TEST_F(Wizard, TheFocusStaysWhereTheUserPutIt) {
  make(scripted({}));
  ASSERT_TRUE(window->starting());
  window->set_focus_index(1);
  window->start_pick_lang("en");
  EXPECT_EQ(window->focus_index(), 1) << "English stays focused on the sheet";
  window->start_pick_lang("en");
  EXPECT_EQ(window->focus_index(), 1);
  window->set_focus_index(4);
  window->start_go();
  EXPECT_EQ(window->focus_index(), 0);

  auto& st = c->mutable_state();
  using F = pages::Screen::Form;
  st.screens = {{F::Language, {}}, {F::Destination, {}}, {F::Ready, {}}, {F::Install, {}}};
  st.step = 0;
  c->show_screen();
  window->set_focus_index(1);
  window->set_lang("en");
  window->language_picked("en");
  EXPECT_EQ(window->focus_index(), 1) << "the mouse language page";
  window->next_screen();
  ASSERT_EQ(kind(), "destination");
  EXPECT_EQ(window->focus_index(), 0);
  window->set_focus_index(1);
  window->pick_medium(1);
  EXPECT_EQ(window->focus_index(), 1);
  window->next_screen();
  ASSERT_EQ(kind(), "ready");
  EXPECT_EQ(window->focus_index(), 0);
  st.installed = {"g.base"};
  window->set_focus_index(3);
  window->toggle_skip();
  ASSERT_EQ(kind(), "ready");
  EXPECT_EQ(window->focus_index(), 3) << "the skip row keeps the focus";
  window->prev_screen();
  EXPECT_EQ(window->focus_index(), 0);
}

// Entering a folder focuses its first row, or Up when it has none; Up keeps the focus on Up.
TEST_F(Wizard, TheBrowsersFocusAfterEnteringAndUp) {
  make(scripted({}));
  fs::create_directories(dir / "walk/a/only");
  fs::create_directories(dir / "walk/b");
  fs::create_directories(dir / "walk/c");
  c->show_places();
  c->show_folder(dir / "walk");
  window->set_browsing(true);
  const int places = window->get_browse_places()->size();
  window->set_focus_index(places + 2);
  window->browse_enter(0);
  ASSERT_EQ(window->get_browse_at(), (dir / "walk/a").string());
  EXPECT_EQ(window->focus_index(), places) << "the first folder of a";
  window->browse_enter(0);
  ASSERT_EQ(window->get_browse_at(), (dir / "walk/a/only").string());
  EXPECT_EQ(window->focus_index(), places) << "no folders: Up";
  window->browse_up();
  window->browse_up();
  ASSERT_EQ(window->get_browse_at(), (dir / "walk").string());
  EXPECT_EQ(window->focus_index(), places + 3) << "Up after the three folders of walk";
}

TEST_F(Wizard, BrowserHandlers) {
  make(scripted({}));
  fs::create_directories(dir / "tree/a/b");
  fs::create_directories(dir / "tree/c");
  c->show_folder(dir / "tree/a/b/missing/deeper");
  EXPECT_EQ(window->get_browse_at(), (dir / "tree/a/b").string());
  window->set_game_name("Game");
  c->show_folder(dir / "tree");
  EXPECT_EQ(window->get_browse_folders()->size(), 2);
  EXPECT_EQ(window->get_browse_destination(), (dir / "tree/Game").string());
  window->browse_enter(5);  // past the end: nothing
  EXPECT_EQ(window->get_browse_at(), (dir / "tree").string());
  window->browse_enter(-1);  // clamped to the first row
  EXPECT_EQ(window->get_browse_at(), (dir / "tree/a").string());
  window->browse_up();
  EXPECT_EQ(window->get_browse_at(), (dir / "tree").string());
  const auto crumbs = window->get_browse_crumbs();
  EXPECT_EQ(crumbs->row(0).path, "/");
  EXPECT_EQ(crumbs->row(crumbs->size() - 1).path, (dir / "tree").string());
  // A crumb opens its own folder; one past the end opens nothing.
  window->browse_crumb(crumbs->size() - 2);
  EXPECT_EQ(window->get_browse_at(), (dir / "tree").parent_path().string());
  window->browse_crumb(window->get_browse_crumbs()->size());
  EXPECT_EQ(window->get_browse_at(), (dir / "tree").parent_path().string());
  window->browse_crumb(0);
  EXPECT_EQ(window->get_browse_at(), "/");

  struct Make {
    std::string typed;
    bool made;
    std::string name;
  };
  const Make makes[] = {{"  x\\New  ", true, "New"}, {"..", false, ""},  {".", false, ""}, {"   ", false, ""},
                        {"a/", false, ""},           {"c:d", false, ""}, {"c", true, "c"}};
  for (const auto& m : makes) {
    c->show_folder(dir / "tree");
    window->set_browse_error("");
    window->browse_make_folder(QString::fromStdString(m.typed));
    if (m.made) {
      EXPECT_EQ(window->get_browse_at(), (dir / "tree" / m.name).string()) << m.typed;
      EXPECT_TRUE(fs::is_directory(dir / "tree" / m.name));
    } else {
      EXPECT_EQ(window->get_browse_at(), (dir / "tree").string()) << m.typed;
    }
    EXPECT_EQ(window->browse_error().toStdString(), "") << m.typed;
  }
  window->set_browsing(true);
  // A folder the browser refused is not taken, whichever road calls Choose.
  const std::string before = window->get_install_path();
  window->set_browse_refusal("no write permission");
  window->browse_choose();
  EXPECT_TRUE(window->browsing());
  EXPECT_EQ(window->get_install_path(), before);
  c->show_folder(dir / "tree/c");
  EXPECT_EQ(window->browse_refusal().toStdString(), "");
  window->browse_choose();
  EXPECT_FALSE(window->browsing());
  EXPECT_EQ(window->get_install_path(), (dir / "tree/c/Game").string());
}

TEST_F(Wizard, PageAndAskOptions) {
  WizardOptions o;
  o.page = "no-such";
  o.ask = "choose";
  make(scripted({}), o);
  EXPECT_FALSE(window->starting());
  EXPECT_EQ(c->state().step, 0u);
  EXPECT_TRUE(window->choosing());
  EXPECT_EQ(window->get_choice_options()->size(), 2);
}

// The runtime question's "other" answer offers the runtimes the question says are installed;
// going back shows the question again, a pick closes the list.
TEST_F(Wizard, RuntimeOtherOffersTheInstalledRuntimes) {
  WizardOptions o;
  o.ask = "runtime";
  o.lang = "en";
  make(scripted({}), o);
  ASSERT_TRUE(window->asking());
  window->answer("other");
  ASSERT_TRUE(window->choosing());
  EXPECT_FALSE(window->asking());
  EXPECT_EQ(window->get_choice_options()->rows(), (std::vector<std::string>{"Proton 9.0 (Beta)", "GE-Proton9-27"}));
  EXPECT_NE(window->choice_body().toStdString().find("GE-Proton11-3"), std::string::npos);
  window->choice_cancelled();
  EXPECT_FALSE(window->choosing());
  EXPECT_TRUE(window->asking());
  window->answer("other");
  window->chosen(5);
  EXPECT_TRUE(window->choosing());
  window->chosen(1);
  EXPECT_FALSE(window->choosing());
  EXPECT_EQ(window->focus_index(), 0);
}

TEST_F(Wizard, NoPackageReportsTheInstallError) {
  WizardOptions o;
  o.page = "install";
  o.lang = "en";
  window = MainWindow::create();
  o.has_package = false;
  Services s;
  s.runner = &runner;
  c = Controller::create(window, ops, o, choices, scripted({}), s);
  c->start({});
  EXPECT_FALSE(c->worker_alive());
  c->poll_tick();
  EXPECT_TRUE(window->showing_error());
  EXPECT_EQ(window->get_install_error(), i18n::Catalog::load("en").get("install.no-package"));
}

TEST_F(Wizard, MediaRowsPicksAndTheChosenFolder) {
  WizardOptions o;
  o.page = "destination";
  o.lang = "en";
  make(scripted({}), o);
  ASSERT_EQ(kind(), "destination");
  auto rows = window->get_media();
  ASSERT_EQ(rows->size(), 2);
  const int card = rows->row(0).filesystem == media.card.string() ? 0 : 1;
  const int root = 1 - card;
  EXPECT_EQ(rows->row(root).filesystem, media.root.string());
  EXPECT_EQ(rows->row(root).name, "root (" + media.root.string() + ")");
  EXPECT_EQ(rows->row(card).name, "SD (" + media.card.string() + ")");
  EXPECT_EQ(rows->row(card).kind, i18n::Catalog::load("en").get("destination.removable"));
  EXPECT_EQ(rows->row(card).free, "90.0 GB");
  EXPECT_EQ(rows->row(card).remaining, human_bytes(90'000'000'000 - summary::needed_bytes(7'400'000'000), false));
  EXPECT_TRUE(rows->row(card).usable);
  // The card has more room, so it is preselected.
  EXPECT_EQ(window->medium(), card);
  EXPECT_EQ(window->get_install_path(), rows->row(card).folder);
  const auto en = i18n::Catalog::load("en");
  EXPECT_EQ(window->get_dest_best_note(), en.get("destination.best"));
  // Another pick is not the best one found: the note says what was checked and what is needed.
  window->pick_medium(root);
  EXPECT_EQ(window->get_dest_best_note(), en.get("destination.checked") + " " + window->get_needed_text() + ".");
  window->pick_medium(card);
  EXPECT_EQ(window->get_dest_best_note(), en.get("destination.best"));

  window->pick_medium(-1);
  EXPECT_EQ(window->medium(), -1);
  EXPECT_EQ(window->get_install_path(), rows->row(0).folder);
  window->pick_medium(7);
  EXPECT_EQ(window->get_install_path(), rows->row(0).folder);

  // A folder chosen in the browser goes to the medium it lies on, by whole path components.
  fs::create_directories(media.card / "Games");
  window->set_medium(root);
  window->browse_for_folder();
  EXPECT_TRUE(window->browsing());
  EXPECT_EQ(window->get_browse_places()->size(), 2);
  c->show_folder(media.card / "Games");
  window->browse_choose();
  EXPECT_EQ(window->medium(), card);
  EXPECT_EQ(window->get_media()->row(card).folder, (media.card / "Games" / window->get_game_name()).string());
  window->set_medium(root);
  c->remember_choice((dir / "cardigan/x").string());  // "card" is no whole component of it
  EXPECT_EQ(window->medium(), root);
}

// Back and Next through the destination keep the medium and the folder the user chose; with the
// base game kept, the folder of the earlier install stays until another one is chosen.
TEST_F(Wizard, TheChosenDestinationSurvivesBackAndNext) {
  WizardOptions o;
  o.page = "destination";
  o.lang = "en";
  make(scripted({}), o);
  ASSERT_EQ(kind(), "destination");
  const int card = window->medium();
  const int root = 1 - card;
  auto there_and_back = [&] {
    window->next_screen();
    ASSERT_EQ(kind(), "ready");
    window->prev_screen();
    ASSERT_EQ(kind(), "destination");
  };
  window->pick_medium(root);
  const std::string picked = window->get_install_path();
  there_and_back();
  EXPECT_EQ(window->medium(), root);
  EXPECT_EQ(window->get_install_path(), picked);

  fs::create_directories(media.card / "Games/Mine");
  c->show_folder(media.card / "Games/Mine");
  window->browse_choose();
  const std::string chosen = window->get_install_path();
  ASSERT_TRUE(chosen.starts_with((media.card / "Games/Mine").string()));
  there_and_back();
  EXPECT_EQ(window->medium(), card);
  EXPECT_EQ(window->get_install_path(), chosen);
  EXPECT_EQ(window->get_media()->row(card).folder, chosen);

  // The base game kept in an earlier install's folder: that folder stays the destination.
  const std::string earlier = (media.root / "home/Games/Old").string();
  window->set_install_path(earlier);
  c->mutable_state().installed = {"g.base"};
  choices.skip_list->set({"g.base"});
  there_and_back();
  EXPECT_EQ(window->get_install_path(), earlier);
  EXPECT_EQ(window->medium(), root);
  // Another medium is another folder: the base game is unpacked there again.
  window->pick_medium(card);
  EXPECT_TRUE(c->state().installed.empty());
  EXPECT_TRUE(choices.skip_list->get().empty());
}

// A medium that cannot take the game says why, in the wizard's language, with the byte counts
// written the same way in both.
TEST_F(Wizard, UnusableMediaSayWhy) {
  struct Case {
    const char* lang;
    uint64_t card_free;
    std::string refused;
    std::string card_problem, root_problem;
  };
  const Case cases[] = {
      {"en", 1'073'741'824, "", "not enough room: 1.0 GB free, 6.9 GB needed", ""},
      {"ru", 1'073'741'824, "", "не хватает места: свободно 1.0 GB, нужно 6.9 GB", ""},
      {"en", 90'000'000'000, "Permission denied", "", "cannot be written to: Permission denied"},
      {"ru", 90'000'000'000, "Permission denied", "", "нет прав на запись: Permission denied"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(std::string(cs.lang) + " " + cs.card_problem + cs.root_problem);
    media.card_free = cs.card_free;
    media.refused = cs.refused;
    WizardOptions o;
    o.page = "destination";
    o.lang = cs.lang;
    make(scripted({}), o);
    ASSERT_EQ(kind(), "destination");
    auto rows = window->get_media();
    ASSERT_EQ(rows->size(), 2);
    for (int i = 0; i < rows->size(); ++i) {
      const auto row = rows->row(i);
      const bool card = row.filesystem == media.card.string();
      EXPECT_EQ(row.problem, card ? cs.card_problem : cs.root_problem) << row.filesystem;
      EXPECT_EQ(row.usable, row.problem.empty()) << row.filesystem;
    }
    c->shut_down(5s);
  }
}

// The figures of a medium's row, and the ready screen's "Afterwards", are those of the disk that
// holds the folder the row offers: a games folder that is a disk of its own is measured there,
// and a folder chosen in the browser where it lies.
TEST_F(Wizard, FiguresAreThoseOfTheDiskThatHoldsTheFolder) {
  media.games = media.root / "home/Games";
  media.games_free = 167'900'000;
  media.root_free = 46'700'000'000;
  fs::create_directories(media.games);
  WizardOptions o;
  o.page = "destination";
  o.lang = "en";
  make(scripted({}), o);
  ASSERT_EQ(kind(), "destination");
  auto rows = window->get_media();
  const int card = rows->row(0).filesystem == media.card.string() ? 0 : 1;
  const int root = 1 - card;
  ASSERT_TRUE(rows->row(root).folder.starts_with(media.games.string()));
  EXPECT_EQ(rows->row(root).free, "168 MB");
  EXPECT_EQ(rows->row(root).remaining, "0 MB");
  EXPECT_FALSE(rows->row(root).usable);
  window->pick_medium(root);
  window->next_screen();
  ASSERT_EQ(kind(), "ready");
  EXPECT_TRUE(window->ready_size_line().toStdString().ends_with(" left afterwards 0 MB"))
      << window->ready_size_line().toStdString();
  window->prev_screen();
  ASSERT_EQ(kind(), "destination");

  // Another folder of the same medium, outside the games disk.
  fs::create_directories(media.root / "home/Other");
  c->show_folder(media.root / "home/Other");
  window->browse_choose();
  rows = window->get_media();
  EXPECT_EQ(window->medium(), root);
  EXPECT_EQ(rows->row(root).free, "46.7 GB");
  EXPECT_EQ(rows->row(root).remaining, human_bytes(46'700'000'000 - summary::needed_bytes(7'400'000'000), false));
  EXPECT_TRUE(rows->row(root).usable);
  EXPECT_EQ(rows->row(root).problem, "");
  window->next_screen();
  ASSERT_EQ(kind(), "ready");
  EXPECT_TRUE(window->ready_size_line().toStdString().ends_with(" left afterwards " + rows->row(root).remaining))
      << window->ready_size_line().toStdString();
}

// Next does not leave the destination screen for a place it marks as one that cannot be
// written, nor for a game folder that is a plain file; a place that can be written goes on.
TEST_F(Wizard, NextWaitsForAPlaceThatCanBeWritten) {
  struct Case {
    const char* what;
    std::string refused;
    bool plain_file;
  } cases[] = {{"cannot be written", "Permission denied", false}, {"a plain file", "", true}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    media.refused = cs.refused;
    media.plain_files.clear();
    if (cs.plain_file) media.plain_files.insert(media.root / "home/Games/Game");
    destination_for_game();
    ASSERT_EQ(kind(), "destination");
    auto rows = window->get_media();
    const int root = rows->row(0).filesystem == media.root.string() ? 0 : 1;
    window->pick_medium(root);
    ASSERT_EQ(window->get_install_path(), (media.root / "home/Games/Game").string());
    EXPECT_FALSE(window->get_media()->row(root).usable);
    EXPECT_TRUE(window->get_media()->row(root).problem.starts_with("cannot be written to: "))
        << window->get_media()->row(root).problem;
    window->next_screen();
    EXPECT_EQ(kind(), "destination");
    window->pick_medium(1 - root);
    window->next_screen();
    EXPECT_EQ(kind(), "ready");
    c->shut_down(5s);
  }
}

// The place the destination screen proposes, with no medium to fall back on, is refused by the
// rule that refuses a folder chosen in the browser: Next stays, the card says why, and the
// browser opened there says the same and does not take it.
TEST_F(Wizard, NextRefusesAnUnwritableProposedPlaceAsTheBrowserRefusesIt) {
  struct Case {
    const char* what;
    std::string refused;  // the home medium's write test fails so
    bool plain_file;      // a plain file stands where the game's folder goes
    bool fills_up;        // the disk was fine when the screen first showed, then filled up
    const char* words;    // the start of what the card and the browser say
  } cases[] = {
      {"a read-only games folder", "Read-only file system (os error 30)", false, false, "cannot be written to: "},
      {"a plain file where the game's folder goes", "", true, false, "cannot be written to: "},
      {"a full disk, shown again as \"Choose another disk\" does", "", false, true, "cannot be written to: "},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    if (c) c->shut_down(5s);
    media.refused = cs.refused;
    // The card takes no files: it is not offered, and the home medium's place is all there is.
    media.plain_files = {media.card / "Games"};
    if (cs.plain_file) media.plain_files.insert(media.root / "home/Games/Game");
    media.root_free = 50'000'000'000;
    fs::create_directories(media.root / "home/Games");
    destination_for_game();
    if (cs.fills_up) {
      ASSERT_EQ(window->get_install_path(), (media.root / "home/Games/Game").string());
      media.root_free = 0;
      c->show_screen();
    }
    ASSERT_EQ(kind(), "destination");
    const auto card = [&] { return window->get_media()->row(window->medium()); };
    EXPECT_FALSE(card().usable);
    EXPECT_TRUE(card().problem.starts_with(cs.words)) << card().problem;
    window->next_screen();
    EXPECT_EQ(kind(), "destination") << "Next went on to " << window->get_install_path();
    EXPECT_EQ(window->get_install_path(), card().folder);

    // The browser, opened on the card's place, refuses it by the same rule, in the same words.
    window->browse_for_folder();
    ASSERT_TRUE(window->browsing());
    c->show_folder(media.root / "home/Games");
    EXPECT_EQ(window->get_browse_destination(), (media.root / "home/Games/Game").string());
    EXPECT_EQ(window->browse_refusal().toStdString(), card().problem);
    window->browse_choose();
    EXPECT_TRUE(window->browsing()) << "the browser took the place";
    window->set_browsing(false);

    // Room again and nothing in the way: the same place goes on.
    media.refused.clear();
    media.plain_files = {media.card / "Games"};
    media.root_free = 50'000'000'000;
    window->next_screen();
    EXPECT_EQ(kind(), "ready");
    c->shut_down(5s);
  }
}

TEST(NeededWords, TheFigureOfNeededSizesWithTheUnitOfTheLanguage) {
  struct Case {
    uint64_t bytes;
    bool ru;
    const char* text;
  };
  const Case cases[] = {{7'400'000'000, false, "6.9 GB"},
                        {7'400'000'000, true, "6.9 ГБ"},
                        {3'774'874, true, "3.6 МБ"},
                        {1536, true, "1.5 КБ"},
                        {512, true, "512 Б"},
                        {0, false, "0 B"}};
  for (const auto& c : cases) EXPECT_EQ(needed_words(c.bytes, c.ru), c.text) << c.bytes;
}

TEST(BrowserWords, RefusalsInBothLanguages) {
  using K = qv_core::browse::Refusal::Kind;
  struct Case {
    K kind;
    const char* text;
    const char* en;
    const char* ru;
  };
  const Case cases[] = {
      {K::NoPermission, "", "no write permission", "нет прав на запись"},
      {K::ReadOnly, "", "read-only", "только для чтения"},
      {K::Other, "No space left on device", "No space left on device", "No space left on device"},
  };
  for (const auto& c : cases) {
    const qv_core::browse::Refusal r{c.kind, c.text};
    EXPECT_EQ(refusal_words(r, false), c.en);
    EXPECT_EQ(refusal_words(r, true), c.ru);
  }
}

TEST_F(Wizard, StartUpDecisions) {
  struct Case {
    GuiMode gui;
    bool game_mode, deck, gamepad, fullscreen;
    bool mode, glyphs, sheet, goes_full;
  };
  const Case cases[] = {
      {GuiMode::Auto, true, true, true, false, false, true, false, false},
      {GuiMode::Auto, false, false, false, false, true, false, true, false},
      {GuiMode::Auto, false, false, true, true, true, true, true, true},
      {GuiMode::Mouse, false, true, true, true, true, false, true, false},
      {GuiMode::Gamepad, false, false, false, true, false, false, false, true},
  };
  for (const auto& cs : cases) {
    ops.calls.clear();
    WizardOptions o;
    o.gui = cs.gui;
    o.fullscreen = cs.fullscreen;
    o.lang = "xx";
    make(scripted({}), o, {cs.deck, cs.game_mode, cs.gamepad});
    SCOPED_TRACE(int(cs.gui) * 100 + cs.game_mode * 10 + cs.deck);
    EXPECT_EQ(window->mode(), cs.mode);
    EXPECT_EQ(window->show_glyphs(), cs.glyphs);
    EXPECT_EQ(window->starting(), cs.sheet);
    EXPECT_EQ(window->start_ask_input(), cs.sheet && cs.deck);
    const bool has_language = std::any_of(c->state().screens.begin(), c->state().screens.end(),
                                          [](auto& s) { return s.kind() == "language"; });
    EXPECT_EQ(has_language, !cs.sheet);
    EXPECT_EQ(!ops.calls.empty() && ops.calls[0] == "fullscreen", cs.goes_full);
    EXPECT_EQ(window->get_lang(), "ru");  // an unknown --lang keeps the default
    EXPECT_EQ(choices.language->get(), "ru");
    c->shut_down(1s);
  }
}

TEST_F(Wizard, SheetGoPressesThroughTheStartSheet) {
  setenv("QV_SHEET_GO", "en", 1);
  make(scripted({}));
  unsetenv("QV_SHEET_GO");
  EXPECT_TRUE(window->starting());
  pump(600ms);
  EXPECT_FALSE(window->starting());
  EXPECT_EQ(window->get_lang(), "en");
  EXPECT_TRUE(window->mode());
}

TEST_F(Wizard, EngineQuestionsGetOneAnswerAndDisplacedOnesAbort) {
  using qv_core::install::Interruption;
  using qv_core::install::Resolution;
  std::vector<Resolution> got;
  std::mutex mu;
  auto body = [&](qv_core::install::ProgressChannel::Sender, StopFlags,
                  std::shared_ptr<qv_core::install::Asker> asker) {
    for (int i = 0; i < 3; ++i) {
      auto r = asker->ask(Interruption::ChunkCorrupt{"base/1.zst", "aa", "bb"});
      std::lock_guard l(mu);
      got.push_back(r);
    }
  };
  WizardOptions o;
  o.page = "install";
  o.lang = "en";
  make(body, o);
  auto wait_asking = [&] {
    for (int i = 0; i < 200 && !window->asking(); ++i) pump(5ms);
  };
  auto answers = [&] {
    std::lock_guard l(mu);
    return got.size();
  };
  const int replaced = window->front_replaced();
  wait_asking();
  ASSERT_EQ(window->get_ask_kind(), "corrupt");
  EXPECT_GT(window->front_replaced(), replaced) << "an engine question comes by itself";
  window->answer("safe");
  for (int i = 0; i < 200 && answers() < 1; ++i) pump(5ms);
  wait_asking();
  // A wizard question over the engine's displaces it: the engine is told to give up.
  window->quit();
  for (int i = 0; i < 200 && answers() < 2; ++i) pump(5ms);
  // The engine's next question then replaces the quit question.
  for (int i = 0; i < 200 && window->get_ask_kind() != "corrupt"; ++i) pump(5ms);
  EXPECT_EQ(window->get_ask_kind(), "corrupt");
  // The window closing answers the last one.
  c->shut_down(5s);
  EXPECT_FALSE(c->worker_alive());
  std::lock_guard l(mu);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], Resolution::retry());
  EXPECT_EQ(got[1], Resolution::abort());
  EXPECT_EQ(got[2], Resolution::abort());
}

TEST_F(Wizard, ARetryWaitsForTheStoppingWorker) {
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  auto body = [&](qv_core::install::ProgressChannel::Sender tx, StopFlags stop,
                  std::shared_ptr<qv_core::install::Asker>) {
    ++runs;
    tx.send(InstallProgress::Stage{InstallPhase::Unpack});
    while (!release) std::this_thread::sleep_for(1ms);
    if (stop.cancel->load()) tx.send(InstallProgress::Error{"cancelled", ""});
  };
  WizardOptions o;
  o.page = "install";
  make(body, o);
  until_installing();
  EXPECT_TRUE(window->installing());
  c->stop_flags().delete_on_stop->store(true);  // as the stop question's "danger" answer leaves it
  window->cancel_install();
  c->poll_tick();
  EXPECT_TRUE(window->install_cancelled());
  EXPECT_EQ(window->install_stage(), 5);
  EXPECT_TRUE(c->worker_alive());
  // Back to the ready screen and Install again while the old worker still winds down.
  window->error_retry();
  ASSERT_EQ(kind(), "ready");
  window->set_install_path((dir / "again").string());
  window->install_requested();
  ASSERT_EQ(kind(), "install");
  c->poll_tick();
  EXPECT_EQ(runs.load(), 1);
  // The screen shows the run that waits, not the old one's stopped end, and leads nowhere yet.
  EXPECT_FALSE(window->install_cancelled());
  EXPECT_NE(window->install_stage(), 5);
  window->next_screen();
  EXPECT_EQ(kind(), "install");
  // The mode switch on the install screen starts nothing either.
  window->mode_changed(true);
  EXPECT_EQ(runs.load(), 1);
  release = true;
  ASSERT_TRUE(c->wait_worker(5s));
  c->poll_tick();
  for (int i = 0; i < 100 && runs.load() < 2; ++i) pump(5ms);
  EXPECT_EQ(runs.load(), 2);
  c->poll_tick();
  EXPECT_FALSE(window->install_cancelled());
  EXPECT_TRUE(window->installing());
  EXPECT_EQ(choices.destination->get(), (dir / "again").string());
  EXPECT_FALSE(c->stop_flags().delete_on_stop->load()) << "the old stop's answer is not this run's";
}

// A run stopped while it still waits for the old worker never starts: it ends as stopped.
TEST_F(Wizard, AWaitingRunStoppedBeforeItStartsNeverRuns) {
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  auto body = [&](qv_core::install::ProgressChannel::Sender tx, StopFlags, std::shared_ptr<qv_core::install::Asker>) {
    ++runs;
    tx.send(InstallProgress::Stage{InstallPhase::Unpack});
    while (!release) std::this_thread::sleep_for(1ms);
  };
  WizardOptions o;
  o.page = "install";
  make(body, o);
  until_installing();
  window->cancel_install();
  c->poll_tick();
  window->error_retry();
  window->install_requested();
  ASSERT_EQ(kind(), "install");
  window->cancel_install();
  release = true;
  ASSERT_TRUE(c->wait_worker(5s));
  for (int i = 0; i < 20; ++i) {
    c->poll_tick();
    pump(5ms);
  }
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(c->worker_alive());
  EXPECT_TRUE(window->install_cancelled());
  window->next_screen();
  ASSERT_EQ(kind(), "finish");
  EXPECT_EQ(window->finish_headline().toStdString(), i18n::Catalog::load("ru").get("finish.stopped"));
}

// Another run after an ended one is on screen from its start: the ended run's last screen is not
// left there for the keys while the first poll is due (Escape stops the new run).
TEST_F(Wizard, ARunAfterAnEndedOneIsOnScreenAtOnce) {
  WizardOptions o;
  o.page = "install";
  make(scripted({InstallProgress::Stage{InstallPhase::Unpack}, InstallProgress::Error{"disk unplugged", "IO_ERROR"}}),
       o);
  run_out();
  ASSERT_TRUE(window->showing_error());
  ASSERT_EQ(window->install_stage(), 5);
  window->error_retry();
  ASSERT_EQ(kind(), "ready");
  window->install_requested();
  ASSERT_EQ(kind(), "install");
  EXPECT_NE(window->install_stage(), 5);
  EXPECT_TRUE(window->installing());
  window->quit();
  EXPECT_EQ(window->get_ask_kind(), "stop");
}

TEST_F(Wizard, ContentPagesProjectAndAct) {
  WizardOptions o;
  o.demo_blocks = true;
  o.lang = "en";
  make(scripted({}), o);
  ASSERT_EQ(kind(), "blocks");
  auto blocks = window->get_page_blocks();
  ASSERT_EQ(blocks->size(), 12);
  EXPECT_EQ(window->page_focus_count(), 4);  // the check box, the rich log and two buttons
  const auto& stats = blocks->row(4);
  EXPECT_EQ(stats.kind, "stat-cards");
  EXPECT_EQ(stats.rows->row(3).value, "—");
  EXPECT_EQ(stats.rows->row(2).status, "ok");
  const auto& log = blocks->row(9);
  EXPECT_EQ(log.kind, "rich-log");
  EXPECT_EQ(log.focus_base, 1);
  EXPECT_EQ(log.rows->size(), 23);
  EXPECT_EQ(log.title, "Back to the newest line");
  EXPECT_EQ(blocks->row(11).focus_base, 2);
  // The rich log's stop bumps its tail requests; a button moves on.
  window->block_action("+9", 0);
  EXPECT_EQ(window->get_page_blocks()->row(9).tail_requests, 1);
  EXPECT_EQ(kind(), "blocks");
  window->activate_focused(1);
  EXPECT_EQ(window->get_page_blocks()->row(9).tail_requests, 2);
  // The demo ticker appends a numbered line to the rich log.
  pump(800ms);
  const auto& grown = window->get_page_blocks()->row(9);
  ASSERT_EQ(grown.rows->size(), 24);
  EXPECT_EQ(grown.rows->row(23).text, "Content/Paks/pakchunk1.ucas");
  EXPECT_EQ(grown.rows->row(23).time, "15:03:01");
  EXPECT_EQ(grown.total, 24);  // the count of every line grows with it
  // The check box (stop 0; a negative index counts as 0) flips its stored answer and stays;
  // the page is written again in place, the live log's model kept.
  const auto* log_rows = grown.rows.get();
  window->activate_focused(-5);
  EXPECT_EQ(kind(), "blocks");
  EXPECT_EQ(window->get_page_blocks()->row(8).checked, 1);
  EXPECT_EQ(choices.answers->get().at("shortcut"), "true");
  window->block_action("8", 0);
  EXPECT_EQ(window->get_page_blocks()->row(8).checked, 0);
  EXPECT_EQ(choices.answers->get().at("shortcut"), "false");
  EXPECT_EQ(window->get_page_blocks()->row(9).rows.get(), log_rows);
  window->activate_focused(3);  // the second button moves on
  EXPECT_NE(kind(), "blocks");
}

TEST_F(Wizard, DemoLogKeepsItsLastFourHundredLines) {
  WizardOptions o;
  o.demo_blocks = true;
  make(scripted({}), o);
  for (int i = 0; i < 410; ++i) c->demo_tick();  // 23 sample lines, then 410 more
  const auto& log = window->get_page_blocks()->row(9);
  EXPECT_EQ(log.rows->size(), 400);
  EXPECT_EQ(log.total, 433);
  EXPECT_EQ(log.rows->row(399).text, "Content/Paks/pakchunk410.ucas");
  EXPECT_EQ(log.rows->row(0).text, "Content/Paks/pakchunk11.ucas");
}

TEST_F(Wizard, FinishNotesOfAStoppedAndOfAFailedRun) {
  host = qv_core::host::Host(qv_core::host::Host::Windows);
  qv_core::install::InstallOutcome outcome;
  outcome.appids = {42};
  outcome.warnings = {"no shortcut icon"};
  WizardOptions o;
  o.page = "install";
  o.lang = "en";
  make(scripted({InstallProgress::Plugin{"fix", "patched", "ok"}, InstallProgress::Plugin{"p2", "odd", "warn"},
                 InstallProgress::Plugin{"p3", "broke", "error"}, InstallProgress::Finished{outcome}}),
       o);
  run_out();
  auto notes = window->get_finish_notes();
  ASSERT_EQ(notes->size(), 4);
  const auto en = i18n::Catalog::load("en");
  EXPECT_EQ(notes->row(0).text, en.get("finish.note-desktop"));
  EXPECT_EQ(notes->row(1).text, "patched");
  EXPECT_EQ(notes->row(2).tone, "warn");
  EXPECT_EQ(notes->row(3).text, "no shortcut icon");

  // Stopped: the kept-files note, last.
  std::atomic<bool> go{false};
  auto body = [&](qv_core::install::ProgressChannel::Sender tx, StopFlags stop,
                  std::shared_ptr<qv_core::install::Asker>) {
    while (!go) std::this_thread::sleep_for(1ms);
    if (stop.cancel->load()) tx.send(InstallProgress::Error{"stopped", ""});
  };
  c->shut_down(1s);
  make(body, o);
  window->cancel_install();
  go = true;
  run_out();
  EXPECT_TRUE(window->install_cancelled());
  EXPECT_FALSE(window->showing_error());  // a failure after the stop is a stop
  notes = window->get_finish_notes();
  ASSERT_EQ(notes->size(), 1);
  EXPECT_EQ(notes->row(0).text, en.get("finish.note-kept"));
  window->next_screen();
  EXPECT_EQ(window->finish_headline().toStdString(), en.get("finish.stopped"));
  EXPECT_EQ(window->finish_hint().toStdString(), en.get("finish.hint"));

  // Stopped with "Stop and delete": what it wrote is gone, so no note says it is still there.
  go = false;
  c->shut_down(1s);
  make(body, o);
  c->stop_flags().delete_on_stop->store(true);
  window->cancel_install();
  go = true;
  run_out();
  EXPECT_TRUE(window->install_cancelled());
  EXPECT_EQ(window->get_finish_notes()->size(), 0);
}

// The ready list, the stage chips and the finish screen promise a desktop shortcut only on a host
// whose install writes one.
TEST_F(Wizard, DesktopPromisesFollowTheHost) {
  using qv_core::host::Host;
  struct Case {
    Host::Kind kind;
    bool desktop;
    const char *note, *note_detail;
  };
  const Case cases[] = {{Host::Windows, true, "finish.note-desktop", "finish.note-desktop-detail"},
                        {Host::Linux, false, "finish.note-shortcut", "finish.note-shortcut-detail"}};
  const auto en = i18n::Catalog::load("en");
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.desktop ? "windows" : "linux");
    if (c) c->shut_down(1s);
    host = Host(cs.kind);
    WizardOptions o;
    o.page = "ready";
    o.lang = "en";
    qv_core::install::InstallOutcome outcome;
    outcome.appids = {42};
    make(scripted({InstallProgress::Stage{InstallPhase::Preflight},
                   InstallProgress::Stage{InstallPhase::SteamIntegration}, InstallProgress::Finished{outcome}}),
         o);
    ASSERT_EQ(kind(), "ready");
    auto changes = window->get_ready_changes();
    bool listed = false;
    for (int i = 0; changes && i < changes->size(); ++i)
      listed = listed || changes->row(i).label == en.get("ready.desktop-shortcut");
    EXPECT_EQ(listed, cs.desktop);

    fs::create_directories(dir / "empty");
    window->set_install_path((dir / "empty").string());
    window->install_requested();
    ASSERT_EQ(kind(), "install");
    run_out();
    bool chip = false;
    auto* stages = dynamic_cast<RowModel<StageChip>*>(window->stages());
    ASSERT_NE(stages, nullptr);
    ASSERT_GT(stages->size(), 0);
    for (const auto& st : stages->rows()) chip = chip || st.title == en.get("stage.shortcut");
    EXPECT_EQ(chip, cs.desktop);
    auto notes = window->get_finish_notes();
    ASSERT_GE(notes->size(), 1);
    EXPECT_EQ(notes->row(0).text, en.get(cs.note));
    EXPECT_EQ(notes->row(0).detail, en.get(cs.note_detail));
    window->next_screen();
    ASSERT_EQ(kind(), "finish");
    EXPECT_EQ(window->finish_primary_detail().toStdString(), cs.desktop ? en.get("finish.on-desktop") : "");
  }
}

// "Choose another disk" is the user's own choice: the engine's report of it, however it comes,
// is no failure; the wizard goes back to the destination screen, and Close there is no failure.
TEST_F(Wizard, SpaceAnswerOtherGoesBackToTheDestination) {
  using qv_core::install::Interruption;
  struct Case {
    const char* name;
    bool reports;      // the engine reports the choice as an error, as the real one does
    bool after_death;  // the report is first seen by the tick that finds the worker gone
  } cases[] = {{"no report", false, false},
               {"report seen while the worker runs", true, false},
               {"report seen with the worker gone", true, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    if (c) c->shut_down(5s);
    ops.quit_called = false;
    std::atomic<int> got{-1};
    std::atomic<bool> go_on{false};
    auto body = [&, k](qv_core::install::ProgressChannel::Sender tx, StopFlags,
                       std::shared_ptr<qv_core::install::Asker> asker) {
      tx.send(InstallProgress::Stage{InstallPhase::Unpack});
      auto r = asker->ask(Interruption::OutOfSpace{"/g", 1, 2});
      got = int(r.kind);
      const InstallProgress::Error report{"another medium was chosen", "INTERNAL_ERROR"};
      if (k.reports && !k.after_death) tx.send(report);
      while (!go_on) std::this_thread::sleep_for(1ms);
      if (k.reports && k.after_death) tx.send(report);
    };
    WizardOptions o;
    o.page = "install";
    make(body, o);
    for (int i = 0; i < 200 && !window->asking(); ++i) pump(5ms);
    ASSERT_EQ(window->get_ask_kind(), "space");
    window->answer("other");
    for (int i = 0; i < 20; ++i) {
      pump(5ms);
      c->poll_tick();
    }
    go_on = true;
    ASSERT_TRUE(c->wait_worker(5s));
    run_out();
    EXPECT_EQ(got.load(), int(qv_core::install::Resolution::Kind::Alternative));
    EXPECT_EQ(kind(), "destination");
    EXPECT_TRUE(c->view().cancelled);
    EXPECT_FALSE(window->showing_error());
    EXPECT_FALSE(c->view().error);
    EXPECT_FALSE(c->ended_in_failure());
  }
}

// The stop question says what stands on disk when it is asked: the run's module folder as it is
// then, or what the run counted where that is more (files placed out of it).
TEST_F(Wizard, TheStopQuestionSaysWhatStandsOnDisk) {
  struct Case {
    const char* name;
    bool verified;       // a check went first: the run's figure is all checking
    uint64_t counted;    // the run's byte figure
    uint64_t in_folder;  // bytes in the module folder when asked
    uint64_t shown;
  } cases[] = {
      {"checked first, the folder holds more", true, 300'000'000, 177'943'347, 177'943'347},
      {"nothing counted as written yet", false, 0, 5'000, 5'000},
      {"counted more than the folder holds", false, 9'000'000, 1'000, 9'000'000},
  };
  const auto en = i18n::Catalog::load("en");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    if (c) c->shut_down(5s);
    const fs::path folder = dir / "games" / k.name;
    std::atomic<bool> written{false}, go_on{false};
    auto body = [&, k, folder](qv_core::install::ProgressChannel::Sender tx, StopFlags,
                               std::shared_ptr<qv_core::install::Asker>) {
      if (k.verified) tx.send(InstallProgress::Stage{InstallPhase::Verify});
      tx.send(InstallProgress::Stage{InstallPhase::Unpack});
      fs::create_directories(folder / "game.base/data");
      std::ofstream(folder / "game.base/data/big.bin");
      fs::resize_file(folder / "game.base/data/big.bin", k.in_folder);
      tx.send(InstallProgress::Bytes{k.counted, 600'000'000});
      written = true;
      while (!go_on) std::this_thread::sleep_for(1ms);
      tx.send(InstallProgress::Finished{});
    };
    WizardOptions o;
    o.page = "install";
    o.lang = "en";
    make(body, o);
    window->set_install_path(folder.string());
    choices.chosen_ids->set({"game.base"});
    for (int i = 0; i < 400 && !written; ++i) pump(5ms);
    until_installing();
    c->poll_tick();
    window->quit();
    ASSERT_EQ(window->get_ask_kind(), "stop");
    const std::string body_text = window->ask_body().toStdString();
    EXPECT_TRUE(body_text.starts_with(human_bytes(k.shown, false) + " is already on disk")) << body_text;
    window->answer("safe");
    go_on = true;
    run_out();
  }
}

// Close after a failure is no success: the wizard's end reports the failure.
TEST_F(Wizard, AFailureStandsAtTheEnd) {
  WizardOptions o;
  o.page = "install";
  make(scripted({InstallProgress::Stage{InstallPhase::Unpack}, InstallProgress::Error{"disk broke", "IO_ERROR"}}), o);
  run_out();
  ASSERT_TRUE(window->showing_error());
  ASSERT_TRUE(c->ended_in_failure());
  EXPECT_NE(c->ended_in_failure()->find("disk broke"), std::string::npos);
  window->error_close();
  EXPECT_TRUE(ops.quit_called);
  EXPECT_TRUE(c->ended_in_failure());
  // A run that then ends well leaves none.
  c->shut_down(5s);
  make(scripted({InstallProgress::Finished{}}), o);
  run_out();
  EXPECT_FALSE(c->ended_in_failure());
}

TEST_F(Wizard, SettingsAndDepotPicks) {
  make(scripted({}));
  window->setting_pick("never-asked");
  EXPECT_EQ(c->state().settings.at("never-asked"), "1");
  EXPECT_EQ(choices.answers->get().at("never-asked"), "1");
  window->setting_pick("never-asked");
  EXPECT_EQ(c->state().settings.at("never-asked"), "0");
  c->mutable_state().settings["odd"] = "true";
  window->setting_pick("odd");
  EXPECT_EQ(c->state().settings.at("odd"), "1");

  choices.dependencies->set({"untouched"});
  window->toggle_depot(-1);
  window->toggle_depot(3);
  EXPECT_EQ(choices.dependencies->get(), std::vector<std::string>{"untouched"});
}

TEST_F(Wizard, SaveLogWritesTheRunsLines) {
  WizardOptions o;
  o.page = "install";
  o.log_file = dir / "data/qv-installer.log";
  make(scripted({InstallProgress::Note{"hello"}, InstallProgress::Finished{}}), o);
  run_out();
  // Until a log of the run is saved, the finish screen names the program's own log.
  window->next_screen();
  ASSERT_EQ(kind(), "finish");
  EXPECT_EQ(window->get_finish_log_path(), o.log_file.string());
  fs::create_directories(dir / "home/Desktop");
  window->set_game_name("Otter Q.T. on Duty!");
  window->finish_action("save-log", 0);
  const std::string path = window->get_finish_log_path();
  EXPECT_TRUE(path.starts_with((dir / "home/Desktop/quorvex-Otter-Q-T--on-Duty-").string())) << path;
  const std::string text = qv_test::read_file(path);
  EXPECT_TRUE(text.starts_with("# QuorVex Installer — Otter Q.T. on Duty!\n")) << text;
  EXPECT_NE(text.find(" hello\n"), std::string::npos);
  window->error_save();
  EXPECT_NE(window->error_status().toStdString().find("quorvex-Otter"), std::string::npos);
}

// The install screen of the other look raises start_install when it is made: no second run.
TEST_F(Wizard, AScreenRaisingStartInstallStartsNoRun) {
  std::atomic<int> runs{0};
  auto body = [&](qv_core::install::ProgressChannel::Sender tx, StopFlags, std::shared_ptr<qv_core::install::Asker>) {
    ++runs;
    tx.send(InstallProgress::Finished{});
  };
  WizardOptions o;
  o.page = "install";
  make(body, o);
  run_out();
  EXPECT_EQ(runs.load(), 1);
  window->set_install_path("/elsewhere");
  window->start_install();
  run_out();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(choices.destination->get(), "/elsewhere");
}

// The ready screen's runtime row: hidden while no runtime is named, the native line for a native
// game, "checked when the install starts" for a compatibility runtime. Its install action opens
// Steam's install page only for a runtime that Steam itself ships.
TEST_F(Wizard, ReadyRuntimeRowAndItsInstallAction) {
  struct Case {
    std::optional<std::string> runtime;
    bool shown;
    std::string line;
    std::string address;  // empty: the install action opens nothing
  };
  const Case cases[] = {
      {std::nullopt, false, "", ""},
      {"native", true, "A native game — no Proton needed", ""},
      {"Proton 9.0", true, "Runs on Proton 9.0 — checked when the install starts", "steam://install/2805730"},
      {" GE-Proton9-27 ", true, "Runs on GE-Proton9-27 — checked when the install starts", ""},
  };
  WizardOptions o;
  o.page = "ready";
  o.lang = "en";
  make(scripted({}), o);
  ASSERT_EQ(kind(), "ready");
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.runtime.value_or("none"));
    window->set_ready_runtime_shown(!cs.shown);
    window->set_ready_runtime_note("stale");
    summary::set_build_runtime(cs.runtime);
    window->runtime_check();
    EXPECT_EQ(window->ready_runtime_shown(), cs.shown);
    if (!cs.shown) continue;
    EXPECT_EQ(window->ready_runtime_line().toStdString(), cs.line);
    EXPECT_EQ(window->ready_runtime_check().toStdString(), "Check again");
    EXPECT_EQ(window->ready_runtime_install().toStdString(), "");
    EXPECT_EQ(window->ready_runtime_note().toStdString(), "");
    EXPECT_TRUE(window->ready_runtime_ok());

    runner.detached.clear();
    window->runtime_install();
    if (cs.address.empty()) {
      EXPECT_TRUE(runner.detached.empty());
      EXPECT_EQ(window->ready_runtime_note().toStdString(), "");
    } else {
      ASSERT_EQ(runner.detached.size(), 1u);
      EXPECT_EQ(runner.detached[0].argv, (std::vector<std::string>{"xdg-open", cs.address}));
      EXPECT_EQ(window->ready_runtime_note().toStdString(),
                "Steam is open at the install page. This line updates once it is done.");
    }
  }
  summary::set_build_runtime(std::nullopt);
}

// The scripts the package says it runs are change rows of the ready screen, in the wizard's
// language and in the package's order, after the shortcut row.
TEST_F(Wizard, ReadyChangesNameTheScriptsThatWillRun) {
  host = qv_core::host::Host(qv_core::host::Host::Windows);
  const std::string meta =
      "schema_version = 1\n[run]\ngame_id = \"g\"\n[run.scripts]\nen = [\"vc_redist.x64.exe /quiet\", \"setup.bat\"]\n"
      "ru = [\"setup.bat\"]\n[modules]\nexpected = []\n";
  const std::string head = "#!/bin/sh\nexit 0\n";
  qv_test::write_file(dir / "g.run", head + qv_selfextract::modular::head_trailer(head.size(), meta));
  content::publish(dir / "g.run");
  ASSERT_EQ(content::scripts("en").size(), 2u);
  struct Case {
    const char* lang;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"en",
       {"A game shortcut will appear on the desktop", "Will run: vc_redist.x64.exe /quiet", "Will run: setup.bat"}},
      {"ru", {"Ярлык игры появится на рабочем столе", "Выполнится: setup.bat"}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.lang);
    WizardOptions o;
    o.page = "ready";
    o.lang = cs.lang;
    make(scripted({}), o);
    ASSERT_EQ(kind(), "ready");
    auto rows = window->get_ready_changes();
    std::vector<std::string> labels;
    for (int i = 0; rows && i < rows->size(); ++i) {
      labels.push_back(rows->row(i).label);
      EXPECT_EQ(rows->row(i).tone, "warn");
    }
    EXPECT_EQ(labels, cs.labels);
    c->shut_down(5s);
  }
  content::publish(std::nullopt);
}

TEST_F(Wizard, ReadyRefreshRewordsTheSteamRow) {
  WizardOptions o;
  o.page = "ready";
  o.lang = "en";
  make(scripted({}), o);
  ASSERT_EQ(kind(), "ready");
  const auto en = i18n::Catalog::load("en");
  window->set_ready_changes(std::vector<ReadyRow>{{"1 GB", en.get("ready.steam-start"), "warn"}, {"", "other", ""}});
  steam_runs = true;
  window->set_steam_running(true);
  pump(2200ms);
  EXPECT_FALSE(window->steam_running());
  auto rows = window->get_ready_changes();
  EXPECT_EQ(rows->row(0).label, en.get("ready.steam-live"));
  EXPECT_EQ(rows->row(0).size, "1 GB");
  EXPECT_EQ(rows->row(0).tone, "warn");
  EXPECT_EQ(rows->row(1).label, "other");
}

TEST_F(Wizard, PageBrowseOpensTheBrowserOverTheDestination) {
  WizardOptions o;
  o.page = "browse";
  make(scripted({}), o);
  EXPECT_EQ(kind(), "destination");
  EXPECT_TRUE(window->browsing());
  EXPECT_FALSE(window->get_browse_at().empty());
}

TEST_F(Wizard, FinishScreenOfAFailedRun) {
  WizardOptions o;
  o.page = "install";
  o.lang = "en";
  make(scripted({InstallProgress::Error{"disk gone", "IO_ERROR"}}), o);
  run_out();
  EXPECT_TRUE(window->showing_error());
  EXPECT_EQ(window->error_title().toStdString(), "The files could not be written");
  EXPECT_EQ(window->get_error_body(), i18n::Catalog::load("en").get("error.io.advice") + "\n\ndisk gone");
  EXPECT_EQ(window->error_retry_label().toStdString(), "");  // nothing unfinished in the folder
  window->next_screen();
  const auto en = i18n::Catalog::load("en");
  EXPECT_EQ(window->finish_tone().toStdString(), "error");
  EXPECT_EQ(window->finish_subtitle().toStdString(), "disk gone");
  EXPECT_EQ(window->finish_report_body().toStdString(), "disk gone");
  EXPECT_EQ(window->finish_primary_title().toStdString(), en.get("action.close-installer"));
  EXPECT_EQ(window->finish_primary_detail().toStdString(), "");
  EXPECT_EQ(window->finish_hint().toStdString(), en.get("finish.log-saved"));
  window->error_copy();
  EXPECT_EQ(window->error_status().toStdString(),
            en.get(QGuiApplication::clipboard() && QGuiApplication::clipboard()->text().startsWith("INSTALL STOPPED")
                       ? "error.copied"
                       : "error.copy-failed"));
}

// The QR pictures are made at the size the open look draws them, again after a mode switch, so
// no overlay stretches a code made for the other look.
TEST_F(Wizard, FinishCodesFollowTheLookOnScreen) {
  qv_test::write_file(dir / "links/links.en.txt", "Site|s|https://example.org/a\nForum|f|https://example.org/b\n");
  qv_test::write_file(dir / "links/wallet.txt", "UQ-wallet\n");
  setenv("QV_LINKS_DIR", (dir / "links").c_str(), 1);
  WizardOptions o;
  o.page = "install";
  o.lang = "en";
  make(scripted({InstallProgress::Finished{}}), o);
  run_out();
  window->next_screen();
  ASSERT_EQ(kind(), "finish");
  auto sizes = [&] {
    std::vector<int> out;
    for (const auto& l : window->get_finish_links()->rows()) out.push_back(l.qr.width());
    const QString url = window->finish_wallet_code();
    out.push_back(ImageStore::instance().get(url.mid(QStringLiteral("image://qv/").size())).width());
    return out;
  };
  struct Case {
    bool mouse;
    int size;
  };
  const Case cases[] = {{window->mode(), window->mode() ? 320 : 440}, {false, 440}, {true, 320}, {false, 440}};
  for (const auto& cs : cases) {
    if (cs.mouse != window->mode()) {
      window->set_mode(cs.mouse);
      window->mode_changed(!cs.mouse);
    }
    EXPECT_EQ(sizes(), (std::vector<int>{cs.size, cs.size, cs.size})) << (cs.mouse ? "mouse" : "gamepad");
  }
  unsetenv("QV_LINKS_DIR");
}

TEST_F(Wizard, ComponentRowsFromTheModel) {
  make(scripted({}));
  auto& st = c->mutable_state();
  using F = pages::Screen::Form;
  st.screens = {{F::Components, {}}, {F::Ready, {}}};
  st.step = 0;
  components::Group closed;
  closed.title = "Voices";
  closed.id = "group:voiceover";
  closed.switchable = true;
  closed.enabled = false;
  closed.choices = {{"g.vo", "Voice", "", 5, false, false, false}};
  components::Group plain;
  plain.title = "Game";
  plain.multi = true;
  plain.choices = {{"g.base", "Base", "The game", 2048, true, true, true},
                   {"g.fix", "Fix", "", 0, false, false, false}};
  st.components.groups = {closed, plain};
  c->show_screen();
  ASSERT_EQ(kind(), "components");
  auto rows = static_cast<RowModel<ChoiceRow>*>(window->component_rows());
  ASSERT_EQ(rows->size(), 3);  // the closed group's heading only, then the two choices
  EXPECT_EQ(rows->row(0).id, "group:voiceover");
  EXPECT_FALSE(rows->row(0).checked);
  EXPECT_TRUE(rows->row(0).group_start);
  EXPECT_TRUE(rows->row(1).group_start);  // the first choice of a group without a heading
  EXPECT_FALSE(rows->row(2).group_start);
  EXPECT_EQ(rows->row(1).size, "2.0 KB");
  EXPECT_EQ(rows->row(2).size, "");
  EXPECT_EQ(rows->row(1).mode, "any");
  EXPECT_TRUE(rows->row(1).locked);
  EXPECT_FALSE(window->components_note().isEmpty());  // a locked row is there
}

// The stop table drives both sides: the element the finish wrapper shows focused at each stop
// is the action the confirm key runs there, in both looks, for 0–3 notes, 0–5 links, with and
// without "more" and wallet.
TEST_F(Wizard, FinishHighlightAndConfirmKeyFollowOneTable) {
  make(scripted({}));
  auto view = WindowView::open(window);
  ASSERT_TRUE(view) << view.error();
  window->set_screen_kind("finish");
  auto note = [](std::string main, std::string alt, std::string target) {
    FinishNote n;
    n.action = std::move(main);
    n.alt_action = std::move(alt);
    n.target = std::move(target);
    n.text = "note";
    return n;
  };
  const std::vector<FinishNote> all = {note("Open", "", "https://example.org/n0"), note("", "", ""),
                                       note("Read", "Later", "https://example.org/n2")};
  struct Case {
    int notes, links;
    bool more, wallet, mouse;
  };
  const Case cases[] = {{0, 0, false, false, false}, {1, 1, true, true, false}, {2, 3, false, true, true},
                        {3, 4, true, false, false},  {3, 5, true, true, false}, {3, 5, false, false, true}};
  for (const auto& cs : cases) {
    window->set_mode(cs.mouse);
    window->set_finish_notes(std::vector<FinishNote>(all.begin(), all.begin() + cs.notes));
    std::vector<FinishLink> links(size_t(cs.links));
    for (int i = 0; i < cs.links; ++i) links[size_t(i)].url = "https://example.org/" + std::to_string(i);
    window->set_finish_links(links);
    window->set_finish_more_label(cs.more ? "More" : "");
    window->set_finish_wallet_address(cs.wallet ? "UQ-wallet" : "");
    window->set_finish_tile_count(4);
    c->number_finish_stops(*window);
    pump(20ms);
    // The other look's wrapper went with the mode switch.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QObject* fin = (*view)->window()->findChild<QObject*>(cs.mouse ? "finish_mouse" : "finish_gamepad");
    ASSERT_NE(fin, nullptr);
    const auto table = c->finish_table(*window);
    ASSERT_EQ(window->finish_stops(), int(table.size()));
    const std::string at = std::to_string(cs.notes) + " notes, " + std::to_string(cs.links) + " links";
    for (size_t i = 0; i < table.size(); ++i) {
      QVariant owner;
      QMetaObject::invokeMethod(fin, "stop_owner", Q_RETURN_ARG(QVariant, owner), Q_ARG(QVariant, int(i)));
      const auto& s = table[i];
      const std::string want = s.id + (s.id == "qr" || s.id.starts_with("note") ? ":" + std::to_string(s.index) : "");
      EXPECT_EQ(owner.toString().toStdString(), want) << at << ", stop " << i;
      // What the confirm key does there.
      ops.quit_called = false;
      runner.detached.clear();
      window->set_finish_qr_open(false);
      window->set_finish_qr_index(7);
      window->finish_action("activate", int(i));
      if (s.id == "primary" || s.id == "close") {
        EXPECT_TRUE(ops.quit_called) << at << ", stop " << i;
      } else if (s.id == "qr") {
        EXPECT_TRUE(window->finish_qr_open());
        EXPECT_EQ(window->finish_qr_index(), s.index) << at << ", stop " << i;
      } else if (s.id == "note-main" || s.id == "note-alt") {
        ASSERT_EQ(runner.detached.size(), 1u) << at << ", stop " << i;
        EXPECT_EQ(runner.detached[0].argv.back(), all[size_t(s.index)].target);
      } else if (s.id == "save-log") {
        EXPECT_FALSE(ops.quit_called);
        EXPECT_FALSE(window->finish_qr_open());
      } else if (s.id == "more") {
        EXPECT_EQ(window->finish_qr_open(), cs.links >= 3);
      }
    }
  }
}

// "Stop and delete": the screen says the files are deleted only once the run's worker, which
// deletes them, has ended; until then it says they are being deleted. A window closed before the
// delete has ended says, on the way out, what may be left and where.
TEST_F(Wizard, DeletedIsSaidOnlyOnceTheDeleteHasEnded) {
  for (bool close_early : {false, true}) {
    SCOPED_TRACE(close_early ? "closed during the delete" : "window open");
    std::atomic<bool> release{false};
    install_from_ready(deleting_until(release));
    ASSERT_EQ(kind(), "install");
    until_installing();
    stop_and_delete();
    EXPECT_TRUE(window->install_cancelled());
    EXPECT_TRUE(window->delete_on_stop());
    EXPECT_TRUE(window->deleting());
    pump(30ms);
    c->poll_tick();
    EXPECT_TRUE(window->deleting()) << "the worker has not ended";
    if (close_early) {
      c->shut_down(50ms);
      ASSERT_TRUE(c->left_on_close());
      EXPECT_NE(c->left_on_close()->find((dir / "game").string()), std::string::npos) << *c->left_on_close();
      release = true;
      ASSERT_TRUE(c->wait_worker(5s));
      continue;
    }
    release = true;
    ASSERT_TRUE(c->wait_worker(5s));
    c->poll_tick();
    EXPECT_FALSE(window->deleting());
    EXPECT_TRUE(window->install_cancelled());
    EXPECT_FALSE(window->showing_error());
    c->shut_down(1s);
    EXPECT_FALSE(c->left_on_close()) << "the delete had ended";
  }
}

// The finish screen during "Stop and delete": it says the delete goes on, and each of its ways
// out (Finish, the close button, the activate key on Finish, Escape) waits for the delete with
// the window open, then closes it. Once the delete has ended the row goes, as after a delete that
// ended before the screen showed.
TEST_F(Wizard, TheFinishScreenSaysTheDeleteGoesOnAndItsFinishWaitsForIt) {
  struct Case {
    const char* how;
    std::function<void(MainWindow&)> press;
  } cases[] = {{"Finish", [](MainWindow& w) { w.finish_action("primary", 0); }},
               {"the close button", [](MainWindow& w) { w.finish_action("close", 0); }},
               {"the activate key on Finish", [](MainWindow& w) { w.finish_action("activate", 0); }},
               {"Escape", [](MainWindow& w) { w.quit(); }}};
  const auto en = i18n::Catalog::load("en");
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.how);
    std::atomic<bool> release{false};
    install_from_ready(deleting_until(release));
    ops.quit_called = false;
    ASSERT_EQ(kind(), "install");
    until_installing();
    stop_and_delete();
    ASSERT_TRUE(window->deleting());
    window->next_screen();
    ASSERT_EQ(kind(), "finish");
    c->poll_tick();
    auto first_note = [&] { return window->get_finish_notes()->row(0); };
    ASSERT_GE(window->get_finish_notes()->size(), 1);
    EXPECT_EQ(first_note().text, en.get("install.stopped-deleting"));
    EXPECT_EQ(first_note().tone, "warn");
    EXPECT_EQ(window->finish_tone().toStdString(), "warn");
    EXPECT_EQ(window->finish_status_badge().toStdString(), en.get("finish.badge-deleting"));
    EXPECT_EQ(window->finish_headline().toStdString(), en.get("finish.stopped"));
    EXPECT_EQ(window->finish_hint().toStdString(), "") << "no word of closing the installer yet";

    cs.press(*window);
    for (int i = 0; i < 5; ++i) {
      pump(5ms);
      c->poll_tick();
    }
    EXPECT_FALSE(ops.quit_called) << "the window went while the delete went on";
    EXPECT_EQ(kind(), "finish");
    release = true;
    ASSERT_TRUE(c->wait_worker(5s));
    c->poll_tick();
    EXPECT_TRUE(ops.quit_called) << "the window stayed once the delete had ended";
    EXPECT_FALSE(window->deleting());
    EXPECT_EQ(window->get_finish_notes()->size(), 0);
    EXPECT_EQ(window->finish_tone().toStdString(), "ok");
    EXPECT_EQ(window->finish_status_badge().toStdString(), en.get("finish.badge-done"));
    EXPECT_EQ(window->finish_hint().toStdString(), en.get("finish.hint"));
    c->shut_down(1s);
    EXPECT_FALSE(c->left_on_close());
  }
}

// A delete that could not take everything away: once it has ended, the finish screen has a row
// for each thing it left, in the tone of a warning.
TEST_F(Wizard, TheFinishScreenSaysWhatTheDeleteCouldNotTakeAway) {
  const std::string left = "What this install wrote could not be deleted: /games/demo/data/big.pak: not permitted";
  std::atomic<bool> release{false};
  install_from_ready(deleting_until(release, {left}));
  ASSERT_EQ(kind(), "install");
  until_installing();
  stop_and_delete();
  window->next_screen();
  ASSERT_EQ(kind(), "finish");
  release = true;
  ASSERT_TRUE(c->wait_worker(5s));
  c->poll_tick();
  ASSERT_EQ(window->get_finish_notes()->size(), 1);
  EXPECT_EQ(window->get_finish_notes()->row(0).text, left);
  EXPECT_EQ(window->get_finish_notes()->row(0).tone, "warn");
  EXPECT_EQ(window->finish_tone().toStdString(), "warn");
  c->shut_down(1s);
}

// A second stop while the first one's delete goes on (Escape on the install screen and its
// question answered "keep", or a late answer to a stop question) changes nothing of that delete:
// it goes on, the screens say so, and the finish screen does not call the files kept.
TEST_F(Wizard, ASecondStopDuringTheDeleteLeavesItAsItIs) {
  const auto en = i18n::Catalog::load("en");
  std::atomic<bool> release{false};
  install_from_ready(deleting_until(release));
  ASSERT_EQ(kind(), "install");
  until_installing();
  stop_and_delete();
  ASSERT_TRUE(window->deleting());
  window->quit();
  c->poll_tick();
  if (window->asking() && window->get_ask_kind() == "stop") window->answer("other");
  window->set_ask_kind("stop");
  window->set_asking(true);
  window->answer("other");
  c->poll_tick();
  EXPECT_TRUE(window->delete_on_stop());
  EXPECT_TRUE(window->deleting());
  window->next_screen();
  ASSERT_EQ(kind(), "finish");
  c->poll_tick();
  ASSERT_GE(window->get_finish_notes()->size(), 1);
  EXPECT_EQ(window->get_finish_notes()->row(0).text, en.get("install.stopped-deleting"));
  release = true;
  ASSERT_TRUE(c->wait_worker(5s));
  c->poll_tick();
  EXPECT_FALSE(window->deleting());
  for (int i = 0; i < window->get_finish_notes()->size(); ++i)
    EXPECT_NE(window->get_finish_notes()->row(i).text, en.get("finish.note-kept"));
  c->shut_down(1s);
  EXPECT_FALSE(c->left_on_close());
}

// A stop the engine no longer acts on (the Steam step had begun) stops nothing: the run ends
// installed, and neither screen says it was stopped or that anything is being deleted, also when
// the window learns of the Steam step only after the stop.
TEST_F(Wizard, AStopPastTheSteamStepIsNoStop) {
  const auto en = i18n::Catalog::load("en");
  for (bool seen_first : {true, false}) {
    SCOPED_TRACE(seen_first ? "the Steam step seen before the stop" : "the Steam step seen after it");
    std::atomic<bool> go{false};
    auto body = [&, seen_first](qv_core::install::ProgressChannel::Sender tx, StopFlags stop,
                                std::shared_ptr<qv_core::install::Asker>) {
      tx.send(InstallProgress::Stage{InstallPhase::PostPrefixSetupPlugins});
      if (seen_first) tx.send(InstallProgress::Stage{InstallPhase::SteamIntegration});
      while (!go) std::this_thread::sleep_for(1ms);
      if (!seen_first) tx.send(InstallProgress::Stage{InstallPhase::SteamIntegration});
      tx.send(InstallProgress::Stage{InstallPhase::SidecarWrite});
      tx.send(InstallProgress::Stage{InstallPhase::Done});
      tx.send(InstallProgress::Finished{});
      (void)stop;
    };
    install_from_ready(body);
    ASSERT_EQ(kind(), "install");
    for (int i = 0; i < 200 && c->view().step < 4; ++i) {
      c->poll_tick();
      pump(2ms);
    }
    ASSERT_EQ(c->view().runs_to_end, seen_first);
    stop_and_delete();
    EXPECT_EQ(window->install_cancelled(), !seen_first);
    go = true;
    run_out();
    EXPECT_FALSE(window->install_cancelled());
    EXPECT_FALSE(window->deleting());
    EXPECT_FALSE(window->showing_error());
    for (int i = 0; i < window->get_finish_notes()->size(); ++i) {
      const auto text = window->get_finish_notes()->row(i).text;
      EXPECT_NE(text, en.get("finish.note-kept"));
      EXPECT_NE(text, en.get("install.stopped-deleting"));
    }
    window->next_screen();
    ASSERT_EQ(kind(), "finish");
    EXPECT_EQ(window->finish_headline().toStdString(), en.get("finish.installed"));
  }
}

// Closing the window mid-run tells the worker to stop and waits for it, but only so long.
TEST_F(Wizard, ShutDownStopsTheRunAndWaitsBounded) {
  std::atomic<bool> saw_cancel{false}, release{false};
  auto body = [&](qv_core::install::ProgressChannel::Sender, StopFlags stop, std::shared_ptr<qv_core::install::Asker>) {
    while (!stop.cancel->load()) std::this_thread::sleep_for(1ms);
    saw_cancel = true;
    while (!release) std::this_thread::sleep_for(1ms);
  };
  WizardOptions o;
  o.page = "install";
  make(body, o);
  const auto t0 = std::chrono::steady_clock::now();
  c->shut_down(100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_TRUE(saw_cancel.load());
  EXPECT_TRUE(c->worker_alive());
  release = true;
  EXPECT_TRUE(c->wait_worker(5s));
}

// Every question kind, in both languages: its own texts, a known tone, the safe answer first
// (the first row starts focused and Escape answers it), ids and tones by answer kind.
TEST(Questions, EveryKindInBothLanguages) {
  const char* kinds[] = {"quit", "stop", "folder", "space", "corrupt", "steam", "runtime", "resume"};
  for (const char* k : kinds) {
    auto ru = preview_question(i18n::Catalog::load("ru"), k);
    auto en = preview_question(i18n::Catalog::load("en"), k);
    ASSERT_TRUE(ru && en) << k;
    EXPECT_NE(ru->title, en->title) << k;
    EXPECT_FALSE(en->title.empty() || en->body.empty()) << k;
    for (const auto* q : {&*ru, &*en}) {
      EXPECT_TRUE(q->tone == "danger" || q->tone == "warning" || q->tone == "info") << k << " " << q->tone;
      const auto rows = answer_rows(*q);
      ASSERT_GE(rows.size(), 2u) << k;
      EXPECT_EQ(rows[0].id, "safe") << k;
      for (const auto& a : rows) {
        EXPECT_FALSE(a.label.empty()) << k;
        EXPECT_EQ(a.tone, a.id == "other" ? "neutral" : a.id) << k;
      }
    }
  }
  EXPECT_FALSE(preview_question(i18n::Catalog::load("en"), "nothing"));
}

// The previews' figures carry the units of the preview's language, as the real questions do.
TEST(Questions, PreviewFiguresAreInTheirLanguagesUnits) {
  for (const char* k : {"stop", "space", "resume"}) {
    const auto en = preview_question(i18n::Catalog::load("en"), k);
    const auto ru = preview_question(i18n::Catalog::load("ru"), k);
    ASSERT_TRUE(en && ru) << k;
    EXPECT_EQ(en->body.find("ГБ"), std::string::npos) << k << ": " << en->body;
    EXPECT_NE(en->body.find(" GB"), std::string::npos) << k << ": " << en->body;
    EXPECT_NE(ru->body.find("ГБ"), std::string::npos) << k << ": " << ru->body;
  }
}

// A damaged package: the advice speaks of a failed checksum only where a chunk failed it.
TEST_F(Wizard, DamagedPackageAdviceNamesWhatWasDamaged) {
  struct Case {
    std::string message, advice_key;
  };
  const Case cases[] = {
      {"chunk 0a1b of module base is corrupt: the package records sha256 aa, the stored bytes hash to bb (at /p/1.zst)",
       "error.pack-corrupt.advice"},
      {"/p/base/module.toml: invalid module.toml: expected a value at line 3, column 7", "error.pack-damaged.advice"},
  };
  for (const char* lang : {"en", "ru"}) {
    const auto cat = i18n::Catalog::load(lang);
    for (const auto& cs : cases) {
      SCOPED_TRACE(cs.advice_key);
      WizardOptions o;
      o.page = "install";
      o.lang = lang;
      if (c) c->shut_down(5s);
      make(scripted({InstallProgress::Error{cs.message, "PACK_CORRUPT"}}), o);
      run_out();
      ASSERT_TRUE(window->showing_error());
      EXPECT_EQ(window->get_error_title(), cat.get("error.pack-corrupt.title"));
      EXPECT_EQ(window->get_error_body(), cat.get(cs.advice_key) + "\n\n" + cs.message);
    }
  }
}

// The error screen for each machine code (and none): its own title and advice, the code fact,
// no retry without an unfinished install, the status after copy, and the report's shape.
TEST_F(Wizard, ErrorScreenForEachMachineCode) {
  struct Case {
    std::string code, title_key, shown;
    bool back = false;  // the way back to the choice of disk is offered
  };
  const Case cases[] = {{"PACK_CORRUPT", "error.pack-corrupt.title", "PACK_CORRUPT"},
                        {"DISK_SPACE_INSUFFICIENT", "error.disk-space.title", "DISK_SPACE_INSUFFICIENT", true},
                        {"IO_ERROR", "error.io.title", "IO_ERROR"},
                        {"PROTON_UNAVAILABLE", "error.proton.title", "PROTON_UNAVAILABLE"},
                        {"PLUGIN_FAILED", "error.plugin.title", "PLUGIN_FAILED"},
                        {"STEAM_RUNNING", "error.steam.title", "STEAM_RUNNING"},
                        {"INSTALLER_BUSY", "error.busy.title", "INSTALLER_BUSY"},
                        {"", "error.unknown.title", "—"},
                        {"SOMETHING_NEW", "error.unknown.title", "SOMETHING_NEW"}};
  for (const char* lang : {"en", "ru"}) {
    const auto cat = i18n::Catalog::load(lang);
    for (const auto& cs : cases) {
      WizardOptions o;
      o.page = "install";
      o.lang = lang;
      if (c) c->shut_down(5s);
      make(scripted({InstallProgress::Stage{InstallPhase::Unpack}, InstallProgress::Error{"it broke", cs.code}}), o);
      window->set_lang(lang);
      run_out();
      ASSERT_TRUE(window->showing_error()) << cs.code;
      EXPECT_EQ(window->get_error_title(), cat.get(cs.title_key)) << lang << " " << cs.code;
      EXPECT_EQ(window->get_error_facts()->row(3).value, cs.shown);
      // Nothing unfinished in the folder: retry only where it leads back to choosing another disk.
      EXPECT_EQ(window->error_retry_label().toStdString(), cs.back ? cat.get("error.retry") : "") << cs.code;
      EXPECT_EQ(window->focus_index(), 0);
      EXPECT_EQ(window->error_status().toStdString(), "");
      window->error_copy();
      const auto status = window->error_status().toStdString();
      EXPECT_TRUE(status == cat.get("error.copied") || status == cat.get("error.copy-failed")) << status;
      const auto report = c->error_as_text();
      EXPECT_TRUE(report.starts_with(window->get_error_heading() + "\n" + window->get_error_title() + "\n"));
      EXPECT_NE(report.find(": " + cs.shown + "\n\n"), std::string::npos) << report;
    }
  }
}

}  // namespace
}  // namespace qv_installer::gui

namespace qv_installer::gui {
namespace {

// What the questions say stands on disk: the files under the folders, links inside not followed,
// and the measuring bounded in entries and in time, so the window never waits long on it.
TEST(Figures, BytesWithinCountsFilesFollowsNoLinkAndKeepsToItsBudgets) {
  namespace fs = std::filesystem;
  qv_test::TempDir d;
  const fs::path m = d.path() / "m", away = d.path() / "away";
  fs::create_directories(m / "sub");
  fs::create_directories(away);
  qv_test::write_file(m / "a.bin", std::string(1000, 'a'));
  qv_test::write_file(m / "sub/b.bin", std::string(500, 'b'));
  qv_test::write_file(away / "big.bin", std::string(100'000, 'z'));
  fs::create_directory_symlink(away, m / "sub/to-away");
  fs::create_symlink(away / "big.bin", m / "big-link.bin");
  struct Case {
    const char* name;
    size_t entries;
    std::chrono::milliseconds time;
    uint64_t want;
  } cases[] = {
      {"all of it, no link followed", kMeasureEntries, kMeasureTime, 1500},
      {"no entries to spend", 0, kMeasureTime, 0},
      {"no time to spend", kMeasureEntries, std::chrono::milliseconds(0), 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(bytes_within({m}, k.entries, k.time), k.want);
  }
}

}  // namespace
}  // namespace qv_installer::gui
