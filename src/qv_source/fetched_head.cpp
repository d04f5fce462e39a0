// The head bootstrap (the head and its module descriptions) and self-removing temporary files.
#include <fcntl.h>

#include <cerrno>

#include "qv_base/log.h"
#include "qv_base/owned_fs.h"
#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/toml_read.h"
#include "qv_base/toml_writer.h"
#include "qv_base/try.h"
#include "qv_source/fetched.h"
#include "qv_source/modular_run.h"

namespace qv_source::fetched {
namespace {

using qv_base::IoError;

IoError bad_name(std::string_view name) {
  return IoError::invalid_data("раздача назвала файл недопустимым именем: " + qv_base::quoted(name));
}

// What the listing showed of the head when the cached copy was fetched, kept beside it: a copy is
// used again only while the listing still shows that (a head of other bytes may have the same size).
std::filesystem::path listed_record(const std::filesystem::path& cache, std::string_view head_name) {
  return cache / ("." + std::string(head_name) + ".listed");
}

std::optional<Entry> read_listed(const std::filesystem::path& cache, std::string_view head_name) {
  auto fd = qv_base::owned::open_read(listed_record(cache, head_name), cache);
  if (!fd) return std::nullopt;
  auto text = qv_base::read_all(fd->get(), 4096);
  if (!text) return std::nullopt;
  try {
    const toml::table t = qv_base::parse_toml(*text);
    const auto size = t["size"].value<int64_t>();
    const auto modified = t["modified"].value<std::string>();
    if (!size || *size < 0 || !modified) return std::nullopt;
    return Entry{std::string(head_name), static_cast<std::uint64_t>(*size), false, *modified};
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

void write_listed(const std::filesystem::path& cache, const Entry& head) {
  qv_base::TomlWriter w;
  w.key_uint("size", head.size);
  w.key_string("modified", qv_base::utf8_lossy(head.modified));
  qv_base::owned::WriteOptions opts;
  opts.owner = cache;
  if (auto ok = qv_base::owned::write_file(listed_record(cache, head.name), w.text(), opts); !ok) {
    qv_base::log::get(kLogTarget)
        ->warn("{}: what the listing showed is not kept ({}) — the head is fetched again next time", head.name,
               ok.error().display());
  }
}

}  // namespace

qv_base::IoResult<std::filesystem::path> download_head(const Access& access, std::string_view head_name,
                                                       const std::filesystem::path& cache,
                                                       const HeadProgress& progress, std::vector<DiscoveryWarning>*) {
  if (!qv_base::is_plain_file_name(head_name)) {
    return std::unexpected(IoError{qv_base::IoKind::invalid_input,
                                   "имя файла пакета должно быть простым именем: " + qv_base::quoted(head_name),
                                   {}});
  }
  std::error_code ec;
  std::filesystem::create_directories(cache, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));

  const std::vector<Entry> top = QV_TRY(access.list());

  struct Wanted {
    std::string name;  // "<head>" or "<folder>/<file>.toml"
    std::uint64_t size;
  };
  std::vector<Wanted> files;
  std::optional<Entry> listed_head;
  for (const auto& e : top) {
    if (e.name == head_name) {
      files.push_back({e.name, e.size});
      listed_head = e;
      break;
    }
  }
  if (files.empty()) return std::unexpected(IoError::not_found("на раздаче нет " + std::string(head_name)));

  // The module folders beside the head and those in the folder named after it, as the package
  // reader finds them on disk; a package's folder never counts as a module of its own.
  const std::string named = std::filesystem::path(std::string(head_name)).stem().string();
  std::size_t folders_listed = 0;
  auto take_modules = [&](const std::vector<Entry>& listing, const std::string& prefix) -> qv_base::IoResult<void> {
    for (const auto& e : listing) {
      if (!e.folder || e.name.find('.') == std::string::npos || e.name.starts_with('.')) continue;
      if (prefix.empty() && e.name == named) continue;
      if (!qv_base::is_plain_file_name(e.name)) return std::unexpected(bad_name(e.name));
      if (++folders_listed > kMostModuleFolders) {
        return std::unexpected(IoError::invalid_data("на раздаче больше " + std::to_string(kMostModuleFolders) +
                                                     " папок модулей — так пакет не устроен"));
      }
      const std::string folder = prefix + e.name;
      const std::vector<Entry> inner = QV_TRY(access.list(folder));
      for (const auto& f : inner) {
        if (f.folder || !f.name.ends_with(".toml")) continue;
        if (!qv_base::is_plain_file_name(f.name)) return std::unexpected(bad_name(f.name));
        if (files.size() > kMostDescriptions) {
          return std::unexpected(IoError::invalid_data("на раздаче больше " + std::to_string(kMostDescriptions) +
                                                       " описаний модулей — так пакет не устроен"));
        }
        files.push_back({folder + "/" + f.name, f.size});
      }
    }
    return {};
  };
  QV_TRY(take_modules(top, ""));
  for (const auto& e : top) {
    if (!e.folder || e.name != named || named.empty() || named.starts_with('.')) continue;
    if (!qv_base::is_plain_file_name(e.name)) return std::unexpected(bad_name(e.name));
    const std::vector<Entry> inside = QV_TRY(access.list(e.name));
    QV_TRY(take_modules(inside, e.name + "/"));
  }

  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  auto get = [&](const Wanted& f, std::uint64_t before) {
    auto watch = [&](std::uint64_t done, std::uint64_t) {
      if (progress) progress(before + std::min(f.size, done), total, f.name);
    };
    // A listed size its reader could never take is no size: the reader's limit bounds the answer.
    const std::uint64_t most = f.name.ends_with(".toml") ? kDescriptionFetchLimit : kHeadFetchLimit;
    const std::uint64_t size = f.size <= most ? f.size : 0;
    // A module's folder in the cache is the cache's own, never a link out of it; the file is
    // written relative to the folder checked, so one swapped for a link meanwhile is not followed.
    const std::filesystem::path dest = cache / f.name;
    auto as_other = [](const IoError& e) {
      return qv_base::IoResult<std::uint64_t>(std::unexpected(IoError{qv_base::IoKind::other, e.message, e.os_error}));
    };
    if (auto made = qv_base::owned::make_folders(dest.parent_path(), cache); !made) return as_other(made.error());
    auto folder =
        qv_base::owned::Folder::open(dest.parent_path(), dest.parent_path() == cache ? std::filesystem::path() : cache);
    if (!folder) return as_other(folder.error());
    return fetch_watching(access, f.name, *folder, dest.filename().string(), watch, size, most);
  };
  std::uint64_t before = 0;
  bool head_kept = false;
  for (const auto& f : files) {
    if (progress) progress(before, total, f.name);
    const bool is_head = f.name == head_name;
    // Only a file of the cache's own is kept: a link at its place is fetched over.
    const auto st = std::filesystem::symlink_status(cache / f.name, ec);
    auto have = std::filesystem::is_regular_file(st) ? std::filesystem::file_size(cache / f.name, ec) : 0;
    bool keep = is_head && !ec && have == f.size && f.size != 0;
    if (keep) {
      const auto recorded = read_listed(cache, head_name);
      keep = recorded && recorded->size == listed_head->size && recorded->modified == listed_head->modified;
      if (!keep) qv_base::log::get(kLogTarget)->info("{}: the share's head changed since it was fetched", head_name);
    }
    if (keep) {
      head_kept = true;
    } else {
      QV_TRY(get(f, before));
      if (is_head) write_listed(cache, *listed_head);
    }
    before += f.size;
  }
  const std::filesystem::path head = cache / std::string(head_name);
  // The size rule spares the download; a kept head that does not open as this package (its
  // bytes changed, or it names modules the listing lacks) is fetched once more.
  if (head_kept) {
    if (auto opened = ModularRun::open(head); !opened) {
      qv_base::log::get(kLogTarget)
          ->warn("{}: the cached head does not open ({}) — fetching it again", head_name, opened.error().display());
      QV_TRY(get(files.front(), 0));
    }
  }
  if (progress) progress(total, total, std::string());
  return head;
}

qv_base::IoResult<TempFile> TempFile::open(std::filesystem::path path) {
  qv_base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  return TempFile(std::move(path), std::move(fd));
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::move(other.fd_)) {
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    other.path_.clear();
  }
  return *this;
}

TempFile::~TempFile() { release(); }

void TempFile::release() {
  fd_.reset();
  if (!path_.empty()) {
    (void)qv_base::owned::remove_file(path_);
    path_.clear();
  }
}

qv_base::IoResult<std::size_t> TempFile::read(char* buf, std::size_t n) {
  return qv_base::read_some(fd_.get(), buf, n);
}

}  // namespace qv_source::fetched
