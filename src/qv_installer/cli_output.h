#pragma once
// Where a TOML output document goes, and the sink that writes it.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qv_base/io_error.h"
#include "qv_core/output/documents.h"

namespace qv_installer::document_place {
struct Standing;
struct Refusal;
}  // namespace qv_installer::document_place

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
  // What stood at a File mode's place when the run judged it, before it acted: the document is
  // written over that or over nothing, never over what came there since. None: not judged yet.
  const document_place::Standing* seen() const { return seen_.get(); }

  qv_base::IoResult<void> emit_plan(const qv_core::output::PlanOutput& doc) const;
  qv_base::IoResult<void> emit_install(const qv_core::output::InstallOutput& doc) const;
  qv_base::IoResult<void> emit_error(const qv_core::output::ErrorOutput& doc) const;

 private:
  friend std::expected<OutputMode, document_place::Refusal> judged(const OutputMode& mode);
  OutputMode(Kind k, std::filesystem::path p) : kind_(k), path_(std::move(p)) {}
  Kind kind_;
  std::filesystem::path path_;
  std::shared_ptr<const document_place::Standing> seen_;
};

// The mode with its File place judged as it stands, or why no document may go there. Other
// modes come back as they are.
std::expected<OutputMode, document_place::Refusal> judged(const OutputMode& mode);

// Writes a finished document to standard output, into a pipe or device, or replaces the file
// through a temporary file beside it, after judging the place again. Documents go out one at a
// time, each whole.
qv_base::IoResult<void> write_to_sink(const OutputMode& mode, std::string_view text);

// Removes the earlier document the judgement found at a File mode's place; nothing else.
qv_base::IoResult<void> drop_stale_document(const OutputMode& mode);

// A stop came: a document no longer waits for a reader of its pipe.
void stop_waiting();

// For a process about to end while other threads still run: writes `doc` unless a document
// went out already, and lets no document out after it.
qv_base::IoResult<void> emit_last_error(const OutputMode& mode, const qv_core::output::ErrorOutput& doc);

}  // namespace qv_installer::cli_output
