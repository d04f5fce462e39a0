#include "qv_core/proton/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "qv_base/fd.h"
#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/ops/support.h"
#include "qv_core/prefix.h"
#include "qv_core/proton/proton.h"

extern char** environ;

namespace fs = std::filesystem;

namespace qv_core::proton {
namespace {

auto logger() { return qv_base::log::get("qv_core::proton"); }

constexpr std::uint64_t kTrailingLimit = std::uint64_t{8} << 20;

std::string shown(const fs::path& p) { return qv_base::utf8_lossy(p.string()); }

fs::path staging_for(const fs::path& tools, const std::string& name) { return tools / ("." + name + ".partial"); }

CoreError io_at(const fs::path& p, int err) { return CoreError::io(qv_base::IoError::from_errno(err, shown(p))); }

// The staging folder is this program's own (its name is ours, and a run that made it removes it):
// removed whole, never through a link standing at its name.
void drop_staging(const fs::path& tools, const fs::path& staging) { (void)qv_base::owned::remove_tree(staging, tools); }

std::expected<void, CoreError> fresh_staging(const fs::path& tools, const fs::path& staging) {
  auto removed = qv_base::owned::remove_tree(staging, tools);
  if (::mkdir(staging.c_str(), 0755) != 0) {
    const int err = errno;
    if (!removed) return std::unexpected(CoreError::io(removed.error()));
    return std::unexpected(io_at(staging, err));
  }
  return {};
}

// The runtime's name from an entry path: its first normal component. ".", ".." and names that
// are not plain give none, so the name can never point at the tools folder or above it.
std::optional<std::string> name_from_entry(const char* raw) {
  if (!raw) return std::nullopt;
  std::string_view p(raw);
  for (;;) {
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    if (p.starts_with("./")) {
      p.remove_prefix(2);
      continue;
    }
    break;
  }
  const auto first = qv_base::utf8_lossy(p.substr(0, p.find('/')));
  if (!qv_base::is_plain_file_name(first)) return std::nullopt;
  return first;
}

bool already_installed(const fs::path& tools, const std::string& name) {
  if (!runtime_complete(tools / name)) return false;
  logger()->info("proton: already installed: {} (skipping)", name);
  return true;
}

struct Reader {
  struct archive* a = archive_read_new();
  Reader() { archive_read_support_format_tar(a); }
  ~Reader() { archive_read_free(a); }
};

std::string archive_text(struct archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "unreadable archive";
}

CoreError archive_io(struct archive* a) {
  const int err = archive_errno(a);
  // A format error is the archive's own message, not the errno libarchive borrows for it.
  if (err > 0 && err != EILSEQ && err != EINVAL) return CoreError::io(qv_base::IoError::from_errno(err));
  return CoreError::io(qv_base::IoError::invalid_data(archive_text(a)));
}

void stop_xz(XzProcess& xz, bool kill_it) {
  xz.out.reset();
  if (xz.pid > 0) {
    if (kill_it) ::kill(xz.pid, SIGTERM);
    int status;
    while (::waitpid(xz.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  xz.pid = -1;
}

}  // namespace

bool usable(const fs::path& file) {
  const std::string name = qv_base::utf8_lossy(file.filename().string());
  return name.size() >= 7 && (name.ends_with(".tar.gz") || name.ends_with(".tar.xz"));
}

std::optional<fs::path> archive_inside(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return std::nullopt;
  std::vector<fs::path> folders;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    // Links are never taken: an archive must be a file of the folder itself.
    std::error_code dec;
    const auto st = it->symlink_status(dec);
    if (fs::is_regular_file(st) && usable(it->path())) return it->path();
    if (fs::is_directory(st)) folders.push_back(it->path());
  }
  for (const auto& sub : folders) {
    fs::directory_iterator sit(sub, ec);
    if (ec) return std::nullopt;
    for (; sit != end; sit.increment(ec)) {
      if (ec) break;
      std::error_code dec;
      if (fs::is_regular_file(sit->symlink_status(dec)) && usable(sit->path())) return sit->path();
    }
  }
  return std::nullopt;
}

std::expected<void, CoreError> put_in_place(const fs::path& staging, const fs::path& tools, const std::string& name) {
  std::error_code ec;
  const fs::path staged = staging / name;
  if (!fs::is_directory(fs::symlink_status(staged, ec)))
    return std::unexpected(CoreError::other("the archive holds no " + name + "/"));
  // The record that this folder is ours: only a runtime that carries it is ever removed again.
  if (auto marked =
          qv_base::owned::write_file(staged / std::string(kOwnRuntimeMark),
                                     "installed by qv-installer from a package\n", {.owner = staging, .sync = false});
      !marked)
    return std::unexpected(CoreError::io(marked.error()));
  // Files were staged without a sync each: the whole runtime reaches the disk before it is named.
  if (qv_base::UniqueFd dir(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::syncfs(dir.get());

  const fs::path final_dir = tools / name;
  struct stat st {};
  if (::lstat(final_dir.c_str(), &st) == 0) {
    struct stat mark {};
    const bool ours = S_ISDIR(st.st_mode) && ::lstat((final_dir / std::string(kOwnRuntimeMark)).c_str(), &mark) == 0 &&
                      S_ISREG(mark.st_mode);
    if (!ours)
      return std::unexpected(CoreError::io(
          {qv_base::IoKind::already_exists,
           shown(final_dir) +
               ": an incomplete runtime this program did not install stands there; it is left as it is (remove it "
               "to install the package's)",
           std::nullopt}));
    logger()->warn("proton: {} is incomplete, installing it again", name);
    if (auto removed = qv_base::owned::remove_tree(final_dir, tools); !removed)
      return std::unexpected(CoreError::io(removed.error()));
  } else if (errno != ENOENT) {
    return std::unexpected(io_at(final_dir, errno));
  }
  // Never over something that appeared in the meantime.
  if (auto moved = qv_base::owned::rename(staged, final_dir, tools, false); !moved)
    return std::unexpected(CoreError::io(moved.error()));
  return {};
}

namespace {

// The runtime's name: the first entry whose path has a normal first component ("./" and its like
// name nothing), on either road.
std::optional<std::string> first_name(struct archive* a) {
  for (int bad = 0;;) {
    struct archive_entry* e = nullptr;
    const int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF || rc == ARCHIVE_FATAL) return std::nullopt;
    if (rc < ARCHIVE_WARN) {
      if (++bad > 64) return std::nullopt;  // a reader that keeps failing in place
      continue;
    }
    if (auto name = name_from_entry(archive_entry_pathname(e))) return name;
  }
}

// What the archive may declare in all: the free space of the tools folder. An archive of a few
// hundred KB can declare gigabytes, and nothing else bounds what its unpack writes.
std::optional<std::uint64_t> room_for(const fs::path& tools) {
  std::error_code ec;
  const auto space = fs::space(tools, ec);
  if (ec) return std::nullopt;
  return space.available;
}

}  // namespace

namespace {

// The archive, opened without following a link and from inside `inside` (the package's folder):
// a link in the package never brings a file from elsewhere.
std::expected<qv_base::UniqueFd, CoreError> open_archive(const fs::path& archive, const fs::path& inside) {
  auto fd = qv_base::owned::open_read(archive, inside);
  if (!fd) return std::unexpected(CoreError::io(fd.error()));
  return std::move(*fd);
}

std::expected<void, CoreError> rewind(int fd, const fs::path& archive) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(io_at(archive, errno));
  return {};
}

std::expected<std::string, CoreError> extract_gz_from(const fs::path& archive, const fs::path& inside,
                                                      const fs::path& tools) {
  const qv_base::UniqueFd fd = QV_TRY(open_archive(archive, inside));
  std::optional<std::string> name;
  {
    Reader r;
    archive_read_support_filter_gzip(r.a);
    if (archive_read_open_fd(r.a, fd.get(), 64 * 1024) != ARCHIVE_OK) return std::unexpected(archive_io(r.a));
    name = first_name(r.a);
  }
  if (!name) return std::unexpected(CoreError::other("empty archive"));
  if (already_installed(tools, *name)) return *name;

  const fs::path staging = staging_for(tools, *name);
  QV_TRY(fresh_staging(tools, staging));
  std::expected<void, CoreError> result = rewind(fd.get(), archive);
  if (result) {
    Reader r;
    archive_read_support_filter_gzip(r.a);
    if (archive_read_open_fd(r.a, fd.get(), 64 * 1024) != ARCHIVE_OK)
      result = std::unexpected(archive_io(r.a));
    else if (auto u = ops::unpack_tar(r.a, staging, nullptr, room_for(tools)); !u)
      result = std::unexpected(CoreError::io(u.error()));
  }
  if (result) result = put_in_place(staging, tools, *name);
  drop_staging(tools, staging);
  if (!result) return std::unexpected(result.error());
  return *name;
}

// `xz` reading the archive on its standard input, so that it opens nothing by name itself.
std::expected<XzProcess, CoreError> spawn_xz_on(int archive_fd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(CoreError::other("xz decompression failed: " + qv_base::os_error_text(errno)));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  qv_base::UniqueFd read_end(fds[0]);
  qv_base::UniqueFd write_end(fds[1]);
  posix_spawn_file_actions_adddup2(&fa, archive_fd, 0);
  posix_spawn_file_actions_adddup2(&fa, write_end.get(), 1);
  char arg0[] = "xz";
  char arg1[] = "--decompress";
  char arg2[] = "--stdout";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "xz", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  write_end.reset();
  if (rc != 0) return std::unexpected(CoreError::other("xz decompression failed: " + qv_base::os_error_text(rc)));
  return XzProcess{pid, std::move(read_end)};
}

std::expected<std::string, CoreError> extract_xz_from(const fs::path& archive, const fs::path& inside,
                                                      const fs::path& tools);

}  // namespace

std::expected<std::string, CoreError> extract_tar_gz(const fs::path& archive, const fs::path& tools) {
  return extract_gz_from(archive, archive.parent_path(), tools);
}

std::expected<XzProcess, CoreError> spawn_xz(const fs::path& archive) {
  const qv_base::UniqueFd fd = QV_TRY(open_archive(archive, archive.parent_path()));
  return spawn_xz_on(fd.get());
}

std::expected<std::string, CoreError> extract_tar_xz(const fs::path& archive, const fs::path& tools) {
  return extract_xz_from(archive, archive.parent_path(), tools);
}

namespace {

std::expected<std::string, CoreError> extract_xz_from(const fs::path& archive, const fs::path& inside,
                                                      const fs::path& tools) {
  const qv_base::UniqueFd fd = QV_TRY(open_archive(archive, inside));
  std::optional<std::string> name;
  {
    XzProcess xz = QV_TRY(spawn_xz_on(fd.get()));
    if (!xz.out) return std::unexpected(CoreError::other("xz stdout missing"));
    {
      Reader r;
      if (archive_read_open_fd(r.a, xz.out.get(), 64 * 1024) == ARCHIVE_OK) name = first_name(r.a);
    }
    stop_xz(xz, true);
  }
  if (!name) return std::unexpected(CoreError::other("empty tar.xz archive"));
  if (already_installed(tools, *name)) return *name;

  const fs::path staging = staging_for(tools, *name);
  QV_TRY(fresh_staging(tools, staging));
  std::expected<void, CoreError> result;
  auto rewound = rewind(fd.get(), archive);
  auto xz = rewound ? spawn_xz_on(fd.get()) : std::expected<XzProcess, CoreError>(std::unexpected(rewound.error()));
  if (!xz) {
    result = std::unexpected(xz.error());
  } else if (!xz->out) {
    result = std::unexpected(CoreError::other("xz stdout missing"));
  } else {
    std::optional<CoreError> unpack_error;
    {
      Reader r;
      if (archive_read_open_fd(r.a, xz->out.get(), 64 * 1024) != ARCHIVE_OK)
        unpack_error = archive_io(r.a);
      else if (auto u = ops::unpack_tar(r.a, staging, nullptr, room_for(tools)); !u)
        unpack_error = CoreError::io(u.error());
    }
    // The tar ends before xz does (a record's padding, xz's own check at the end): read the rest,
    // so xz finishes and its status tells whether the stream was sound, instead of dying of a
    // closed pipe. Past a few MB of it, the archive is not a runtime.
    if (!unpack_error) {
      std::vector<char> rest(64 * 1024);
      std::uint64_t drained = 0;
      for (;;) {
        auto n = qv_base::read_some(xz->out.get(), rest.data(), rest.size());
        if (!n || *n == 0) break;
        drained += *n;
        if (drained > kTrailingLimit) {
          ::kill(xz->pid, SIGTERM);
          unpack_error = CoreError::io(qv_base::IoError::invalid_data(
              "more than " + std::to_string(kTrailingLimit >> 20) + " MiB after the end of the archive"));
          break;
        }
      }
    }
    xz->out.reset();
    int status = 0;
    pid_t w;
    while ((w = ::waitpid(xz->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (w < 0)
      result = std::unexpected(CoreError::io(qv_base::IoError::from_errno(errno)));
    else if (unpack_error)
      result = std::unexpected(*unpack_error);
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      result = std::unexpected(
          CoreError::other("xz failed: " + (WIFEXITED(status) ? "exit status: " + std::to_string(WEXITSTATUS(status))
                                                              : "signal: " + std::to_string(WTERMSIG(status)))));
    else
      result = put_in_place(staging, tools, *name);
  }
  drop_staging(tools, staging);
  if (!result) return std::unexpected(result.error());
  return *name;
}

std::expected<std::string, CoreError> install_archive(const fs::path& archive, const fs::path& inside,
                                                      const fs::path& tools) {
  auto name = qv_base::utf8_lossy(archive.filename().string()).ends_with(".tar.xz")
                  ? extract_xz_from(archive, inside, tools)
                  : extract_gz_from(archive, inside, tools);
  if (name) logger()->info("proton: installed (extract): {}", *name);
  return name;
}

}  // namespace

std::expected<std::string, CoreError> install_bundled(const fs::path& source, const fs::path& steam_root,
                                                      std::vector<std::string>* left_out,
                                                      const std::function<bool()>& stop) {
  const fs::path tools = steam_root / "compatibilitytools.d";
  if (auto made = qv_base::owned::make_folders(tools); !made) return std::unexpected(CoreError::io(made.error()));

  // The package's folder is taken as it is on disk: a link there leads somewhere else.
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(source, ec))) {
    if (auto archive = archive_inside(source)) {
      logger()->info("proton: found an archive in the module folder: {}", shown(*archive));
      return install_archive(*archive, source, tools);
    }
    fs::path dir = source;
    while (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
    const std::string name = qv_base::utf8_lossy(dir.filename().string());
    if (!qv_base::is_plain_file_name(name)) return std::unexpected(CoreError::other("bundled proton dir has no name"));
    if (already_installed(tools, name)) return name;
    const fs::path staging = staging_for(tools, name);
    QV_TRY(fresh_staging(tools, staging));
    auto result = prefix::copy_tree(source, staging / name,
                                    {.overwrite = true, .sync = false, .left_out = left_out, .stop = stop});
    if (result) result = put_in_place(staging, tools, name);
    drop_staging(tools, staging);
    if (!result) return std::unexpected(result.error());
    logger()->info("proton: installed (copy): {}", name);
    return name;
  }
  return install_archive(source, source.parent_path(), tools);
}

std::expected<std::string, CoreError> install_bundled_public(const fs::path& source, const fs::path& steam_root) {
  return install_bundled(source, steam_root);
}

}  // namespace qv_core::proton
