#include "qv_installer/document_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <vector>

#include "qv_base/fd.h"
#include "qv_base/io_error.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_core/install/placed.h"
#include "qv_core/output/documents.h"
#include "qv_core/resume.h"
#include "qv_library/sidecar.h"
#include "qv_source/cache_folder.h"

namespace qv_installer::document_place {
namespace fs = std::filesystem;

namespace {

// The per-user data folder's own files: the library with its side files, the lock, the log.
constexpr const char* kDataFiles[] = {"library.db",   "library.db-journal", "library.db-wal",  "library.db-shm",
                                      "install.lock", "install.who",        "qv-installer.log"};

// Far more than any document this program writes: a larger file is no document of ours.
constexpr std::size_t kDocumentMostBytes = std::size_t{16} << 20;

// The system follows at most this many links while it resolves one path.
constexpr int kMostLinks = 40;

std::string shown(const fs::path& doc) { return "--output-toml " + doc.string(); }

// The path as given, and where it leads when that is elsewhere.
std::string shown(const fs::path& doc, const fs::path& real) {
  if (real == qv_base::absolute_normal(doc)) return shown(doc);
  return shown(doc) + " (" + real.string() + ")";
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat x {};
  struct stat y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool in_records(const fs::path& path) {
  for (const auto& part : path)
    if (part == qv_base::kRecordsFolder) return true;
  return false;
}

// The module folders of the game folder `at` that its installs unpack into: those of its installed
// modules, and those an unfinished install's ledger names.
std::set<std::string> staging_of(const fs::path& at) {
  std::set<std::string> out;
  if (auto installed = qv_library::sidecar::SidecarManifest::read(at))
    for (const auto& c : installed->components) out.insert(c.id);
  if (auto ledger = qv_core::resume::Ledger::read(at)) out.insert(ledger->staging().begin(), ledger->staging().end());
  return out;
}

// The installer's own files and a game's that the place is, by their paths: whatever they hold.
std::optional<std::string> refused_by_name(const fs::path& doc, const fs::path& real) {
  if (in_records(qv_base::absolute_normal(doc)) || in_records(real))
    return shown(doc, real) + " lies in .quorvex/, the installer's own records";
  const fs::path data = qv_base::user_data_dir();
  for (const char* name : kDataFiles) {
    const auto file = real_place(data / name);
    if ((file && *file == real) || same_file(real, data / name))
      return shown(doc, real) + " is " + (data / name).string() + ", a file of the installer's own data folder";
  }
  const std::string last = real.filename().string();
  if (last == qv_source::fetched::kCacheLockName)
    return shown(doc, real) + " is the lock of a download cache, which the installer keeps there";
  if (last == qv_source::fetched::kFetchedRecordName)
    return shown(doc, real) + " is a download cache's record of what the installer fetched there";
  // A game folder the document lies in: the files its install placed, and its recipe.
  std::error_code ec;
  for (fs::path at = real.parent_path(); at.has_relative_path(); at = at.parent_path()) {
    if (!fs::is_directory(fs::symlink_status(at / qv_base::kRecordsFolder, ec))) continue;
    const std::string rel = real.lexically_relative(at).generic_string();
    const auto placed = qv_core::install::read_placed(at);
    if (rel == ".meta/game.toml" || placed.files.count(rel))
      return shown(doc, real) + " is a file of the game installed in " + at.string();
    // Where its modules are unpacked before they are placed: a file there stops its next install.
    const std::string first = fs::path(rel).begin()->string();
    for (const auto& id : staging_of(at))
      if (first == id)
        return shown(doc, real) + " lies in " + (at / id).string() + ", where the game installed in " + at.string() +
               " unpacks its module " + id;
    for (fs::path up = fs::path(rel).parent_path(); !up.empty(); up = up.parent_path())
      if (placed.files.count(up.generic_string()))
        return shown(doc, real) + " lies below " + (at / up).string() + ", a file of the game installed in " +
               at.string();
  }
  return std::nullopt;
}

// One of this process's standard output and error, whatever it is (a file a shell opened, a
// socket): written into.
bool own_standard_stream(const struct stat& st) {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat own {};
    if (::fstat(fd, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino) return true;
  }
  return false;
}

std::unexpected<Refusal> refused(const std::string& text) {
  return std::unexpected(Refusal{Refusal::Kind::refused, text, text});
}

// A name that can name no file: the command line is wrong.
std::unexpected<Refusal> wrong_name(Refusal::Kind kind, const fs::path& doc, std::string why) {
  return std::unexpected(Refusal{kind, shown(doc) + ": " + why, why});
}

// Why a pipe or a device at `doc` cannot take the document, or none. A device is opened and closed
// again (one that cannot be opened, as the terminal of a run that has none, is known now); a pipe
// is not, which its reader would take for the end.
std::optional<std::string> cannot_take_writing(const fs::path& doc, const struct stat& st) {
  if (S_ISFIFO(st.st_mode)) {
    if (::access(doc.c_str(), W_OK) != 0) return qv_base::os_error_text(errno);
    return std::nullopt;
  }
  qv_base::UniqueFd fd(::open(doc.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return qv_base::os_error_text(errno);
  return std::nullopt;
}

std::string kind_of(mode_t mode) {
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  return "neither a file, a pipe nor a device";
}

}  // namespace

std::expected<fs::path, std::string> real_place(const fs::path& path) {
  std::error_code ec;
  fs::path whole = path;
  if (!whole.is_absolute()) {
    const fs::path here = fs::current_path(ec);
    if (ec) return std::unexpected("the working folder cannot be told: " + ec.message());
    whole = here / path;
  }
  // The names still to walk, the next one last.
  std::vector<std::string> todo;
  auto walk_next = [&](const fs::path& p) {
    std::vector<std::string> names;
    for (const auto& part : p.relative_path()) names.push_back(part.string());
    todo.insert(todo.end(), names.rbegin(), names.rend());
  };
  walk_next(whole);
  fs::path at = "/";
  bool missing = false;  // nothing below `at` exists
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / name;
    if (missing) {
      at = next;
      continue;
    }
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      const int err = errno;
      if (err == ENOENT) {
        missing = true;
        at = next;
        continue;
      }
      if (err == ENOTDIR) return std::unexpected("it leads through " + at.string() + ", which is not a folder");
      return std::unexpected(next.string() + ": " + qv_base::os_error_text(err));
    }
    if (!S_ISLNK(st.st_mode)) {
      at = next;
      continue;
    }
    if (++links > kMostLinks) return std::unexpected("too many links on its way (a loop of links?)");
    const fs::path to = fs::read_symlink(next, ec);
    if (ec) return std::unexpected(next.string() + ": " + ec.message());
    if (to.is_absolute()) at = "/";
    walk_next(to);
  }
  return at;
}

bool is_document(std::string_view text) {
  namespace out = qv_core::output;
  if (!out::first_key_is_schema_version(text)) return false;
  // Read whole by one of the readers: of another schema version, a document of another release.
  auto read = [](const auto& parsed) { return parsed || parsed.error().kind == out::ParseError::Kind::SchemaVersion; };
  return read(out::parse_install(text)) || read(out::parse_error(text)) || read(out::parse_plan(text));
}

std::expected<Standing, Refusal> judge(const fs::path& doc) {
  using Kind = Standing::Kind;
  const std::string text = doc.string();
  if (text.empty()) return wrong_name(Refusal::Kind::bad_name, doc, "an empty path names no file");
  const std::string last = doc.filename().string();
  if (text.ends_with('/') || last == "." || last == "..")
    return wrong_name(Refusal::Kind::bad_name, doc, "a name ending in '/', '.' or '..' names a folder, not a file");

  // What the system finds there, every link followed (a link into /proc too).
  struct stat st {};
  const bool there = ::stat(doc.c_str(), &st) == 0;
  const int err = there ? 0 : errno;
  if (there && own_standard_stream(st))
    return Standing{Kind::stream, doc, st.st_dev, st.st_ino, st.st_mode, st.st_ctim, true};

  auto real = real_place(doc);
  if (!real) return refused(shown(doc) + ": " + real.error());
  if (there && S_ISDIR(st.st_mode)) {
    const bool named = *real == qv_base::absolute_normal(doc);
    return wrong_name(
        Refusal::Kind::folder, doc,
        (named ? std::string("it is a folder") : "it leads to the folder " + real->string()) + ", not a file");
  }
  // Whatever stands there, a pipe and a device too: their places are judged as a file's.
  if (auto named = refused_by_name(doc, *real)) return refused(*named);
  const std::string at = shown(doc, *real);
  if (there && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    if (auto why = cannot_take_writing(doc, st)) return refused(at + " cannot be written into: " + *why);
    return Standing{Kind::stream, doc, st.st_dev, st.st_ino, st.st_mode, st.st_ctim};
  }
  if (there && !S_ISREG(st.st_mode)) return refused(at + " is " + kind_of(st.st_mode) + ": not written");
  if (!there && err != ENOENT) return refused(at + ": " + qv_base::os_error_text(err));
  // The new file is made beside the place, in the nearest folder that is there: it must take a new name.
  fs::path folder = real->parent_path();
  std::error_code ec;
  while (folder.has_relative_path() && !fs::exists(fs::symlink_status(folder, ec))) folder = folder.parent_path();
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return refused(at + " cannot be written: " + folder.string() + ": " + qv_base::os_error_text(errno));
  if (!there) return Standing{Kind::nothing, *real};
  // The file the walk names is the one the system found.
  struct stat here {};
  if (::lstat(real->c_str(), &here) != 0 || here.st_dev != st.st_dev || here.st_ino != st.st_ino)
    return refused(at + " leads to a file that has no name to replace");
  if (st.st_size == 0) return Standing{Kind::empty_file, *real, st.st_dev, st.st_ino, st.st_mode, st.st_ctim};
  const std::string not_ours = at + " holds " + std::to_string(st.st_size) +
                               " bytes that are not a document of this installer: it is not replaced";
  if (static_cast<uint64_t>(st.st_size) > kDocumentMostBytes) return refused(not_ours);
  qv_base::UniqueFd fd(::open(real->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
    return refused(at + " cannot be read to tell what it holds");
  auto bytes = qv_base::read_all(fd.get(), kDocumentMostBytes);
  if (!bytes) return refused(at + " cannot be read: " + bytes.error().display());
  if (!is_document(*bytes)) return refused(not_ours);
  return Standing{Kind::document, *real, st.st_dev, st.st_ino, st.st_mode, st.st_ctim};
}

namespace {

// `rel` (of the game folder, '/'-separated) is the target of an operation there, its backup, or
// lies in what an extract or a copy writes.
bool operation_writes(const qv_config::module::Operation& op, const std::string& rel) {
  using Kind = qv_config::module::OperationKind;
  if (op.where != qv_config::module::OperationRoot::install || op.target.empty()) return false;
  std::string target = fs::path(op.target).lexically_normal().generic_string();
  while (target.ends_with('/')) target.pop_back();
  if (rel == target) return true;
  if (op.backup && (op.type == Kind::remove || op.type == Kind::replace) && rel == target + ".qv-bak") return true;
  return (op.type == Kind::extract || op.type == Kind::copy) && rel.starts_with(target + "/");
}

}  // namespace

std::optional<std::string> refused_by_install(const fs::path& doc, const qv_source::UnpackSource& source,
                                              const qv_core::install::InstallTarget& target) {
  const auto real = real_place(doc);
  if (!real) return std::nullopt;  // refused when the run began
  const fs::path folder = real_place(target.install_dir).value_or(qv_base::absolute_normal(target.install_dir));
  const fs::path rel = real->lexically_relative(folder);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  const std::string at = shown(doc, *real);
  const std::string in = target.install_dir.string();
  const std::string text = rel.generic_string();
  // The folders the install makes are no place for a file either: the document could not be put
  // there once the game is in, and the run would end failed after installing it.
  if (text == ".") return at + " is the game folder this install makes";
  if (text == qv_base::kRecordsFolder || text == ".meta") return at + " is a folder this install makes in " + in;
  if (text == ".meta/game.toml") return at + " is the game's recipe, which this install puts in its folder";
  // Each module is unpacked into a folder of its id first: a file there stops the next install.
  const std::string first = rel.begin()->string();
  for (const auto& id : target.modules)
    if (first == id) return at + " lies in " + (folder / id).string() + ", where this install unpacks module " + id;
  for (const auto& op : target.operations)
    if (operation_writes(op, text)) return at + " is what the package's operation " + op.name() + " writes";
  const auto files = qv_core::install::files_of_target(source, target);
  if (files.count(text)) return at + " is a file this install puts in " + in;
  const std::string below = text + "/";
  if (auto found = files.lower_bound(below); found != files.end() && found->starts_with(below))
    return at + " is a folder this install makes in " + in;
  // Below a file or a link the install places: where a link leads is known only once it stands.
  for (fs::path up = rel.parent_path(); !up.empty(); up = up.parent_path())
    if (files.count(up.generic_string()))
      return at + " lies below " + (folder / up).string() + ", a file or link this install puts in " + in;
  return std::nullopt;
}

}  // namespace qv_installer::document_place
