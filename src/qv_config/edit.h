#pragma once
// Editing a TOML recipe in place: comments, blank lines, spacing and key order of everything
// that is not edited stay as they were. Values are addressed by dotted key paths (each segment
// one literal key), rows of an array of tables by index.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_base/one_of.h"

namespace qv_config::edit {

namespace edit_err {
struct Read {
  std::filesystem::path path;
  qv_base::IoError error;
};
struct Write {
  std::filesystem::path path;
  qv_base::IoError error;
};
struct Parse {
  std::filesystem::path path;
  std::string error;
};
struct NotTable {
  std::string path, segment;
};
}  // namespace edit_err

struct EditError : qv_base::OneOf<edit_err::Read, edit_err::Write, edit_err::Parse, edit_err::NotTable> {
  using OneOf::OneOf;
  std::string display() const;
};

template <class T>
using EditResult = std::expected<T, EditError>;

// A TOML value as it will be written.
class Value {
 public:
  static Value string(std::string_view text);  // the text as a string, never parsed
  static Value integer(int64_t v);
  static Value boolean(bool v);
  static Value strings(const std::vector<std::string>& items);
  // Any one TOML value written as TOML ("1.5", "{ a = 1 }", "1979-05-27"); the parser's text on failure.
  static std::expected<Value, std::string> parse(std::string_view toml);

  const std::string& toml() const { return text_; }

 private:
  explicit Value(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

class Recipe {
 public:
  static EditResult<Recipe> open(const std::filesystem::path& path);
  static EditResult<Recipe> from_text(std::string_view text);

  Recipe(Recipe&&) noexcept;
  Recipe& operator=(Recipe&&) noexcept;
  ~Recipe();

  std::string text() const;
  // Written to the path with its extension replaced by "toml.tmp", synced, then renamed over it.
  EditResult<void> save() const;
  const std::filesystem::path& path() const { return path_; }

  std::optional<std::string> get(std::string_view path) const;
  std::vector<std::string> list(std::string_view path) const;
  size_t rows(std::string_view path) const;
  std::optional<std::string> row_get(std::string_view path, size_t row, std::string_view key) const;

  EditResult<void> put(std::string_view path, const Value& value);
  EditResult<void> set(std::string_view path, std::string_view text) { return put(path, Value::string(text)); }
  EditResult<void> set_int(std::string_view path, int64_t v) { return put(path, Value::integer(v)); }
  EditResult<void> set_bool(std::string_view path, bool v) { return put(path, Value::boolean(v)); }
  EditResult<void> set_list(std::string_view path, const std::vector<std::string>& items) {
    return put(path, Value::strings(items));
  }
  void clear(std::string_view path);

  EditResult<void> row_put(std::string_view path, size_t row, std::string_view key, const Value& value);
  EditResult<void> row_set(std::string_view path, size_t row, std::string_view key, std::string_view text) {
    return row_put(path, row, key, Value::string(text));
  }
  EditResult<void> row_set_bool(std::string_view path, size_t row, std::string_view key, bool v) {
    return row_put(path, row, key, Value::boolean(v));
  }
  void row_clear(std::string_view path, size_t row, std::string_view key);
  void row_remove(std::string_view path, size_t row);
  void row_move(std::string_view path, size_t from, size_t to);

  struct Doc;

 private:
  Recipe(std::unique_ptr<Doc> doc, std::filesystem::path path);
  std::unique_ptr<Doc> doc_;
  std::filesystem::path path_;
};

}  // namespace qv_config::edit
