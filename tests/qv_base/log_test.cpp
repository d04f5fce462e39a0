/*
 * Checks which level a filter text gives a target, and which filter the SPDLOG_LEVEL variable
 * yields.
 */
#include "qv_base/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

using namespace qv_base::log;
using spdlog::level::level_enum;

// A bare level such as "warn" covers targets no entry matches; without one they are off. An entry
// also covers what follows it after "::", but qv_core does not cover qv_coretools, which merely
// begins with the same letters.
TEST(Log, LevelsFollowTheLongestMatchingTarget) {
  struct Case {
    std::string filter, target;
    level_enum level;
  } cases[] = {
      {std::string(kDefaultFilter), "qv_core", level_enum::info},
      {std::string(kDefaultFilter), "qv_source::fetched", level_enum::info},
      {std::string(kDefaultFilter), "qv_config", level_enum::off},
      {"warn,qv_core=debug", "qv_library", level_enum::warn},
      {"warn,qv_core=debug", "qv_core::steam", level_enum::debug},
      {"qv_source=info,qv_source::fetched=trace", "qv_source::fetched", level_enum::trace},
      {"qv_core=debug", "qv_coretools", level_enum::off},
  };
  for (const auto& c : cases) EXPECT_EQ(level_for(c.filter, c.target), c.level) << c.filter << " " << c.target;
}

TEST(Log, AFilterThatDoesNotParseGivesTheDefault) {
  struct Case {
    const char* env;
    std::string filter;
  } cases[] = {
      {"qv_core=debug", "qv_core=debug"},
      {"loud", std::string(kDefaultFilter)},
      {"qv_core=loud", std::string(kDefaultFilter)},
      {"", std::string(kDefaultFilter)},
  };
  for (const auto& c : cases) {
    // The 1 overwrites the value the case before left.
    setenv("SPDLOG_LEVEL", c.env, 1);
    EXPECT_EQ(filter_from_env(), c.filter) << c.env;
  }
  // Unset is a case apart from empty, and both give the default.
  unsetenv("SPDLOG_LEVEL");
  EXPECT_EQ(filter_from_env(), kDefaultFilter);
}
