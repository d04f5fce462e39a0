#include "qv_core/ops/ops.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "qv_base/fd.h"
#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_core/text.h"

namespace fs = std::filesystem;

namespace qv_core::ops {
namespace {

auto logger() { return qv_base::log::get("qv_core::ops"); }

std::string err_text(const std::error_code& ec) { return qv_base::IoError::from_error_code(ec).message; }

bool is_root(const fs::path& root, const fs::path& p) {
  auto norm = [](const fs::path& x) {
    auto n = x.lexically_normal();
    return n.has_filename() ? n : n.parent_path();
  };
  return norm(root) == norm(p);
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The install folder's records, and those of any install within it, asked about many paths: the
// folder is resolved once.
class Records {
 public:
  explicit Records(const fs::path& install_dir)
      : root_(install_dir.lexically_normal()), real_root_(fs::weakly_canonical(install_dir, root_ec_)) {}

  // Whether `p` lies in the records, by its name or through the links on its way.
  bool hold(const fs::path& p) const {
    if (at_records(p.lexically_normal().lexically_relative(root_))) return true;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(p, ec);
    return !ec && !root_ec_ && at_records(real.lexically_relative(real_root_));
  }
  const fs::path& root() const { return root_; }

 private:
  static bool at_records(const fs::path& rel) {
    return std::any_of(rel.begin(), rel.end(), [](const fs::path& c) { return c.native() == qv_base::kRecordsFolder; });
  }
  fs::path root_;
  std::error_code root_ec_;
  fs::path real_root_;
};

// Where a link at `at` leading to `to` lands.
fs::path link_lands(const fs::path& at, const fs::path& to) { return to.is_absolute() ? to : at.parent_path() / to; }

Outcome records_refused(const std::string& what) {
  return Outcome::refused(qv_base::quoted(what) + " lies in .quorvex/, the installer's own records");
}

// A link standing at `at` and leading to `to`, judged there: one that leads into the records, or
// out of the operation's root, is refused, named as `named`.
std::optional<Outcome> link_refused(const fs::path& at, const fs::path& to, const fs::path& root,
                                    const Records& records, const std::string& named,
                                    const qv_base::LinksToBe* to_be = nullptr) {
  const qv_base::LinkLeads leads = qv_base::link_leads(root, at, to.native(), to_be);
  // Through the other links where they will stand, too.
  const bool into_records = records.hold(link_lands(at, to)) || leads == qv_base::LinkLeads::to_records;
  if (!into_records && leads == qv_base::LinkLeads::inside) return std::nullopt;
  return Outcome::refused(qv_base::quoted(named) + " is a link to " + qv_base::quoted(to.string()) +
                          (into_records ? ", into .quorvex/, the installer's own records"
                                        : ", which leads out of " + qv_base::utf8_lossy(root.string())));
}

// What moving or copying `src` to `dest` makes of the links it carries (`src` itself included):
// the first that would then lead into the records or out of `root`.
std::optional<Outcome> carried_link_refused(const fs::path& src, const fs::path& dest, const fs::path& root,
                                            const Records& records) {
  auto judge = [&](const fs::path& link, const fs::path& at) -> std::optional<Outcome> {
    std::error_code ec;
    const fs::path to = fs::read_symlink(link, ec);
    if (ec) return Outcome::failed("could not read the link " + short_name(link) + ": " + err_text(ec));
    return link_refused(at, to, root, records, at.lexically_normal().lexically_relative(root).string());
  };
  std::error_code ec;
  const auto st = fs::symlink_status(src, ec);
  if (fs::is_symlink(st)) return judge(src, dest);
  if (!fs::is_directory(st)) return std::nullopt;
  fs::recursive_directory_iterator it(src, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec))
    if (it->is_symlink(ec))
      if (auto refused = judge(it->path(), dest / it->path().lexically_relative(src))) return refused;
  if (ec) return Outcome::failed("could not read " + short_name(src) + ": " + err_text(ec));
  return std::nullopt;
}

// A copied folder writes every path below it at `dest`: none of them, nor a link it carries,
// may land in the records.
std::optional<std::string> copy_reaches_records(const fs::path& src, const fs::path& dest, const Records& records) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path at = dest / it->path().lexically_relative(src);
    const auto st = it->symlink_status(ec);
    if (ec) break;
    bool bad = records.hold(at);
    if (!bad && fs::is_symlink(st)) {
      const fs::path to = fs::read_symlink(it->path(), ec);
      bad = ec || records.hold(link_lands(at, to));
    }
    if (bad) return at.lexically_normal().lexically_relative(records.root()).string();
  }
  return std::nullopt;
}

