// A real install of a package through the window's callbacks alone ends on the finish screen with
// the same tree, library row and sidecar as the headless install of the same package.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <fstream>
#include <functional>
#include <thread>

#include "qv_base/sha256.h"
#include "qv_base/text.h"
#include "qv_core/elevate.h"
#include "qv_core/install/phase_windows.h"
#include "qv_core/install/staging.h"
#include "qv_core/preflight.h"
#include "qv_core/resume.h"
#include "qv_gui/gui_app.h"
#include "qv_installer/cli_output.h"
#include "qv_installer/gui/controller.h"
#include "qv_installer/install_front.h"
#include "qv_installer/installer_lock.h"
#include "qv_installer/summary.h"
#include "qv_library/db.h"
#include "qv_library/sidecar.h"
#include "qv_source/modular_run.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qv_installer::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct QuietOps : WindowOps {
  bool quit_called = false;
  void set_fullscreen(bool) override {}
  bool fullscreen() const override { return false; }
  std::pair<uint32_t, uint32_t> size_px() const override { return {1024, 640}; }
  void set_size_px(uint32_t, uint32_t) override {}
  void set_position_px(int32_t, int32_t) override {}
  double scale() const override { return 1; }
  void quit() override { quit_called = true; }
};

std::map<std::string, std::pair<std::string, unsigned>> tree(const fs::path& root) {
  std::map<std::string, std::pair<std::string, unsigned>> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == ".quorvex") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->is_symlink()) continue;
    struct stat st {};
    ::stat(it->path().c_str(), &st);
    out[fs::relative(it->path(), root).string()] = {qv_base::sha256_hex(qv_test::read_file(it->path())),
                                                    st.st_mode & 0777};
  }
  return out;
}

// A home folder of its own, with its data folder under it.
void use_home(const fs::path& home) {
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  fs::create_directories(home);
}

// A wizard with a package, in a language, opened on a page (none: the start sheet).
WizardOptions opened(const char* lang, const char* page = nullptr) {
  WizardOptions o;
  o.lang = lang;
  if (page) o.page = page;
  o.has_package = true;
  return o;
}

// Later tests of this process see no package again.
void forget_package(const qv_test::TempDir& d) {
  summary::PackageSummary::read(d / "none.run");
  content::publish(std::nullopt);
}

// qv-pack with these arguments, which must succeed.
void qv_pack(const std::vector<std::string>& args) {
  qv_base::ProcessSpec pack;
  pack.argv = {(fs::path(QV_BINARY_DIR) / "tools/qv-pack").string()};
  pack.argv.insert(pack.argv.end(), args.begin(), args.end());
  auto packed = qv_base::system_runner().run(pack);
  ASSERT_TRUE(packed && packed->success()) << (packed ? packed->stderr_text : packed.error().message);
}

// The application object and the sample package packed into d/pkg/sample.run.
void pack_sample(const qv_test::TempDir& d, const std::string& game_name = "Sample Game") {
  test_app();
  fs::copy(fs::path(QV_SOURCE_DIR) / "examples/sample-game", d / "work", fs::copy_options::recursive);
  qv_pack({"--game-id", "sample", "--name", "sample", "--game-name", game_name, "--version", "1.0", "--out",
           (d / "pkg").string(), (d / "work").string()});
}

// The sample game packed as out/<file>.run: its recipe names it `recipe_name` with the id `id`
// (no name: the package carries no recipe), and its head names it `head_name` (none: not at all).
fs::path pack_named(const qv_test::TempDir& d, const fs::path& out, const std::string& file, const std::string& id,
                    const std::optional<std::string>& head_name, const std::optional<std::string>& recipe_name) {
  test_app();
  const fs::path work = d / ("work-" + out.filename().string());
  fs::copy(fs::path(QV_SOURCE_DIR) / "examples/sample-game", work, fs::copy_options::recursive);
  const fs::path recipe = work / ".meta/game.toml";
  if (recipe_name) {
    std::string text = qv_test::read_file(recipe);
    text = qv_base::replace_all(text, "id = \"sample\"", "id = \"" + id + "\"");
    text = qv_base::replace_all(text, "name = \"Sample Game\"\nversion", "name = \"" + *recipe_name + "\"\nversion");
    std::ofstream(recipe, std::ios::binary | std::ios::trunc) << text;
  } else {
    fs::remove_all(work / ".meta");
  }
  std::vector<std::string> args = {"--game-id", id, "--name", file, "--version", "1.0"};
  if (head_name) args.insert(args.end(), {"--game-name", *head_name});
  args.insert(args.end(), {"--out", out.string(), work.string()});
  qv_pack(args);
  return out / (file + ".run");
}

// The package as the program entry leaves it for the wizard, with a home of the test's own.
void publish_package(const qv_test::TempDir& d, const fs::path& head) {
  use_home(d / "home");
  summary::PackageSummary::read(head);
  content::publish(head);
}

// A wizard opened on `page` in English, with a package and an install that does nothing.
std::shared_ptr<Controller> open_wizard(const std::shared_ptr<MainWindow>& window, WindowOps& ops, const char* page,
                                        SharedChoices choices = {}) {
  auto c = Controller::create(window, ops, opened("en", page), std::move(choices), [](auto, auto, auto) {});
  c->start({});
  return c;
}

// Polls the wizard until its run has ended, for at most `ms` milliseconds.
void wait_for_run(Controller& c, qint64 ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms && (c.worker_alive() || !c.view().ended())) {
    c.poll_tick();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  c.poll_tick();
}

TEST(RealInstall, WizardMatchesTheHeadlessInstall) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(pack_sample(d));
  const fs::path head = d / "pkg/sample.run";
  setenv("QV_SKIP_STEAM_CHECK", "1", 1);
  setenv("QV_SKIP_DISK_PREFLIGHT", "1", 1);

  // The headless install, with its own home and data folder.
  use_home(d / "home1");
  Cli cli;
  cli.pack = head;
  cli.installdir = d / "headless";
  cli.lang = "en";
  ASSERT_TRUE(run(cli, head, cli_output::OutputMode::disabled(), InstallHooks{}));

  // The wizard's install, through the window's callbacks.
  use_home(d / "home2");
  summary::PackageSummary::read(head);
  content::publish(head);
  ASSERT_TRUE(summary::current());
  Cli start;
  start.lang = "en";
  SharedChoices choices;
  QuietOps ops;
  auto window = MainWindow::create();
  WizardOptions o = opened("en");
  o.game_title = "Sample Game";
  auto c = Controller::create(window, ops, o, choices, body_of(InstallJob{start, head, choices}));
  c->start({});
  window->start_go();
  for (int i = 0; i < 10 && window->get_screen_kind() != "ready"; ++i) window->next_screen();
  ASSERT_EQ(window->get_screen_kind(), "ready");
  window->set_install_path((d / "wizard/Sample Game").string());
  window->install_requested();
  ASSERT_EQ(window->get_screen_kind(), "install");
  wait_for_run(*c, 60000);
  ASSERT_TRUE(c->view().finished) << window->get_install_error();
  EXPECT_EQ(window->get_install_error(), "");
  window->next_screen();
  EXPECT_EQ(window->get_screen_kind(), "finish");
  EXPECT_EQ(window->finish_tone().toStdString(), "ok");

  const fs::path headless = d / "headless/Sample Game", wizard = d / "wizard/Sample Game";
  EXPECT_FALSE(tree(wizard).empty());
  EXPECT_EQ(tree(wizard), tree(headless));
  auto s1 = qv_library::sidecar::SidecarManifest::read(headless);
  auto s2 = qv_library::sidecar::SidecarManifest::read(wizard);
  ASSERT_TRUE(s1 && s2);
  EXPECT_EQ(s1->game, s2->game);
  EXPECT_EQ(s1->components, s2->components);
  auto l1 = qv_library::db::GameLibrary::open(d / "home1/.local/share/quorvex/library.db");
  auto l2 = qv_library::db::GameLibrary::open(d / "home2/.local/share/quorvex/library.db");
  ASSERT_TRUE(l1 && l2);
  auto g1 = l1->get_game("sample"), g2 = l2->get_game("sample");
  ASSERT_TRUE(g1 && g2 && *g1 && *g2);
  EXPECT_EQ((*g1)->name, (*g2)->name);
  EXPECT_EQ((*g1)->version, (*g2)->version);
  EXPECT_EQ(fs::path((*g1)->installdir), headless);
  EXPECT_EQ(fs::path((*g2)->installdir), wizard);
  EXPECT_EQ(l1->list_components("sample").value(), l2->list_components("sample").value());
  c->shut_down(5s);

  // The next start finds this install and asks about it once the start sheet is left.
  auto earlier = already_installed();
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->folder, wizard);
  EXPECT_FALSE(earlier->ids.empty());
  auto again = MainWindow::create();
  auto c2 = Controller::create(again, ops, o, SharedChoices{}, [](auto, auto, auto) {});
  c2->start({});
  ASSERT_TRUE(again->starting());
  again->start_go();
  EXPECT_TRUE(again->asking());
  EXPECT_EQ(again->get_ask_kind(), "installed");
  EXPECT_EQ(again->get_install_path(), wizard.string());
  EXPECT_EQ(c2->state().installed, earlier->ids);
  again->answer("safe");
  for (const auto& s : c2->state().screens) EXPECT_NE(s.kind(), "destination");
  c2->shut_down(1s);
  forget_package(d);
  EXPECT_FALSE(summary::current());
}

