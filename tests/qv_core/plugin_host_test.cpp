#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "qv_core/plugin_runner/host.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv_core::plugin_runner::host;
using qv_config::game::PluginRef;
using qv_core::plugin_runner::discovery::PluginRegistry;
using Phase = qv_config::plugin::PluginPhase;

namespace {

using Report = std::tuple<std::string, std::string, std::string>;

struct Plugin {
  Plugin(std::string i, std::string ph = "post_all", std::string sc = "echo '[ok] done'\n", std::string ex = "",
         std::string in = "sh")
      : id(std::move(i)), phase(std::move(ph)), script(std::move(sc)), extra(std::move(ex)), interp(std::move(in)) {}
  std::string id, phase, script;
  std::string extra;  // more [plugin] keys
  std::string interp;
};

void add_plugin(const fs::path& plugins, const Plugin& p, const std::string& folder = "") {
  const fs::path dir = plugins / (folder.empty() ? p.id : folder);
  qv_test::write_file(dir / "plugin.toml",
                      "[plugin]\nid = \"" + p.id +
                          "\"\nname = { ru = \"N\", en = \"N\" }\ndescription = { ru = \"D\", en = \"D\" }\n"
                          "version = \"1\"\nphase = \"" +
                          p.phase +
                          "\"\nentrypoint = \"run.sh\"\n"
                          "interpreter = \"" +
                          p.interp + "\"\n" + p.extra);
  qv_test::write_file(dir / "run.sh", p.script);
}

PluginRef ref(std::string id, std::optional<qv_config::game::PluginPhase> phase = std::nullopt,
              std::vector<std::string> after = {}) {
  PluginRef r;
  r.id = std::move(id);
  r.phase = phase;
  r.after = std::move(after);
  return r;
}

struct Run {
  std::vector<Report> reports;
  std::expected<void, qv_core::CoreError> result;
};

Run run(const PluginHost& host, Phase phase, const AskedSettings& settings = {}) {
  Run r;
  r.result = host.run_phase(phase, settings, [&](const std::string& id, const std::string& m, const std::string& s) {
    r.reports.emplace_back(id, m, s);
  });
  return r;
}

TEST(PluginDiscovery, FoldersAndLateDiscovery) {
  qv_test::TempDir t;
  const auto dir = plugins_dir(t.path());
  EXPECT_EQ(dir, t / ".plugins");

  auto none = PluginHost::discover(dir, {}, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);

  auto late = PluginHost::discover(dir, {ref("a"), ref("ghost")}, {});
  ASSERT_TRUE(late && *late);
  EXPECT_TRUE((*late)->registry().empty());
  add_plugin(dir, {"a"});
  EXPECT_EQ((*late)->registry().size(), 1u);
  add_plugin(dir, {"b"});
  EXPECT_EQ((*late)->registry().size(), 1u);  // fixed once discovered

  qv_test::TempDir u;
  const auto d2 = plugins_dir(u.path());
  qv_test::write_file(d2 / "plain.txt", "x");
  fs::create_directories(d2 / "empty_folder");
  add_plugin(d2, {"off"}, "_off");
  auto only_junk = PluginHost::discover(d2, {ref("off")}, {});
  ASSERT_TRUE(only_junk);
  EXPECT_EQ(*only_junk, nullptr);

  add_plugin(d2, {"same"}, "one");
  add_plugin(d2, {"same"}, "two");
  fs::create_directory_symlink(d2 / "one", d2 / "linked");
  auto reg = PluginRegistry::discover(d2);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->size(), 1u);
  EXPECT_NE(reg->get("same"), nullptr);
}