Outcome make_parent(const fs::path& dest) {
  const fs::path parent = dest.parent_path();
  if (parent.empty()) return Outcome::changed("");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec)
    return Outcome::failed("could not make " + short_name(parent) + ": " + err_text(ec),
                           qv_base::IoError::from_error_code(ec));
  return Outcome::changed("");
}

// A write that ended at the stop it was asked about, or failed (a system's EINTR is a failure).
Outcome not_written(std::string message, const qv_base::IoError& e, const Stopped& stopped) {
  if (e.kind == qv_base::IoKind::interrupted && !e.os_error && stopped && stopped())
    return Outcome::stop(std::move(message));
  return Outcome::failed(std::move(message), e);
}

Outcome do_copy(const Operation& op, const fs::path& dest, const fs::path& module_dir, const fs::path& root_dir,
                const Records& records, const Stopped& stopped) {
  auto src = inside(module_dir, op.source);
  if (!src) return Outcome::failed(src.error());
  std::error_code ec;
  if (!fs::exists(*src, ec)) return Outcome::failed(short_name(*src) + " is not in the module");
  if (fs::is_directory(fs::symlink_status(*src, ec))) {
    if (auto at = copy_reaches_records(*src, dest, records)) return records_refused(*at);
    if (auto refused = carried_link_refused(*src, dest, root_dir, records)) return *refused;
  }
  if (auto p = make_parent(dest); p.kind == Outcome::Kind::Failed) return p;
  if (fs::is_directory(fs::symlink_status(*src, ec))) {
    auto n = copy_dir(*src, dest, stopped);
    if (!n) return not_written("could not copy: " + n.error().message, n.error(), stopped);
    return Outcome::changed(std::to_string(*n) + " file(s) into " + short_name(dest));
  }
  if (auto r = qv_base::owned::copy_file(*src, dest, {}, {.inside = module_dir}); !r)
    return Outcome::failed("could not copy to " + short_name(dest) + ": " + r.error().display(), r.error());
  return Outcome::changed(short_name(dest) + " written");
}

Outcome do_remove(const Operation& op, const fs::path& dest) {
  if (!present(dest)) return Outcome::unchanged(short_name(dest) + " is not there");
  std::error_code ec;
  const fs::path backup = with_suffix(dest);
  if (op.backup && !present(backup)) {
    if (auto moved = qv_base::owned::rename(dest, backup, dest.parent_path(), false); !moved)
      return Outcome::failed("could not move aside: " + moved.error().display(), moved.error());
    return Outcome::changed(short_name(dest) + " moved to " + short_name(backup));
  }
  // The package's own operation names what goes; a link there goes as a link.
  auto gone = fs::is_directory(fs::symlink_status(dest, ec)) ? qv_base::owned::remove_tree(dest, dest.parent_path())
                                                             : qv_base::owned::remove_file(dest);
  if (!gone) return Outcome::failed("could not remove " + short_name(dest) + ": " + gone.error().display());
  return Outcome::changed(short_name(dest) + " removed");
}

