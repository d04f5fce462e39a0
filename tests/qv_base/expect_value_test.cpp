#include "support/expect_value.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace {

struct Problem {
  std::string message;
};

std::expected<int, Problem> missing() { return std::unexpected(Problem{"no such chunk"}); }

// Reads a missing value the way a fixture helper would; the helper must stop there.
void read_missing() {
  try {
    (void)qv_test::value_of(missing());
    ADD_FAILURE() << "value_of went on past a missing value";
  } catch (const qv_test::MissingValue&) {
  }
}

TEST(ExpectValue, YieldsTheValueOrFailsTheTestNamingTheError) {
  std::expected<std::string, Problem> text = std::string("abc");
  qv_test::value_of(text) += "d";
  EXPECT_EQ(*text, "abcd");
  std::optional<int> n = 4;
  EXPECT_EQ(qv_test::value_of(n), 4);

  EXPECT_NONFATAL_FAILURE(read_missing(), "expected a value, got no such chunk");
}

}  // namespace
