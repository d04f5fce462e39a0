#pragma once
// Table-driven reader that maps TOML values onto typed records, with the messages that package
// authors are shown by every reader of this program:
//
//   missing field `x`                       first missing required key, in declared field order
//   duplicate field `x`                     a key (or one of its spellings) given twice
//   unknown variant `x`, expected ...       an enumeration spelling outside its list
//   invalid type: {found}, expected {what}  a value of the wrong TOML kind
//   invalid value: integer `n`, expected u32 / u64 / i32   an integer outside the field's range
//   invalid length n, expected struct X with N elements    an array form that stops early
//
// Keys are walked in file order (toml++ keeps tables sorted, so the order comes from the keys'
// source positions); the first faulty value wins, then missing required keys are checked.
// Keys a record does not name are ignored. Defaults are the member initialisers of the record.
//
// Use:
//   struct Chunk { std::string id; uint64_t size = 0; std::optional<std::string> sha; };
//   const Record<Chunk>& chunk_record() {
//     static const Record<Chunk> r("Chunk", {
//         required("id", &Chunk::id),
//         optional("size", &Chunk::size),
//         optional("sha256", &Chunk::sha),
//     }, Form::table_or_array);
//     return r;
//   }
//   auto chunk = read_document(text, chunk_record());           // whole document: Result<Chunk>
//   auto one = chunk_record().read(node);                        // one value: Result<Chunk>
// Field kinds: texts, booleans, u32/u64/i32/i64/f64, lists of texts, any table (toml::table),
// LocalizedString, std::optional<...> of any of them; others through a reader:
//   optional("kind", &Rec::kind, enum_reader(kind_spec()));              // static EnumSpec
//   optional("chunks", &Rec::chunks, list_of(chunk_record().reader()));  // nested records
//   optional("files", &Rec::files, map_of(file_record().reader()));      // or ordered_map_of
//   optional_alias("runtime", "proton", &Rec::runtime);                  // two spellings
// Files: read_utf8_file gives the bytes as text or an IoError (bytes that are not UTF-8 too).
//
// Nothing here throws across the interface; every fault is a ReadError carrying the message.
#include <toml++/toml.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_base/read_file.h"
#include "qv_blocks/types.h"