// Whatever the head and the recipe call the game, both roads propose one folder for a package,
// the same one, directly inside the games folder of the home folder, and the wizard's title is
// the name the folder is made from.
TEST(RealInstall, BothRoadsProposeOneSafeFolder) {
  struct Case {
    const char* what;
    std::optional<std::string> head_name;
    std::optional<std::string> recipe_name;  // none: the package carries no recipe
    const char* title;
    const char* folder;
  } cases[] = {
      {"head and recipe name the game", "Sample Game", "Sample Game", "Sample Game", "Sample Game"},
      {"the head's name wins over the recipe's", "Head Name", "Recipe Name", "Head Name", "Head Name"},
      {"no head name, a recipe name", std::nullopt, "Recipe Name", "Recipe Name", "Recipe Name"},
      {"a blank head name, a recipe name", "   ", "Recipe Name", "Recipe Name", "Recipe Name"},
      {"no head name, a recipe name that climbs up", std::nullopt, "../Up", "../Up", "..-Up"},
      {"no head name, a blank recipe name", std::nullopt, " ", "otter-setup", "otter-setup"},
      {"neither names the game", std::nullopt, std::nullopt, "otter-setup", "otter-setup"},
      {"a head name that climbs up", "../../Evil", "Sample Game", "../../Evil", "..-..-Evil"},
      {"a head name that is the parent", "..", "Sample Game", "..", "Unknown Game"},
      {"an absolute head name", "/abs", "Sample Game", "/abs", "-abs"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    qv_test::TempDir d;
    fs::path head;
    ASSERT_NO_FATAL_FAILURE(head = pack_named(d, d / "pkg", "otter-setup", "sample", k.head_name, k.recipe_name));
    use_home(d / "home");
    fs::create_directories(d / "home/Games");
    const fs::path want = d / "home/Games" / k.folder;

    Cli cli;
    cli.pack = head;
    cli.dry_run = true;
    ASSERT_TRUE(run(cli, head, cli_output::OutputMode::to_file(d / "plan.toml"), InstallHooks{}));
    auto plan = qv_core::output::parse_plan(qv_test::read_file(d / "plan.toml"));
    ASSERT_TRUE(plan);
    EXPECT_EQ(fs::path(plan->plan.installdir), want);

    summary::PackageSummary::read(head);
    content::publish(head);
    QuietOps ops;
    auto window = MainWindow::create();
    WizardOptions o = wizard_options(cli, head);
    o.page = "destination";
    auto c = Controller::create(window, ops, o, SharedChoices{}, [](auto, auto, auto) {});
    c->start({});
    EXPECT_EQ(window->get_game_name(), k.title);
    ASSERT_EQ(window->get_screen_kind(), "destination");
    auto media = window->get_media();
    ASSERT_TRUE(media && media->size() > 0);
    EXPECT_EQ(fs::path(media->row(0).folder), want);
    EXPECT_EQ(fs::path(window->get_install_path()), want);
    window->browse_for_folder();
    EXPECT_EQ(fs::path(window->get_browse_destination()), want);
    c->shut_down(1s);
    forget_package(d);
  }
}

// Two packages with the same file name and no game name in the head, of two games: each goes
// into the folder its recipe names, side by side in the games folder.
TEST(RealInstall, TwoGamesOfOneFileNameInstallSideBySide) {
  qv_test::TempDir d;
  setenv("QV_SKIP_STEAM_CHECK", "1", 1);
  setenv("QV_SKIP_DISK_PREFLIGHT", "1", 1);
  use_home(d / "home");
  const std::pair<std::string, std::string> games[] = {{"alpha", "Alpha Quest"}, {"beta", "Beta Saga"}};
  for (const auto& [id, name] : games) {
    fs::path head;
    ASSERT_NO_FATAL_FAILURE(head = pack_named(d, d / id, "game", id, std::nullopt, name));
    Cli cli;
    cli.pack = head;
    cli.lang = "en";
    auto r = run(cli, head, cli_output::OutputMode::disabled(), InstallHooks{});
    ASSERT_TRUE(r) << r.error().message;
  }
  for (const auto& [id, name] : games) {
    SCOPED_TRACE(name);
    const fs::path folder = d / "home/Games" / name;
    auto side = qv_library::sidecar::SidecarManifest::read(folder);
    ASSERT_TRUE(side);
    EXPECT_EQ(side->game.id, id);
    EXPECT_TRUE(fs::is_regular_file(folder / "bin/start.sh"));
  }
  EXPECT_FALSE(fs::exists(d / "home/Games/game"));
}

// The home d/home with game alpha, "Alpha Quest", installed headless into its own folder there.
void install_alpha(const qv_test::TempDir& d) {
  setenv("QV_SKIP_STEAM_CHECK", "1", 1);
  setenv("QV_SKIP_DISK_PREFLIGHT", "1", 1);
  use_home(d / "home");
  fs::path alpha;
  ASSERT_NO_FATAL_FAILURE(alpha = pack_named(d, d / "alpha", "game", "alpha", std::nullopt, "Alpha Quest"));
  Cli first;
  first.pack = alpha;
  first.lang = "en";
  ASSERT_TRUE(run(first, alpha, cli_output::OutputMode::disabled(), InstallHooks{}));
  ASSERT_TRUE(fs::is_regular_file(d / "home/Games/Alpha Quest/.quorvex/install.toml"));
}

// A folder that holds another game's install, whether the wizard proposes it or it is chosen, is
// neither updated nor emptied: the question names that game, and every answer, Escape's too,
// leads back to choosing a place, with the other game untouched.
TEST(RealInstall, AnotherGamesFolderIsNeverUpdatedOrEmptied) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(install_alpha(d));
  const fs::path taken = d / "home/Games/Alpha Quest";
  const auto before = tree(taken);
  ASSERT_FALSE(before.empty());

  struct Case {
    const char* what;
    std::optional<std::string> head_name;  // "Alpha Quest": the wizard proposes the other's folder
    const char* answer;
    const char* inside = "";  // a folder chosen inside the other's
  } cases[] = {
      {"proposed, safe answer", "Alpha Quest", "safe"},
      {"proposed, other answer", "Alpha Quest", "other"},
      {"chosen, safe answer", std::nullopt, "safe"},
      {"chosen, an answer the question does not offer", std::nullopt, "danger"},
      {"chosen inside it, under the same name", std::nullopt, "safe", "Alpha Quest"},
      {"chosen deeper inside it", std::nullopt, "danger", "data/Beta Saga"},
  };
  const auto en = i18n::Catalog::load("en");
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fs::path beta;
    ASSERT_NO_FATAL_FAILURE(
        beta = pack_named(d, d / ("beta" + std::to_string(n++)), "game", "beta", k.head_name, "Beta Saga"));
    publish_package(d, beta);
    Cli cli;
    cli.pack = beta;
    cli.lang = "en";
    QuietOps ops;
    auto window = MainWindow::create();
    SharedChoices choices;
    WizardOptions o = wizard_options(cli, beta);
    o.page = "destination";
    auto c = Controller::create(window, ops, o, choices, body_of(InstallJob{cli, beta, choices}));
    c->start({});
    ASSERT_EQ(window->get_screen_kind(), "destination");
    if (k.head_name) {
      EXPECT_EQ(fs::path(window->get_install_path()), taken);
    }
    for (int i = 0; i < 10 && window->get_screen_kind() != "ready"; ++i) window->next_screen();
    ASSERT_EQ(window->get_screen_kind(), "ready");
    const fs::path place = taken / k.inside;
    if (!k.head_name) window->set_install_path(place.string());
    window->install_requested();

    ASSERT_TRUE(window->asking());
    EXPECT_EQ(window->get_ask_kind(), "taken");
    EXPECT_NE(window->ask_body().toStdString().find("Alpha Quest"), std::string::npos)
        << window->ask_body().toStdString();
    auto* actions = dynamic_cast<RowModel<ModalAction>*>(window->ask_actions());
    ASSERT_TRUE(actions);
    for (const auto& a : actions->rows()) {
      EXPECT_NE(a.label, en.get("ask.folder.over"));
      EXPECT_NE(a.label, en.get("ask.folder.clean"));
      EXPECT_NE(a.id, "danger");
    }
    window->answer(k.answer);
    EXPECT_EQ(window->get_screen_kind(), "destination");
    EXPECT_EQ(window->browsing(), std::string_view(k.answer) == "other");
    EXPECT_FALSE(choices.clean_folder->load());
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000 && c->worker_alive()) {
      c->poll_tick();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(tree(taken), before);
    auto side = qv_library::sidecar::SidecarManifest::read(taken);
    ASSERT_TRUE(side);
    EXPECT_EQ(side->game.id, "alpha");
    c->shut_down(5s);

    // The command line refuses the same place.
    Cli headless;
    headless.pack = beta;
    headless.installdir = place;
    headless.installdir_given = true;
    auto refused = run(headless, beta, cli_output::OutputMode::disabled(), InstallHooks{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, qv_core::output::ErrorCode::IoError);
    EXPECT_NE(refused.error().message.find("already holds another game, Alpha Quest (alpha)"), std::string::npos)
        << refused.error().message;
    EXPECT_EQ(tree(taken), before);
    forget_package(d);
  }
}

