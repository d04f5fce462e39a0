#include "qv_installer/cli_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "qv_base/fd.h"
#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/read_file.h"
#include "qv_base/try.h"
#include "qv_installer/console.h"
#include "qv_installer/document_place.h"

namespace qv_installer::cli_output {
namespace fs = std::filesystem;
using document_place::Refusal;
using document_place::Standing;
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

// Set once a stop came, maybe from a signal's handler: constant-initialized, never locked.
std::atomic<bool> waiting_stopped{false};

// Written into, never replaced: a pipe nobody reads yet is waited on, as every tool that writes
// into one waits, until a reader comes or a stop.
qv_base::IoResult<void> write_stream(const fs::path& path, std::string_view text) {
  const std::string at = "--output-toml " + path.string();
  // Standard output or error by another name: written into the one this process holds, which
  // it may not be let to open again (a pipe of another user's).
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return std::unexpected(IoError::from_errno(errno, at));
  for (const int own : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (::fstat(own, &st) != 0 || st.st_dev != named.st_dev || st.st_ino != named.st_ino) continue;
    std::lock_guard lock(console_mutex());
    std::fflush(own == STDOUT_FILENO ? stdout : stderr);
    return qv_base::write_all(own, text);
  }
  qv_base::UniqueFd fd;
  bool told = false;
  for (;;) {
    fd.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd) break;
    const int err = errno;
    if (err == EINTR) continue;
    // Only a pipe's open says that nobody reads it yet; a device that says so (the terminal of a
    // run that has none) is no place the document can go.
    if (err != ENXIO || !S_ISFIFO(named.st_mode)) return std::unexpected(IoError::from_errno(err, at));
    if (waiting_stopped.load())
      return std::unexpected(IoError::other(at + " is a pipe that nobody reads: the document is not written"));
    if (!told) {
      const std::string line = "waiting for a reader of the pipe " + path.string() + ", where the document goes";
      qv_base::log::get("qv_installer")->info("[output] {}", line);
      err_line(line);
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno, at));
  // Opened for writing only, neither made nor cut: a file that took the pipe's place is untouched.
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
    return std::unexpected(IoError::other(at + " is no longer a pipe or a device: the document is not written"));
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (auto wrote = qv_base::write_all(fd.get(), text); !wrote)
    return std::unexpected(IoError::from_errno(wrote.error().os_error.value_or(EIO), at));
  return {};
}

// The place may take the document now: nothing stands there, an earlier document, or the very
// empty file that stood there when the run judged it.
bool fits(const Standing& now, const Standing& start) {
  switch (now.kind) {
    case Standing::Kind::nothing:
    case Standing::Kind::document:
      return true;
    case Standing::Kind::empty_file:
      return start.kind == Standing::Kind::empty_file && start.same_file(now);
    case Standing::Kind::stream:
      return false;
  }
  return false;
}

std::string came_there(const fs::path& asked, const Standing& now) {
  const char* what = now.kind == Standing::Kind::stream ? "a pipe or a device" : "a file";
  return "--output-toml " + asked.string() + ": " + what + " came to stand at " + now.real.string() +
         " during the run: the document is not written over it";
}

// A new file of this program's process id left by an earlier process of that id, cut short: empty,
// or the beginning of a document. Anything else of that name is in the way, and stays.
qv_base::IoResult<void> clear_own_temp(const qv_base::owned::Folder& folder, const std::string& name) {
  auto st = QV_TRY(folder.status(name));
  if (!st) return {};
  if (S_ISREG(st->st_mode) && st->st_nlink == 1) {
    auto fd = QV_TRY(folder.open_read(name));
    auto text = qv_base::read_all(fd.get(), std::size_t{16} << 20);
    if (text && (text->empty() || qv_core::output::first_key_is_schema_version(*text))) return folder.remove(name);
  }
  return std::unexpected(
      IoError::other(quote_path(folder.path() / name) + " is in the way of the document's new file: not removed"));
}

