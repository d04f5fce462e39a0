#pragma once
// Where a TOML output document goes, and the sink that writes it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv_base/io_error.h"
#include "qv_core/output/documents.h"

namespace qv_installer::cli_output {

class OutputMode {
 public:
  enum class Kind { Stdout, File, Disabled };

  static OutputMode disabled() { return OutputMode(Kind::Disabled, {}); }
  static OutputMode to_stdout() { return OutputMode(Kind::Stdout, {}); }
  static OutputMode to_file(std::filesystem::path p) { return OutputMode(Kind::File, std::move(p)); }
  // No value: Disabled; "-": Stdout; anything else, the empty text included: File.
  static OutputMode from_flag(const std::optional<std::string>& value);

  Kind kind() const { return kind_; }
  bool writes_documents() const { return kind_ != Kind::Disabled; }
  const std::filesystem::path& path() const { return path_; }

  qv_base::IoResult<void> emit_plan(const qv_core::output::PlanOutput& doc) const;
  qv_base::IoResult<void> emit_install(const qv_core::output::InstallOutput& doc) const;
  qv_base::IoResult<void> emit_error(const qv_core::output::ErrorOutput& doc) const;

 private:
  OutputMode(Kind k, std::filesystem::path p) : kind_(k), path_(std::move(p)) {}
  Kind kind_;
  std::filesystem::path path_;
};

// Writes a finished document to standard output or replaces the file through a temporary file.
// Documents go out one at a time, each whole.
qv_base::IoResult<void> write_to_sink(const OutputMode& mode, std::string_view text);

// Removes the document an earlier run left at a File mode's path (a file or a link; a folder stays).
qv_base::IoResult<void> drop_stale_document(const OutputMode& mode);

// For a process about to end while other threads still run: writes `doc` unless a document
// went out already, and lets no document out after it.
qv_base::IoResult<void> emit_last_error(const OutputMode& mode, const qv_core::output::ErrorOutput& doc);

}  // namespace qv_installer::cli_output
