/*
 * Checks that QV_TRY works as an expression which yields the value of a std::expected or returns
 * its error from the enclosing function.
 */
#include "qv_base/try.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct Small {
  std::string text;
};
struct Wide {
  Wide(Small s) : text("wide: " + s.text) {}  // NOLINT: implicit, as the layers' errors are
  std::string text;
};

std::expected<int, Small> number(bool ok) {
  if (ok) return 7;
  return std::unexpected(Small{"no number"});
}
std::expected<void, Small> check(bool ok) {
  if (ok) return {};
  return std::unexpected(Small{"check failed"});
}
std::expected<std::unique_ptr<int>, Small> owned() { return std::make_unique<int>(3); }

std::expected<int, Small> doubled(bool ok) { return QV_TRY(number(ok)) * 2; }
// A failed check returns before number() is called. The Small error becomes a Wide through the
// converting constructor, which puts "wide: " before the text.
std::expected<int, Wide> checked_then(bool ok_check, bool ok_number) {
  QV_TRY(check(ok_check));
  int n = QV_TRY(number(ok_number));
  return n + 1;
}
// A unique_ptr cannot be copied, so this compiles only if QV_TRY moves the value out.
std::expected<int, Small> move_only() {
  std::unique_ptr<int> p = QV_TRY(owned());
  return *p;
}

TEST(Try, YieldsTheValueOrReturnsTheErrorConverted) {
  EXPECT_EQ(doubled(true), 14);
  ASSERT_FALSE(doubled(false).has_value());
  EXPECT_EQ(doubled(false).error().text, "no number");

  // 7 from number() plus 1.
  EXPECT_EQ(checked_then(true, true), 8);
  ASSERT_FALSE(checked_then(false, true).has_value());
  EXPECT_EQ(checked_then(false, true).error().text, "wide: check failed");
  ASSERT_FALSE(checked_then(true, false).has_value());
  EXPECT_EQ(checked_then(true, false).error().text, "wide: no number");

  EXPECT_EQ(move_only(), 3);
}

}  // namespace