// Puts the new file `tmp` at `name` in one step that judges the place as it stands, so that
// nothing that came there after the last look is written over: where nothing stood, only while
// nothing does; where a file is replaced, by trading places with it, keeping the trade only when
// what it took is the very file the last look saw (then removed). True once the document is in
// place, or the failure with the new file removed; false where the disk takes neither way.
qv_base::IoResult<bool> rename_judged(const qv_base::owned::Folder& folder, const std::string& tmp,
                                      const std::string& name, const Standing& last, const fs::path& asked,
                                      const fs::path& target) {
  const std::string at = "--output-toml " + asked.string() + ": ";
  const auto failed = [&](const IoError& e) {
    (void)folder.remove(tmp);  // the new file this call made
    if (e.kind != qv_base::IoKind::already_exists && e.os_error != EEXIST)
      return std::unexpected(
          IoError::other(at + "putting the document at " + target.string() + " failed: " + e.display()));
    return std::unexpected(IoError::other(at + "something came to stand at " + target.string() +
                                          " right before the document was put there: it is not written over"));
  };
  if (last.kind == Standing::Kind::nothing) {
    auto moved = folder.rename_to_free(tmp, name);
    if (!moved) return failed(moved.error());
    return *moved;
  }
  auto traded = folder.exchange(tmp, name);
  if (!traded && traded.error().os_error == ENOENT) {
    // What it was to replace went meanwhile: the place is taken only while it stays free.
    Standing gone = last;
    gone.kind = Standing::Kind::nothing;
    return rename_judged(folder, tmp, name, gone, asked, target);
  }
  if (!traded) return failed(traded.error());
  if (!*traded) return false;
  // `tmp` now names what stood at the place.
  const auto st = folder.status(tmp);
  if (st && *st && S_ISREG((**st).st_mode) && (**st).st_dev == last.dev && (**st).st_ino == last.ino) {
    (void)folder.remove(tmp);  // the earlier document or the empty file it replaces
    return true;
  }
  // Someone's: it gets its name back.
  if (auto back = folder.exchange(tmp, name); !back || !*back)
    return std::unexpected(IoError::other(at + "what came to stand at " + target.string() +
                                          " right before the document was put there now stands at " +
                                          (target.parent_path() / tmp).string() + ", and the document at its place"));
  return failed(IoError{qv_base::IoKind::already_exists, "", EEXIST});
}

