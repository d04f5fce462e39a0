// Which runtimes a Steam installation has, where they are, and where a wanted one stands.
#include <algorithm>
#include <system_error>

#include "qv_base/text.h"
#include "qv_core/proton/proton.h"

namespace fs = std::filesystem;

namespace qv_core::proton {
namespace {

// File names on disk may hold bytes that are not valid UTF-8. This text is for comparing and
// showing names; paths for disk access are kept as the listing gave them.
std::string name_text(const fs::path& p) { return qv_base::utf8_lossy(p.filename().string()); }

// The error_code overloads in these three helpers turn a failed lookup into "no" instead of an
// exception, which keeps the header's promise that reading never fails.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Sub-folders of a folder in listing order; unlistable folders and unreadable entries count as absent.
std::vector<fs::path> sub_folders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // When the folder can't be opened, the constructor sets `ec` rather than throwing, and the
  // result is an empty list.
  fs::directory_iterator it(dir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code dec;
    // The entry's own error code keeps one unreadable entry from ending the loop. A link that
    // points to a folder counts as a folder.
    if (it->is_directory(dec)) out.push_back(it->path());
  }
  return out;
}

// Gives Steam's on-disk spelling for the canonical names that differ from it by more than letter
// case. Other names come back unchanged, which find_proton_install_dir takes as "no second
// spelling to try".
std::string steam_folder_name(std::string_view name) {
  if (name == "proton_9") return "Proton 9.0 (Beta)";
  if (name == "proton_hotfix") return "Proton Hotfix";
  if (name == "proton_experimental") return "Proton - Experimental";
  return std::string(name);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view kind_name(Situation::Kind kind) {
  switch (kind) {
    case Situation::Kind::Ready:
      return "Ready";
    case Situation::Kind::SteamMissing:
      return "SteamMissing";
    case Situation::Kind::WillInstall:
      return "WillInstall";
    case Situation::Kind::WrongVersion:
      return "WrongVersion";
    case Situation::Kind::AlreadyHere:
      return "AlreadyHere";
    case Situation::Kind::Missing:
      return "Missing";
  }
  return "?";
}

std::string Situation::debug_text() const {
  std::string out(kind_name(kind_));
  if (kind_ != Kind::WrongVersion && kind_ != Kind::Missing) return out;
  out += kind_ == Kind::WrongVersion ? " { others: [" : " { installed: [";
  for (size_t i = 0; i < names_.size(); ++i) {
    if (i) out += ", ";
    out += qv_base::quoted(names_[i]);
  }
  out += "] }";
  return out;
}

std::vector<std::string> list_installed(const fs::path& steam_root) {
  std::vector<std::string> out;
  auto add = [&](std::string name) {
    // The same folder name can occur in both places. It is listed once, compared exactly, case
    // included.
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  };
  for (const auto& dir : sub_folders(steam_root / "compatibilitytools.d")) add(name_text(dir));
  for (const auto& dir : sub_folders(steam_root / "steamapps" / "common")) {
    const auto name = name_text(dir);
    const auto lower = qv_base::to_lower(name);
    // steamapps/common also holds games, so a folder there must have a runtime's name or carry a
    // compatibilitytool.vdf. Folders in compatibilitytools.d need no such test.
    if ((lower.size() >= 6 && lower.starts_with("proton")) ||
        (lower.size() >= 17 && lower.starts_with("steamlinuxruntime")) || path_exists(dir / "compatibilitytool.vdf"))
      add(name);
  }
  std::stable_sort(out.begin(), out.end());
  return out;
}

// Tries ever looser matches and returns at the first hit: the exact name, Steam's spelling, the
// same name in any letter case, the version number, then a name prefix. The order matters, since a
// loose match tried earlier could hide an exact one.
std::optional<fs::path> find_proton_install_dir(std::string_view name, const fs::path& steam_root) {
  const fs::path common = steam_root / "steamapps" / "common";
  const fs::path tools = steam_root / "compatibilitytools.d";
  const std::string wanted(name);
  for (const auto& base : {common, tools})
    if (is_dir(base / wanted)) return base / wanted;

  const std::string folder = steam_folder_name(name);
  if (folder != wanted)
    for (const auto& base : {common, tools})
      if (is_dir(base / folder)) return base / folder;

  // Folders from steamapps/common come first, so they win over compatibilitytools.d when a looser
  // match fits both.
  std::vector<fs::path> scanned = sub_folders(common);
  for (auto& p : sub_folders(tools)) scanned.push_back(std::move(p));

  const std::string lower_name = qv_base::to_lower(name);
  const std::string lower_folder = qv_base::to_lower(folder);
  for (const auto& p : scanned) {
    const auto l = qv_base::to_lower(name_text(p));
    if (l == lower_name || l == lower_folder) return p;
  }

  // Finds numbered releases whose folder carries more text: "proton_9" becomes the prefix "proton
  // 9" and matches "Proton 9.0 (Beta)". The character after the prefix must not be a digit, or
  // "proton_1" would take "Proton 10.0". The size test is needed because all_of accepts an empty
  // range.
  if (name.size() > 7 && name.starts_with("proton_") && std::all_of(name.begin() + 7, name.end(), is_ascii_digit)) {
    const std::string prefix = "proton " + std::string(name.substr(7));
    for (const auto& p : scanned) {
      const auto l = qv_base::to_lower(name_text(p));
      if (l.starts_with(prefix) && (l.size() == prefix.size() || !is_ascii_digit(l[prefix.size()]))) return p;
    }
  }

  // These names are barred from the prefix match below. Otherwise "steamlinuxruntime" could be
  // answered by SteamLinuxRuntime_sniper, which is a different runtime.
  const bool slr =
      (lower_folder.size() > 16 && lower_folder.starts_with("steamlinuxruntime")) || lower_folder == "scout_ldlp";
  if (!slr)
    for (const auto& p : scanned)
      if (qv_base::to_lower(name_text(p)).starts_with(lower_folder)) return p;
  return std::nullopt;
}

std::optional<InstalledRuntime> find_installed(std::string_view name, const fs::path& steam_root) {
  auto dir = find_proton_install_dir(name, steam_root);
  if (!dir) return std::nullopt;
  // The wine path starts as dist/bin/wine and stays so when none of the candidates exists, so a
  // caller can't take it as proof of a file.
  InstalledRuntime rt{std::string(name), *dir, *dir / "proton", *dir / "dist" / "bin" / "wine"};
  bool wine_found = false;
  // The first hit wins: a plain `wine` in either folder is preferred to any `wine64`.
  for (const char* rel : {"dist/bin/wine", "files/bin/wine", "dist/bin/wine64", "files/bin/wine64"}) {
    if (path_exists(*dir / rel)) {
      rt.wine = *dir / rel;
      wine_found = true;
      break;
    }
  }
  // One sign of a runtime is enough. The manifest covers tools that have neither a proton script
  // nor a wine of their own.
  if (!path_exists(rt.proton) && !wine_found && !is_file(*dir / "toolmanifest.vdf")) return std::nullopt;
  return rt;
}

// Stricter than find_installed: the proton script itself must be a regular file, so a tool known
// only by its manifest gives none.
std::optional<fs::path> find_proton_binary(std::string_view name, const fs::path& steam_root) {
  auto dir = find_proton_install_dir(name, steam_root);
  if (!dir || !is_file(*dir / "proton")) return std::nullopt;
  return *dir / "proton";
}

// The proton script decides. Without it, a `files` or `dist` folder marks a Proton whose script
// has not arrived, so it is incomplete. A folder with none of the three isn't laid out like Proton
// and passes.
bool runtime_complete(const fs::path& dir) {
  if (!is_dir(dir)) return false;
  if (is_file(dir / "proton")) return true;
  if (is_dir(dir / "files")) return false;
  return !is_dir(dir / "dist");
}

// `wanted` should be canonical, because installed names are normalized before the comparison: the
// folder "Proton 9.0 (Beta)" counts as present for "proton_9".
Situation situation(std::string_view wanted, bool carried, const std::vector<std::string>& installed) {
  const bool present = std::any_of(installed.begin(), installed.end(), [&](const std::string& n) {
    return n == wanted || normalize_name(n) == std::optional<std::string>(std::string(wanted));
  });
  // Steam's own tools are settled first, so `carried` has no effect on them.
  if (provider(wanted) == Provider::SteamTool) return present ? Situation::ready() : Situation::steam_missing();
  if (carried) {
    if (present) return Situation::already_here();
    std::vector<std::string> others;
    // Only custom tools are named as others. With GE-Proton9-1 and Proton 9.0 installed and a
    // carried GE-Proton9-20 wanted, the result is WrongVersion listing just GE-Proton9-1.
    for (const auto& n : installed)
      if (provider(n) == Provider::CustomTool) others.push_back(n);
    return others.empty() ? Situation::will_install() : Situation::wrong_version(std::move(others));
  }
  return present ? Situation::ready() : Situation::missing(installed);
}

}  // namespace qv_core::proton
