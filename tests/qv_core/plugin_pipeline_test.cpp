#include <gtest/gtest.h>

#include "qv_core/plugin_runner/pipeline.h"

using qv_core::plugin_runner::pipeline::PluginNode;
using qv_core::plugin_runner::pipeline::PluginPipeline;

namespace {

TEST(PluginPipeline, OrdersByPhaseConstraintsAndId) {
  struct Case {
    const char* what;
    std::vector<PluginNode> nodes;
    std::vector<std::string> expect;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"ids", {{"c", {}, {}, "post_all"}, {"a", {}, {}, "post_all"}, {"b", {}, {}, "post_all"}}, {"a", "b", "c"}},
      {"released batch queues behind",
       {{"b", {"a"}, {}, "post_unpack"}, {"c", {}, {}, "post_unpack"}, {"a", {}, {}, "post_unpack"}},
       {"a", "c", "b"}},
      {"equal edges", {{"a", {}, {"b"}, "pre_install"}, {"b", {"a"}, {}, "pre_install"}}, {"a", "b"}},
      {"cross-phase constraint ignored", {{"x", {"y"}, {}, "pre_install"}, {"y", {}, {}, "post_all"}}, {"x", "y"}},
      {"unknown id ignored", {{"x", {"ghost"}, {}, "post_all"}}, {"x"}},
      {"phase order",
       {{"z", {}, {}, "post_all"}, {"m", {}, {}, "post_reg_import"}, {"q", {}, {}, "pre_install"}},
       {"q", "m", "z"}},
      {"prefix sorts first", {{"ab", {}, {}, "post_all"}, {"a", {}, {}, "post_all"}}, {"a", "ab"}},
  };
  for (const auto& c : cases) {
    auto r = PluginPipeline::sort(c.nodes);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(*r, c.expect) << c.what;
  }
}

TEST(PluginPipeline, CyclesFailEveryPhase) {
  auto r =
      PluginPipeline::sort({{"ok", {}, {}, "pre_install"}, {"a", {"b"}, {}, "post_all"}, {"b", {"a"}, {}, "post_all"}});
  ASSERT_FALSE(r);
  const auto text = r.error().display();
  EXPECT_TRUE(text == "plugin dependency cycle: a, b" || text == "plugin dependency cycle: b, a") << text;

  auto self = PluginPipeline::sort({{"s", {"s"}, {}, "post_all"}});
  EXPECT_FALSE(self);

  auto shared = PluginPipeline::sort({{"d", {}, {}, "post_all"}, {"d", {}, {}, "post_all"}});
  ASSERT_FALSE(shared);
  EXPECT_TRUE(shared.error().display().starts_with("plugin dependency cycle: "));
}

}  // namespace