qv_base::IoResult<void> write_file(const OutputMode& mode, std::string_view text) {
  const fs::path& asked = mode.path();
  auto now = document_place::judge(asked);
  // A folder there: the new file is made beside it, and the rename onto it fails naming both.
  const bool onto_folder = !now && now.error().kind == Refusal::Kind::folder;
  Standing place;
  if (now) {
    place = *now;
  } else if (onto_folder) {
    auto real = document_place::real_place(asked);
    if (!real) return std::unexpected(IoError::other(now.error().text));
    place.real = *real;
  } else {
    return std::unexpected(IoError::other(now.error().text));
  }
  // Without a judgement from the run's start, the one made now stands for it.
  const Standing start = mode.seen() ? *mode.seen() : place;
  // A pipe or a device is written into only when it is the one that stood there from the start.
  if (place.kind == Standing::Kind::stream || start.kind == Standing::Kind::stream) {
    if (place.same_stream(start)) return write_stream(asked, text);
    if (place.kind == Standing::Kind::stream) return std::unexpected(IoError::other(came_there(asked, place)));
    return std::unexpected(IoError::other("--output-toml " + asked.string() +
                                          ": the pipe or device that stood there when the run began is gone: "
                                          "the document is not written"));
  }
  if (!onto_folder && !fits(place, start)) return std::unexpected(IoError::other(came_there(asked, place)));

  const fs::path& target = place.real;
  QV_TRY(qv_base::owned::make_folders(target.parent_path()));
  auto folder = QV_TRY(qv_base::owned::Folder::open(target.parent_path()));
  const std::string name = target.filename().string();
  const std::string tmp_name = qv_base::owned::temp_name(name);
  const fs::path tmp = target.parent_path() / tmp_name;
  if (auto cleared = clear_own_temp(folder, tmp_name); !cleared)
    return std::unexpected(IoError::other("--output-toml " + asked.string() + ": " + cleared.error().display()));
  qv_base::UniqueFd fd(
      ::openat(folder.fd(), tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(IoError::from_errno(errno, "making " + quote_path(tmp) + " failed"));
  // A file replaced keeps its mode: a private one (as mktemp makes) stays private.
  if (place.kind != Standing::Kind::nothing) (void)::fchmod(fd.get(), place.mode & 07777);
  if (auto w = qv_base::write_all(fd.get(), text); !w) {
    fd.reset();
    (void)folder.remove(tmp_name);  // the new file this call made
    return w;
  }
  (void)::fsync(fd.get());  // a failed flush does not stop the document
  // A close that fails (a network or quota disk reporting its write-back) left the document short.
  if (auto closed = fd.close(); !closed) {
    (void)folder.remove(tmp_name);  // the new file this call made
    const int err = closed.error().os_error.value_or(EIO);
    return std::unexpected(IoError::from_errno(err, "closing " + quote_path(tmp) + " failed"));
  }
  // Right before the rename, the place judged again as it stands now: what came there meanwhile
  // (a link made real, a file the install or anyone put there) is not written over.
  std::optional<Standing> last;  // the place as the last look saw it
  if (!onto_folder) {
    auto again = document_place::judge(asked);
    std::optional<std::string> why;
    if (!again)
      why = again.error().text;
    else if (again->real != target || !folder.still_at_path())
      why = "--output-toml " + asked.string() + " leads to " + again->real.string() + " now, not to " +
            target.string() + " as it did: the document is not written";
    else if (!fits(*again, start))
      why = came_there(asked, *again);
    if (why) {
      (void)folder.remove(tmp_name);  // the new file this call made
      return std::unexpected(IoError::other(*why));
    }
    last = *again;
  }
  if (last) {
    auto placed = rename_judged(folder, tmp_name, name, *last, asked, target);
    if (!placed) return std::unexpected(placed.error());
    if (*placed) return {};
  }
  if (auto moved = folder.rename(tmp_name, name); !moved) {
    const int err = moved.error().os_error.value_or(moved.error().kind == qv_base::IoKind::is_directory ? EISDIR : EIO);
    (void)folder.remove(tmp_name);  // the new file this call made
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

std::expected<OutputMode, Refusal> judged(const OutputMode& mode) {
  if (mode.kind() != OutputMode::Kind::File) return mode;
  auto seen = document_place::judge(mode.path());
  if (!seen) return std::unexpected(seen.error());
  OutputMode out = mode;
  out.seen_ = std::make_shared<const Standing>(*seen);
  return out;
}

namespace {

// Documents go out whole and one at a time; after the last word of a stop, none.
struct Documents {
  std::timed_mutex mu;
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
  if (mode.kind() == OutputMode::Kind::File) return write_file(mode, text);
  return {};
}

}  // namespace

qv_base::IoResult<void> write_to_sink(const OutputMode& mode, std::string_view text) {
  std::lock_guard lock(documents().mu);
  documents().any = true;
  return write_now(mode, text);
}

qv_base::IoResult<void> drop_stale_document(const OutputMode& mode) {
  const Standing* seen = mode.seen();
  if (mode.kind() != OutputMode::Kind::File || !seen || seen->kind != Standing::Kind::document) return {};
  auto folder = QV_TRY(qv_base::owned::Folder::open(seen->real.parent_path()));
  const std::string name = seen->real.filename().string();
  auto st = QV_TRY(folder.status(name));
  // Only the very document judged, still one: whatever took its place stays for the write to judge.
  if (!st || !S_ISREG(st->st_mode) || st->st_dev != seen->dev || st->st_ino != seen->ino) return {};
  auto fd = QV_TRY(folder.open_read(name));
  auto text = qv_base::read_all(fd.get(), std::size_t{16} << 20);
  if (!text || !document_place::is_document(*text)) return {};
  return folder.remove(name);
}

void stop_waiting() { waiting_stopped.store(true); }

qv_base::IoResult<void> emit_last_error(const OutputMode& mode, const qv_core::output::ErrorOutput& doc) {
  // Never given back: the process ends after this. A document still on its way (into a pipe whose
  // reader does not read) is not waited for long.
  if (!documents().mu.try_lock_for(std::chrono::seconds(2)))
    return std::unexpected(IoError::other("a document is still being written"));
  if (documents().any || !mode.writes_documents()) return {};
  documents().any = true;
  auto text = doc.to_toml();
  if (!text) return std::unexpected(IoError::other("error serialize failed: " + text.error()));
  return write_now(mode, *text);
}

}  // namespace qv_installer::cli_output
