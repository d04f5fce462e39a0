#include "qv_core/proton/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "qv_base/fd.h"
#include "qv_base/log.h"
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

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

std::expected<void, CoreError> fresh_staging(const fs::path& staging) {
  remove_quietly(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(CoreError::io(ec));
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
    std::error_code dec;
    if (it->is_regular_file(dec) && usable(it->path())) return it->path();
    if (it->is_directory(dec)) folders.push_back(it->path());
  }
  for (const auto& sub : folders) {
    fs::directory_iterator sit(sub, ec);
    if (ec) return std::nullopt;
    for (; sit != end; sit.increment(ec)) {
      if (ec) break;
      std::error_code dec;
      if (sit->is_regular_file(dec) && usable(sit->path())) return sit->path();
    }
  }
  return std::nullopt;
}

std::expected<void, CoreError> put_in_place(const fs::path& staging, const fs::path& tools, const std::string& name) {
  std::error_code ec;
  const fs::path staged = staging / name;
  if (!fs::is_directory(staged, ec)) return std::unexpected(CoreError::other("the archive holds no " + name + "/"));
  const fs::path final_dir = tools / name;
  if (fs::exists(fs::symlink_status(final_dir, ec))) {
    logger()->warn("proton: {} is incomplete, installing it again", name);
    fs::remove_all(final_dir, ec);
    if (ec) return std::unexpected(CoreError::io(ec));
  }
  fs::rename(staged, final_dir, ec);
  if (ec) return std::unexpected(CoreError::io(ec));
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

std::expected<std::string, CoreError> extract_tar_gz(const fs::path& archive, const fs::path& tools) {
  std::optional<std::string> name;
  {
    Reader r;
    archive_read_support_filter_gzip(r.a);
    if (archive_read_open_filename(r.a, archive.c_str(), 64 * 1024) != ARCHIVE_OK)
      return std::unexpected(archive_io(r.a));
    name = first_name(r.a);
  }
  if (!name) return std::unexpected(CoreError::other("empty archive"));
  if (already_installed(tools, *name)) return *name;

  const fs::path staging = staging_for(tools, *name);
  QV_TRY(fresh_staging(staging));
  std::expected<void, CoreError> result;
  {
    Reader r;
    archive_read_support_filter_gzip(r.a);
    if (archive_read_open_filename(r.a, archive.c_str(), 64 * 1024) != ARCHIVE_OK)
      result = std::unexpected(archive_io(r.a));
    else if (auto u = ops::unpack_tar(r.a, staging, nullptr, room_for(tools)); !u)
      result = std::unexpected(CoreError::io(qv_base::IoError::invalid_data(u.error())));
  }
  if (result) result = put_in_place(staging, tools, *name);
  remove_quietly(staging);
  if (!result) return std::unexpected(result.error());
  return *name;
}

std::expected<XzProcess, CoreError> spawn_xz(const fs::path& archive) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(CoreError::other("xz decompression failed: " + qv_base::os_error_text(errno)));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  qv_base::UniqueFd read_end(fds[0]);
  qv_base::UniqueFd write_end(fds[1]);
  posix_spawn_file_actions_adddup2(&fa, write_end.get(), 1);
  const std::string path = archive.string();
  char arg0[] = "xz";
  char arg1[] = "--decompress";
  char arg2[] = "--stdout";
  char* argv[] = {arg0, arg1, arg2, const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "xz", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  write_end.reset();
  if (rc != 0) return std::unexpected(CoreError::other("xz decompression failed: " + qv_base::os_error_text(rc)));
  return XzProcess{pid, std::move(read_end)};
}

std::expected<std::string, CoreError> extract_tar_xz(const fs::path& archive, const fs::path& tools) {
  std::optional<std::string> name;
  {
    XzProcess xz = QV_TRY(spawn_xz(archive));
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
  QV_TRY(fresh_staging(staging));
  std::expected<void, CoreError> result;
  auto xz = spawn_xz(archive);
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
        unpack_error = CoreError::io(qv_base::IoError::invalid_data(u.error()));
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
  remove_quietly(staging);
  if (!result) return std::unexpected(result.error());
  return *name;
}

std::expected<std::string, CoreError> install_bundled(const fs::path& source, const fs::path& steam_root) {
  const fs::path tools = steam_root / "compatibilitytools.d";
  std::error_code ec;
  fs::create_directories(tools, ec);
  if (ec) return std::unexpected(CoreError::io(ec));

  if (fs::is_directory(source, ec)) {
    if (auto archive = archive_inside(source)) {
      logger()->info("proton: found an archive in the module folder: {}", shown(*archive));
      return install_bundled(*archive, steam_root);
    }
    fs::path dir = source;
    while (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
    const std::string name = qv_base::utf8_lossy(dir.filename().string());
    if (!qv_base::is_plain_file_name(name)) return std::unexpected(CoreError::other("bundled proton dir has no name"));
    if (already_installed(tools, name)) return name;
    const fs::path staging = staging_for(tools, name);
    QV_TRY(fresh_staging(staging));
    auto result = prefix::copy_dir_recursive(source, staging / name, true);
    if (result) result = put_in_place(staging, tools, name);
    remove_quietly(staging);
    if (!result) return std::unexpected(result.error());
    logger()->info("proton: installed (copy): {}", name);
    return name;
  }

  auto name = qv_base::utf8_lossy(source.filename().string()).ends_with(".tar.xz") ? extract_tar_xz(source, tools)
                                                                                   : extract_tar_gz(source, tools);
  if (name) logger()->info("proton: installed (extract): {}", *name);
  return name;
}

std::expected<std::string, CoreError> install_bundled_public(const fs::path& source, const fs::path& steam_root) {
  return install_bundled(source, steam_root);
}

}  // namespace qv_core::proton