// A folder where another game's install was cut short (only its ledger names it, by id) is
// refused as cut short, not as installed, and names that game as the library knows it.
TEST(RealInstall, AnotherGamesCutShortInstallIsNamedAsSuch) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(install_alpha(d));
  fs::path beta;
  ASSERT_NO_FATAL_FAILURE(beta = pack_named(d, d / "beta", "game", "beta", std::nullopt, "Beta Saga"));
  publish_package(d, beta);
  const auto en = i18n::Catalog::load("en");
  struct Case {
    const char* id;
    const char* named;
  } cases[] = {{"alpha", "Alpha Quest (alpha)"}, {"qvcor", "qvcor"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id);
    const fs::path cut = d / "home/Games" / (std::string("Cut ") + k.id);
    fs::create_directories(cut);
    qv_core::resume::Ledger::new_ledger(cut, k.id, "digest", 1000).save();
    Cli cli;
    cli.pack = beta;
    cli.lang = "en";
    QuietOps ops;
    auto window = MainWindow::create();
    SharedChoices choices;
    WizardOptions o = wizard_options(cli, beta);
    o.page = "ready";
    auto c = Controller::create(window, ops, o, choices, body_of(InstallJob{cli, beta, choices}));
    c->start({});
    window->set_install_path(cut.string());
    window->install_requested();
    ASSERT_TRUE(window->asking());
    EXPECT_EQ(window->get_ask_kind(), "taken");
    EXPECT_EQ(window->ask_body().toStdString(),
              qv_base::replace_all(en.get("ask.taken.body-unfinished"), "{found}", k.named));
    c->shut_down(5s);
  }
  forget_package(d);
}

// The wizard's road over a folder that holds the user's things where the install writes: a save
// where the module is unpacked ends the run on the error screen with the headless code and stays;
// a link at the recipe is replaced, and the file it led to is untouched.
TEST(RealInstall, TheWizardNeverDeletesOrWritesThroughWhatTheUserHasInTheFolder) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(pack_sample(d));
  const fs::path head = d / "pkg/sample.run";
  setenv("QV_SKIP_STEAM_CHECK", "1", 1);
  setenv("QV_SKIP_DISK_PREFLIGHT", "1", 1);
  publish_package(d, head);
  struct Case {
    const char* name;
    std::function<void(const fs::path& game, const fs::path& mine)> before;
    bool ok;
  } cases[] = {
      {"a save where the module is unpacked",
       [](const fs::path& game, const fs::path&) { qv_test::write_file(game / "sample.base/save1.dat", "save"); },
       false},
      {"a link at the recipe",
       [](const fs::path& game, const fs::path& mine) {
         fs::create_directories(game / ".meta");
         fs::create_symlink(mine / "notes.txt", game / ".meta/game.toml");
       },
       true},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path game = d / ("games" + std::to_string(n++)) / "Sample Game";
    const fs::path mine = d / "mine";
    qv_test::write_file(mine / "notes.txt", "my notes");
    k.before(game, mine);
    const auto there = tree(game);
    QuietOps ops;
    auto window = MainWindow::create();
    SharedChoices choices;
    Cli start;
    start.lang = "en";
    auto c = Controller::create(window, ops, opened("en", "ready"), choices, body_of(InstallJob{start, head, choices}));
    c->start({});
    ASSERT_EQ(window->get_screen_kind(), "ready");
    window->set_install_path(game.string());
    window->install_requested();
    if (window->asking()) {
      EXPECT_EQ(window->get_ask_kind(), "folder");
      window->answer("safe");  // install over what is there
    }
    wait_for_run(*c, 60000);
    EXPECT_EQ(qv_test::read_file(mine / "notes.txt"), "my notes");
    if (k.ok) {
      ASSERT_TRUE(c->view().finished) << window->get_install_error();
      EXPECT_FALSE(fs::is_symlink(game / ".meta/game.toml"));
    } else {
      ASSERT_TRUE(window->showing_error());
      EXPECT_EQ(window->get_error_facts()->row(3).value, "IO_ERROR");
      EXPECT_EQ(tree(game), there);
      EXPECT_EQ(qv_test::read_file(game / "sample.base/save1.dat"), "save");
    }
    c->shut_down(5s);
  }
  forget_package(d);
}

// A fix someone else made (its module id is not the game's) goes into its game's folder on both
// roads: the wizard asks no "another game" question, and the game's records stay the game's.
TEST(RealInstall, AFixOfAnotherMakerGoesIntoItsGamesFolder) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(install_alpha(d));
  const fs::path folder = d / "home/Games/Alpha Quest";
  ASSERT_TRUE(fs::is_regular_file(folder / ".quorvex/install.toml"));
  auto lib = qv_library::db::GameLibrary::open_default();
  ASSERT_TRUE(lib);
  const auto before = lib->get_game("alpha").value();
  ASSERT_TRUE(before);

  for (const bool wizard : {false, true}) {
    SCOPED_TRACE(wizard ? "wizard" : "command line");
    const std::string name = wizard ? "wizard-fix" : "cli-fix";
    const fs::path src = d / ("src-" + name);
    qv_test::write_file(src / ("data/" + name + ".txt"), name);
    ASSERT_NO_FATAL_FAILURE(qv_pack({"--game-id", "alpha", "--name", name, "--game-name", "Alpha Fix", "--module",
                                     "community." + name + "=.:fix", "--out", (d / name).string(), src.string()}));
    const fs::path head = d / name / (name + ".run");
    if (!wizard) {
      Cli cli;
      cli.pack = head;
      cli.lang = "en";
      auto r = run(cli, head, cli_output::OutputMode::disabled(), InstallHooks{});
      ASSERT_TRUE(r) << r.error().message;
    } else {
      publish_package(d, head);
      QuietOps ops;
      auto window = MainWindow::create();
      SharedChoices choices;
      WizardOptions o = opened("en");
      Cli start;
      start.lang = "en";
      auto c = Controller::create(window, ops, o, choices, body_of(InstallJob{start, head, choices}));
      c->start({});
      window->start_go();
      for (int i = 0; i < 10 && window->get_screen_kind() != "ready"; ++i) window->next_screen();
      ASSERT_EQ(window->get_screen_kind(), "ready");
      // The place the destination filler gives a fix: its game's folder.
      window->set_install_path(folder.string());
      window->install_requested();
      // A fix merges into its game: no question may offer to empty the game's folder.
      ASSERT_FALSE(window->asking()) << window->get_ask_kind();
      ASSERT_EQ(window->get_screen_kind(), "install");
      wait_for_run(*c, 60000);
      EXPECT_TRUE(c->view().finished) << window->get_install_error();
      c->shut_down(5s);
      forget_package(d);
    }
    EXPECT_EQ(qv_test::read_file(folder / ("data/" + name + ".txt")), name);
    EXPECT_TRUE(fs::is_regular_file(folder / "bin/start.sh"));
    EXPECT_FALSE(fs::exists(d / "home/Games/Alpha Fix"));
    const auto after = lib->get_game("alpha").value();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->installdir, before->installdir);
    EXPECT_EQ(after->name, before->name);
    EXPECT_EQ(after->runtime, before->runtime);
    EXPECT_EQ(lib->list_games().value().size(), 1u);
    auto side = qv_library::sidecar::SidecarManifest::read(folder);
    ASSERT_TRUE(side);
    EXPECT_EQ(side->game.id, "alpha");
    EXPECT_TRUE(std::any_of(side->fixes.begin(), side->fixes.end(),
                            [&](const auto& f) { return f.id == "community." + name; }));
  }
}

// The command line's install of `pack` into the folder `folder`, in English.
Cli headless_into(const fs::path& pack, const fs::path& folder) {
  Cli cli;
  cli.pack = pack;
  cli.installdir = folder;
  cli.installdir_given = true;
  cli.lang = "en";
  return cli;
}

// The sample game as version `version`; with `hold`, a plugin after the unpack that says it runs
// (the file `held`) and waits for the file `release`, so a test can stop the install mid-run.
fs::path pack_version(const qv_test::TempDir& d, const std::string& version, bool hold, const fs::path& held,
                      const fs::path& release) {
  test_app();
  const fs::path work = d / ("work-" + version), out = d / ("pkg-" + version);
  fs::copy(fs::path(QV_SOURCE_DIR) / "examples/sample-game", work, fs::copy_options::recursive);
  std::string recipe = qv_test::read_file(work / ".meta/game.toml");
  recipe = qv_base::replace_all(recipe, "version = \"1.0\"", "version = \"" + version + "\"");
  if (hold) {
    recipe += "\n[[plugins]]\nid = \"hold\"\nphase = \"post_unpack\"\n";
    qv_test::write_file(
        work / ".plugins/hold/plugin.toml",
        "[plugin]\nid = \"hold\"\nname = { ru = \"H\", en = \"H\" }\ndescription = { ru = \"H\", en = "
        "\"H\" }\nversion = \"1\"\nphase = \"post_unpack\"\nentrypoint = \"run.sh\"\ninterpreter = \"sh\"\n");
    qv_test::write_file(work / ".plugins/hold/run.sh", "touch '" + held.string() + "'\nwhile [ ! -e '" +
                                                           release.string() +
                                                           "' ]; do sleep 0.02; done\necho \"[ok] released\"\n");
  }
  qv_test::write_file(work / ".meta/game.toml", recipe);
  qv_test::write_file(work / "data/version.txt", version);
  qv_pack({"--game-id", "sample", "--name", "sample", "--game-name", "Sample Game", "--version", version, "--out",
           out.string(), work.string()});
  return out / "sample.run";
}

