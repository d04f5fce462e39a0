#include <gtest/gtest.h>

#include <filesystem>

#include "prefix_phase_fixture.h"
#include "qv_core/install/phase_plugins.h"
#include "qv_core/plugin_runner/host.h"

namespace fs = std::filesystem;
using namespace qv_core::install;
using qv_phase_test::Phase;

namespace {

void add_plugin(const fs::path& dir, const std::string& id, const std::string& phase, const std::string& script,
                bool required = false) {
  qv_test::write_file(dir / id / "plugin.toml",
                      "[plugin]\nid = \"" + id +
                          "\"\nname = { ru = \"N\", en = \"N\" }\n"
                          "description = { ru = \"D\", en = \"D\" }\nversion = \"1\"\nphase = \"" +
                          phase + "\"\nentrypoint = \"run.sh\"\ninterpreter = \"sh\"\nrequired = " +
                          (required ? "true" : "false") + "\n");
  qv_test::write_file(dir / id / "run.sh", script);
}

qv_config::game::PluginRef ref(std::string id) {
  qv_config::game::PluginRef r;
  r.id = std::move(id);
  return r;
}

TEST(PluginPhase, RunsTheHostsPluginsOfEachEnginePhase) {
  Phase p;
  const fs::path dir = qv_core::plugin_runner::host::plugins_dir(p.target.install_dir);
  add_plugin(dir, "setup", "post_prefix_setup", "echo '[ok] prefix ready'\n");
  add_plugin(dir, "reg", "post_reg_import", "echo \"phase $QV_PHASE q=$QV_CONFIG_QUALITY\"\n");
  add_plugin(dir, "last", "post_all", "exit 2\n", true);
  p.settings = {{"quality", "high"}};
  qv_core::plugin_runner::env::InstallContext ctx;
  ctx.install_dir = p.target.install_dir;
  auto host = qv_core::plugin_runner::host::PluginHost::discover(dir, {ref("setup"), ref("reg"), ref("last")}, ctx);
  ASSERT_TRUE(host && *host);
  p.host = *host;

  ASSERT_TRUE(p.run([](PhaseContext& c) { return run_plugins(c, InstallPhase::PostPrefixSetupPlugins); }));
  EXPECT_EQ(p.sent<InstallProgress::Plugin>(),
            (std::vector<InstallProgress::Plugin>{{"setup", "prefix ready", "ok"},
                                                  {"reg", "phase post_reg_import q=high", "info"}}));

  p.events.clear();
  auto r = p.run([](PhaseContext& c) { return run_plugins(c, InstallPhase::PostAllPlugins); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "plugin last failed: завершился с кодом 2");
  EXPECT_EQ(p.sent<InstallProgress::Error>(),
            (std::vector<InstallProgress::Error>{{"plugin last failed: завершился с кодом 2", "PLUGIN_FAILED"}}));

  p.events.clear();
  ASSERT_TRUE(p.run([](PhaseContext& c) { return run_plugins(c, InstallPhase::Unpack); }));
  EXPECT_TRUE(p.events.empty());
}

}  // namespace
