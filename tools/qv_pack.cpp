// qv-pack: packs a folder into a modular package: <out>/<name>.run and, in <out>/<name>/, one
// folder per module with module.toml, manifest.toml and chunks/<id>.zst.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/toml_writer.h"
#include "qv_config/module.h"
#include "qv_selfextract/modular.h"
#include "qv_selfextract/pack.h"
#include "qv_selfextract/pack_modular.h"
#include "qv_selfextract/pack_progress.h"

namespace fs = std::filesystem;
using namespace qv_selfextract;

namespace {

struct ModuleSpec {
  std::string id;
  std::string subdir;  // below the source folder; "" is the whole folder
  std::string type;
};

// "ID=SUBDIR[:TYPE]"
std::optional<ModuleSpec> parse_module(const std::string& text, std::string& error) {
  auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    error = "--module expects ID=SUBDIR[:TYPE], got " + text;
    return std::nullopt;
  }
  ModuleSpec m{text.substr(0, eq), text.substr(eq + 1), ""};
  if (auto colon = m.subdir.rfind(':'); colon != std::string::npos) {
    m.type = m.subdir.substr(colon + 1);
    m.subdir.resize(colon);
  }
  // "sub/", "./sub" and "." are spellings of folders inside the source folder, not other paths.
  auto inside = qv_base::normal_relative_path(m.subdir);
  if (!inside) {
    error = "module folder must be a relative path inside the source folder: " + m.subdir;
    return std::nullopt;
  }
  m.subdir = std::move(*inside);
  return m;
}

std::string module_toml(const ModuleSpec& m, const std::string& game_id, const std::string& version) {
  qv_base::TomlWriter w;
  w.key_uint("schema_version", 1);
  w.table("module");
  w.key_string("id", m.id);
  w.key_string("name", m.id);
  w.key_string("type", m.type);
  w.key_string("version", version);
  w.table("compat");
  w.key_string("target_game", game_id);
  return w.text();
}

// Only for files in the build's own staging folder.
bool write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);  // own temp: inside the build's staging folder
  out << text;
  out.close();  // a failed close, as a failed write, leaves the file not whole
  return !out.fail();
}

std::optional<std::vector<uint8_t>> read_bytes(const fs::path& p) {
  auto s = qv_base::read_file(p);
  if (!s) return std::nullopt;
  return std::vector<uint8_t>(s->begin(), s->end());
}

// The folder a module is packed from, links resolved; none (with `error`) when it is not there
// or lies outside the source folder, a link on the way included.
std::optional<fs::path> module_folder(const fs::path& real_src, const ModuleSpec& m, std::string& error) {
  std::error_code ec;
  fs::path real = fs::canonical(m.subdir.empty() ? real_src : real_src / m.subdir, ec);
  if (ec) {
    error = "module " + m.id + ": " + (real_src / m.subdir).string() + ": " + ec.message();
    return std::nullopt;
  }
  if (!qv_base::is_confined(real_src, real)) {
    error = "module " + m.id + ": the folder " + m.subdir + " is " + real.string() + ", outside the source folder " +
            real_src.string();
    return std::nullopt;
  }
  return real;
}

// A module folder holds what this tool writes there and nothing else: module.toml, manifest.toml
// and chunks/ with its .zst files. Otherwise the first entry that is not the tool's.
std::optional<fs::path> not_a_module_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return folder;
  for (; it != end; it.increment(ec)) {
    if (ec) return folder;
    const fs::path& entry = it->path();
    const std::string file = entry.filename().string();
    const auto st = fs::symlink_status(entry, ec);
    if ((file == "module.toml" || file == "manifest.toml") && fs::is_regular_file(st)) continue;
    if (file != "chunks" || !fs::is_directory(st)) return entry;
    fs::directory_iterator chunk(entry, ec);
    if (ec) return entry;
    for (; chunk != end; chunk.increment(ec)) {
      if (ec) return entry;
      if (!chunk->path().filename().string().ends_with(".zst") ||
          !fs::is_regular_file(fs::symlink_status(chunk->path(), ec)))
        return chunk->path();
    }
  }
  return std::nullopt;
}

