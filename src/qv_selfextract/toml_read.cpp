/*
 * Checks parsed TOML nodes against the type a caller expects and returns either the value or a
 * one-line error text. The scalar readers test the node's type first and leave the wording of a
 * mismatch to invalid_type, which describes what was found; the list and map readers apply them
 * element by element. No state is kept between calls, and the values returned are copies that do
 * not depend on the node.
 */
#include "qv_selfextract/toml_read.h"

#include <sstream>

#include "qv_config/record.h"

#include "qv_base/text.h"

namespace qv_selfextract::toml_read {

// Scalars are shown with their value, arrays and tables only by kind. The last return is left for
// dates, times and date-times, which none of the tests match.
std::string describe(const toml::node& node) {
  if (auto v = node.as_integer()) return "integer `" + std::to_string(v->get()) + "`";
  if (auto v = node.as_floating_point()) {
    // The stream's default format keeps six significant digits: 1.0 is shown as `1`, 0.1234567 as
    // `0.123457`.
    std::ostringstream os;
    os << v->get();
    return "floating point `" + os.str() + "`";
  }
  if (auto v = node.as_boolean()) return std::string("boolean `") + (v->get() ? "true" : "false") + "`";
  if (auto v = node.as_string()) return "string " + qv_base::quoted(v->get());
  if (node.is_array()) return "sequence";
  if (node.is_table()) return "map";
  return "datetime";
}

Error invalid_type(const toml::node& node, std::string_view expected) {
  return "invalid type: " + describe(node) + ", expected " + std::string(expected);
}

Error missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

Result<uint64_t> read_uint(const toml::node& node, uint64_t max, std::string_view expected) {
  auto v = node.as_integer();
  if (!v) return std::unexpected(invalid_type(node, expected));
  int64_t i = v->get();
  // The sign is tested before the cast: -1 would turn into 2^64-1 and pass a `max` of that size.
  // With `max` 255, 255 is taken and 256 refused.
  if (i < 0 || static_cast<uint64_t>(i) > max) {
    return std::unexpected("invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(expected));
  }
  return static_cast<uint64_t>(i);
}

Result<std::string> read_string(const toml::node& node) {
  auto v = node.as_string();
  if (!v) return std::unexpected(invalid_type(node, "a string"));
  return v->get();
}

Result<std::vector<std::string>> read_string_list(const toml::node& node) {
  auto arr = node.as_array();
  if (!arr) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<std::string> out;
  out.reserve(arr->size());
  for (const auto& el : *arr) {
    auto s = read_string(el);
    // The first element of another type ends the read, and no partial list is returned.
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Result<std::map<std::string, std::string>> read_string_map(const toml::node& node) {
  auto tbl = node.as_table();
  if (!tbl) return std::unexpected(invalid_type(node, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : *tbl) {
    auto s = read_string(v);
    if (!s) return std::unexpected(s.error());
    out.emplace(std::string(k.str()), std::move(*s));
  }
  return out;
}

Result<std::map<std::string, std::vector<std::string>>> read_string_list_map(const toml::node& node) {
  auto tbl = node.as_table();
  if (!tbl) return std::unexpected(invalid_type(node, "a map"));
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [k, v] : *tbl) {
    auto s = read_string_list(v);
    if (!s) return std::unexpected(s.error());
    out.emplace(std::string(k.str()), std::move(*s));
  }
  return out;
}

// The index follows the order of `variants`, so a caller that maps it to an enum must keep both in
// step. Names match exactly, case included.
Result<size_t> read_variant(const toml::node& node, std::initializer_list<std::string_view> variants,
                            std::string_view enum_name) {
  auto v = node.as_string();
  if (!v) return std::unexpected(invalid_type(node, "enum " + std::string(enum_name)));
  size_t i = 0;
  for (auto name : variants) {
    if (v->get() == name) return i;
    ++i;
  }
  std::string expected;
  i = 0;
  for (auto name : variants) {
    // Two names give "`a` or `b`", three give "one of `a`, `b`, `c`", and a single one stands
    // alone.
    if (i > 0) expected += variants.size() == 2 ? " or " : ", ";
    expected += "`" + std::string(name) + "`";
    ++i;
  }
  if (variants.size() > 2) expected = "one of " + expected;
  return std::unexpected("unknown variant `" + v->get() + "`, expected " + expected);
}

Result<toml::table> parse(std::string_view text) {
  auto doc = qv_config::record::parse_document(text);
  if (!doc) return std::unexpected(doc.error().message);
  return std::move(*doc);
}

}  // namespace qv_selfextract::toml_read
