/*
 * Checks the model behind the component page: which groups and ticks a set of modules gives, what
 * a click changes and when a selection is refused. build makes the first model with default ticks,
 * click takes a model and an id and returns the next model, and resolve works straight from a list
 * of ticked ids. Modules and sizes are passed anew to each call, and the last argument picks
 * Russian when true. The list of installed modules is the exception, being state outside the
 * model, so the fixture empties it before and after each test.
 */
#include "qv_installer/wizard/components.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <sstream>

#include "qv_base/log.h"

using namespace qv_installer::components;
using qv_config::module::ModuleType;
using qv_source::DiscoveredModule;

namespace {

// A module in short form, filled by position. Left-out fields keep their defaults, so a bare id is
// a base game that needs Steam closed.
struct Spec {
  std::string id = {};
  ModuleType type = ModuleType::basegame;
  int32_t order = 0;
  std::string version = {};
  std::string group = {};
  bool optional = false;
  std::vector<std::string> requires_ = {};
  std::vector<std::string> conflicts = {};
  bool steam = true;
};

Modules modules(std::initializer_list<Spec> specs) {
  Modules out;
  for (const auto& s : specs) {
    DiscoveredModule m;
    m.config.module.id = s.id;
    // Differs from the id, so a test can tell whether a text shows the name or the raw id.
    m.config.module.name = "Name " + s.id;
    m.config.module.type = s.type;
    m.config.module.order = s.order;
    m.config.module.version = s.version;
    m.config.module.needs_steam_closed = s.steam;
    m.config.display.group = s.group;
    m.config.display.group_optional = s.optional;
    m.config.compat.requires_ = s.requires_;
    m.config.compat.conflicts_with = s.conflicts;
    out.push_back(std::move(m));
  }
  return out;
}

// The pointer goes into `m.groups`, so it must not be used after `m` is assigned again; tests look
// the group up anew after a click. Gives the first group with that title, or null.
const Group* find_group(const Model& m, std::string_view title) {
  for (const auto& g : m.groups)
    if (g.title == title) return &g;
  return nullptr;
}

std::vector<std::string> ids(const Group& g) {
  std::vector<std::string> out;
  for (const auto& c : g.choices) out.push_back(c.id);
  return out;
}

std::vector<std::string> ticked(const Group& g) {
  std::vector<std::string> out;
  for (const auto& c : g.choices)
    if (c.ticked) out.push_back(c.id);
  return out;
}

using V = std::vector<std::string>;

class Components : public ::testing::Test {
 protected:
  void SetUp() override { remember_installed({}); }
  void TearDown() override { remember_installed({}); }
  Sizes sizes;
};

}  // namespace