namespace qv_config::record {

struct ReadError {
  std::string message;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T>
using Result = std::expected<T, ReadError>;

// ---- messages ----------------------------------------------------------------------------------

// How a found value is named: string "x", integer `5`, floating point `1.5`, boolean `true`,
// sequence, map, datetime.
std::string describe(const toml::node& found);
// "`a` or `b`" for two spellings, "one of `a`, `b`, `c`" otherwise ("`a`" for one).
std::string expected_spellings(std::span<const std::string_view> spellings);

ReadError missing_field(std::string_view key);
ReadError duplicate_field(std::string_view key);
ReadError unknown_variant(std::string_view text, std::span<const std::string_view> spellings);
ReadError invalid_type(const toml::node& found, std::string_view expected);
ReadError invalid_value(int64_t found, std::string_view expected);
ReadError invalid_length(size_t n, std::string_view expected);

// ---- documents ---------------------------------------------------------------------------------

// Parses TOML text. A key defined twice gives "duplicate field `key`"; any other syntax fault
// gives toml++'s description with its line and column.
Result<toml::table> parse_document(std::string_view text);

// Reads a whole file that must be UTF-8 text. Bytes that are not UTF-8 give an invalid-data
// error with the text "stream did not contain valid UTF-8".
// A configuration file is read whole; one larger than this is refused as damaged, never loaded.
inline constexpr size_t kFileLimit = qv_base::kRecordFileLimit;
qv_base::IoResult<std::string> read_utf8_file(const std::filesystem::path& path);

// A whole document read as one record: parse_document, then the record's table reader.
template <class T>
class Record;
template <class T>
Result<T> read_document(std::string_view text, const Record<T>& record);

// The entries of a table in the order they were written.
std::vector<std::pair<std::string_view, const toml::node*>> in_file_order(const toml::table& t);

// The same walk without a list on the heap while the table is small (a record's few keys), for
// `fn(key, value)` until it returns false.
template <class Fn>
void for_each_in_file_order(const toml::table& t, Fn&& fn) {
  constexpr size_t kSmall = 16;
  if (t.size() > kSmall) {
    for (const auto& [key, value] : in_file_order(t))
      if (!fn(key, *value)) return;
    return;
  }
  struct Entry {
    toml::source_position at;
    std::string_view key;
    const toml::node* value;
  };
  std::array<Entry, kSmall> entries;
  size_t n = 0;
  for (const auto& [key, value] : t) {
    // Insertion sort keeps equal positions in table order, as in_file_order's stable sort does.
    const Entry e{key.source().begin, key.str(), &value};
    size_t at = n++;
    for (; at > 0; --at) {
      const auto& p = entries[at - 1].at;
      if (p.line < e.at.line || (p.line == e.at.line && p.column <= e.at.column)) break;
      entries[at] = entries[at - 1];
    }
    entries[at] = e;
  }
  for (size_t i = 0; i < n; ++i)
    if (!fn(entries[i].key, *entries[i].value)) return;
}

// ---- value readers -----------------------------------------------------------------------------

template <class V>
using Reader = std::function<Result<V>(const toml::node&)>;

Result<std::string> read_string(const toml::node& n);                    // "a string"
Result<bool> read_bool(const toml::node& n);                             // "a boolean"
Result<uint32_t> read_u32(const toml::node& n);                          // "u32"
Result<uint64_t> read_u64(const toml::node& n);                          // "u64"
Result<int32_t> read_i32(const toml::node& n);                           // "i32"
Result<int64_t> read_i64(const toml::node& n);                           // "i64"
Result<double> read_f64(const toml::node& n);                            // "f64"; integers are taken too
Result<std::vector<std::string>> read_string_list(const toml::node& n);  // "a sequence"
// Any table, values kept as written ("a map").
Result<toml::table> read_table_value(const toml::node& n);

// The two-language text: a table with `ru` and `en`, or an array of the two, Russian first.
Result<qv_blocks::types::LocalizedString> read_localized(const toml::node& n);

template <class V>
struct DefaultReader;
template <>
struct DefaultReader<std::string> {
  static Reader<std::string> get() { return read_string; }
};
template <>
struct DefaultReader<bool> {
  static Reader<bool> get() { return read_bool; }
};
template <>
struct DefaultReader<uint32_t> {
  static Reader<uint32_t> get() { return read_u32; }
};
template <>
struct DefaultReader<uint64_t> {
  static Reader<uint64_t> get() { return read_u64; }
};
template <>
struct DefaultReader<int32_t> {
  static Reader<int32_t> get() { return read_i32; }
};
template <>
struct DefaultReader<int64_t> {
  static Reader<int64_t> get() { return read_i64; }
};
template <>
struct DefaultReader<double> {
  static Reader<double> get() { return read_f64; }
};
template <>
struct DefaultReader<std::vector<std::string>> {
  static Reader<std::vector<std::string>> get() { return read_string_list; }
};
template <>
struct DefaultReader<toml::table> {
  static Reader<toml::table> get() { return read_table_value; }
};
template <>
struct DefaultReader<qv_blocks::types::LocalizedString> {
  static Reader<qv_blocks::types::LocalizedString> get() { return read_localized; }
};

// An optional value: present keys are read with the inner reader.
template <class V>
Reader<std::optional<V>> maybe(Reader<V> inner) {
  return [inner = std::move(inner)](const toml::node& n) -> Result<std::optional<V>> {
    auto v = inner(n);
    if (!v) return std::unexpected(v.error());
    return std::optional<V>(std::move(*v));
  };
}
template <class V>
struct DefaultReader<std::optional<V>> {
  static Reader<std::optional<V>> get() { return maybe<V>(DefaultReader<V>::get()); }
};

template <class V>
Reader<V> default_reader() {
  return DefaultReader<V>::get();
}

// An enumeration written as a text, matched exactly.
template <class E>
struct EnumSpec {
  std::string_view description;                          // "enum ModuleType"
  std::vector<std::pair<std::string_view, E>> variants;  // in declared order
};

// The spec is held by reference: give a static one.
template <class E>
Reader<E> enum_reader(const EnumSpec<E>& spec) {
  return [&spec](const toml::node& n) -> Result<E> {
    const auto* s = n.as_string();
    if (!s) return std::unexpected(invalid_type(n, spec.description));
    const std::string& text = s->get();
    for (const auto& [spelling, value] : spec.variants)
      if (spelling == text) return value;
    std::vector<std::string_view> names;
    for (const auto& v : spec.variants) names.push_back(v.first);
    return std::unexpected(unknown_variant(text, names));
  };
}

template <class E>
std::string_view spelling_of(const EnumSpec<E>& spec, E value) {
  for (const auto& [spelling, v] : spec.variants)
    if (v == value) return spelling;
  return {};
}

// An array whose elements are read with `element` ("a sequence").
template <class V>
Reader<std::vector<V>> list_of(Reader<V> element) {
  return [element = std::move(element)](const toml::node& n) -> Result<std::vector<V>> {
    const auto* arr = n.as_array();
    if (!arr) return std::unexpected(invalid_type(n, "a sequence"));
    std::vector<V> out;
    out.reserve(arr->size());
    for (const auto& item : *arr) {
      auto v = element(item);
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
    }
    return out;
  };
}

// A table whose values are read with `element`, keyed by text ("a map"), read in file order.
template <class V>
Reader<std::map<std::string, V>> map_of(Reader<V> element) {
  return [element = std::move(element)](const toml::node& n) -> Result<std::map<std::string, V>> {
    const auto* t = n.as_table();
    if (!t) return std::unexpected(invalid_type(n, "a map"));
    std::map<std::string, V> out;
    for (const auto& [key, value] : in_file_order(*t)) {
      auto v = element(*value);
      if (!v) return std::unexpected(v.error());
      out.emplace_hint(out.end(), std::string(key), std::move(*v));  // keys often come in order
    }
    return out;
  };
}

// The same, keeping the order of the file.
template <class V>
Reader<std::vector<std::pair<std::string, V>>> ordered_map_of(Reader<V> element) {
  return [element = std::move(element)](const toml::node& n) -> Result<std::vector<std::pair<std::string, V>>> {
    const auto* t = n.as_table();
    if (!t) return std::unexpected(invalid_type(n, "a map"));
    std::vector<std::pair<std::string, V>> out;
    for (const auto& [key, value] : in_file_order(*t)) {
      auto v = element(*value);
      if (!v) return std::unexpected(v.error());
      out.emplace_back(std::string(key), std::move(*v));
    }
    return out;
  };
}

// ---- records -----------------------------------------------------------------------------------

template <class T>
struct Field {
  std::string_view key;
  std::string_view alias;  // a second spelling of the same key; both at once is a duplicate
  bool required = false;
  std::function<std::optional<ReadError>(const toml::node&, T&)> assign;
};

template <class T, class V>
Field<T> make_field(std::string_view key, V T::*member, bool req, Reader<V> reader, std::string_view alias = {}) {
  return Field<T>{key, alias, req,
                  [member, reader = std::move(reader)](const toml::node& n, T& out) -> std::optional<ReadError> {
                    auto v = reader(n);
                    if (!v) return v.error();
                    out.*member = std::move(*v);
                    return std::nullopt;
                  }};
}

// A key that must be present.
template <class T, class V>
Field<T> required(std::string_view key, V T::*member, std::type_identity_t<Reader<V>> reader = default_reader<V>()) {
  return make_field<T, V>(key, member, true, std::move(reader));
}

// A key that may be absent: the member keeps its initialiser.
template <class T, class V>
Field<T> optional(std::string_view key, V T::*member, std::type_identity_t<Reader<V>> reader = default_reader<V>()) {
  return make_field<T, V>(key, member, false, std::move(reader));
}

// An optional key with a second spelling.
template <class T, class V>
Field<T> optional_alias(std::string_view key, std::string_view alias, V T::*member,
                        std::type_identity_t<Reader<V>> reader = default_reader<V>()) {
  return make_field<T, V>(key, member, false, std::move(reader), alias);
}

enum class Form {
  table_only,      // only a table (standard, inline or array-of-tables element)
  table_or_array,  // also an array of the values in field order
};

template <class T>
class Record {
 public:
  // `name` is the record's type name: messages say "struct {name}".
  Record(std::string_view name, std::vector<Field<T>> fields, Form form = Form::table_only)
      : description_("struct " + std::string(name)), fields_(std::move(fields)), form_(form) {}