Outcome do_replace(const Operation& op, const fs::path& dest, const fs::path& install_dir) {
  std::error_code ec;
  if (!fs::is_regular_file(dest, ec)) return Outcome::failed(short_name(dest) + " is not there");
  auto text = qv_core::text::read(dest);
  if (!text) return Outcome::failed(short_name(dest) + " is not there");
  const std::string pattern = substitute_vars(op.find, install_dir, op.regex);
  const std::string replacement = substitute_vars(op.replace, install_dir, false);
  std::string updated;
  if (op.regex) {
    auto r = regex_replace_all(text->text, pattern, replacement);
    if (!r) return Outcome::failed("bad pattern: " + r.error());
    updated = std::move(*r);
  } else {
    // An empty `find` matches nothing: inserting between every character would wreck the file.
    updated = replace_all(text->text, pattern, replacement);
  }
  if (updated == text->text) return Outcome::unchanged(short_name(dest) + " already says that");
  const fs::path backup = with_suffix(dest);
  if (op.backup && !present(backup)) {
    if (auto r = qv_base::owned::copy_file(dest, backup); !r)
      return Outcome::failed("could not back up: " + r.error().display(), r.error());
  }
  const std::string bytes = text->bytes(updated);
  if (auto r = qv_base::owned::write_file(dest, bytes); !r)
    return Outcome::failed("could not write " + short_name(dest) + ": " + r.error().display(), r.error());
  return Outcome::changed(short_name(dest) + " edited (" + std::string(qv_core::text::display_name(text->encoding)) +
                          ")");
}

bool is_tar_name(const std::string& file_name) {
  return file_name.ends_with(".tar") || file_name.ends_with(".tar.gz") || file_name.ends_with(".tgz") ||
         file_name.ends_with(".tar.zst");
}

// A tar reader of the kind the archive's name says (one of is_tar_name's).
struct archive* new_tar_reader(const std::string& file_name) {
  const bool gz = file_name.ends_with(".tar.gz") || file_name.ends_with(".tgz");
  const bool zst = file_name.ends_with(".tar.zst");
  struct archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  if (gz) archive_read_support_filter_gzip(a);
  if (zst) archive_read_support_filter_zstd(a);
  return a;
}

// `a` reading the archive at `fd` from its start.
bool open_from_start(struct archive* a, int fd) {
  return ::lseek(fd, 0, SEEK_SET) == 0 && archive_read_open_fd(a, fd, 64 * 1024) == ARCHIVE_OK;
}

// The refusal of the first entry of the archive that lands in the records, or of a link that
// leads there or out of the operation's root `root` from where it lands.
std::optional<Outcome> refused_entry(struct archive* a, const fs::path& dest, const fs::path& root,
                                     const Records& records, std::vector<Output>* entries = nullptr) {
  const auto lands = [&](std::string_view name) {
    if (auto rel = tar_entry_path(name)) return dest / *rel;
    std::string plain(name);  // a climbing name is skipped by the unpack; where it points still counts
    for (char& c : plain)
      if (c == '\\') c = '/';
    return dest / plain.substr(std::min(plain.find_first_not_of('/'), plain.size()));
  };
  // The symbolic links the archive makes: a hard link to one makes the link again where it stands.
  // Each is judged once all are known, with the others where they will stand.
  std::map<fs::path, std::string> links;
  struct Made {
    fs::path at;
    std::string to, name;
  };
  std::vector<Made> made;
  // The names the archive makes, in its order: a hard link names one made before it, never a file
  // of the folder it is unpacked into (someone else's) nor one made after it.
  std::set<std::string> made_names;
  qv_base::LinksToBe to_be(root);
  struct archive_entry* entry = nullptr;
  // A warning does not end the unpack, so it does not end the look either; a failure ends both.
  for (int r; (r = archive_read_next_header(a, &entry)) != ARCHIVE_EOF && r >= ARCHIVE_WARN;) {
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    const fs::path at = lands(name);
    if (records.hold(at)) return records_refused(name);
    std::optional<std::string> to;
    const auto rel = tar_entry_path(name);  // none, or empty: the unpack passes it over
    const bool unpacked = rel && !rel->empty();
    if (const char* hard = archive_entry_hardlink(entry)) {
      const fs::path of = lands(hard);
      if (records.hold(of)) return records_refused(name);
      // One whose name climbs out of the archive's folder, or names none, names no file of it either.
      if (const auto of_rel = tar_entry_path(hard);
          unpacked && (!of_rel || of_rel->empty() || !made_names.count(*of_rel)))
        return Outcome::refused(qv_base::quoted(name) + " is a hard link to " + qv_base::quoted(hard) +
                                ", which is no file the archive makes before it");
      if (auto made = links.find(of.lexically_normal()); made != links.end()) {
        to = made->second;
      } else if (std::error_code ec; fs::is_symlink(fs::symlink_status(of, ec))) {
        to = fs::read_symlink(of, ec).string();
      }
    } else if (const char* soft = archive_entry_symlink(entry); soft && archive_entry_filetype(entry) == AE_IFLNK) {
      to = soft;
      links[at.lexically_normal()] = soft;
    }
    if (to) {
      to_be.add(at.lexically_normal().lexically_relative(root.lexically_normal()), *to);
      made.push_back({at, *to, name});
    }
    if (unpacked && archive_entry_filetype(entry) == AE_IFDIR && !archive_entry_hardlink(entry))
      made_names.erase(*rel);
    else if (unpacked)
      made_names.insert(*rel);
    if (unpacked && entries) entries->push_back({dest / *rel, std::nullopt});
    archive_read_data_skip(a);
  }
  for (const Made& m : made)
    if (auto refused = link_refused(m.at, m.to, root, records, m.name, &to_be)) return refused;
  return std::nullopt;
}

