#pragma once
// QV_TRY(expr): evaluates a std::expected; on an error returns it from the enclosing function (converted to
// that function's error type), otherwise yields the value (nothing for std::expected<void, E>).
// A GCC/Clang statement expression, so it can stand inside an expression: `auto n = QV_TRY(read_u32(f));`.
#include <expected>
#include <utility>

namespace qv_base::detail {

template <class T, class E>
T try_value(std::expected<T, E>&& r) {
  return std::move(*r);
}
template <class E>
void try_value(std::expected<void, E>&&) {}

}  // namespace qv_base::detail

#define QV_TRY(...)                                                       \
  ({                                                                      \
    auto qv_try_r_ = (__VA_ARGS__);                                       \
    if (!qv_try_r_) return std::unexpected(std::move(qv_try_r_).error()); \
    ::qv_base::detail::try_value(std::move(qv_try_r_));                   \
  })