TEST(PluginDiscovery, OneBadDescriptionFailsDiscovery) {
  qv_test::TempDir t;
  const auto dir = plugins_dir(t.path());
  for (int i = 0; i < 9; ++i) add_plugin(dir, {"good" + std::to_string(i)});
  qv_test::write_file(dir / "bad/plugin.toml", "[plugin\nid=");
  auto r = PluginRegistry::discover(dir);
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().display().starts_with("failed to parse " + (dir / "bad/plugin.toml").string() + ": TOML parse error: "))
      << r.error().display();

  // Without a required plugin the front end gets the error and installs without plugins.
  auto host = PluginHost::discover(dir, {ref("good1")}, {});
  EXPECT_FALSE(host);

  // With a declared required plugin the install must not succeed without it.
  add_plugin(dir, {"must", "pre_install", "exit 0\n", "required = true\n"});
  auto blocked = PluginHost::discover(dir, {ref("good1"), ref("must")}, {});
  ASSERT_TRUE(blocked && *blocked);
  auto res = run(**blocked, Phase::pre_install);
  ASSERT_FALSE(res.result);
  EXPECT_TRUE(res.result.error().display().starts_with("plugin must failed: failed to parse "));
}

TEST(PluginPhaseRun, OrderReportsConsentAndFailures) {
  qv_test::TempDir t;
  const auto dir = plugins_dir(t.path());
  add_plugin(dir, {"b_second", "post_all", "echo '[info] b ran'\n"});
  add_plugin(dir, {"a_first", "post_all", "echo '[ok] done'\n"});
  add_plugin(dir, {"moved", "pre_install", "echo moved\n"});
  add_plugin(dir, {"asks", "post_all", "echo asked\n", "confirm_user = true\n"});
  add_plugin(dir, {"broken", "post_all", "exit 0\n", "", "direct"});
  fs::remove(dir / "broken/run.sh");
  add_plugin(dir,
             {"vars", "post_all", "echo \"q=$QV_CONFIG_QUALITY m=$QV_CONFIG_MODE d=$QV_CONFIG_DEPTH p=$QV_PHASE\"\n",
              "[plugin.config_schema.quality]\ndefault = \"medium\"\n[plugin.config_schema.depth]\ndefault = 3\n"});

  std::vector<PluginRef> refs{ref("vars"),    ref("b_second", std::nullopt, {"a_first"}),
                              ref("a_first"), ref("moved", qv_config::game::PluginPhase::post_all),
                              ref("asks"),    ref("broken")};
  refs[0].config.insert("mode", "fast");
  refs[0].config.insert("quality", "low");
  auto host = PluginHost::discover(dir, refs, {});
  ASSERT_TRUE(host && *host);

  EXPECT_TRUE(run(**host, Phase::pre_install).reports.empty());  // the recipe moved it to post_all

  auto r = run(**host, Phase::post_all, {{"quality", "high"}, {"__confirm__asks", "0"}});
  ASSERT_TRUE(r.result) << r.result.error().display();
  const std::vector<Report> expect{
      {"a_first", "done", "ok"},  {"broken", "failed to spawn plugin", "error"},  // prefix checked below
      {"moved", "moved", "info"}, {"vars", "q=high m=fast d=3 p=post_all", "info"}, {"b_second", "b ran", "info"},
  };
  ASSERT_EQ(r.reports.size(), expect.size());
  for (size_t i = 0; i < expect.size(); ++i) {
    EXPECT_EQ(std::get<0>(r.reports[i]), std::get<0>(expect[i])) << i;
    EXPECT_TRUE(std::get<1>(r.reports[i]).starts_with(std::get<1>(expect[i])))
        << i << ": " << std::get<1>(r.reports[i]);
    EXPECT_EQ(std::get<2>(r.reports[i]), std::get<2>(expect[i])) << i;
  }

  // Consent given (any value but "0"), and the schema default when nothing overrides it.
  for (const char* yes : {"1", "yes", ""}) {
    auto ok = run(**host, Phase::post_all, {{"__confirm__asks", yes}});
    bool asked = false;
    for (const auto& rep : ok.reports) asked = asked || std::get<1>(rep) == "asked";
    EXPECT_TRUE(asked) << yes;
    for (const auto& rep : ok.reports) {
      if (std::get<0>(rep) == "vars") {
        EXPECT_EQ(std::get<1>(rep), "q=low m=fast d=3 p=post_all");
      }
    }
  }

  // No question for a plugin that wants consent: it does not run.
  auto unasked = run(**host, Phase::post_all);
  for (const auto& rep : unasked.reports) {
    if (std::get<0>(rep) == "asks") {
      EXPECT_EQ(std::get<2>(rep), "warn");
    }
  }
}

