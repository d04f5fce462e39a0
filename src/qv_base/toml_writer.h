#pragma once
// A small TOML emitter that keeps keys in the order they are written (toml++ sorts them),
// for files whose key order is fixed: ledgers, sidecars, output documents.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv_base {

// Basic TOML string with the escapes the format requires.
std::string toml_string(std::string_view s);
// Inline array of basic strings: ["a", "b"].
std::string toml_string_array(const std::vector<std::string>& items);
// Array of basic strings for long lists: "[]" or "[\"a\"]" as they are, else one item a line,
// indented by four blanks and followed by a comma, and "]" alone on the last line.
template <class Strings>
std::string toml_string_lines(const Strings& items) {
  if (items.empty()) return "[]";
  if (items.size() == 1) return "[" + toml_string(*items.begin()) + "]";
  std::string out = "[\n";
  for (const auto& s : items) out += "    " + toml_string(s) + ",\n";
  return out + "]";
}

class TomlWriter {
 public:
  void key_string(std::string_view key, std::string_view value);
  void key_uint(std::string_view key, uint64_t value);
  void key_bool(std::string_view key, bool value);
  void key_raw(std::string_view key, std::string_view raw);  // raw: an already formatted TOML value
  void blank_line() { out_ += '\n'; }
  void table(std::string_view header);        // "[header]"
  void array_table(std::string_view header);  // "[[header]]"
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

}  // namespace qv_base