// What stands at `run` and `dir` is an earlier package this tool may replace: a head whose footer
// and metadata read, and beside it only the module folders that head expects. Nothing there
// is one too. Otherwise the path that is no package's.
std::optional<fs::path> not_a_package(const fs::path& run, const fs::path& dir) {
  std::error_code ec;
  const auto run_st = fs::symlink_status(run, ec);
  const auto dir_st = fs::symlink_status(dir, ec);
  if (!fs::exists(run_st) && !fs::exists(dir_st)) return std::nullopt;
  if (!fs::is_regular_file(run_st)) return fs::exists(run_st) ? run : dir;
  auto head = modular::ModularRunFile::open(run);
  if (!head) return run;
  if (!fs::exists(dir_st)) return head->meta.modules.expected.empty() ? std::nullopt : std::optional(run);
  if (!fs::is_directory(dir_st)) return dir;
  const auto& expected = head->meta.modules.expected;
  size_t modules = 0;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return dir;
  for (; it != end; it.increment(ec)) {
    if (ec) return dir;
    const fs::path& entry = it->path();
    const std::string id = entry.filename().string();
    if (std::find(expected.begin(), expected.end(), id) == expected.end()) return entry;
    if (!fs::is_directory(fs::symlink_status(entry, ec)) ||
        !fs::is_regular_file(fs::symlink_status(entry / "module.toml", ec)))
      return entry;
    if (auto other = not_a_module_folder(entry)) return other;
    ++modules;
  }
  if (modules != expected.size()) return dir;
  return std::nullopt;
}

// The tool's own staging folders in `out_dir`: ".<name>.pack-" and six more characters.
bool is_staging_name(const std::string& file, const std::string& name) {
  const std::string stem = "." + name + ".pack-";
  return file.size() == stem.size() + 6 && file.starts_with(stem);
}

// The same for a build of any name.
bool is_any_staging_name(const std::string& file) {
  const auto at = file.rfind(".pack-");
  return file.size() > 8 && file.front() == '.' && at != std::string::npos && at > 1 && file.size() == at + 12;
}

// A head this tool made (its footer and metadata read), or a package folder: the one beside such
// a head, or one that holds module folders as this tool writes them and nothing else (its head
// not in place yet).
bool is_made_package(const fs::path& entry) {
  std::error_code ec;
  const auto st = fs::symlink_status(entry, ec);
  const std::string file = entry.filename().string();
  if (fs::is_regular_file(st) && file.ends_with(".run")) return modular::ModularRunFile::open(entry).has_value();
  if (!fs::is_directory(st)) return false;
  const fs::path head = entry.parent_path() / (file + ".run");
  if (fs::is_regular_file(fs::symlink_status(head, ec)) && modular::ModularRunFile::open(head).has_value()) return true;
  size_t modules = 0;
  fs::directory_iterator it(entry, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!fs::is_regular_file(fs::symlink_status(it->path() / "module.toml", ec)) || not_a_module_folder(it->path()))
      return false;
    ++modules;
  }
  return !ec && modules > 0;
}

// What this tool writes in the output folder, by name whatever stands there when the walk meets
// it: this build's package and head, every build's staging folder, and the packages it made
// under other names. The output folder is told by its inode, however the walk spells it.
class OwnOutput {
 public:
  OwnOutput(const fs::path& out_dir, std::string name) : name_(std::move(name)) {
    struct stat st {};
    if (::stat(out_dir.c_str(), &st) == 0) out_ = {st.st_dev, st.st_ino};
  }
  bool operator()(const fs::path& entry) {
    if (!out_) return false;
    const std::string parent = entry.parent_path().string();
    if (parent != last_parent_) {
      struct stat st {};
      last_parent_ = parent;
      in_out_ = ::stat(parent.c_str(), &st) == 0 && std::pair(st.st_dev, st.st_ino) == *out_;
    }
    if (!in_out_) return false;
    const std::string file = entry.filename().string();
    return file == name_ || file == name_ + ".run" || is_any_staging_name(file) || is_made_package(entry);
  }

 private:
  std::string name_;
  std::optional<std::pair<dev_t, ino_t>> out_;
  std::string last_parent_;
  bool in_out_ = false;
};