// A real install held after its unpack and stopped: through the wizard's stop question, whose
// answer the install worker hands to the engine, or by the command line's cancel. Keeping leaves
// what was written and the ledger; deleting takes away what the run wrote, and the folder when
// the run made it. Either way the folder's recipe is that of the build its records describe. The
// question counts on disk only the bytes written.
TEST(RealInstall, AStoppedInstallKeepsOrDeletesWhatItWrote) {
  struct Case {
    const char* name;
    bool over_earlier;   // version 1.0 installed first; the held run installs 2.0
    const char* answer;  // of the stop question; none: the command line's cancel
    bool deletes;
  } cases[] = {
      {"fresh, stop and keep", false, "other", false},          {"fresh, stop and delete", false, "danger", true},
      {"update, stop and keep", true, "other", false},          {"update, stop and delete", true, "danger", true},
      {"update, command line cancelled", true, nullptr, false},
  };
  setenv("QV_SKIP_STEAM_CHECK", "1", 1);
  setenv("QV_SKIP_DISK_PREFLIGHT", "1", 1);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    qv_test::TempDir d;
    // The wizard's default folder for the game, under the home of the test's own.
    const fs::path held = d / "held", release = d / "release", folder = d / "home/Games/Sample Game";
    use_home(d / "home");
    std::optional<std::string> earlier_recipe;
    if (k.over_earlier) {
      const fs::path v1 = pack_version(d, "1.0", false, held, release);
      Cli cli = headless_into(v1, folder);
      ASSERT_TRUE(run(cli, v1, cli_output::OutputMode::disabled(), InstallHooks{}));
      earlier_recipe = qv_test::read_file(folder / ".meta/game.toml");
    }
    const fs::path head = pack_version(d, "2.0", true, held, release);
    auto wait_until = [](const std::function<bool()>& done, const std::function<void()>& tick) {
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < 60000 && !done()) tick();
    };
    if (k.answer) {
      publish_package(d, head);
      QuietOps ops;
      auto window = MainWindow::create();
      SharedChoices choices;
      choices.destination->set(folder.string());
      Cli start;
      start.lang = "en";
      auto c =
          Controller::create(window, ops, opened("en", "install"), choices, body_of(InstallJob{start, head, choices}));
      // Checked first: the figure then holds the checked bytes too, which are not on disk.
      ASSERT_TRUE(window->assign("verify_first", true));
      c->start({});
      window->set_install_path(folder.string());
      auto tick = [&] {
        c->poll_tick();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      };
      wait_until([&] { return fs::exists(held); }, tick);
      ASSERT_TRUE(fs::exists(held));
      window->quit();
      ASSERT_EQ(window->get_ask_kind(), "stop");
      ASSERT_TRUE(summary::current());
      EXPECT_TRUE(window->ask_body().toStdString().starts_with(human_bytes(summary::current()->bytes_to_write, false) +
                                                               " is already on disk"))
          << window->ask_body().toStdString();
      window->answer(k.answer);
      qv_test::write_file(release, "");
      wait_until([&] { return !c->worker_alive() && c->view().ended(); }, tick);
      c->poll_tick();
      EXPECT_TRUE(c->view().cancelled);
      c->shut_down(5s);
      forget_package(d);
    } else {
      Cli cli = headless_into(head, folder);
      InstallHooks hooks;
      hooks.cancel = std::make_shared<std::atomic<bool>>(false);
      std::optional<bool> ok;
      std::thread worker([&] { ok = run(cli, head, cli_output::OutputMode::disabled(), hooks).has_value(); });
      wait_until([&] { return fs::exists(held); }, [] { std::this_thread::sleep_for(10ms); });
      hooks.cancel->store(true);
      qv_test::write_file(release, "");
      worker.join();
      EXPECT_EQ(ok, false);
    }

    if (k.deletes && !k.over_earlier) {
      EXPECT_FALSE(fs::exists(folder));
      continue;
    }
    ASSERT_TRUE(fs::is_directory(folder));
    if (earlier_recipe) {
      EXPECT_EQ(qv_test::read_file(folder / ".meta/game.toml"), *earlier_recipe);
      auto sidecar = qv_library::sidecar::SidecarManifest::read(folder);
      ASSERT_TRUE(sidecar);
      EXPECT_EQ(sidecar->game.version, "1.0");
    } else {
      EXPECT_FALSE(fs::exists(folder / ".meta/game.toml"));
    }
    if (k.deletes) {
      EXPECT_FALSE(fs::exists(folder / ".quorvex/partial.toml"));
      EXPECT_FALSE(fs::exists(folder / ".plugins"));
    } else {
      EXPECT_TRUE(qv_core::resume::Ledger::read(folder).has_value());
      EXPECT_EQ(qv_test::read_file(folder / "data/version.txt"), "2.0");
    }
  }
}

using qv_core::install::InstallProgress;

// The worker the wizard runs, on its own thread; `on_event` sees each event with its number.
// `tick` runs every tenth of a second besides.
void run_worker(InstallJob job, StopFlags stop, const std::function<void(int, const InstallProgress&)>& on_event,
                const std::function<void()>& tick = {}) {
  auto [tx, rx] = qv_core::install::ProgressChannel::make();
  std::thread worker(
      [&, tx = std::move(tx)]() mutable { install_worker(std::move(tx), std::move(job), stop, nullptr); });
  int n = 0;
  for (;;) {
    InstallProgress ev{InstallProgress::Note{""}};
    const auto status = rx.recv_timeout(100ms, ev);
    if (status == decltype(rx)::Status::Disconnected) break;
    if (status == decltype(rx)::Status::Value) on_event(++n, ev);
    if (tick) tick();
  }
  worker.join();
}

// "Stop and delete" during an update that unpacks nothing of the installed modules: the folder of
// a module's name that the user made afterwards is not the run's staging and stays. The run is
// held by its plugin after the unpack and stopped there, as the wizard's worker stops it.
TEST(RealInstall, StopAndDeleteLeavesAFolderOfTheUsersAtAModuleName) {
  setenv("QV_SKIP_STEAM_CHECK", "1", 1);
  setenv("QV_SKIP_DISK_PREFLIGHT", "1", 1);
  qv_test::TempDir d;
  const fs::path held = d / "held", release = d / "release";
  const fs::path v1 = pack_version(d, "1.0", false, held, release);
  const fs::path head = pack_version(d, "1.1", true, held, release);
  use_home(d / "home");
  const fs::path folder = d / "games/Sample Game";
  Cli first = headless_into(v1, folder);
  ASSERT_TRUE(run(first, v1, cli_output::OutputMode::disabled(), InstallHooks{}));
  const auto side = qv_library::sidecar::SidecarManifest::read(folder);
  ASSERT_TRUE(side);
  std::vector<std::string> installed;
  for (const auto& c : side->components) installed.push_back(c.id);
  ASSERT_FALSE(installed.empty());
  qv_test::write_file(folder / "sample.base/notes.txt", "n");
  SharedChoices choices;
  choices.destination->set(folder.string());
  choices.chosen_ids->set(installed);
  choices.skip_list->set(installed);
  Cli start;
  start.lang = "en";
  StopFlags stop;
  std::optional<std::string> error;
  run_worker(
      InstallJob{start, head, choices}, stop,
      [&](int, const InstallProgress& ev) {
        if (const auto* e = ev.get_if<InstallProgress::Error>()) error = e->message;
      },
      [&] {
        if (!fs::exists(held) || stop.cancel->load()) return;
        stop.delete_on_stop->store(true);
        stop.cancel->store(true);
        qv_test::write_file(release, "");
      });
  ASSERT_TRUE(stop.cancel->load()) << "the run was never held";
  EXPECT_TRUE(error) << "the run was not stopped";
  EXPECT_EQ(qv_test::read_file(folder / "sample.base/notes.txt"), "n");
}