Outcome do_extract(const Operation& op, const fs::path& dest, const fs::path& module_dir, const fs::path& root_dir,
                   const Records& records, const BeforeWrite& before_write, const Stopped& stopped) {
  auto archive_path = inside(module_dir, op.source);
  if (!archive_path) return Outcome::failed(archive_path.error());
  std::error_code ec;
  if (!fs::exists(*archive_path, ec)) return Outcome::failed(short_name(*archive_path) + " is not in the module");
  if (before_write) before_write({{dest, std::nullopt}});
  fs::create_directories(dest, ec);
  if (ec)
    return Outcome::failed("could not make " + short_name(dest) + ": " + err_text(ec),
                           qv_base::IoError::from_error_code(ec));
  const std::string name = short_name(*archive_path);
  auto opened = qv_base::open_regular(*archive_path);
  if (!opened) return Outcome::failed("could not open " + name + ": " + opened.error().display());
  const qv_base::UniqueFd fd = std::move(*opened);
  const std::string file_name = archive_path->filename().string();
  if (!is_tar_name(file_name)) return Outcome::failed(name + ": only .tar, .tar.gz and .tar.zst are unpacked");
  // Every entry is looked at before the first is written.
  struct archive* scan = new_tar_reader(file_name);
  if (!open_from_start(scan, fd.get())) {
    archive_read_free(scan);
    return Outcome::failed("could not unpack " + name + ": unreadable archive");
  }
  std::vector<Output> entries;
  const auto refused = refused_entry(scan, dest, root_dir, records, before_write ? &entries : nullptr);
  archive_read_free(scan);
  if (refused) return *refused;
  if (before_write) before_write(entries);

  struct archive* a = new_tar_reader(file_name);
  Outcome result = Outcome::changed(name + " unpacked into " + short_name(dest));
  if (!open_from_start(a, fd.get())) {
    const char* e = archive_error_string(a);
    result = Outcome::failed("could not unpack " + name + ": " + (e ? e : "unreadable archive"));
  } else if (auto r = unpack_tar(a, dest, nullptr, std::nullopt, stopped); !r) {
    result = not_written("could not unpack " + name + ": " + r.error().message, r.error(), stopped);
  }
  archive_read_free(a);
  return result;
}

