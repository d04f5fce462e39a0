#pragma once
// qv_test::value_of(x): the value of a std::expected or std::optional, or a failure of the test at the
// caller's line that also stops it. For helpers that cannot ASSERT (they return something), where
// `EXPECT_TRUE(x); return *x;` would read a missing value.
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <source_location>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace qv_test {

// Thrown after the failure is recorded; GoogleTest ends the test on it.
struct MissingValue : std::runtime_error {
  MissingValue() : std::runtime_error("the test stopped at a missing value") {}
};

namespace detail {

template <class E>
std::string describe(const E& e) {
  if constexpr (requires { e.display(); }) {
    return std::string(e.display());
  } else if constexpr (requires { e.message; }) {
    return std::string(e.message);
  } else if constexpr (requires(std::ostream & os) { os << e; }) {
    std::ostringstream os;
    os << e;
    return os.str();
  } else {
    return "an error";
  }
}

template <class X>
void require(const X& x, const std::source_location& at) {
  if (x.has_value()) return;
  std::string what = "nothing";
  if constexpr (requires { x.error(); }) what = describe(x.error());
  ADD_FAILURE_AT(at.file_name(), static_cast<int>(at.line())) << "expected a value, got " << what;
  throw MissingValue();
}

}  // namespace detail

template <class T, class E>
T& value_of(std::expected<T, E>& x, std::source_location at = std::source_location::current()) {
  detail::require(x, at);
  return *x;
}
template <class T, class E>
T value_of(std::expected<T, E>&& x, std::source_location at = std::source_location::current()) {
  detail::require(x, at);
  return std::move(*x);
}
template <class T>
T& value_of(std::optional<T>& x, std::source_location at = std::source_location::current()) {
  detail::require(x, at);
  return *x;
}
template <class T>
T value_of(std::optional<T>&& x, std::source_location at = std::source_location::current()) {
  detail::require(x, at);
  return std::move(*x);
}

}  // namespace qv_test
