/*
 * Finds the Steam data folder under a home folder and picks the profile folders inside it. The
 * first candidate with a `userdata` entry is the root; profiles_for_shortcuts() then takes the
 * profile marked as most recent in loginusers.vdf, or lists the numeric folders when that yields
 * none. The login file is scanned line by line with a depth counter rather than fully parsed.
 */
#include "qv_core/steam/steam.h"

#include <algorithm>
#include <limits>
#include <string>
#include <system_error>

#include "qv_base/paths.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_base/try.h"

namespace qv_core::steam {
namespace fs = std::filesystem;
using qv_base::IoError;

namespace {

constexpr std::uint64_t kSteamIdBase = 76561197960265728ULL;

}  // namespace

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With v =
    // 1844674407370955161 a last digit of 5 just fits the maximum, while 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::vector<fs::path> steam_root_candidates(const fs::path& home) {
  return {home / ".steam/steam", home / ".local/share/Steam", home / ".var/app/com.valvesoftware.Steam/data/Steam"};
}

std::optional<fs::path> find_steam_root(const fs::path& home) {
  for (const auto& c : steam_root_candidates(home)) {
    std::error_code ec;
    auto st = fs::status(c / "userdata", ec);  // follows links; only existence counts
    if (!ec && fs::exists(st)) return c;
  }
  return std::nullopt;
}

std::optional<fs::path> find_steam_root() {
  auto home = qv_base::home_dir(qv_base::UserEnv::from_process());
  if (!home) return std::nullopt;
  return find_steam_root(*home);
}

qv_base::IoResult<std::vector<fs::path>> discover_user_profiles(const fs::path& root) {
  const fs::path userdata = root / "userdata";
  std::error_code ec;
  fs::directory_iterator it(userdata, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  std::vector<fs::path> kept;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    const fs::path p = it->path();
    // Bytes that are not UTF-8 become replacement characters, which parse_u64 refuses, so such
    // folders are skipped.
    const std::string name = qv_base::utf8_lossy(p.filename().string());
    auto n = parse_u64(name);
    if (!n || *n == 0) continue;
    std::error_code sec;
    if (!fs::is_directory(p, sec)) continue;
    kept.push_back(p);
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before the
  // check inside it; the error is caught here.
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  // Byte order, not number order: "10" comes before "9".
  std::stable_sort(kept.begin(), kept.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  return kept;
}

qv_base::IoResult<std::optional<fs::path>> resolve_active_profile(const fs::path& root) {
  const fs::path file = root / "config" / "loginusers.vdf";
  std::error_code ec;
  auto st = fs::status(file, ec);
  if (ec || !fs::exists(st)) return std::optional<fs::path>{};
  const std::string data = QV_TRY(qv_base::read_text_file(file));

  int depth = 0;
  std::uint64_t candidate = 0;  // 0: none (valid ids are far above it)
  bool inside_user = false;
  // Depth 1 is inside the outer block, depth 2 inside one user's block. A line holding nothing but
  // a quoted id sets the candidate, and the "{" that raises the depth to 2 opens that user.
  for (std::string_view raw : qv_base::split_lines(data)) {
    const std::string_view line = qv_base::trim(raw);
    if (!inside_user && line.size() >= 3 && line.front() == '"' && line.back() == '"') {
      std::string_view inner = line.substr(1, line.size() - 2);
      if (inner.find('"') == std::string_view::npos) {
        if (auto v = parse_u64(inner); v && *v > kSteamIdBase) candidate = *v;
      }
    }
    if (line == "}") {
      if (inside_user && depth == 2) {
        inside_user = false;
        candidate = 0;
        depth = 1;
        continue;
      }
      depth = std::max(0, depth - 1);
    } else if (line == "{") {
      ++depth;
      if (candidate != 0 && depth == 2) inside_user = true;
    }
    if (inside_user && candidate != 0 && line.find("\"MostRecent\"") != std::string_view::npos &&
        line.find("\"1\"") != std::string_view::npos) {
      // The low 32 bits of kSteamIdBase are zero, so the mask leaves the offset from it:
      // 76561197960265740 gives folder 12.
      const auto account = static_cast<std::uint32_t>(candidate & 0xFFFFFFFFULL);
      fs::path folder = root / "userdata" / std::to_string(account);
      std::error_code dec;
      // Without that folder the scan goes on, and a later user may still match.
      if (fs::is_directory(folder, dec)) return std::optional<fs::path>{folder};
    }
  }
  return std::optional<fs::path>{};
}

qv_base::IoResult<std::vector<fs::path>> profiles_for_shortcuts(const fs::path& root) {
  auto active = resolve_active_profile(root);
  // An error while reading the login file is not passed on; it leads to the full list, just as
  // finding no active profile does.
  if (active && *active) return std::vector<fs::path>{**active};
  return discover_user_profiles(root);
}

}  // namespace qv_core::steam