Outcome do_rename(const Operation& op, const fs::path& dest, const fs::path& root_dir, const Records& records) {
  auto from = inside(root_dir, op.source);
  if (!from) return Outcome::failed(from.error());
  const bool from_there = present(*from), dest_there = present(dest);
  if (!from_there)
    return dest_there ? Outcome::unchanged(short_name(dest) + " is already named that")
                      : Outcome::unchanged(short_name(*from) + " is not there");
  if (dest_there) return Outcome::failed(short_name(dest) + " is already there");
  if (auto refused = carried_link_refused(*from, dest, root_dir, records)) return *refused;
  if (auto p = make_parent(dest); p.kind == Outcome::Kind::Failed) return p;
  if (auto moved = qv_base::owned::rename(*from, dest, root_dir, false); !moved)
    return Outcome::failed("could not rename " + short_name(*from) + ": " + moved.error().display(), moved.error());
  return Outcome::changed(short_name(*from) + " renamed to " + short_name(dest));
}

// Every path below `dir` (links not followed), as it would stand below `at`, with where it comes
// from when `from_dir` is given.
void subtree(const fs::path& dir, const fs::path& at, bool from_dir, std::vector<Output>& out) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(dir);
    out.push_back({at / rel, from_dir ? std::optional<fs::path>(it->path()) : std::nullopt});
  }
}

// The places below `dest` of the entries of the archive at `archive`.
void archive_entries(const fs::path& archive, const fs::path& dest, std::vector<Output>& out) {
  const std::string file_name = archive.filename().string();
  if (!is_tar_name(file_name)) return;
  auto opened = qv_base::open_regular(archive);
  if (!opened) return;
  const qv_base::UniqueFd fd = std::move(*opened);
  struct archive* a = new_tar_reader(file_name);
  if (open_from_start(a, fd.get())) {
    struct archive_entry* entry = nullptr;
    for (int r; (r = archive_read_next_header(a, &entry)) != ARCHIVE_EOF && r >= ARCHIVE_WARN;) {
      const char* raw = archive_entry_pathname(entry);
      if (auto rel = tar_entry_path(raw ? raw : ""); rel && !rel->empty()) out.push_back({dest / *rel, std::nullopt});
      archive_read_data_skip(a);
    }
  }
  archive_read_free(a);
}

}  // namespace

std::vector<Output> outputs(const Operation& op, const Roots& roots) {
  std::vector<Output> out;
  if (op.where != OperationRoot::install) return out;
  auto dest = inside(roots.install, op.target);
  if (!dest) return out;
  // The install folder itself is no operation's to make.
  const bool root = is_root(roots.install, *dest);
  if (root && (op.type == OperationKind::rename || op.type == OperationKind::remove)) return out;
  switch (op.type) {
    case OperationKind::copy:
      if (!root) out.push_back({*dest, std::nullopt});
      if (auto src = inside(roots.module, op.source)) subtree(*src, *dest, false, out);
      break;
    case OperationKind::extract:
      if (!root) out.push_back({*dest, std::nullopt});
      if (auto archive = inside(roots.module, op.source)) archive_entries(*archive, *dest, out);
      break;
    case OperationKind::rename:
      if (auto from = inside(roots.install, op.source); from && !is_root(roots.install, *from)) {
        out.push_back({*dest, *from});
        // Before the rename what it moves stands at the source; after it, at the target.
        std::vector<Output> below;
        subtree(*from, *dest, true, below);
        if (below.empty()) {
          subtree(*dest, *dest, false, below);
          for (auto& b : below) b.from = *from / b.at.lexically_relative(*dest);
        }
        out.insert(out.end(), below.begin(), below.end());
      }
      break;
    case OperationKind::remove:
    case OperationKind::replace:
      if (op.backup) out.push_back({with_suffix(*dest), *dest});
      break;
  }
  return out;
}

std::string OpsError::display() const { return "operation " + op + " failed: " + message; }

host::Host native_host() { return host::Host::native(); }

namespace {

// The new files a run killed while it wrote left beside the files this operation writes (its
// pattern for their names, of a process that is gone): taken before it writes there again. The
// records are the installer's, whatever an operation names there.
void remove_begun(const std::vector<Output>& outs, const fs::path& install_dir, const Records& records) {
  std::map<fs::path, std::set<std::string>> by_folder;
  for (const auto& o : outs) by_folder[o.at.parent_path()].insert(o.at.filename().string());
  for (const auto& [folder, names] : by_folder) {
    if (records.hold(folder)) continue;
    // Opened once, and checked where it really stands: a folder outside the game folder, or a
    // link that leads out of it, is not looked in.
    auto opened = qv_base::owned::Folder::open(folder, install_dir);
    if (!opened) continue;
    (void)qv_base::owned::remove_stale_temps(*opened,
                                             [&](std::string_view n) { return names.count(std::string(n)) > 0; });
  }
}

}  // namespace

