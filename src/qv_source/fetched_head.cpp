// The head bootstrap (the head and its module descriptions) and self-removing temporary files.
#include <fcntl.h>

#include <cerrno>

#include "qv_base/log.h"
#include "qv_base/paths.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_source/fetched.h"
#include "qv_source/modular_run.h"

namespace qv_source::fetched {
namespace {

using qv_base::IoError;

IoError bad_name(std::string_view name) {
  return IoError::invalid_data("раздача назвала файл недопустимым именем: " + qv_base::quoted(name));
}

}  // namespace

qv_base::IoResult<std::filesystem::path> download_head(const Access& access, std::string_view head_name,
                                                       const std::filesystem::path& cache,
                                                       const HeadProgress& progress) {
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
  for (const auto& e : top) {
    if (e.name == head_name) {
      files.push_back({e.name, e.size});
      break;
    }
  }
  if (files.empty()) return std::unexpected(IoError::not_found("на раздаче нет " + std::string(head_name)));

  for (const auto& e : top) {
    if (!e.folder || e.name.find('.') == std::string::npos || e.name.starts_with('.')) continue;
    if (!qv_base::is_plain_file_name(e.name)) return std::unexpected(bad_name(e.name));
    const std::vector<Entry> inner = QV_TRY(access.list(e.name));
    for (const auto& f : inner) {
      if (f.folder || !f.name.ends_with(".toml")) continue;
      if (!qv_base::is_plain_file_name(f.name)) return std::unexpected(bad_name(f.name));
      files.push_back({e.name + "/" + f.name, f.size});
    }
  }

  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  auto get = [&](const Wanted& f, std::uint64_t before) {
    auto watch = [&](std::uint64_t done, std::uint64_t) {
      if (progress) progress(before + std::min(f.size, done), total, f.name);
    };
    return fetch_watching(access, f.name, cache / f.name, watch, f.size);
  };
  std::uint64_t before = 0;
  bool head_kept = false;
  for (const auto& f : files) {
    if (progress) progress(before, total, f.name);
    // Only a file of the cache's own is kept: a link at its place is fetched over.
    const auto st = std::filesystem::symlink_status(cache / f.name, ec);
    auto have = std::filesystem::is_regular_file(st) ? std::filesystem::file_size(cache / f.name, ec) : 0;
    bool keep = !ec && have == f.size && f.size != 0 && !f.name.ends_with(".toml");
    if (keep) {
      head_kept = true;
    } else {
      QV_TRY(get(f, before));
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
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    path_.clear();
  }
}

qv_base::IoResult<std::size_t> TempFile::read(char* buf, std::size_t n) {
  return qv_base::read_some(fd_.get(), buf, n);
}

}  // namespace qv_source::fetched
