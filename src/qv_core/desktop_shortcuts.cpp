#include "qv_core/desktop_shortcuts.h"

#include <system_error>

#include "qv_base/log.h"
#include "qv_base/text.h"
#include "qv_core/lnk.h"

namespace fs = std::filesystem;

namespace qv_core::install {

namespace {

struct Entry {
  std::string name;
  fs::path target;
  std::string arguments;
  std::optional<fs::path> icon;
};

std::string display(const fs::path& p) { return qv_base::utf8_lossy(p.string()); }

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::string shortcut_args(const std::optional<std::string>& launch_options) {
  if (!launch_options) return {};
  std::string_view opts = qv_base::trim(*launch_options);
  if (opts.empty()) return {};
  constexpr std::string_view marker = "%command%";
  if (size_t at = opts.find(marker); at != std::string_view::npos) opts = opts.substr(at + marker.size());
  return std::string(qv_base::trim(opts));
}

std::string link_file_name(const std::string& display_name) {
  std::string out = display_name;
  for (char& c : out)
    if (c == '/' || c == ':' || c == '\\') c = '-';
  return out + ".lnk";
}

void place_desktop_links(const std::optional<fs::path>& desktop, const DesktopGame& game, const fs::path& install_dir,
                         std::vector<std::string>& warnings) {
  if (!desktop) {
    warnings.push_back("не нашлось рабочего стола — ярлык не положен");
    return;
  }
  // A sub-path written with a leading '/' is still inside the install folder.
  std::string_view sub = game.subpath;
  while (!sub.empty() && sub.front() == '/') sub.remove_prefix(1);
  fs::path base = install_dir / std::string(sub);

  std::vector<Entry> entries;
  if (!game.shortcuts || game.shortcuts->empty()) {
    entries.push_back({game.name, base / game.exe, {}, std::nullopt});
  } else {
    for (const auto& [key, sc] : *game.shortcuts) {
      Entry e;
      e.name = sc.name.empty() ? key : sc.name;
      e.target = base / sc.exe;
      e.arguments = shortcut_args(sc.launch_options);
      if (sc.icon) e.icon = base / *sc.icon;
      entries.push_back(std::move(e));
    }
  }

  auto log = qv_base::log::get("qv_core::install");
  for (const auto& e : entries) {
    if (!is_file(e.target)) {
      warnings.push_back("ярлык «" + e.name + "» не положен: " + display(e.target) + " — такого файла нет");
      continue;
    }
    lnk::Shortcut link;
    link.target = display(e.target);
    link.working_dir = e.target.has_parent_path() ? display(e.target.parent_path()) : std::string{};
    link.description = e.name;
    link.arguments = e.arguments;
    link.icon_location = e.icon && is_file(*e.icon) ? display(*e.icon) : display(e.target);

    fs::path link_path = *desktop / link_file_name(e.name);
    if (auto r = link.write_to(link_path); !r) {
      warnings.push_back("ярлык «" + e.name + "» не положен: " + r.error().display());
      continue;
    }
    log->info("shortcut: {}", display(link_path));
  }
}

}  // namespace qv_core::install