// A forged ledger in the folder of an earlier install, of the update's package, that names the
// folder and its records as places where nothing stood: "Stop and delete" of the update takes
// only paths the update writes (the earlier install's files among them, as the record says), and
// leaves the earlier install's sidecar, which no install writes there now, and the folder.
TEST(RealInstall, AForgedLedgerMakesNoDeleteTakeTheEarlierInstallsRecords) {
  setenv("QV_SKIP_STEAM_CHECK", "1", 1);
  setenv("QV_SKIP_DISK_PREFLIGHT", "1", 1);
  qv_test::TempDir d;
  const fs::path held = d / "held", release = d / "release";
  const fs::path v1 = pack_version(d, "1.0", false, held, release);
  const fs::path head = pack_version(d, "1.1", true, held, release);
  use_home(d / "home");
  const fs::path folder = d / "games/Sample Game";
  Cli first = headless_into(v1, folder);
  ASSERT_TRUE(run(first, v1, cli_output::OutputMode::disabled(), InstallHooks{}));
  const std::string sidecar = qv_test::read_file(folder / ".quorvex/install.toml");
  {
    auto package = qv_source::modular_run::ModularRun::open(head);
    ASSERT_TRUE(package);
    auto forged =
        qv_core::resume::Ledger::new_ledger(folder, "sample", qv_core::resume::package_digest(package->chunk_ids()), 0);
    forged.set_fresh(std::set<std::string>{".", ".quorvex"});
    ASSERT_TRUE(forged.save());
  }
  SharedChoices choices;
  choices.destination->set(folder.string());
  Cli start;
  start.lang = "en";
  StopFlags stop;
  run_worker(
      InstallJob{start, head, choices}, stop, [](int, const InstallProgress&) {},
      [&] {
        if (!fs::exists(held) || stop.cancel->load()) return;
        stop.delete_on_stop->store(true);
        stop.cancel->store(true);
        qv_test::write_file(release, "");
      });
  ASSERT_TRUE(stop.cancel->load()) << "the run was never held";
  EXPECT_EQ(qv_test::read_file(folder / ".quorvex/install.toml"), sidecar);
}

// "Empty it and install" of a folder that is a link: the question named the link, not what it
// leads to, so nothing is emptied and nothing installed there; the error names both.
TEST(RealInstall, EmptyItAndInstallNeverEmptiesThroughALink) {
  setenv("QV_SKIP_STEAM_CHECK", "1", 1);
  setenv("QV_SKIP_DISK_PREFLIGHT", "1", 1);
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(pack_sample(d));
  const fs::path head = d / "pkg/sample.run";
  use_home(d / "home");
  const fs::path documents = d / "home/Documents";
  qv_test::write_file(documents / "thesis.txt", "my thesis");
  qv_test::write_file(documents / "chapters/one.txt", "one");
  const fs::path folder = d / "home/Games/QV Check Game";
  fs::create_directories(folder.parent_path());
  fs::create_directory_symlink(documents, folder);
  const auto before = tree(documents);
  SharedChoices choices;
  choices.destination->set(folder.string());
  choices.clean_folder->store(true);
  choices.clean_target->set(folder.string());
  Cli start;
  start.lang = "en";
  std::optional<InstallProgress::Error> error;
  run_worker(InstallJob{start, head, choices}, StopFlags{}, [&](int, const InstallProgress& ev) {
    if (const auto* e = ev.get_if<InstallProgress::Error>()) error = *e;
  });
  ASSERT_TRUE(error) << "the install ran";
  EXPECT_EQ(error->code, "IO_ERROR");
  EXPECT_NE(error->message.find(folder.string()), std::string::npos) << error->message;
  EXPECT_NE(error->message.find(documents.string()), std::string::npos) << error->message;
  EXPECT_EQ(tree(documents), before);
  EXPECT_TRUE(fs::is_symlink(folder));
}

// A run that fails before the engine starts: the error screen names the code the headless run
// of the same options gives, with that code's title.
// "Empty it and install" of a folder that holds the package being installed (its head, or the
// folder of its modules): emptying it would delete the package before it is read. Nothing is
// emptied or installed; the error names the folder and the package.
TEST(RealInstall, EmptyItAndInstallNeverDeletesThePackageBeingInstalled) {
  setenv("QV_SKIP_STEAM_CHECK", "1", 1);
  setenv("QV_SKIP_DISK_PREFLIGHT", "1", 1);
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(pack_sample(d));
  const fs::path head = d / "pkg/sample.run";
  use_home(d / "home");
  for (const fs::path& folder : {d / "pkg", d / "pkg/sample"}) {
    SCOPED_TRACE(folder.string());
    const auto before = tree(d / "pkg");
    SharedChoices choices;
    choices.destination->set(folder.string());
    choices.clean_folder->store(true);
    choices.clean_target->set(folder.string());
    Cli start;
    start.lang = "en";
    std::optional<InstallProgress::Error> error;
    run_worker(InstallJob{start, head, choices}, StopFlags{}, [&](int, const InstallProgress& ev) {
      if (const auto* e = ev.get_if<InstallProgress::Error>()) error = *e;
    });
    ASSERT_TRUE(error) << "the install ran";
    EXPECT_EQ(error->code, "IO_ERROR");
    EXPECT_NE(error->message.find(folder.string()), std::string::npos) << error->message;
    EXPECT_NE(error->message.find(head.string()), std::string::npos) << error->message;
    EXPECT_EQ(tree(d / "pkg"), before);
  }
}

TEST(RealInstall, AFailedRunShowsTheHeadlessCode) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(pack_sample(d));
  use_home(d / "home");
  struct Case {
    const char* name;
    fs::path pack;
    bool busy;
    const char* code;
    bool plain_file = false;  // a plain file stands where the game's folder goes
  } cases[] = {
      {"no package file", d / "pkg/gone.run", false, "IO_ERROR"},
      {"another install holds the lock", d / "pkg/sample.run", true, "INSTALLER_BUSY"},
      {"a plain file where the folder goes", d / "pkg/sample.run", false, "IO_ERROR", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A plain file where the folder the wizard proposes goes.
    const fs::path folder = k.plain_file ? d / "home/Games/Sample Game" : d / "games/Sample Game";
    if (k.plain_file) qv_test::write_file(folder, "mine");
    std::optional<InstallerLock> held;
    if (k.busy) {
      auto lock = InstallerLock::take(lock_folder(), "test");
      ASSERT_TRUE(lock);
      held.emplace(std::move(*lock));
    }
    Cli cli;
    cli.pack = k.pack;
    cli.installdir = folder;
    cli.installdir_given = true;
    auto headless = run(cli, k.pack, cli_output::OutputMode::disabled(), InstallHooks{});
    ASSERT_FALSE(headless);
    EXPECT_EQ(qv_core::output::code_text(headless.error().code), k.code);
    if (k.plain_file) {
      EXPECT_NE(headless.error().message.find("choose another --installdir"), std::string::npos)
          << headless.error().message;
    }

    QuietOps ops;
    auto window = MainWindow::create();
    WizardOptions o = opened("en", "install");
    SharedChoices choices;
    choices.destination->set(cli.installdir.string());
    auto c = Controller::create(window, ops, o, choices, body_of(InstallJob{Cli{}, k.pack, choices}));
    c->start({});
    window->set_install_path(cli.installdir.string());
    wait_for_run(*c, 20000);
    ASSERT_TRUE(window->showing_error());
    EXPECT_EQ(window->get_error_facts()->row(3).value, k.code);
    EXPECT_NE(window->get_error_title(), i18n::Catalog::load("en").get("error.unknown.title"));
    // The window speaks of its own screens, not of the command line's options.
    EXPECT_EQ(window->get_error_body().find("--"), std::string::npos) << window->get_error_body();
    if (k.plain_file) {
      EXPECT_NE(window->get_error_body().find("choose another folder"), std::string::npos) << window->get_error_body();
    }
    c->shut_down(1s);
  }
}

// A package whose description does not open is the error screen from the start, with the code
// and the place the headless install names; no screen shows figures of it.
TEST(RealInstall, APackageThatDoesNotOpenIsTheErrorScreenFromTheStart) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(pack_sample(d));
  use_home(d / "home");
  const fs::path head = d / "pkg/sample.run";
  std::ofstream(d / "pkg/sample/sample.base/module.toml", std::ios::app) << "[broken\n";
  Cli cli;
  cli.pack = head;
  cli.installdir = d / "games/Sample Game";
  cli.installdir_given = true;
  auto headless = run(cli, head, cli_output::OutputMode::disabled(), InstallHooks{});
  ASSERT_FALSE(headless);
  summary::PackageSummary::read(head);
  content::publish(head);
  for (const char* page : {"", "destination"}) {
    SCOPED_TRACE(page);
    Cli gui;
    gui.lang = "en";
    if (*page) gui.page = page;
    const WizardOptions o = wizard_options(gui, head);
    QuietOps ops;
    auto window = MainWindow::create();
    SharedChoices choices;
    auto c = Controller::create(window, ops, o, choices, body_of(InstallJob{Cli{}, head, choices}));
    c->start({});
    ASSERT_TRUE(window->showing_error());
    EXPECT_EQ(window->get_error_facts()->row(3).value, qv_core::output::code_text(headless.error().code));
    const std::string body = window->get_error_body();
    for (const char* part : {"module.toml", "line ", "column "})
      EXPECT_NE(body.find(part), std::string::npos) << part << " in " << body;
    EXPECT_EQ(window->get_error_retry_label(), "") << "the same package fails the same way";
    EXPECT_FALSE(c->worker_alive()) << "nothing is installed from it";
    c->shut_down(1s);
  }
  forget_package(d);
}

