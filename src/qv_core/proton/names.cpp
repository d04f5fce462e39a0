// The spellings of runtime names and what a canonical name stands for.
#include <array>
#include <utility>

#include "qv_base/text.h"
#include "qv_core/proton/proton.h"

namespace qv_core::proton {
namespace {

// One further named build besides Steam's and GE's.
constexpr std::string_view kLumenShort = "lumen";
// alias() also accepts this name in lower case and hands it back in exactly this letter case.
constexpr std::string_view kLumenCanonical = "LUMEN-Proton-1.0.4";

bool is_sep(char c) { return c == '-' || c == '_' || c == ' '; }

// Trims white space, blanks, '-' and '_' from both ends.
std::string_view trim_seps(std::string_view s) {
  // Repeats until a pass removes nothing, since stripping a separator can expose white space of
  // another sort: a dash followed by a tab needs a second pass. Each further pass works on a
  // shorter view, so the loop ends.
  for (;;) {
    const auto before = s.size();
    s = qv_base::trim(s);
    while (!s.empty() && is_sep(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_sep(s.back())) s.remove_suffix(1);
    if (s.size() == before) return s;
  }
}

// Empty text is not a number. This is what keeps a bare "proton" from becoming "proton_" in
// numbered().
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The prefix is optional: "proton_9", "proton 9" and "9" all give "9". The input must already be
// in lower case.
std::string_view tail_after_proton(std::string_view s) {
  if (s.size() > 5 && s.starts_with("proton")) s.remove_prefix(6);
  return trim_seps(s);
}

// Expects lower case. "ge-proton9-20" loses "ge", the dash and "proton", leaving "9-20", which is
// cut at the first '.' or '-' into "9" and "20" and gives "GE-Proton9-20"; "ge 9.20" ends the
// same. Only the first part must be digits, so a longer tail after the cut is kept as it stands.
std::optional<std::string> ge_proton(std::string_view s) {
  if (s.size() < 2 || !s.starts_with("ge")) return std::nullopt;
  auto rest = trim_seps(s.substr(2));
  if (rest.size() >= 6 && rest.starts_with("proton")) rest = trim_seps(rest.substr(6));
  const auto cut = rest.find_first_of(".-");
  if (cut == std::string_view::npos) return std::nullopt;
  const auto first = rest.substr(0, cut);
  const auto second = rest.substr(cut + 1);
  if (!all_digits(first)) return std::nullopt;
  return "GE-Proton" + std::string(first) + "-" + std::string(second);
}

// Drops a final ".0", so "proton 9.0" and "9" both become "proton_9". A tail such as "8.1" is not
// all digits and gives none.
std::optional<std::string> numbered(std::string_view s) {
  auto tail = tail_after_proton(s);
  if (tail.size() >= 2 && tail.ends_with(".0")) tail.remove_suffix(2);
  if (!all_digits(tail)) return std::nullopt;
  return "proton_" + std::string(tail);
}

std::optional<std::string> alias(std::string_view s) {
  // Rows have a fixed width and shorter ones are padded with empty strings, which the search
  // skips.
  struct Row {
    std::string_view canonical;
    std::array<std::string_view, 5> spellings;
  };
  static constexpr std::array<Row, 7> rows{{
      {"proton_experimental", {"ex", "exp", "experimental", "proton experimental", "proton_experimental"}},
      {"proton_hotfix", {"hf", "hot", "fix", "hotfix", "хотфикс"}},
      {"steamlinuxruntime", {"scout", "скаут", "steamlinuxruntime", "", ""}},
      {"steamlinuxruntime_sniper", {"sniper", "снайпер", "steamlinuxruntime_sniper", "", ""}},
      {"steamlinuxruntime_soldier", {"soldier", "солдат", "steamlinuxruntime_soldier", "", ""}},
      {"scout_ldlp", {"legacy", "легаси", "scout_ldlp", "", ""}},
      {"proton-cachyos", {"cachyos", "кэчи", "proton-cachyos", "proton_cachyos", ""}},
  }};
  // Whole spellings are compared, with no prefix matching, so a longer name that merely contains
  // an alias is left alone.
  for (const auto& row : rows)
    for (auto sp : row.spellings)
      if (!sp.empty() && sp == s) return std::string(row.canonical);
  const std::string short_name(kLumenShort);
  if (s == short_name || s == short_name + "proton" || s == short_name + "-proton" || s == short_name + "_proton" ||
      s == qv_base::ascii_lower(kLumenCanonical))
    return std::string(kLumenCanonical);
  return std::nullopt;
}

}  // namespace

// Goes from patterns to fixed spellings: GE builds, numbered releases, the text before a bracket,
// then names and aliases. The helpers compare with lower-case text, so the spelling is trimmed and
// lowered once, up front.
std::optional<std::string> normalize_name(std::string_view spelling) {
  const std::string s = qv_base::to_lower(qv_base::trim(spelling));
  if (s.empty()) return std::nullopt;
  if (auto ge = ge_proton(s)) return ge;
  if (auto num = numbered(s)) return num;
  // "Proton 9.0 (Beta)" fails as a number because of its bracket, so the part before it, "proton
  // 9.0", is tried alone and gives "proton_9". That part holds no further bracket, so the
  // recursion is one level deep. With nothing before the bracket the search goes on below.
  if (const auto paren = s.find('('); paren != std::string::npos) {
    const auto before = qv_base::trim(std::string_view(s).substr(0, paren));
    if (auto inner = normalize_name(before)) return inner;
  }
  // Catches Steam's folder spelling: "proton - experimental" loses "proton" and the separators
  // around the dash, leaving "experimental".
  const auto tail = tail_after_proton(s);
  if (tail == "hotfix") return "proton_hotfix";
  if (tail == "experimental") return "proton_experimental";
  if (auto a = alias(s)) return a;
  // The caller's own text is returned here, not the lowered copy, because folder names are matched
  // exactly first.
  return std::string(spelling);
}

std::optional<std::uint32_t> steam_appid(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 20> table{{
      {"scout", 1070560},
      {"steamlinuxruntime", 1070560},
      {"soldier", 1391110},
      {"steamlinuxruntime_soldier", 1391110},
      {"sniper", 1628350},
      {"steamlinuxruntime_sniper", 1628350},
      {"proton_experimental", 1493710},
      {"proton - experimental", 1493710},
      {"proton_hotfix", 2180100},
      {"proton hotfix", 2180100},
      {"proton_7", 1887720},
      {"proton 7.0", 1887720},
      {"proton_8", 2348590},
      {"proton 8.0", 2348590},
      {"proton_9", 2805730},
      {"proton 9.0", 2805730},
      {"proton_10", 3658110},
      {"proton 10.0", 3658110},
      {"proton_11", 4628710},
      {"proton 11.0", 4628710},
  }};
  // Blanks at the ends and letter case are forgiven, but nothing is normalized: a bare "9" has no
  // row and gives none.
  const std::string t = qv_base::to_lower(qv_base::trim(name));
  for (const auto& [spelling, id] : table)
    if (spelling == t) return id;
  return std::nullopt;
}

// Judges by prefix without normalizing, so it needs a canonical or folder name: "proton_9" is a
// Steam tool, while a bare "9" falls through to CustomTool.
Provider provider(std::string_view name) {
  const std::string t = qv_base::to_lower(qv_base::trim(name));
  // Seven is the length of "proton_" and "proton ", the shortest prefixes tested below.
  if (t.size() < 7) return Provider::CustomTool;
  if (t.starts_with("proton_")) return Provider::SteamTool;
  if (t.size() >= 17 && t.starts_with("steamlinuxruntime")) return Provider::SteamTool;
  if (t == "scout_ldlp") return Provider::SteamTool;
  // With a blank after "proton" the name could be Steam's folder or a CachyOS build, so that word
  // decides. The canonical "proton-cachyos" has a dash and reaches the last line.
  if (t.starts_with("proton "))
    return t.find("cachyos") != std::string::npos ? Provider::CustomTool : Provider::SteamTool;
  return Provider::CustomTool;
}

std::string display_name(std::string_view spelling) {
  const auto c = normalize_name(spelling);
  if (!c) return std::string(spelling);
  if (c->starts_with("proton_")) {
    if (*c == "proton_hotfix") return "Proton Hotfix";
    if (*c == "proton_experimental") return "Proton Experimental";
    // Skips the seven characters of "proton_": "proton_9" is shown as "Proton 9".
    return "Proton " + c->substr(7);
  }
  if (c->size() >= 17 && c->starts_with("steamlinuxruntime")) {
    auto rest = std::string_view(*c).substr(17);
    while (!rest.empty() && rest.front() == '_') rest.remove_prefix(1);
    // The name without a suffix is the scout runtime, matching the alias table.
    if (rest.empty()) return "Steam Linux Runtime (scout)";
    return "Steam Linux Runtime (" + std::string(rest) + ")";
  }
  return *c;
}

// Gives the short form, which normalize_name turns back into the same canonical name for Steam's
// tools: "Proton 9.0 (Beta)" gives "9", and "9" gives "proton_9" again. Other names stay
// canonical.
std::optional<std::string> recipe_spelling(std::string_view spelling) {
  auto c = normalize_name(spelling);
  if (!c) return std::nullopt;
  if (c->starts_with("proton_")) return c->substr(7);
  if (*c == "steamlinuxruntime") return "scout";
  if (*c == "steamlinuxruntime_sniper") return "sniper";
  if (*c == "steamlinuxruntime_soldier") return "soldier";
  if (*c == "scout_ldlp") return "legacy";
  return c;
}

}  // namespace qv_core::proton
