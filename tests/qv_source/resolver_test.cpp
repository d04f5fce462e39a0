/*
 * Exercises the module resolver, for the most part on packages built in memory. M describes a
 * module through chained setters, make and package turn such descriptions into DiscoveredModule
 * values, and ids reduces a result to the names a test compares. Most tests pass a package to
 * resolve_active or resolve_active_filtered and check either the ordered ids or the exact error
 * text. The launch option and chunk order tests call their functions directly on small inputs,
 * while the last test opens a package written to a temporary directory.
 */
#include "qv_source/resolver.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "qv_source/modular_run.h"
#include "support/temp_dir.h"

namespace {

using namespace qv_source::modular_run;
using qv_config::module::ModuleType;
using qv_source::DiscoveredModule;
using K = ResolverError::Kind;

// Each setter returns the object itself, so a description can be chained inside a braced list,
// where the result is copied into the vector. A bare id gives a plain mod of order 0 that is
// neither selected by default nor in a group.
struct M {
  M(std::string i, ModuleType t = ModuleType::mod, int o = 0) : id(std::move(i)), type(t), order(o) {}
  M& grp(std::string g) {
    group = std::move(g);
    return *this;
  }
  M& opt() {
    optional = true;
    return *this;
  }
  M& def() {
    by_default = true;
    return *this;
  }
  M& req(std::vector<std::string> r) {
    requires_ = std::move(r);
    return *this;
  }
  M& conf(std::vector<std::string> c) {
    conflicts = std::move(c);
    return *this;
  }
  std::string id;
  ModuleType type;
  int order;
  std::string group;
  bool optional = false;
  bool by_default = false;
  // The trailing underscore is needed because requires is a keyword from C++20 on.
  std::vector<std::string> requires_;
  std::vector<std::string> conflicts;
};

DiscoveredModule make(const M& m) {
  DiscoveredModule d;
  d.config.schema_version = 1;
  d.config.module.id = m.id;
  d.config.module.type = m.type;
  d.config.module.order = m.order;
  d.config.display.group = m.group;
  d.config.display.group_optional = m.optional;
  d.config.display.selected_by_default = m.by_default;
  d.config.compat.requires_ = m.requires_;
  d.config.compat.conflicts_with = m.conflicts;
  // Just a distinct path per module; nothing is created on disk for it.
  d.dir = "/pkg/" + m.id;
  return d;
}

std::vector<DiscoveredModule> package(const std::vector<M>& ms) {
  std::vector<DiscoveredModule> out;
  for (const auto& m : ms) out.push_back(make(m));
  return out;
}

std::vector<std::string> ids(const std::vector<DiscoveredModule>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(m.id());
  return out;
}

// Both voiceovers belong to one group only if the spaces around the first one's group name are
// ignored. The member listed second has the lower order (1 against 2), so choosing by order and
// choosing by position give different answers. With optional_member set, just one of the two marks
// the group optional.
std::vector<DiscoveredModule> voice_package(bool optional_member) {
  M a("g.voice-a", ModuleType::voiceover, 2);
  a.grp(" voice ");
  if (optional_member) a.opt();
  return package({M("g.base", ModuleType::basegame), M("g.patch", ModuleType::patch, 5).def(), a,
                  M("g.voice-b", ModuleType::voiceover, 1).grp("voice")});
}

TEST(Resolver, DefaultsWithGroups) {
  auto r = resolve_active(voice_package(false));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // The orders are 0, 1 and 5. The group must have a member, so g.voice-b enters without being
  // marked as a default, and g.voice-a stays out.
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"g.base", "g.voice-b", "g.patch"}));  // sorted by order
  auto opt = resolve_active(voice_package(true));
  ASSERT_TRUE(opt.has_value());
  // One optional member is enough to make the whole group optional, and with no member selected by
  // default the group adds nothing.
  EXPECT_EQ(ids(*opt), (std::vector<std::string>{"g.base", "g.patch"}));
  auto package = voice_package(false);  // the groups point into it
  auto groups = named_groups(package);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].first, "voice");
  EXPECT_EQ(default_in_group(groups[0].second), "g.voice-b");
  EXPECT_EQ(default_in_group({}), std::nullopt);
}

