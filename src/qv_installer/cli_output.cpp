#include "qv_installer/cli_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "qv_base/fd.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_installer/console.h"

namespace qv_installer::cli_output {
namespace fs = std::filesystem;
using qv_base::IoError;

namespace {

template <class Doc>
qv_base::IoResult<void> emit(const OutputMode& mode, const Doc& doc, std::string_view prefix) {
  if (!mode.writes_documents()) return {};
  auto text = doc.to_toml();
  if (!text) return std::unexpected(IoError::other(std::string(prefix) + text.error()));
  return write_to_sink(mode, *text);
}

// A path in quoted form for messages: backslashes and double quotes escaped.
std::string quote_path(const fs::path& p) {
  std::string out = "\"";
  for (char c : p.string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The document's folder leads into a records folder as it stands now: a link on the way may
// have come to lead there since the run began (a dangling one the run made real).
std::optional<IoError> into_records(const fs::path& target) {
  std::error_code ec;
  const fs::path folder = qv_base::absolute_normal(target).parent_path();
  fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) real = folder;
  for (const auto& part : real)
    if (part == qv_base::kRecordsFolder)
      return IoError::other(quote_path(target) + " leads into " + real.string() +
                            ", in .quorvex/, the installer's own records: not written there");
  return std::nullopt;
}

qv_base::IoResult<void> write_file(const fs::path& target, std::string_view text) {
  if (auto refused = into_records(target)) return std::unexpected(*refused);
  fs::path parent = target.parent_path();
  std::error_code ec;
  if (!parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    if (auto refused = into_records(target)) return std::unexpected(*refused);
  }
  std::string name = target.filename().string();
  name = name.empty() ? "output.toml" : qv_base::utf8_lossy(name);
  fs::path tmp =
      (target.has_filename() ? target.parent_path() : target) / ("." + name + ".tmp." + std::to_string(getpid()));
  // Created fresh and never through a link planted at the temporary name (this process's own name).
  (void)qv_base::owned::remove_file(tmp);
  qv_base::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  if (auto w = qv_base::write_all(fd.get(), text); !w) {
    fd.reset();
    ::unlink(tmp.c_str());  // own temp: the file this call just made
    return w;
  }
  (void)::fsync(fd.get());  // a failed flush does not stop the document
  fd.reset();
  const fs::path folder = tmp.has_parent_path() ? tmp.parent_path() : fs::path(".");
  if (auto refused = into_records(target)) {
    ::unlink(tmp.c_str());  // own temp: the file this call made
    return std::unexpected(*refused);
  }
  if (auto moved = qv_base::owned::rename(tmp, target, folder); !moved) {
    const int err = moved.error().os_error.value_or(EIO);
    ::unlink(tmp.c_str());  // own temp: the file this call made
    return std::unexpected(IoError::other("rename " + quote_path(tmp) + " -> " + quote_path(target) +
                                          " failed: " + qv_base::os_error_text(err)));
  }
  return {};
}

}  // namespace

OutputMode OutputMode::from_flag(const std::optional<std::string>& value) {
  if (!value) return disabled();
  if (*value == "-") return to_stdout();
  return to_file(fs::path(*value));
}

qv_base::IoResult<void> OutputMode::emit_plan(const qv_core::output::PlanOutput& doc) const {
  return emit(*this, doc, "plan serialize failed: ");
}
qv_base::IoResult<void> OutputMode::emit_install(const qv_core::output::InstallOutput& doc) const {
  return emit(*this, doc, "install serialize failed: ");
}
qv_base::IoResult<void> OutputMode::emit_error(const qv_core::output::ErrorOutput& doc) const {
  return emit(*this, doc, "error serialize failed: ");
}

namespace {

// Documents go out whole and one at a time; after the last word of a stop, none.
struct Documents {
  std::mutex mu;
  bool any = false;
};

Documents& documents() {
  static Documents d;
  return d;
}

qv_base::IoResult<void> write_now(const OutputMode& mode, std::string_view text) {
  if (mode.kind() == OutputMode::Kind::Stdout) {
    std::lock_guard lock(console_mutex());
    std::fflush(stdout);
    return qv_base::write_all(STDOUT_FILENO, text);
  }
  if (mode.kind() == OutputMode::Kind::File) return write_file(mode.path(), text);
  return {};
}

}  // namespace

qv_base::IoResult<void> write_to_sink(const OutputMode& mode, std::string_view text) {
  std::lock_guard lock(documents().mu);
  documents().any = true;
  return write_now(mode, text);
}

qv_base::IoResult<void> drop_stale_document(const OutputMode& mode) {
  if (mode.kind() != OutputMode::Kind::File || mode.path().empty() || !mode.path().has_filename()) return {};
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(mode.path(), ec))) return {};  // the rename fails it later, naming it
  return qv_base::owned::remove_file(mode.path());
}

qv_base::IoResult<void> emit_last_error(const OutputMode& mode, const qv_core::output::ErrorOutput& doc) {
  documents().mu.lock();  // never given back: the process ends after this
  if (documents().any || !mode.writes_documents()) return {};
  documents().any = true;
  auto text = doc.to_toml();
  if (!text) return std::unexpected(IoError::other("error serialize failed: " + text.error()));
  return write_now(mode, *text);
}

}  // namespace qv_installer::cli_output
