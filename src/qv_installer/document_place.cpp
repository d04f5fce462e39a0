#include "qv_installer/document_place.h"

#include <sys/stat.h>

#include <system_error>

#include "qv_base/paths.h"
#include "qv_core/install/placed.h"

namespace qv_installer::document_place {
namespace fs = std::filesystem;

namespace {

// The per-user data folder's own files: the library with its side files, the lock, the log.
constexpr const char* kDataFiles[] = {"library.db",   "library.db-journal", "library.db-wal",  "library.db-shm",
                                      "install.lock", "install.who",        "qv-installer.log"};

// One file by device and inode (a second name of it) or one place by its real path.
bool same_place(const fs::path& real_doc, const fs::path& doc, const fs::path& other) {
  if (real_doc == real_place(other)) return true;
  struct stat a {};
  struct stat b {};
  return ::lstat(doc.c_str(), &a) == 0 && S_ISREG(a.st_mode) && ::lstat(other.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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

fs::path real_place(const fs::path& path) {
  const fs::path whole = qv_base::absolute_normal(path);
  fs::path folder = whole.parent_path();
  fs::path rest;
  std::error_code ec;
  while (folder.has_relative_path() && !fs::exists(folder, ec)) {
    rest = folder.filename() / rest;
    folder = folder.parent_path();
  }
  fs::path real = fs::canonical(folder, ec);
  if (ec) real = folder;
  return (real / rest / whole.filename()).lexically_normal();
}

std::optional<std::string> refused_at_start(const fs::path& doc) {
  const std::string shown = "--output-toml " + doc.string();
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(doc, ec))) return shown + " is an existing folder, not a file";
  const fs::path real = real_place(doc);
  const fs::path data = qv_base::user_data_dir();
  for (const char* name : kDataFiles)
    if (same_place(real, doc, data / name))
      return shown + " is " + (data / name).string() + ", a file of the installer's own data folder";
  // A game folder the document lies in: the files its install placed, and its recipe.
  for (fs::path at = real.parent_path(); at.has_relative_path(); at = at.parent_path()) {
    if (!fs::is_directory(fs::symlink_status(at / qv_base::kRecordsFolder, ec))) continue;
    const std::string rel = real.lexically_relative(at).generic_string();
    if (rel == ".meta/game.toml" || qv_core::install::read_placed(at).files.count(rel))
      return shown + " is a file of the game installed in " + at.string();
  }
  return std::nullopt;
}

std::optional<std::string> refused_by_install(const fs::path& doc, const qv_source::UnpackSource& source,
                                              const qv_core::install::InstallTarget& target) {
  const fs::path real = real_place(doc);
  const fs::path folder = real_place(target.install_dir);
  const fs::path rel = real.lexically_relative(folder);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  const std::string shown = "--output-toml " + doc.string();
  const std::string text = rel.generic_string();
  // The folders the install makes are no place for a file either: the document could not be put
  // there once the game is in, and the run would end failed after installing it.
  if (text == ".") return shown + " is the game folder this install makes";
  if (text == qv_base::kRecordsFolder || text == ".meta")
    return shown + " is a folder this install makes in " + target.install_dir.string();
  if (text == ".meta/game.toml") return shown + " is the game's recipe, which this install puts in its folder";
  for (const auto& op : target.operations)
    if (operation_writes(op, text)) return shown + " is what the package's operation " + op.name() + " writes";
  const auto files = qv_core::install::files_of_target(source, target);
  if (files.count(text)) return shown + " is a file this install puts in " + target.install_dir.string();
  const std::string below = text + "/";
  if (auto at = files.lower_bound(below); at != files.end() && at->starts_with(below))
    return shown + " is a folder this install makes in " + target.install_dir.string();
  return std::nullopt;
}

}  // namespace qv_installer::document_place
