#include "qv_core/steam/app.h"

#include <system_error>

#include "qv_base/process.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/try.h"
#include "qv_core/steam/steam.h"

namespace qv_core::steam::app {
namespace fs = std::filesystem;

namespace {

template <class F>
void for_each_line(std::string_view text, F&& f) {
  for (std::string_view line : qv_base::split_lines(text))
    if (f(qv_base::trim(line))) return;
}

bool same_path(const fs::path& a, const fs::path& b) {
  // Component by component, so a trailing separator makes no difference.
  auto norm = [](const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& c : p) {
      const std::string s = c.string();
      if (!s.empty()) parts.push_back(s);
    }
    return parts;
  };
  return norm(a) == norm(b);
}

}  // namespace

std::optional<std::string> first_quoted(std::string_view text) {
  const size_t a = text.find('"');
  if (a == std::string_view::npos) return std::nullopt;
  const size_t b = text.find('"', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(a + 1, b - a - 1));
}

std::optional<std::string> value_of(std::string_view text, std::string_view key) {
  const std::string needle = "\"" + std::string(key) + "\"";
  std::optional<std::string> out;
  for_each_line(text, [&](std::string_view line) {
    if (!line.starts_with(needle)) return false;
    out = first_quoted(line.substr(needle.size()));
    return true;
  });
  return out;
}

std::vector<fs::path> libraries(const fs::path& root) {
  std::vector<fs::path> list{root};
  auto text = qv_base::read_text_file(root / "steamapps" / "libraryfolders.vdf");
  if (!text) return list;
  std::vector<std::string> candidates;
  for_each_line(*text, [&](std::string_view line) {
    if (line.starts_with("\"path\"")) {
      if (auto v = first_quoted(line.substr(6))) {
        std::string un;
        for (size_t i = 0; i < v->size(); ++i) {
          un += (*v)[i];
          if ((*v)[i] == '\\' && i + 1 < v->size() && (*v)[i + 1] == '\\') ++i;
        }
        candidates.push_back(un);
      }
    }
    return false;
  });
  for (const auto& c : candidates) {
    const fs::path p(c);
    std::error_code ec;
    if (!fs::is_directory(p / "steamapps", ec)) continue;
    bool dup = false;
    for (const auto& known : list) dup = dup || same_path(known, p);
    if (!dup) list.push_back(p);
  }
  return list;
}

AppState state(const fs::path& root, std::uint32_t appid) {
  const std::string manifest_name = "appmanifest_" + std::to_string(appid) + ".acf";
  for (const auto& lib : libraries(root)) {
    const fs::path manifest = lib / "steamapps" / manifest_name;
    std::error_code ec;
    if (!fs::is_regular_file(manifest, ec)) continue;
    auto text = qv_base::read_text_file(manifest);
    if (!text) return NotFound{};
    auto num = [&](std::string_view key) -> std::optional<std::uint64_t> {
      auto v = value_of(*text, key);
      if (!v) return std::nullopt;
      return parse_u64(*v);
    };
    const auto flags = num("StateFlags");
    const bool complete = flags && (*flags & 4) != 0;
    Downloading dl{num("BytesDownloaded").value_or(0), num("BytesToDownload").value_or(0)};
    auto dir = value_of(*text, "installdir");
    if (!dir) return dl;
    const fs::path folder = lib / "steamapps" / "common" / *dir;
    std::error_code dec;
    if (complete && fs::is_directory(folder, dec)) return Installed{folder};
    return dl;
  }
  return NotFound{};
}

qv_base::IoResult<void> request_install(std::uint32_t appid) {
  const std::string address = "steam://install/" + std::to_string(appid);
  qv_base::ProcessSpec spec;
  spec.argv = {"steam", address};
  spec.capture_output = false;
  if (qv_base::system_runner().spawn_detached(spec)) return {};
  spec.argv = {"xdg-open", address};
  QV_TRY(qv_base::system_runner().spawn_detached(spec));
  return {};
}

}  // namespace qv_core::steam::app
