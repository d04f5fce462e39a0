#pragma once
// Builds one visitor from several lambdas, for std::visit over a variant.

namespace qv_base {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace qv_base
