#include "qv_config/plugin.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace qv_config::plugin;

namespace {

const std::string kPlugin =
    "[plugin]\nid = \"fix\"\nname = { ru = \"Фикс\", en = \"Fix\" }\ndescription = [\"о\", \"d\"]\n"
    "version = \"1\"\nphase = \"post_unpack\"\nentrypoint = \"run.sh\"\n";

std::string error_of(const std::string& text) {
  auto r = PluginConfig::from_str(text);
  return r ? "<loaded>" : r.error().display();
}

}  // namespace

TEST(PluginConfig, MinimalDescriptionTakesEveryDefault) {
  auto r = PluginConfig::from_str(kPlugin);
  ASSERT_TRUE(r) << r.error().display();
  const PluginMeta& p = r->plugin;
  EXPECT_EQ(r->schema_version, 1u);
  EXPECT_EQ(p.name.ru, "Фикс");
  EXPECT_EQ(p.description.en, "d");
  EXPECT_EQ(p.phase, PluginPhase::post_unpack);
  EXPECT_EQ(p.interpreter, Interpreter::auto_);
  EXPECT_FALSE(p.required || p.require_sudo || p.confirm_user);
  EXPECT_TRUE(p.after.empty() && p.before.empty() && p.env_required.empty() && p.tags.empty());
  EXPECT_FALSE(p.page);
  EXPECT_TRUE(p.config_schema.empty());
}

TEST(PluginConfig, EveryKeyIsKept) {
  auto r = PluginConfig::from_str("schema_version = 7\nfuture = true\n" + kPlugin +
                                  "interpreter = \"python3\"\nrequired = true\nconfirm_user = true\n"
                                  "after = [\"a\"]\ntags = [\"t\"]\npage = \"p\"\nunknown = 1\n"
                                  "[plugin.config_schema]\nspeed = { default = 3 }\nnote = \"plain\"\n");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->schema_version, 7u);
  EXPECT_EQ(r->plugin.interpreter, Interpreter::python3);
  EXPECT_TRUE(r->plugin.required);
  EXPECT_EQ(r->plugin.page, "p");
  EXPECT_EQ(r->plugin.config_schema["speed"]["default"].value<int64_t>(), 3);
  EXPECT_EQ(r->plugin.config_schema["note"].value<std::string>(), "plain");
}

TEST(PluginConfig, BrokenDescriptionsGiveTheirMessage) {
  const std::string t = "TOML parse error: ";
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", t + "missing field `plugin`"},
      {"plugin = 1", t + "invalid type: integer `1`, expected struct PluginMeta"},
      {"schema_version = -1\n" + kPlugin, t + "invalid value: integer `-1`, expected u32"},
      {"[plugin]\nname = [\"a\", \"b\"]\n", t + "missing field `id`"},
      {"[plugin]\nid = \"x\"\nname = [\"a\", \"b\"]\ndescription = [\"a\", \"b\"]\nphase = \"post_all\"\n",
       t + "missing field `version`"},
      {"[plugin]\nid = \"x\"\nname = \"Fix\"\n", t + "invalid type: string \"Fix\", expected struct LocalizedString"},
      {"[plugin]\nid = \"x\"\nname = { ru = \"Ф\" }\n", t + "missing field `en`"},
      {"[plugin]\nid = 5\n", t + "invalid type: integer `5`, expected a string"},
      {kPlugin + "interpreter = \"Bash\"",
       t + "unknown variant `Bash`, expected one of `auto`, `bash`, `python3`, `sh`, `direct`"},
      {kPlugin + "interpreter = []", t + "invalid type: sequence, expected enum Interpreter"},
      {"[plugin]\nphase = \"Pre_install\"\n",
       t + "unknown variant `Pre_install`, expected one of `pre_install`, `post_unpack`, `post_prefix_setup`, "
           "`post_reg_import`, `post_steam_integration`, `post_all`"},
      {kPlugin + "required = \"yes\"", t + "invalid type: string \"yes\", expected a boolean"},
      {kPlugin + "tags = \"t\"", t + "invalid type: string \"t\", expected a sequence"},
      {kPlugin + "config_schema = 1", t + "invalid type: integer `1`, expected a map"},
      {kPlugin + "id = \"again\"", t + "duplicate field `id`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(PluginConfig, FromFileReportsIo) {
  qv_test::TempDir dir;
  qv_test::write_file(dir / "plugin.toml", kPlugin);
  EXPECT_TRUE(PluginConfig::from_file(dir / "plugin.toml"));
  qv_test::write_file(dir / "bad.toml", kPlugin + "tags = [\"\xc3\x28\"]\n");
  auto bad = PluginConfig::from_file(dir / "bad.toml");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is_io());
  auto missing = PluginConfig::from_file(dir / "absent.toml");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("I/O error: ")) << missing.error().display();
}
