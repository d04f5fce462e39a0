#include "qv_core/host.h"

#include <cctype>
#include <cstdlib>

namespace qv_core::host {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME")) return fs::path(h);
  if (const char* u = std::getenv("USERPROFILE")) return fs::path(u);
  return std::nullopt;
}

std::optional<fs::path> Host::prefix_root(const std::optional<fs::path>& prefix) const {
  if (kind_ == Linux) {
    if (!prefix) return std::nullopt;
    return *prefix / "pfx/drive_c";
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  // Two parent levels: the home folder's parent's parent.
  fs::path p = *home;
  for (int i = 0; i < 2; ++i) {
    // A trailing separator gives an empty last component; drop it first.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    if (!p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
  }
  return p;
}

std::string Host::rewrite_prefix_path(std::string_view path) const {
  if (kind_ == Linux) return std::string(path);
  std::string copy(path);
  for (char& c : copy)
    if (c == '\\') c = '/';
  const size_t a = copy.find('/');
  if (a == std::string::npos) return std::string(path);
  const size_t b = copy.find('/', a + 1);
  if (b == std::string::npos) return std::string(path);
  const std::string first = copy.substr(0, a);
  std::string lower = first;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower != "users") return std::string(path);
  auto home = home_dir();
  if (!home) return std::string(path);
  fs::path h = *home;
  if (!h.has_filename() && h.has_relative_path()) h = h.parent_path();
  const std::string name = h.filename().string();
  if (name.empty()) return std::string(path);
  return first + "/" + name + "/" + copy.substr(b + 1);
}

fs::path Host::default_installdir() {
  auto home = home_dir();
  return home ? *home / "Games" : fs::path("Games");
}

std::optional<fs::path> Host::desktop() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / "Desktop";
}

}  // namespace qv_core::host