// In a language group the rows go by id but the tick goes by lowest order: g.l2 with order 3 is
// ticked although g.l1 with order 5 stands first. Patches go by plain text comparison of versions,
// so "1.10" sorts before "1.9", because '1' is less than '9', and 1.9 is the one ticked.
TEST_F(Components, DefaultTicksPerGroup) {
  struct Case {
    const char* name;
    Modules mods;
    const char* group;  // title of the group looked at
    V order, ticks;     // its choices and its ticked choices after build
    // True when the header can turn the whole group on and off. One optional member is enough for
    // that, and the group then starts with no tick.
    bool switchable = false;
  } cases[] = {
      {"two base games are check boxes, both ticked",
       modules({{"g.a", ModuleType::basegame, 2}, {"g.b", ModuleType::basegame, 1}}),
       "Games in this package",
       {"g.b", "g.a"},
       {"g.b", "g.a"}},
      {"the lowest order of a language group",
       modules({{"g.base"}, {"g.l1", ModuleType::localization, 5}, {"g.l2", ModuleType::localization, 3}}),
       "Game language",
       {"g.l1", "g.l2"},
       {"g.l2"}},
      {"equal orders: the first by id",
       modules({{"g.base"}, {"g.lb", ModuleType::localization, 1}, {"g.la", ModuleType::localization, 1}}),
       "Game language",
       {"g.la", "g.lb"},
       {"g.la"}},
      {"an optional member: no default, a switch",
       modules(
           {{"g.base"}, {"g.l1", ModuleType::localization, 5, "", "", true}, {"g.l2", ModuleType::localization, 3}}),
       "Game language",
       {"g.l1", "g.l2"},
       {},
       true},
      {"patches in byte order of version, the greatest ticked",
       modules({{"g.base"}, {"g.p10", ModuleType::patch, 0, "1.10"}, {"g.p9", ModuleType::patch, 0, "1.9"}}),
       "Game version after install",
       {"g.p10", "g.p9"},
       {"g.p9"}},
      {"a named voice-over group takes the type's title",
       modules({{"g.base"},
                {"g.v2", ModuleType::voiceover, 0, "", "Voices"},
                {"g.v1", ModuleType::voiceover, 1, "", "Voices"}}),
       "Voice-over",
       {"g.v1", "g.v2"},
       {"g.v2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = build(c.mods, sizes, false);
    const Group* g = find_group(m, c.group);
    ASSERT_TRUE(g);
    EXPECT_EQ(ids(*g), c.order);
    EXPECT_EQ(ticked(*g), c.ticks);
    EXPECT_EQ(g->switchable, c.switchable);
    // The message is evaluated only when the check fails, and then the error is set, so the
    // optional is never dereferenced while empty.
    EXPECT_FALSE(m.error) << *m.error;
  }
}

TEST_F(Components, OneBaseGameStaysTickedAndHasNoGroup) {
  auto mods = modules({{"g.base"}, {"g.m", ModuleType::mod}});
  auto m = build(mods, sizes, false);
  EXPECT_FALSE(find_group(m, "Games in this package"));
  // A lone base game gets no group to click, yet it is active from the start.
  EXPECT_EQ(m.active, (V{"g.base"}));
  // Mods outside a named group act as check boxes: the same click ticks and then unticks.
  m = click(mods, sizes, m, "g.m", false);
  EXPECT_EQ(m.active, (V{"g.base", "g.m"}));
  m = click(mods, sizes, m, "g.m", false);
  EXPECT_EQ(m.active, (V{"g.base"}));
  // A click on nothing known changes nothing.
  EXPECT_EQ(click(mods, sizes, m, "nope", false), m);
}

TEST_F(Components, SwitchableHeaderAndRadioClicks) {
  auto mods =
      modules({{"g.base"}, {"g.l1", ModuleType::localization, 5, "", "", true}, {"g.l2", ModuleType::localization, 3}});
  auto m = build(mods, sizes, true);
  const Group* g = find_group(m, "Язык игры");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->id, "group:localization");
  EXPECT_FALSE(g->enabled);
  m = click(mods, sizes, m, "group:localization", true);
  // Turning the group on ticks its first row, g.l1, and not g.l2, whose order is lower (3 against
  // 5).
  EXPECT_EQ(ticked(*find_group(m, "Язык игры")), (V{"g.l1"}));
  EXPECT_TRUE(find_group(m, "Язык игры")->enabled);
  m = click(mods, sizes, m, "g.l2", true);  // radio: one at a time
  EXPECT_EQ(ticked(*find_group(m, "Язык игры")), (V{"g.l2"}));
  m = click(mods, sizes, m, "g.l2", true);  // clicking the ticked one keeps it
  EXPECT_EQ(ticked(*find_group(m, "Язык игры")), (V{"g.l2"}));
  m = click(mods, sizes, m, "group:localization", true);
  // The second click on the header turns the group off and clears its tick, so no language module
  // stays active.
  EXPECT_EQ(ticked(*find_group(m, "Язык игры")), (V{}));
  EXPECT_EQ(m.active, (V{"g.base"}));
}

TEST_F(Components, LocksFromGroupsAndRequirements) {
  auto mods = modules({{"g.base"},
                       {"g.p", ModuleType::patch, 0, "1.0"},
                       {"g.fix", ModuleType::fix, 0, "", "", false, {"g.lib"}},
                       {"g.lib", ModuleType::mod}});
  auto m = build(mods, sizes, false);
  const Group* patch = find_group(m, "Game version after install");
  ASSERT_TRUE(patch);
  // The only patch in a group without a switch leaves nothing to choose, so it is ticked and
  // cannot be unticked.
  EXPECT_TRUE(patch->choices[0].locked);
  EXPECT_TRUE(patch->choices[0].ticked);
  m = click(mods, sizes, m, "g.fix", false);
  const Group* extras = find_group(m, "Extras");
  ASSERT_TRUE(extras);
  // Only g.fix was clicked; g.lib comes along because g.fix requires it.
  EXPECT_EQ(ticked(*extras), (V{"g.fix", "g.lib"}));
  EXPECT_TRUE(extras->choices[1].locked);  // added by the resolver
  // Unticking the required one is undone by the resolver.
  m = click(mods, sizes, m, "g.lib", false);
  EXPECT_EQ(ticked(*find_group(m, "Extras")), (V{"g.fix", "g.lib"}));
}

TEST_F(Components, RefusalsInBothLanguages) {
  auto conflicting =
      modules({{"g.base"}, {"g.a", ModuleType::mod, 0, "", "", false, {}, {"g.b"}}, {"g.b", ModuleType::mod}});
  auto m = resolve(conflicting, sizes, {"g.base", "g.a", "g.b"}, false);
  EXPECT_EQ(m.error, "\"Name g.a\" cannot be installed with \"Name g.b\". Untick one of them.");
  // A refusal leaves nothing active but keeps the user's ticks on the page, so that the conflict
  // can be seen and undone there. The Steam flag stays true as well.
  EXPECT_TRUE(m.active.empty());
  EXPECT_TRUE(m.steam_work);
  EXPECT_EQ(ticked(*find_group(m, "Extras")), (V{"g.a", "g.b"}));
  EXPECT_EQ(resolve(conflicting, sizes, {"g.base", "g.a", "g.b"}, true).error,
            "«Name g.a» не может стоять вместе с «Name g.b». Снимите одну из галочек.");
  // The names follow the language as the rows do.
  conflicting[1].config.display.name_en = "English A";
  // The English name is used only for English; Russian keeps the plain module name.
  EXPECT_EQ(resolve(conflicting, sizes, {"g.base", "g.a", "g.b"}, false).error,
            "\"English A\" cannot be installed with \"Name g.b\". Untick one of them.");
  EXPECT_EQ(resolve(conflicting, sizes, {"g.base", "g.a", "g.b"}, true).error,
            "«Name g.a» не может стоять вместе с «Name g.b». Снимите одну из галочек.");

  auto missing = modules({{"g.base"}, {"g.a", ModuleType::mod, 0, "", "", false, {"g.gone"}}});
  // The required module is absent, so it has no name to show and its id is quoted instead.
  EXPECT_EQ(resolve(missing, sizes, {"g.base", "g.a"}, false).error,
            "\"Name g.a\" needs \"g.gone\", which this package does not carry.");
  EXPECT_EQ(resolve(missing, sizes, {"g.base", "g.a"}, true).error,
            "Для «Name g.a» нужен «g.gone», а его нет в пакете.");
  // Nothing ticked, or no base game among the ticks: the wizard's own words, naming no option.
  struct Case {
    Ids ticks;
    bool ru;
    const char* error;
  } cases[] = {
      {{}, true, "Отметьте хотя бы один компонент."},
      {{}, false, "Tick at least one component."},
      {{"g.a"}, true, "Отметьте хотя бы одну основную игру."},
      {{"g.a"}, false, "Tick at least one base game."},
  };
  auto plain = modules({{"g.base"}, {"g.a", ModuleType::mod}});
  // No ticks and a mod without a base game are told apart, each with its own message. The number
  // of ticks labels a failing case.
  for (const auto& c : cases) EXPECT_EQ(resolve(plain, sizes, c.ticks, c.ru).error, c.error) << c.ticks.size();
}

TEST_F(Components, SteamWorkLeavesOutWhatIsOnDisk) {
  auto mods = modules({{"g.base"}, {"g.m", ModuleType::mod, 0, "", "", false, {}, {}, false}});
  EXPECT_TRUE(build(mods, sizes, false).steam_work);
  // Once g.base is on disk, only g.m is left to count, and it does not need Steam closed. The id
  // given twice makes no difference.
  remember_installed({"g.base", "g.base"});
  EXPECT_FALSE(build(mods, sizes, false).steam_work);
  // Ticking g.base again does not bring the Steam work back, since it is still on disk.
  EXPECT_FALSE(resolve(mods, sizes, {"g.base", "g.m"}, false).steam_work);
}

TEST_F(Components, ChoicesCarryTheirTextsAndSizes) {
  auto mods = modules({{"g.base"}, {"g.m", ModuleType::mod}});
  mods[1].config.display.name_en = "Mod";
  mods[1].config.display.description_en = "  about it \n";
  mods[1].config.display.description_ru = " о нём ";
  mods[1].config.display.recommended = true;
  sizes = {{"g.m", 42}};
  auto en = choice(mods[1], sizes, {"g.m"}, {}, false, false);
  // The size is looked up by id in `sizes`, and the description loses its outer spaces and line
  // break.
  EXPECT_EQ(en, (Choice{"g.m", "Mod", "about it", 42, true, false, true}));
  // The id stands only in the fourth argument here, yet the choice comes out with all three flags
  // set; with the id only in the third, the middle flag stays false. No Russian name is set, so
  // the title is the plain name.
  auto ru = choice(mods[1], sizes, {}, {"g.m"}, false, true);
  EXPECT_EQ(ru, (Choice{"g.m", "Name g.m", "о нём", 42, true, true, true}));
  // A blank English name counts as missing and falls back to the module's name.
  mods[1].config.display.name_en = "  ";
  EXPECT_EQ(choice(mods[1], sizes, {}, {}, false, false).title, "Name g.m");
}

TEST_F(Components, AModOfANamedGroupIsListedTwiceAndTheGroupAnswersClicks) {
  auto mods =
      modules({{"g.base"}, {"g.ma", ModuleType::mod, 0, "", "Skins"}, {"g.mb", ModuleType::mod, 1, "", "Skins"}});
  auto m = build(mods, sizes, false);
  ASSERT_EQ(m.groups.size(), 2u);
  EXPECT_EQ(m.groups[0].id, "group:mod");
  // The first listing is the general one for mods and has no title; the second belongs to the
  // named group.
  EXPECT_EQ(m.groups[0].title, "");
  EXPECT_EQ(ids(m.groups[1]), (V{"g.ma", "g.mb"}));
  m = click(mods, sizes, m, "g.mb", false);  // the named group is a radio group
  // Both listings show the same tick, so they cannot disagree about one mod.
  EXPECT_EQ(ticked(m.groups[0]), (V{"g.mb"}));
  EXPECT_EQ(ticked(m.groups[1]), (V{"g.mb"}));
  // The id comes up once for each group that lists it, so a caller must expect duplicates.
  EXPECT_EQ(m.selected_ids(), (V{"g.mb", "g.mb"}));
}

TEST_F(Components, ResolutionLogLine) {
  std::ostringstream log;
  // The logger is global and now writes to a local stream; the info level must pass the filter, or
  // the line looked for below would be missing.
  qv_base::log::init(std::make_shared<spdlog::sinks::ostream_sink_mt>(log), "qv_installer=info");
  auto mods = modules({{"g.base"}, {"g.m", ModuleType::mod, 0, "", "", false, {}, {}, false}});
  remember_installed({"g.base"});
  resolve(mods, sizes, {"g.base", "g.m"}, false);
  // Puts the logger back on stderr before `log` goes out of scope, as the sink holds a reference
  // to that stream.
  qv_base::log::init(std::make_shared<spdlog::sinks::stderr_sink_mt>(), qv_base::log::kDefaultFilter);
  // The flags pair each active id with its need for a closed Steam. Only g.base has that need, and
  // it is already installed, hence steam_work = false.
  EXPECT_NE(log.str().find("steam_work = false; active [\"g.base\", \"g.m\"]; already installed {\"g.base\"}; "
                           "flags [(\"g.base\", true), (\"g.m\", false)]"),
            std::string::npos)
      << log.str();
}
