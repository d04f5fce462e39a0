#include "qv_base/json_read.h"

#include <cstddef>
#include <limits>

namespace qv_base {
namespace {

using nlohmann::json;

// nlohmann's DOM builder behind a count of open arrays and objects and of the top level's items.
// Its callback parser, the other way to stop a parse early, walks the enclosing container at the
// end of every object, which costs time by the square of a long list's length.
class Bounded {
 public:
  Bounded(json& root, std::size_t most_items, std::size_t most_values)
      : dom_(root), most_items_(most_items), most_values_(most_values) {}

  bool null() { return item() && dom_.null(); }
  bool boolean(bool v) { return item() && dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return item() && dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return item() && dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return item() && dom_.number_float(v, s); }
  bool string(json::string_t& v) { return item() && dom_.string(v); }
  bool binary(json::binary_t& v) { return item() && dom_.binary(v); }
  bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
  bool key(json::string_t& v) { return dom_.key(v); }
  bool end_object() { return close() && dom_.end_object(); }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_array() { return close() && dom_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& ex) {
    return dom_.parse_error(at, token, ex);
  }

  bool too_deep = false;
  bool too_many = false;
  bool too_many_values = false;

 private:
  // A value starts; one directly inside the top level counts against the items' bound, one at
  // any depth inside it against the values' bound.
  bool item() {
    if (depth_ == 1 && ++items_ > most_items_) {
      too_many = true;
      return false;
    }
    if (depth_ >= 1 && ++values_ > most_values_) {
      too_many_values = true;
      return false;
    }
    return true;
  }
  // `depth_` is the number of open arrays and objects around the one that starts; refusing it
  // keeps nothing of it, so the parse ends with nothing deep held.
  bool open() {
    if (!item()) return false;
    if (depth_ >= kJsonMaxDepth) {
      too_deep = true;
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t most_items_;
  std::size_t most_values_;
  int depth_ = 0;
  std::size_t items_ = 0;
  std::size_t values_ = 0;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
  return parse_json(text, std::numeric_limits<std::size_t>::max());
}

std::expected<nlohmann::json, std::string> parse_json(std::string_view text, std::size_t most_items,
                                                      std::size_t most_values) {
  const auto refused = [] { return "JSON nested deeper than " + std::to_string(kJsonMaxDepth) + " levels"; };
  const auto too_long = [&] { return "JSON holds more than " + std::to_string(most_items) + " items"; };
  json value;
  const auto too_full = [&] { return "JSON holds more than " + std::to_string(most_values) + " values"; };
  Bounded sax(value, most_items, most_values);
  try {
    const bool whole = json::sax_parse(text, &sax);
    if (sax.too_deep) return std::unexpected(refused());
    if (sax.too_many) return std::unexpected(too_long());
    if (sax.too_many_values) return std::unexpected(too_full());
    if (!whole) return std::unexpected(std::string("JSON not parsed"));
    return value;
  } catch (const json::exception& e) {
    // Nesting found before the text broke off is the fault worth naming.
    if (sax.too_deep) return std::unexpected(refused());
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace qv_base