// The install request's probes with a published package: an unfinished install asks to resume,
// an occupied folder asks what to do with it.
TEST(RealInstall, ResumeAndOccupiedFolderQuestions) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(pack_sample(d));
  use_home(d / "home");
  summary::PackageSummary::read(d / "pkg/sample.run");
  content::publish(d / "pkg/sample.run");
  auto s = summary::current();
  ASSERT_TRUE(s);

  // 1.5 GB written of 3 GB, by this package.
  const fs::path folder = d / "target";
  fs::create_directories(folder);
  qv_test::write_file(folder / "a.bin", std::string(1000, 'a'));
  qv_test::write_file(folder / "sample.base/half.bin", "half");  // where it was unpacking
  {
    auto ledger = qv_core::resume::Ledger::new_ledger(folder, s->game_id, s->package_digest, 3'000'000'000);
    ledger.set_staging({"sample.base"});
    ledger.set_staging_made({{"sample.base", *qv_core::install::staging_identity(folder / "sample.base")}});
    ledger.finished("chunk", 1'500'000'000);
    ledger.save();
  }
  ASSERT_TRUE(unfinished(folder));

  QuietOps ops;
  auto window = MainWindow::create();
  WizardOptions o = opened("ru", "ready");
  SharedChoices choices;
  auto c = Controller::create(window, ops, o, choices, [](auto, auto, auto) {});
  c->start({});
  ASSERT_EQ(window->get_screen_kind(), "ready");
  window->set_install_path(folder.string());
  window->install_requested();
  ASSERT_TRUE(window->asking());
  EXPECT_EQ(window->get_ask_kind(), "resume");
  EXPECT_NE(window->ask_body().toStdString().find("1.5 ГБ"), std::string::npos);
  EXPECT_NE(window->ask_body().toStdString().find("3.0 ГБ"), std::string::npos);
  window->answer("danger");
  EXPECT_FALSE(qv_core::resume::Ledger::read(folder));
  // Starting afresh takes the unfinished install's staging with its ledger, and nothing else.
  EXPECT_FALSE(fs::exists(folder / "sample.base"));
  EXPECT_TRUE(fs::exists(folder / "a.bin"));
  EXPECT_EQ(window->get_screen_kind(), "install");

  // The ledger gone, the folder's entries make the folder question, which counts what the folder
  // holds, inside its folders too.
  c->mutable_state().step -= 1;
  c->show_screen();
  qv_test::write_file(folder / "sub/b.bin", std::string(2048, 'b'));
  window->install_requested();
  ASSERT_TRUE(window->asking());
  EXPECT_EQ(window->get_ask_kind(), "folder");
  EXPECT_NE(window->ask_body().toStdString().find("— 3.0 KB"), std::string::npos) << window->ask_body().toStdString();
  c->shut_down(5s);
  forget_package(d);
}

// Start over removes only the staging its run made: a folder named like a module of this package
// that the run recorded making. Whatever else the ledger names (the user's saves/ and Mods/, a
// folder of the module's name the run did not make) stays whole, though the ledger carries the
// package's digest, which anyone can work out.
TEST(RealInstall, StartingOverRemovesOnlyTheStagingItsRunMade) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(pack_sample(d));
  publish_package(d, d / "pkg/sample.run");
  auto s = summary::current();
  ASSERT_TRUE(s);
  struct Case {
    const char* name;
    std::optional<std::string> made;  // what the ledger records of sample.base; "" for its real identity
    bool removed;
  } cases[] = {
      {"the folder the run made", "", true},
      {"a folder of the module's name the run never recorded", std::nullopt, false},
      {"a folder that stands where the run's one was", "1", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path folder = d / "target" / k.name;
    qv_test::write_file(folder / "saves/slot1.sav", "save");
    qv_test::write_file(folder / "Mods/my.pak", "mod");
    qv_test::write_file(folder / "sample.base/half.bin", "half");
    {
      auto ledger = qv_core::resume::Ledger::new_ledger(folder, s->game_id, s->package_digest, 3'000);
      ledger.set_staging({"Mods", "sample.base", "saves"});
      if (k.made) {
        const std::string identity =
            k.made->empty() ? *qv_core::install::staging_identity(folder / "sample.base") : *k.made;
        // Forged records of the user's folders are no better than none: they are no module's.
        ledger.set_staging_made({{"sample.base", identity},
                                 {"saves", *qv_core::install::staging_identity(folder / "saves")},
                                 {"Mods", *qv_core::install::staging_identity(folder / "Mods")}});
      }
      ledger.finished("chunk", 1'000);
      ledger.save();
    }
    QuietOps ops;
    auto window = MainWindow::create();
    auto c = Controller::create(window, ops, opened("en", "ready"), SharedChoices{}, [](auto, auto, auto) {});
    c->start({});
    window->set_install_path(folder.string());
    window->install_requested();
    ASSERT_EQ(window->get_ask_kind(), "resume");
    window->answer("danger");
    EXPECT_FALSE(qv_core::resume::Ledger::read(folder));
    EXPECT_EQ(qv_test::read_file(folder / "saves/slot1.sav"), "save");
    EXPECT_EQ(qv_test::read_file(folder / "Mods/my.pak"), "mod");
    EXPECT_EQ(fs::exists(folder / "sample.base"), !k.removed);
    if (!k.removed) {
      EXPECT_EQ(qv_test::read_file(folder / "sample.base/half.bin"), "half");
    }
    c->shut_down(1s);
  }
  forget_package(d);
}

// Start over after a run that placed the game's files and was then stopped (by the command line's
// cancel, its plugin holding it once the files were placed): what it placed goes with its
// staging and ledger, and what stood in the folder before it, the user's folder and files, stays.
TEST(RealInstall, StartingOverTakesAwayWhatTheRunBeforePlaced) {
  setenv("QV_SKIP_STEAM_CHECK", "1", 1);
  setenv("QV_SKIP_DISK_PREFLIGHT", "1", 1);
  qv_test::TempDir d;
  const fs::path held = d / "held", release = d / "release", folder = d / "home/Games/Sample Game";
  const fs::path head = pack_version(d, "1.0", true, held, release);
  use_home(d / "home");
  qv_test::write_file(folder / "data/saves/slot1.sav", "save");
  qv_test::write_file(folder / "notes.txt", "mine");
  {
    Cli cli = headless_into(head, folder);
    InstallHooks hooks;
    hooks.cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([&] { (void)run(cli, head, cli_output::OutputMode::disabled(), hooks); });
    for (int i = 0; i < 6000 && !fs::exists(held); ++i) std::this_thread::sleep_for(10ms);
    hooks.cancel->store(true);
    qv_test::write_file(release, "");
    worker.join();
  }
  ASSERT_TRUE(fs::exists(held)) << "the run was never held";
  ASSERT_TRUE(fs::exists(folder / "bin/start.sh"));
  ASSERT_TRUE(qv_core::resume::Ledger::read(folder));

  publish_package(d, head);
  QuietOps ops;
  auto window = MainWindow::create();
  auto c = open_wizard(window, ops, "ready");
  window->set_install_path(folder.string());
  window->install_requested();
  ASSERT_EQ(window->get_ask_kind(), "resume");
  window->answer("danger");
  std::set<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    left.insert(e.path().lexically_relative(folder).generic_string());
  EXPECT_EQ(left, (std::set<std::string>{"data", "data/saves", "data/saves/slot1.sav", "notes.txt"}));
  EXPECT_EQ(qv_test::read_file(folder / "data/saves/slot1.sav"), "save");
  EXPECT_EQ(qv_test::read_file(folder / "notes.txt"), "mine");
  c->shut_down(1s);
  forget_package(d);
}

// The resume question says what the unfinished install's module folders hold when it is asked,
// where the ledger (saved every so often) recorded less; a link there is not followed.
TEST(RealInstall, TheResumeQuestionSaysWhatTheFolderHolds) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(pack_sample(d));
  publish_package(d, d / "pkg/sample.run");
  auto s = summary::current();
  ASSERT_TRUE(s);
  struct Case {
    const char* name;
    uint64_t recorded;  // by the ledger
    uint64_t staged;    // in the module folder it names
    bool linked;        // the module folder is a link to a folder holding `staged`
    const char* written;
    const char* total;
  } cases[] = {
      {"the ledger lags behind", 2'000, 413'000'000, false, "413 MB", "1.5 GB"},
      {"the ledger has nothing yet", 0, 413'000'000, false, "413 MB", "1.5 GB"},
      {"the ledger has more", 1'400'000'000, 4, false, "1.4 GB", "1.5 GB"},
      {"more on disk than in all", 2'000, 1'600'000'000, false, "1.6 GB", "1.6 GB"},
      {"a link is not followed", 2'000, 413'000'000, true, "0 MB", "1.5 GB"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path folder = d / "target" / k.name;
    const fs::path staged = k.linked ? d / "elsewhere" / k.name : folder / "sample.base";
    fs::create_directories(staged / "data");
    fs::create_directories(folder);
    if (k.linked) fs::create_directory_symlink(staged, folder / "sample.base");
    std::ofstream(staged / "data/big.bin");
    fs::resize_file(staged / "data/big.bin", k.staged);
    {
      auto ledger = qv_core::resume::Ledger::new_ledger(folder, s->game_id, s->package_digest, 1'500'000'000);
      ledger.set_staging({"sample.base"});
      if (k.recorded) ledger.finished("chunk", k.recorded);
      ledger.save();
    }
    QuietOps ops;
    auto window = MainWindow::create();
    auto c = Controller::create(window, ops, opened("en", "ready"), SharedChoices{}, [](auto, auto, auto) {});
    c->start({});
    window->set_install_path(folder.string());
    window->install_requested();
    ASSERT_EQ(window->get_ask_kind(), "resume");
    const std::string body = window->ask_body().toStdString();
    EXPECT_NE(body.find(std::string(k.written) + " of " + k.total), std::string::npos) << body;
    c->shut_down(1s);
  }
  forget_package(d);
}

// A ledger another package left in the folder is no unfinished install of this package, and the
// ledger stays: another build of this game only occupies the folder, while another game's
// unfinished install makes it that game's folder.
TEST(RealInstall, ALedgerOfAnotherPackageIsNoUnfinishedInstall) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(pack_sample(d));
  publish_package(d, d / "pkg/sample.run");
  auto s = summary::current();
  ASSERT_TRUE(s);
  struct Case {
    const char* name;
    std::string game_id, package;
    const char* question;
  };
  const Case cases[] = {
      {"another game", "other-game", s->package_digest, "taken"},
      {"another build", s->game_id, std::string(64, '0'), "folder"},
  };
  ASSERT_NE(s->package_digest, cases[1].package);
  QuietOps ops;
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    const fs::path folder = d / cs.name;
    {
      auto ledger = qv_core::resume::Ledger::new_ledger(folder, cs.game_id, cs.package, 3'000'000'000);
      ledger.finished("chunk", 1'500'000'000);
      ledger.save();
    }
    ASSERT_TRUE(qv_core::resume::Ledger::read(folder));
    EXPECT_FALSE(unfinished(folder));

    auto window = MainWindow::create();
    auto c = open_wizard(window, ops, "ready");
    ASSERT_EQ(window->get_screen_kind(), "ready");
    window->set_install_path(folder.string());
    window->install_requested();
    ASSERT_TRUE(window->asking());
    EXPECT_EQ(window->get_ask_kind(), cs.question);
    EXPECT_TRUE(qv_core::resume::Ledger::read(folder));
    c->shut_down(5s);
    if (cs.question == std::string_view("taken")) {
      // The command line refuses that game's folder alike, and writes nothing into it.
      setenv("QV_SKIP_STEAM_CHECK", "1", 1);
      setenv("QV_SKIP_DISK_PREFLIGHT", "1", 1);
      Cli cli;
      cli.pack = d / "pkg/sample.run";
      cli.installdir = folder;
      cli.installdir_given = true;
      auto refused = run(cli, cli.pack, cli_output::OutputMode::disabled(), InstallHooks{});
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().code, qv_core::output::ErrorCode::IoError);
      EXPECT_NE(refused.error().message.find("already holds another game, other-game;"), std::string::npos)
          << refused.error().message;
      EXPECT_EQ(qv_core::resume::Ledger::read(folder)->game_id(), "other-game");
      EXPECT_FALSE(fs::exists(folder / ".meta"));
    }
  }
  forget_package(d);
}

// What an earlier install of this game answered to its asked settings comes back preselected;
// another game's answers do not.
TEST(RealInstall, RememberedSettingsOfThisGameArePreselected) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(pack_sample(d));
  use_home(d / "home");
  {
    auto lib = qv_library::db::GameLibrary::open_default();
    ASSERT_TRUE(lib);
    for (const char* id : {"sample", "other"})
      ASSERT_TRUE(lib->upsert_game({id, id, "0.9", (d / "games" / id).string(), {}, 1, {}, {}, {}}));
    ASSERT_TRUE(lib->upsert_setting("sample", "fov", "90"));
    ASSERT_TRUE(lib->upsert_setting("sample", "hud", "0"));
    ASSERT_TRUE(lib->upsert_setting("other", "fov", "60"));
    ASSERT_TRUE(lib->upsert_setting("other", "music", "1"));
  }
  EXPECT_TRUE(remembered_settings().empty()) << "no package, no game to remember for";
  publish_package(d, d / "pkg/sample.run");
  ASSERT_TRUE(summary::current());
  const std::map<std::string, std::string> want{{"fov", "90"}, {"hud", "0"}};
  EXPECT_EQ(remembered_settings(), want);

  QuietOps ops;
  auto window = MainWindow::create();
  SharedChoices choices;
  auto c = open_wizard(window, ops, "ready", choices);
  EXPECT_EQ(c->state().settings, want);
  EXPECT_EQ(choices.answers->get(), want);
  c->shut_down(5s);
  forget_package(d);
}

// The ready screen of a package with a desktop shortcut, two dependency installers and a
// carried runtime: the change rows, the size line, the runtime row, and the installer ticks,
// which survive a step back and forth.
TEST(RealInstall, ReadyScreenChangesSizeRuntimeAndDepotTicks) {
  qv_test::TempDir d;
  test_app();
  fs::create_directories(d / "work");
  fs::copy(fs::path(QV_SOURCE_DIR) / "examples/sample-game", d / "work/base", fs::copy_options::recursive);
  qv_test::write_file(d / "work/base/_CommonRedist/vcredist/2019/installscript.vdf", "\"InstallScript\" {}");
  qv_test::write_file(d / "work/base/_CommonRedist/DirectX/Jun2010/installscript.vdf", "\"InstallScript\" {}");
  qv_test::write_file(d / "work/ge/proton", std::string(5000, 'p'));
  ASSERT_NO_FATAL_FAILURE(
      qv_pack({"--game-id", "sample", "--name", "sample", "--game-name", "Sample Game", "--out", (d / "pkg").string(),
               "--module", "sample.base=base", "--module", "sample.ge=ge:proton", (d / "work").string()}));
  std::ofstream(d / "pkg/sample/sample.base/module.toml", std::ios::app)
      << "\n[shortcut]\nname = \"Sample Launcher\"\nexe = \"bin/start.sh\"\nruntime = \"GE-Proton9-27\"\n";
  publish_package(d, d / "pkg/sample.run");
  auto s = summary::current();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->depots, (std::vector<std::string>{"DirectX/Jun2010", "vcredist/2019"}));

  QuietOps ops;
  auto window = MainWindow::create();
  SharedChoices choices;
  auto c = open_wizard(window, ops, "ready", choices);
  ASSERT_EQ(window->get_screen_kind(), "ready");
  // The carried runtime is ticked of itself, and the base game goes with it.
  ASSERT_EQ(choices.chosen_ids->get(), (std::vector<std::string>{"sample.base", "sample.ge"}));

  auto* changes = dynamic_cast<RowModel<ReadyRow>*>(window->ready_changes());
  ASSERT_NE(changes, nullptr);
  std::vector<std::string> labels;
  for (const auto& r : changes->rows()) {
    labels.push_back(r.label);
    EXPECT_EQ(r.tone, "warn") << r.label;
  }
  // The shortcut row only where this host writes desktop shortcuts.
  std::vector<std::string> want;
  if (qv_core::install::writes_desktop_links(qv_core::host::Host::native()))
    want.push_back("A \"Sample Launcher\" shortcut will appear on the desktop");
  // Dependency installers need rights, asked for unless the program has them already.
  if (qv_core::elevate::has_rights() != qv_core::elevate::Rights::Yes)
    want.push_back("Administrator rights will be asked for");
  EXPECT_EQ(labels, want);

  // What the ticked modules weigh; straight onto the ready screen no medium has been looked at.
  ASSERT_GT(s->sizes.at("sample.ge"), 0u);
  const std::string size = qv_core::preflight::format_bytes(s->sizes.at("sample.base") + s->sizes.at("sample.ge"));
  EXPECT_EQ(window->ready_size_line().toStdString(), size);

  EXPECT_TRUE(window->ready_runtime_shown());
  EXPECT_EQ(window->ready_runtime_line().toStdString(), "Runs on GE-Proton9-27 — comes with the package");

  auto depot_rows = [&] {
    std::vector<std::pair<std::string, bool>> out;
    auto rows = window->get_ready_depots();
    for (int i = 0; rows && i < rows->size(); ++i) out.emplace_back(rows->row(i).label, rows->row(i).on);
    return out;
  };
  using Ticks = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(depot_rows(), (Ticks{{"DirectX Jun2010", true}, {"vcredist 2019", true}}));
  EXPECT_EQ(choices.dependencies->get(), (std::vector<std::string>{"DirectX/Jun2010", "vcredist/2019"}));
  window->toggle_depot(0);
  EXPECT_EQ(choices.dependencies->get(), std::vector<std::string>{"vcredist/2019"});
  window->prev_screen();
  ASSERT_EQ(window->get_screen_kind(), "destination");
  window->next_screen();
  ASSERT_EQ(window->get_screen_kind(), "ready");
  EXPECT_EQ(depot_rows(), (Ticks{{"DirectX Jun2010", false}, {"vcredist 2019", true}}));
  EXPECT_EQ(choices.dependencies->get(), std::vector<std::string>{"vcredist/2019"});

  // Back from the destination, the size line also says what the chosen medium keeps free.
  auto media = window->get_media();
  ASSERT_TRUE(media && media->size() > 0);
  const auto medium = media->row(std::max(window->medium(), 0));
  ASSERT_FALSE(medium.remaining.empty());
  EXPECT_EQ(window->ready_size_line().toStdString(), size + " · left afterwards " + medium.remaining);

  c->shut_down(5s);
  forget_package(d);
  summary::set_build_runtime(std::nullopt);
}

TEST(RealInstall, ATickedExtraGoesWithTheBaseGame) {
  qv_test::TempDir d;
  ASSERT_NO_FATAL_FAILURE(pack_sample(d));
  // The same game again with an extra beside it: the base game is no row of its own.
  fs::create_directories(d / "two/base");
  fs::copy(d / "work", d / "two/base", fs::copy_options::recursive);
  qv_test::write_file(d / "two/hd/hd.txt", "sharper\n");
  qv_base::ProcessSpec pack;
  pack.argv = {(fs::path(QV_BINARY_DIR) / "tools/qv-pack").string(),
               "--game-id",
               "sample",
               "--name",
               "two",
               "--out",
               (d / "pkg").string(),
               "--module",
               "sample.base=base",
               "--module",
               "sample.hd=hd:mod",
               (d / "two").string()};
  auto packed = qv_base::system_runner().run(pack);
  ASSERT_TRUE(packed && packed->success()) << (packed ? packed->stderr_text : packed.error().message);
  use_home(d / "home");
  summary::PackageSummary::read(d / "pkg/two.run");
  content::publish(d / "pkg/two.run");
  ASSERT_TRUE(summary::current());

  QuietOps ops;
  auto window = MainWindow::create();
  WizardOptions o = opened("en", "components");
  SharedChoices choices;
  auto c = Controller::create(window, ops, o, choices, [](auto, auto, auto) {});
  c->start({});
  ASSERT_EQ(window->get_screen_kind(), "components");
  EXPECT_TRUE(choices.chosen_ids->get().empty()) << "nothing ticked: the installer's own choice";
  window->component_pick("sample.hd");
  EXPECT_EQ(choices.chosen_ids->get(), (std::vector<std::string>{"sample.base", "sample.hd"}));
  window->component_pick("sample.hd");
  EXPECT_TRUE(choices.chosen_ids->get().empty());
  window->component_pick("sample.hd");
  for (int i = 0; i < 5 && window->get_screen_kind() != "ready"; ++i) window->next_screen();
  ASSERT_EQ(window->get_screen_kind(), "ready");
  auto* contents = dynamic_cast<RowModel<ReadyRow>*>(window->ready_contents());
  ASSERT_NE(contents, nullptr);
  ASSERT_EQ(contents->rows().size(), 2u);
  EXPECT_EQ(contents->rows()[0].label, "sample.base");
  EXPECT_EQ(contents->rows()[1].label, "sample.hd");
  c->shut_down(5s);
  forget_package(d);
}

// Two base games without a group, named in both languages, and installed once headless.
struct TwoGames : ::testing::Test {
  qv_test::TempDir d;
  fs::path head;
  QuietOps ops;

  void SetUp() override {
    test_app();
    qv_test::write_file(d / "src/one/one.txt", "one\n");
    qv_test::write_file(d / "src/two/two.txt", "two\n");
    qv_base::ProcessSpec pack;
    pack.argv = {(fs::path(QV_BINARY_DIR) / "tools/qv-pack").string(),
                 "--game-id",
                 "g",
                 "--name",
                 "two",
                 "--game-name",
                 "Two",
                 "--out",
                 (d / "pkg").string(),
                 "--module",
                 "g.one=one:basegame",
                 "--module",
                 "g.two=two:basegame",
                 (d / "src").string()};
    auto packed = qv_base::system_runner().run(pack);
    ASSERT_TRUE(packed && packed->success()) << (packed ? packed->stderr_text : packed.error().message);
    for (auto [id, ru, en] : {std::tuple{"g.one", "Первая", "First"}, std::tuple{"g.two", "Вторая", "Second"}}) {
      const fs::path toml = d / "pkg/two" / id / "module.toml";
      std::string text = qv_test::read_file(toml);
      text = qv_base::replace_all(text, std::string("name = \"") + id + "\"", std::string("name = \"") + ru + "\"");
      qv_test::write_file(toml, text + "\n[display]\nname_en = \"" + en +
                                    "\"\nafter_install_en = \"Restart\"\nafter_install_ru = \"Перезапуск\"\n");
    }
    head = d / "pkg/two.run";
    use_home(d / "home");
    summary::PackageSummary::read(head);
    content::publish(head);
    ASSERT_TRUE(summary::current());
  }
  void TearDown() override { forget_package(d); }
  std::vector<std::string> labels(QObject* model) {
    std::vector<std::string> out;
    if (auto* m = dynamic_cast<RowModel<ReadyRow>*>(model))
      for (const auto& r : m->rows()) out.push_back(r.label);
    if (auto* m = dynamic_cast<RowModel<ChoiceRow>*>(model))
      for (const auto& r : m->rows()) out.push_back(r.title + (r.checked ? " ✓" : ""));
    return out;
  }
};

TEST_F(TwoGames, ALanguagePickKeepsTheTicksAndRenamesThem) {
  auto window = MainWindow::create();
  WizardOptions o = opened("ru", "components");
  SharedChoices choices;
  auto c = Controller::create(window, ops, o, choices, [](auto, auto, auto) {});
  c->start({});
  ASSERT_EQ(window->get_screen_kind(), "components");
  EXPECT_EQ(labels(window->component_rows()), (std::vector<std::string>{"Первая ✓", "Вторая ✓"}));
  window->component_pick("g.two");
  EXPECT_EQ(choices.chosen_ids->get(), (std::vector<std::string>{"g.one"}));
  // The page's own language pick, as the language screen sends it.
  window->set_lang("en");
  window->language_picked("en");
  EXPECT_EQ(labels(window->component_rows()), (std::vector<std::string>{"First ✓", "Second"}));
  EXPECT_EQ(choices.chosen_ids->get(), (std::vector<std::string>{"g.one"}));
  window->component_pick("g.two");
  window->set_lang("ru");
  window->language_picked("ru");
  window->set_lang("en");
  window->language_picked("en");
  EXPECT_EQ(labels(window->component_rows()), (std::vector<std::string>{"First ✓", "Second ✓"}));
  EXPECT_EQ(choices.chosen_ids->get(), (std::vector<std::string>{"g.one", "g.two"}));
  for (int i = 0; i < 5 && window->get_screen_kind() != "ready"; ++i) window->next_screen();
  ASSERT_EQ(window->get_screen_kind(), "ready");
  EXPECT_EQ(labels(window->ready_contents()), (std::vector<std::string>{"First", "Second"}));
  // The finish screen's after-install notes name their module the same way.
  for (auto [lang, first] : {std::pair{"en", "First"}, std::pair{"ru", "Первая"}}) {
    std::vector<std::string> details;
    for (const auto& n : c->finish_notes({"g.one"}, i18n::Catalog::load(lang)))
      if (n.tone == "warn") details.push_back(n.detail);
    EXPECT_EQ(details, (std::vector<std::string>{first})) << lang;
  }
  c->shut_down(1s);
}

// After an install of the package, the next start asks about it in the window's language, also
// when a language was picked on the start sheet before Start.
TEST_F(TwoGames, TheInstalledQuestionSurvivesASheetPickAndNamesInItsLanguage) {
  setenv("QV_SKIP_STEAM_CHECK", "1", 1);
  setenv("QV_SKIP_DISK_PREFLIGHT", "1", 1);
  Cli cli;
  cli.pack = head;
  cli.installdir = d / "games/Two";
  cli.installdir_given = true;
  ASSERT_TRUE(run(cli, head, cli_output::OutputMode::disabled(), InstallHooks{}));
  ASSERT_TRUE(already_installed());
  struct Case {
    std::vector<std::string> picks;  // on the start sheet, in order
    const char* shown;
  } cases[] = {{{}, "Первая, Вторая"},
               {{"en"}, "First, Second"},
               {{"ru"}, "Первая, Вторая"},
               {{"en", "ru", "en"}, "First, Second"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.picks.size());
    auto window = MainWindow::create();
    WizardOptions o = opened("ru");
    o.game_title = "Two";
    auto c = Controller::create(window, ops, o, SharedChoices{}, [](auto, auto, auto) {});
    c->start({});
    ASSERT_TRUE(window->starting());
    for (const auto& p : k.picks) window->start_pick_lang(QString::fromStdString(p));
    EXPECT_FALSE(window->asking()) << "nothing is asked over the start sheet";
    window->start_go();
    EXPECT_TRUE(window->asking());
    EXPECT_EQ(window->get_ask_kind(), "installed");
    EXPECT_TRUE(window->ask_body().contains(QString::fromUtf8(k.shown))) << window->ask_body().toStdString();
    c->shut_down(1s);
  }
}

}  // namespace
}  // namespace qv_installer::gui
