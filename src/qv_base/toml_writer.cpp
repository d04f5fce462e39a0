/*
 * Builds TOML text by appending to one string. The key functions format their value and hand it to
 * key_raw, which writes the line; the header functions open a table for the keys that follow.
 * Nothing here checks keys, headers or raw values, so callers pass valid TOML.
 */
#include "qv_base/toml_writer.h"

#include <cstdio>

#include "qv_base/text.h"

namespace qv_base {

std::string toml_string(std::string_view s) { return quoted(s, QuoteStyle::toml); }

std::string toml_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += toml_string(items[i]);
  }
  out += "]";
  return out;
}

void TomlWriter::key_string(std::string_view key, std::string_view value) { key_raw(key, toml_string(value)); }
void TomlWriter::key_uint(std::string_view key, uint64_t value) { key_raw(key, std::to_string(value)); }
void TomlWriter::key_bool(std::string_view key, bool value) { key_raw(key, value ? "true" : "false"); }

void TomlWriter::key_raw(std::string_view key, std::string_view raw) {
  out_.append(key);
  out_ += " = ";
  out_.append(raw);
  out_ += '\n';
}

void TomlWriter::table(std::string_view header) {
  // The newline comes first even when nothing was written yet, so text that opens with a table
  // starts with an empty line.
  out_ += "\n[";
  out_.append(header);
  out_ += "]\n";
}

void TomlWriter::array_table(std::string_view header) {
  out_ += "\n[[";
  out_.append(header);
  out_ += "]]\n";
}

}  // namespace qv_base