TEST(PluginPhaseRun, RequiredFailureStopsThePhase) {
  qv_test::TempDir t;
  const auto dir = plugins_dir(t.path());
  add_plugin(dir, {"a", "post_unpack", "exit 2\n", "required = true\n"});
  add_plugin(dir, {"b", "post_unpack", "echo never\n"});
  auto host = PluginHost::discover(dir, {ref("a"), ref("b")}, {});
  ASSERT_TRUE(host && *host);
  auto r = run(**host, Phase::post_unpack);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().display(), "plugin a failed: завершился с кодом 2");
  EXPECT_EQ(r.reports, (std::vector<Report>{{"a", "завершился с кодом 2", "error"}}));
}

TEST(PluginPhaseRun, AnOptionalFailureIsAWarningInTheChosenLanguage) {
  struct Case {
    const char* lang;
    std::vector<std::string> warnings;
  } cases[] = {
      {"en",
       {"plugin killed failed (non-fatal): was ended by signal SIGKILL",
        "plugin three failed (non-fatal): exited with code 3"}},
      {"ru",
       {"плагин killed не выполнен (установка продолжена): завершён сигналом SIGKILL",
        "плагин three не выполнен (установка продолжена): завершился с кодом 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    qv_test::TempDir t;
    const auto dir = plugins_dir(t.path());
    add_plugin(dir, {"three", "post_unpack", "exit 3\n"});
    add_plugin(dir, {"killed", "post_unpack", "kill -KILL $$\n"});
    add_plugin(dir, {"fine", "post_unpack", "exit 0\n"});
    qv_core::plugin_runner::env::InstallContext ctx;
    ctx.lang = c.lang;
    auto host = PluginHost::discover(dir, {ref("three"), ref("killed"), ref("fine")}, ctx);
    ASSERT_TRUE(host && *host);
    std::vector<std::string> warnings;
    std::vector<Report> reports;
    auto r = (*host)->run_phase(
        Phase::post_unpack, AskedSettings{},
        [&](const std::string& id, const std::string& m, const std::string& s) { reports.emplace_back(id, m, s); },
        &warnings);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(warnings, c.warnings);
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& rep : reports) EXPECT_EQ(std::get<2>(rep), "error");
  }
}

TEST(PluginPhaseRun, CycleFailsOnlyWhenARequiredPluginWouldBeSkipped) {
  qv_test::TempDir t;
  const auto dir = plugins_dir(t.path());
  add_plugin(dir, {"x", "post_all", "echo x\n"});
  add_plugin(dir, {"y", "post_all", "echo y\n"});
  auto optional_host = PluginHost::discover(dir, {ref("x", std::nullopt, {"y"}), ref("y", std::nullopt, {"x"})}, {});
  ASSERT_TRUE(optional_host && *optional_host);
  auto r = run(**optional_host, Phase::post_all);
  EXPECT_TRUE(r.result);
  EXPECT_TRUE(r.reports.empty());

  add_plugin(dir, {"z", "pre_install", "echo z\n", "required = true\n"});
  auto required_host =
      PluginHost::discover(dir, {ref("x", std::nullopt, {"y"}), ref("y", std::nullopt, {"x"}), ref("z")}, {});
  ASSERT_TRUE(required_host && *required_host);
  auto f = run(**required_host, Phase::pre_install);
  ASSERT_FALSE(f.result);
  EXPECT_TRUE(f.result.error().display().starts_with("plugin dependency cycle: "));
}

TEST(PluginConfigVars, NamesAndScalars) {
  EXPECT_EQ(config_var("cache-size"), "QV_CONFIG_CACHE_SIZE");
  EXPECT_EQ(config_var("fps-cap"), "QV_CONFIG_FPS_CAP");
  auto doc = toml::parse("i = 7\nb = true\ns = \"on\"\nf = 1.5\na = [1, 2]\n");
  EXPECT_EQ(scalar(*doc.get("i")), "7");
  EXPECT_EQ(scalar(*doc.get("b")), "1");
  EXPECT_EQ(scalar(*doc.get("s")), "on");
  EXPECT_EQ(scalar(*doc.get("f")), "1.5");
  EXPECT_TRUE(scalar(*doc.get("a")).starts_with("["));
}

}  // namespace