TEST(Resolver, OnlyFilterAddsRuntimeModules) {
  // The two proton modules list the higher order first, so picking the first one found would give
  // g.proton-9 instead of g.proton-8.
  auto pkg = package({M("g.base", ModuleType::basegame), M("g.ru", ModuleType::localization),
                      M("g.prefix", ModuleType::prefix).req({"g.tools"}), M("g.tools", ModuleType::fix),
                      M("g.proton-9", ModuleType::proton, 9), M("g.proton-8", ModuleType::proton, 8)});
  auto only_loc = resolve_active_filtered(pkg, ModuleFilter::only({"g.ru"}));
  ASSERT_FALSE(only_loc.has_value());
  EXPECT_EQ(only_loc.error().display(), "--modules must include at least one basegame module");
  auto r = resolve_active_filtered(pkg, ModuleFilter::only({"g.base", "g.ru"}));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // Only two ids were named. The prefix module comes in by its type, g.tools because the prefix
  // requires it, and one proton module, the one with the lower order (8 before 9). Equal orders of
  // 0 leave the others in package order.
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"g.base", "g.ru", "g.prefix", "g.tools", "g.proton-8"}));
}

// Each case compares the whole message, so a change of wording in the resolver has to be made here
// too. Some cases hold two possible complaints and so fix which is reported: an unknown id in the
// filter comes before g.x's missing requirement, and a mutual conflict names g.a first although
// g.z is listed first.
TEST(Resolver, Errors) {
  struct Case {
    const char* name;
    std::vector<DiscoveredModule> modules;
    ModuleFilter filter;
    std::string text;
  };
  auto base = M("g.base", ModuleType::basegame);
  const Case cases[] = {
      {"empty --modules", package({base}), ModuleFilter::only({}), "--modules requires at least one module ID"},
      {"empty --skip-modules", package({base}), ModuleFilter::skip({}),
       "--skip-modules requires at least one module ID"},
      {"unknown in --modules before requirements", package({base, M("g.x").req({"g.none"})}),
       ModuleFilter::only({"g.base", "g.nope"}), "module \"g.nope\" not found in this package"},
      {"skip the base game", package({base}), ModuleFilter::skip({"g.base"}),
       "cannot skip module \"g.base\": required by basegame (always required)"},
      {"skip a required module",
       package({M("g.base", ModuleType::basegame).req({"g.lib"}), M("g.lib", ModuleType::fix)}),
       ModuleFilter::skip({"g.lib"}), "cannot skip module \"g.lib\": required by g.base"},
      {"missing requirement", package({base, M("g.mod").def().req({"g.gone"})}), ModuleFilter::defaults(),
       "module \"g.mod\" requires \"g.gone\", which is not installed"},
      {"conflict, first by id", package({base, M("g.z").def().conf({"g.a"}), M("g.a").def().conf({"g.z"})}),
       ModuleFilter::defaults(), "module \"g.a\" conflicts with \"g.z\"; both cannot be active at the same time"},
      {"--modules naming an unknown module", package({base}), ModuleFilter::only({"g.base", "g.what"}),
       "module \"g.what\" not found in this package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resolve_active_filtered(c.modules, c.filter);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.text);
  }
  // This error is built by hand, so only its text is checked, not a way to reach it.
  EXPECT_EQ((ResolverError{K::NotDiscovered, "g.x", ""}).display(),
            "module \"g.x\" is active but not discovered (internal bug)");
}

TEST(Resolver, EqualOrdersKeepPackageOrder) {
  // Three modules share order 1 and must stay as listed, with g.b before g.a, so ids do not break
  // the tie. g.first has order 0 and moves from last place to the front, even ahead of the base
  // game.
  auto pkg = package({M("g.base", ModuleType::basegame, 1), M("g.b", ModuleType::mod, 1).def(),
                      M("g.a", ModuleType::mod, 1).def(), M("g.first").def()});
  auto r = resolve_active(pkg);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(ids(*r), (std::vector<std::string>{"g.first", "g.base", "g.b", "g.a"}));
}

TEST(Resolver, ShortcutOwners) {
  auto pkg = package(
      {M("g.base", ModuleType::basegame), M("g.tool", ModuleType::mod, 1).def(), M("g.other", ModuleType::mod, 2)});
  // The shortcut section is optional and has to be created before its owner can be set.
  pkg[1].config.shortcut.emplace();
  // g.other is in the package but not selected by default, so a plain resolve leaves it inactive.
  pkg[1].config.shortcut->shared_prefix_owner = "g.other";
  auto r = resolve_active(pkg);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(
      r.error().display(),
      "module \"g.tool\" shortcut.shared_prefix_owner \"g.other\" is not an active module; cannot share its prefix");
  // An owner an earlier install left in the folder is shared without installing it again.
  EXPECT_TRUE(resolve_active_filtered(pkg, ModuleFilter::defaults(), {"g.other"}).has_value());
  // Being active is not enough for an owner: g.base passes that check but fails for want of a
  // shortcut section, until one is added below.
  pkg[1].config.shortcut->shared_prefix_owner = "g.base";
  r = resolve_active(pkg);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(
      r.error().display(),
      "module \"g.tool\" shortcut.shared_prefix_owner \"g.base\" is active but has no [shortcut] section of its own");
  pkg[0].config.shortcut.emplace();
  EXPECT_TRUE(resolve_active(pkg).has_value());
}

TEST(Resolver, LaunchOptions) {
  auto pkg = package({M("g.a"), M("g.b"), M("g.c"), M("g.d")});
  pkg[0].config.launch.launch_options = "-a";
  pkg[0].config.launch.launch_options_append = "-b";
  // Within one module the append text follows the options after a single space.
  EXPECT_EQ(compose_launch_options(std::vector<DiscoveredModule>{pkg[0]}), "-a -b");
  pkg[1].config.launch.launch_options = "-c";
  pkg[2].config.launch.launch_options_append = "-d";
  pkg[3].config.launch.launch_options_append = " ";
  // A later launch_options replaces everything gathered so far, appended text included, so "-a -b"
  // becomes "-c". Then "-d" is appended, and the last module adds a separating space plus its own
  // space, which is kept untrimmed: hence two spaces at the end.
  EXPECT_EQ(compose_launch_options(pkg), "-c -d  ");
}

TEST(Resolver, ChunkOrder) {
  using qv_selfextract::header::FileMappingEntry;
  auto entry = [](std::vector<std::string> chunks) {
    FileMappingEntry e;
    e.chunks = std::move(chunks);
    return e;
  };
  // The map walks the files by path, so a gives c2, b gives c3 and c1, c gives c1 again and c4,
  // and d gives free. A repeated chunk keeps its first place, and free has no entry among the
  // owners.
  std::map<std::string, FileMappingEntry> files = {
      {"b", entry({"c3", "c1"})}, {"a", entry({"c2"})}, {"c", entry({"c1", "c4"})}, {"d", entry({"free"})}};
  std::map<std::string, std::string> owners = {{"c1", "g.base"}, {"c2", "g.base"}, {"c3", "g.voice"}, {"c4", "g.base"}};
  EXPECT_EQ(chunk_order(files, owners, std::nullopt), (std::vector<std::string>{"c2", "c3", "c1", "c4", "free"}));
  // Restricting to g.base drops c3, owned by g.voice, but keeps free, since a chunk without an
  // owner is not filtered out.
  EXPECT_EQ(chunk_order(files, owners, std::set<std::string>{"g.base"}),
            (std::vector<std::string>{"c2", "c1", "c4", "free"}));
}

TEST(Resolver, ModulesToInstallIsSetOnce) {
  qv_test::TempDir t;
  fx::ModuleDir base(t / "base", fx::module_toml("g.base"));
  fx::ModuleDir voice(t / "voice", fx::module_toml("g.voice", "voiceover"));
  base.write_manifest();
  voice.write_manifest();
  fx::write_head(t / "pkg.run", "g", {});
  auto opened = open_and_resolve(t / "pkg.run");
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(ids(opened->active), std::vector<std::string>{"g.base"});
  auto& run = opened->run;
  // Opening and resolving alone does not record a set of modules to install.
  EXPECT_FALSE(run.active_ids());
  run.modules_to_install(opened->active);
  // The second call offers all modules, g.voice included, and must change nothing: the first set
  // stands.
  run.modules_to_install(run.modules);
  EXPECT_EQ(*run.active_ids(), std::set<std::string>{"g.base"});
}

}  // namespace
