#pragma once
// OneOf<Kinds...>: the common face of an error that is one of several kinds. Made from any one
// kind; `value` holds it and is/as/get_if ask about it.
#include <utility>
#include <variant>

namespace qv_base {

template <class... Kinds>
struct OneOf {
  using Value = std::variant<Kinds...>;
  Value value;

  OneOf(Value v) : value(std::move(v)) {}  // NOLINT: implicit from each kind

  template <class K>
  bool is() const {
    return std::holds_alternative<K>(value);
  }
  template <class K>
  const K& as() const {
    return std::get<K>(value);
  }
  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&value);
  }
};

}  // namespace qv_base