  const std::string& description() const { return description_; }

  Result<T> read(const toml::node& n) const {
    if (const auto* t = n.as_table()) return read_table(*t);
    if (const auto* a = n.as_array(); a && form_ == Form::table_or_array) return read_array(*a);
    return std::unexpected(invalid_type(n, description_));
  }

  Result<T> read_table(const toml::table& t) const {
    T out{};
    // A record's few fields fit one word: no list on the heap per record read.
    uint64_t seen_bits = 0;
    std::vector<bool> seen_list(fields_.size() > 64 ? fields_.size() : 0, false);
    auto seen = [&](size_t i) { return fields_.size() > 64 ? bool(seen_list[i]) : (seen_bits >> i & 1) != 0; };
    auto mark = [&](size_t i) {
      if (fields_.size() > 64)
        seen_list[i] = true;
      else
        seen_bits |= uint64_t{1} << i;
    };
    std::optional<ReadError> fault;
    for_each_in_file_order(t, [&](std::string_view key, const toml::node& value) {
      for (size_t i = 0; i < fields_.size(); ++i) {
        const auto& f = fields_[i];
        if (key != f.key && (f.alias.empty() || key != f.alias)) continue;
        if (seen(i)) {
          fault = duplicate_field(f.key);
          return false;
        }
        mark(i);
        if (auto err = f.assign(value, out)) {
          fault = std::move(*err);
          return false;
        }
        break;
      }
      return true;
    });
    if (fault) return std::unexpected(std::move(*fault));
    for (size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].required && !seen(i)) return std::unexpected(missing_field(fields_[i].key));
    return out;
  }

  Result<T> read_array(const toml::array& a) const {
    T out{};
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (i >= a.size()) {
        if (fields_[i].required)
          return std::unexpected(
              invalid_length(a.size(), description_ + " with " + std::to_string(fields_.size()) + " elements"));
        continue;
      }
      if (auto err = fields_[i].assign(*a.get(i), out)) return std::unexpected(std::move(*err));
    }
    return out;
  }

  // Holds the record by reference: records are meant to be function-local statics.
  Reader<T> reader() const {
    return [this](const toml::node& n) { return read(n); };
  }

 private:
  std::string description_;
  std::vector<Field<T>> fields_;
  Form form_;
};

template <class T>
Result<T> read_document(std::string_view text, const Record<T>& record) {
  try {
    auto doc = parse_document(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return record.read_table(*doc);
  } catch (const std::exception& e) {  // allocation failures while copying values
    return std::unexpected(ReadError{e.what()});
  }
}

}  // namespace qv_config::record