// A package being built in a fresh folder beside the target, so a failed build leaves the
// earlier package whole and a finished one holds nothing an earlier build left. The folder is
// held locked while the build runs: a folder nobody holds is a killed build's.
class Staging {
 public:
  ~Staging() {
    if (!dir_.empty()) (void)qv_base::owned::remove_tree(dir_, out_dir_);  // wholly this build's
    if (lock_ >= 0) ::close(lock_);
  }
  bool make(const fs::path& out_dir, const std::string& name, std::string& error) {
    std::string pattern = (out_dir / ("." + name + ".pack-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
      error = pattern + ": " + std::strerror(errno);
      return false;
    }
    dir_ = pattern;
    out_dir_ = out_dir;
    lock_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
      error = dir_.string() + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  // The staging folders of earlier builds of `name` in `out_dir`: each is left out of the scan,
  // and removed when no running build holds it.
  static std::vector<fs::path> left_over(const fs::path& out_dir, const std::string& name) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(out_dir, ec), end;
    if (ec) return found;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path p = it->path();
      if (!is_staging_name(p.filename().string(), name)) continue;
      if (!fs::is_directory(fs::symlink_status(p, ec))) continue;
      found.push_back(p);
      const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // A killed build's staging folder: of the tool's own pattern and held by no build.
        settle_renames(p, out_dir, name);
        if (qv_base::owned::remove_tree(p, out_dir))
          std::cerr << "qv-pack: removed " << p.string() << ", left by a build that did not finish\n";
      }
      ::close(fd);
    }
    return found;
  }
  const fs::path& dir() const { return dir_; }

  // A build killed among the renames of put_in_place: its staging folder tells how far it got.
  // The earlier package gone and the new one not in its place: the earlier one is put back. The
  // new folder in place and its head not: the head follows it.
  static void settle_renames(const fs::path& staging, const fs::path& out_dir, const std::string& name) {
    std::error_code ec;
    const fs::path earlier = staging / ".earlier", built_dir = staging / name, built_run = staging / (name + ".run");
    const fs::path dir = out_dir / name, run = out_dir / (name + ".run");
    const bool had = fs::exists(fs::symlink_status(earlier, ec));
    const bool dir_there = fs::exists(fs::symlink_status(dir, ec));
    const bool built_moved = !fs::exists(fs::symlink_status(built_dir, ec));
    if (had && !dir_there && !built_moved) {
      if (qv_base::owned::rename(earlier, dir, out_dir, false))
        std::cerr << "qv-pack: put back " << dir.string() << ", moved away by a build that did not finish\n";
      return;
    }
    if (built_moved && dir_there && fs::is_regular_file(fs::symlink_status(built_run, ec))) {
      if (qv_base::owned::rename(built_run, run, out_dir))
        std::cerr << "qv-pack: put " << run.string() << " in place for a build that did not finish it\n";
    }
  }

  // Puts the package folder and then the head in place; the earlier package folder goes with
  // this staging folder. When the head cannot be put in place the earlier folder is put back.
  bool put_in_place(const fs::path& built_dir, const fs::path& built_run, const fs::path& dir, const fs::path& run,
                    std::string& error) {
    const fs::path earlier = dir_ / ".earlier";
    const fs::path out = run.parent_path().empty() ? fs::path(".") : run.parent_path();
    auto move = [&](const fs::path& from, const fs::path& to, const fs::path& named) {
      auto moved = qv_base::owned::rename(from, to, out);
      if (!moved) error = named.string() + ": " + std::strerror(moved.error().os_error.value_or(EIO));
      return moved.has_value();
    };
    std::error_code ec;
    const bool had = fs::exists(fs::symlink_status(dir, ec));
    if (had && !move(dir, earlier, dir)) return false;
    if (!move(built_dir, dir, dir)) {
      if (had) (void)qv_base::owned::rename(earlier, dir, out);
      return false;
    }
    if (!move(built_run, run, run)) {
      (void)qv_base::owned::rename(dir, built_dir, out);
      if (had) (void)qv_base::owned::rename(earlier, dir, out);
      return false;
    }
    return true;
  }

 private:
  fs::path dir_;
  fs::path out_dir_;
  int lock_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Build a modular package from a folder (internal tool)."};
  std::string game_id, name, game_name, version = "1.0", installer;
  fs::path out_dir, src_dir;
  std::vector<std::string> module_texts;
  pack::SmartChunkOptions opt;
  app.add_option("--game-id", game_id, "game id written into the head and every module")->required();
  app.add_option("--name", name, "package name: <out>/<name>.run and <out>/<name>/")->required();
  app.add_option("--out", out_dir, "output folder")->required();
  app.add_option("--game-name", game_name, "display name in the head");
  app.add_option("--version", version, "game and module version")->capture_default_str();
  app.add_option("--installer", installer, "installer program to embed behind the shell-script head");
  app.add_option("--module", module_texts,
                 "ID=SUBDIR[:TYPE], repeatable; default: <game-id>.base=. (the whole folder, basegame)")
      ->allow_extra_args(false);
  app.add_option("--small-file-limit", opt.small_file_limit, "files below this go into tar bundles")
      ->capture_default_str();
  app.add_option("--bundle-target", opt.bundle_target, "raw bytes per bundle")->capture_default_str();
  app.add_option("--block-size", opt.block_size, "files above this are split into pieces")->capture_default_str();
  app.add_option("--level", opt.level, "zstd level")->capture_default_str();
  app.add_option("SRC_DIR", src_dir, "folder to pack")->required();
  CLI11_PARSE(app, argc, argv);

  if (!qv_base::is_plain_file_name(name)) {
    std::cerr << "qv-pack: --name must be a plain file name\n";
    return 2;
  }
  if (opt.block_size == 0) {
    std::cerr << "qv-pack: --block-size must be positive\n";
    return 2;
  }
  std::vector<ModuleSpec> modules;
  for (const auto& t : module_texts) {
    std::string error;
    auto m = parse_module(t, error);
    if (!m) {
      std::cerr << "qv-pack: " << error << "\n";
      return 2;
    }
    modules.push_back(*m);
  }
  if (modules.empty()) modules.push_back({game_id + ".base", "", "basegame"});
  if (modules.size() > modular::kMostModules) {
    std::cerr << "qv-pack: " << modules.size() << " modules, more than the " << modular::kMostModules
              << " a package may hold; put the game in fewer, larger modules\n";
    return 2;
  }
  for (size_t i = 0; i < modules.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (modules[j].id == modules[i].id) {
        std::cerr << "qv-pack: module " << modules[i].id << " is given twice\n";
        return 2;
      }
    }
  }
  for (auto& m : modules) {
    if (m.type.empty()) m.type = m.id.ends_with(".base") ? "basegame" : "mod";
    if (!qv_base::is_plain_file_name(m.id) || !qv_config::module::is_valid_module_id(m.id)) {
      std::cerr << "qv-pack: bad module id " << m.id << "\n";
      return 2;
    }
    // The installer's own reader judges the description, so a type it refuses never ships.
    if (auto read = qv_config::module::ModuleConfig::from_str(module_toml(m, game_id, version)); !read) {
      std::cerr << "qv-pack: module " << m.id << " of type " << m.type << ": " << read.error().display() << "\n";
      return 2;
    }
  }

  std::error_code ec;
  const fs::path real_src = fs::canonical(src_dir, ec);
  if (ec) {
    std::cerr << "qv-pack: " << src_dir.string() << ": " << ec.message() << "\n";
    return 1;
  }
  std::vector<fs::path> folders;
  for (const auto& m : modules) {
    std::string error;
    auto folder = module_folder(real_src, m, error);
    if (!folder) {
      std::cerr << "qv-pack: " << error << "\n";
      return 2;
    }
    folders.push_back(std::move(*folder));
  }
  // An installed copy of a game holds the installer's records: packed, its install would fail.
  for (size_t i = 0; i < modules.size(); ++i) {
    const fs::path records = folders[i] / std::string(qv_base::kRecordsFolder);
    if (std::error_code rec; fs::exists(fs::symlink_status(records, rec))) {
      std::cerr << "qv-pack: module " << modules[i].id << ": " << records.string()
                << ": the installer's records of an installed game; pack the game's own files, not an installed "
                   "copy\n";
      return 2;
    }
  }

  if (auto made = qv_base::owned::make_folders(out_dir); !made) {
    std::cerr << "qv-pack: " << made.error().display() << "\n";
    return 1;
  }
  // One build into an output folder at a time, from its first look at what stands there to its
  // last rename: another's package never comes or goes under it.
  const int out_lock = ::open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (out_lock < 0) {
    std::cerr << "qv-pack: " << out_dir.string() << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  if (::flock(out_lock, LOCK_EX | LOCK_NB) != 0) {
    std::cerr << "qv-pack: waiting for another build into " << out_dir.string() << "\n";
    while (::flock(out_lock, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // A module is never packed from inside an earlier package: that would ship it as game files.
  const fs::path real_pkg = fs::weakly_canonical(out_dir / name, ec);
  for (size_t i = 0; i < modules.size(); ++i) {
    if (!real_pkg.empty() && qv_base::is_confined(real_pkg, folders[i])) {
      std::cerr << "qv-pack: module " << modules[i].id << ": the folder " << folders[i].string()
                << " lies inside the package folder " << real_pkg.string() << "\n";
      return 2;
    }
  }
  const std::vector<fs::path> left_over = Staging::left_over(out_dir, name);
  // Only an earlier package of this tool is replaced: anything else by these names is the user's.
  if (auto other = not_a_package(out_dir / (name + ".run"), out_dir / name)) {
    std::cerr << "qv-pack: " << other->string()
              << ": exists and is not a package this tool made; move it away or choose another --out or --name\n";
    return 2;
  }
  Staging staging;
  if (std::string error; !staging.make(out_dir, name, error)) {
    std::cerr << "qv-pack: " << error << "\n";
    return 1;
  }
  const fs::path pkg_dir = staging.dir() / name;
  fs::create_directory(pkg_dir, ec);
  if (ec) {
    std::cerr << "qv-pack: " << pkg_dir.string() << ": " << ec.message() << "\n";
    return 1;
  }
  // What this run writes and what an earlier one wrote stay out of the game when the output
  // lies in the source: the package folder and head, and the staging folders. The output
  // folder itself is a folder of the source like any other.
  pack::ScanOptions scan;
  std::vector<fs::path> own = {out_dir / name, out_dir / (name + ".run"), staging.dir()};
  own.insert(own.end(), left_over.begin(), left_over.end());
  for (const fs::path& p : own) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) scan.skip.emplace_back(st.st_dev, st.st_ino);
  }
  scan.skip_entry = OwnOutput(out_dir, name);

  modular::ModularRunMeta meta;
  meta.schema_version = 1;
  meta.run.game_id = game_id;
  meta.run.game_name = game_name;
  meta.run.version = version;

  for (size_t i = 0; i < modules.size(); ++i) {
    const auto& m = modules[i];
    const fs::path& src = folders[i];
    std::cout << progress::stage_title("modules") << ": " << m.id << " <- " << src.string() << std::endl;
    // Links, FIFOs and empty folders do not reach the package: said here, not found missing
    // when the game fails to start.
    scan.left_out = [&](const pack::LeftOut& e) {
      std::cerr << "qv-pack: warning: " << m.id << ": left out " << e.rel_path << ": " << pack::left_out_text(e.kind)
                << "\n";
    };
    auto files = pack::scan_files(src, scan);
    if (!files) {
      // A file the installer could not place is the input's fault, as a bad option is.
      const auto* io = files.error().get_if<pack::pack_err::Io>();
      const bool input = io && io->error.kind == qv_base::IoKind::invalid_input;
      std::cerr << "qv-pack: " << (input ? io->error.display() : files.error().display()) << "\n";
      return input ? 2 : 1;
    }
    // Each module folder is named after its id, and its map paths start with that name: the
    // engine unpacks a module into that sub-folder and then lifts it into place. A game's own
    // folder of that name would be one path with it, and a later version would lift its files.
    for (const auto& f : *files) {
      if (f.rel_path == m.id || f.rel_path.starts_with(m.id + "/")) {
        std::cerr << "qv-pack: module " << m.id << ": " << (src / m.id).string()
                  << ": the game has a folder named like its module, where the installer unpacks the module; rename "
                     "the folder or the module\n";
        return 2;
      }
    }
    for (auto& f : *files) f.rel_path = m.id + "/" + f.rel_path;
    const fs::path folder = pkg_dir / m.id;
    const fs::path toml = staging.dir() / (".module-" + m.id + ".toml");
    if (!write_text(toml, module_toml(m, game_id, version))) {
      std::cerr << "qv-pack: cannot write " << toml.string() << "\n";
      return 1;
    }
    auto counts = modular::build_module_folder(folder, toml, *files, opt);
    fs::remove(toml, ec);  // own temp: the module description written into the staging folder above
    if (!counts) {
      // A module the installer would refuse is the input's fault, as a bad option is.
      const auto* io = counts.error().get_if<pack::pack_err::Io>();
      const bool input = io && io->error.kind == qv_base::IoKind::invalid_input;
      std::cerr << "qv-pack: " << m.id << ": " << (input ? io->error.display() : counts.error().display()) << "\n";
      return input ? 2 : 1;
    }
    std::cout << "  " << files->size() << " files, " << counts->chunk_files << " chunk files, " << counts->chunk_bytes
              << " bytes" << std::endl;
    meta.modules.expected.push_back(m.id);
  }

  const fs::path run = out_dir / (name + ".run");
  const fs::path built_run = staging.dir() / (name + ".run");
  std::cout << progress::stage_title("run") << ": " << run.string() << std::endl;
  qv_base::IoResult<void> written;
  if (!installer.empty()) {
    auto bytes = read_bytes(installer);
    if (!bytes) {
      std::cerr << "qv-pack: cannot read " << installer << "\n";
      return 1;
    }
    written = modular::assemble_run_modular(meta, std::move(*bytes), built_run);
  } else {
    written = modular::assemble_with_head(meta, container::Head::raw({}), "", built_run);
  }
  if (!written) {
    std::cerr << "qv-pack: " << run.string() << ": " << written.error().display() << "\n";
    return 1;
  }
  if (!installer.empty())
    fs::permissions(built_run, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  if (std::string error; !staging.put_in_place(pkg_dir, built_run, out_dir / name, run, error)) {
    std::cerr << "qv-pack: " << error << "\n";
    return 1;
  }
  return 0;
}