Outcome apply(const Operation& op, const fs::path& root_dir, const fs::path& module_dir, const fs::path& install_dir,
              host::Host host, const BeforeWrite& before_write, const Stopped& stopped) {
  const std::string target = op.where == OperationRoot::prefix ? host.rewrite_prefix_path(op.target) : op.target;
  auto dest = inside(root_dir, target);
  if (!dest) return Outcome::failed(dest.error());
  const Records records(install_dir);
  if (records.hold(*dest)) return records_refused(target);
  if (op.type == OperationKind::rename)
    if (auto from = inside(root_dir, op.source); from && records.hold(*from)) return records_refused(op.source);
  // Removing or renaming "." would take the whole install folder (or drive) with it.
  if ((op.type == OperationKind::remove || op.type == OperationKind::rename) && is_root(root_dir, *dest))
    return Outcome::failed(qv_base::quoted(target) + " is the root itself");
  if (op.type == OperationKind::rename) {
    if (auto from = inside(root_dir, op.source); from && is_root(root_dir, *from))
      return Outcome::failed(qv_base::quoted(op.source) + " is the root itself");
  }
  // An archive's entries are told once its look at them is done, before the first is written.
  if (op.where == OperationRoot::install && op.type != OperationKind::extract) {
    std::vector<Output> outs = outputs(op, {install_dir, module_dir, std::nullopt});
    if (before_write) before_write(outs);
    if (op.type == OperationKind::replace) outs.push_back({*dest, std::nullopt});  // rewritten in place
    // Only a copy and an edit write new files: a rename, or a removal that moves its file aside,
    // begins none, and what stands beside what it moves is the user's.
    if (op.type == OperationKind::copy || op.type == OperationKind::replace) remove_begun(outs, install_dir, records);
  }
  switch (op.type) {
    case OperationKind::copy:
      return do_copy(op, *dest, module_dir, root_dir, records, stopped);
    case OperationKind::remove:
      return do_remove(op, *dest);
    case OperationKind::replace:
      return do_replace(op, *dest, install_dir);
    case OperationKind::extract:
      return do_extract(op, *dest, module_dir, root_dir, records,
                        op.where == OperationRoot::install ? before_write : BeforeWrite{}, stopped);
    case OperationKind::rename:
      return do_rename(op, *dest, root_dir, records);
  }
  return Outcome::failed("unknown operation");
}

std::expected<std::vector<Applied>, OpsError> run(const std::vector<Operation>& operations, const Roots& roots,
                                                  OperationRoot root, host::Host host, const BeforeWrite& before_write,
                                                  const Stopped& stopped) {
  std::vector<Applied> applied;
  for (const auto& op : operations) {
    if (op.where != root) continue;
    const std::string name = op.name();
    Outcome outcome;
    if (root == OperationRoot::prefix && !roots.prefix)
      outcome = Outcome::failed("there is no prefix to work in");
    else
      outcome = apply(op, root == OperationRoot::prefix ? *roots.prefix : roots.install, roots.module, roots.install,
                      host, before_write, stopped);
    if (outcome.kind == Outcome::Kind::Failed && (op.required || outcome.disk || outcome.corrupt || outcome.stopped))
      return std::unexpected(OpsError{name, outcome.message, outcome.disk, outcome.corrupt, outcome.stopped});
    if (outcome.kind == Outcome::Kind::Failed)
      logger()->warn("[ops] {}: {}", name, outcome.message);
    else
      logger()->info("[ops] {}: {}", name, outcome.message);
    applied.push_back({std::move(outcome), name});
  }
  return applied;
}

}  // namespace qv_core::ops
