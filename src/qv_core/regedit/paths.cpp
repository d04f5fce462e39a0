// Drive paths inside .reg text and their rewriting for the real install folder.
#include <re2/re2.h>
#include <unicode/uchar.h>

#include <optional>

#include "qv_base/text.h"
#include "qv_core/regedit/regedit.h"

namespace qv_core::regedit {
namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The game's name cut at every non-letter, non-digit; canonical pieces of 4 or more characters.
std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::string cur;
  auto flush = [&] {
    auto c = canon(cur);
    if (c.size() >= 4) words.push_back(std::move(c));
    cur.clear();
  };
  for (char32_t cp : qv_base::utf8_to_u32(name)) {
    if (u_isalnum(static_cast<UChar32>(cp)))
      qv_base::append_utf8(cur, cp);
    else
      flush();
  }
  flush();
  return words;
}

std::string escape(std::string_view path) {
  std::string out;
  for (char c : path) {
    out += c;
    if (c == '\\') out += '\\';
  }
  return out;
}

std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') ++i;
  }
  return out;
}

// A network folder has no drive; its leading "\\" is kept in front of the rebuilt path.
std::string join_real(const DrivePath& base, std::string_view lead, const std::vector<std::string>& comps) {
  if (!base.drive.empty()) return join_drive(base.drive, comps);
  return std::string(lead) + join_drive("", comps);
}

std::string leading_backslashes(std::string_view win) {
  size_t n = 0;
  while (n < win.size() && (win[n] == '\\' || win[n] == '/')) ++n;
  return std::string(n, '\\');
}

std::optional<size_t> find_from_end(const std::vector<std::string>& comps, auto&& pred) {
  for (size_t i = comps.size(); i-- > 0;)
    if (pred(canon(comps[i]))) return i;
  return std::nullopt;
}

}  // namespace

std::string canon(std::string_view text) {
  std::string out;
  for (char c : text)
    if (ascii_alnum(c)) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

DrivePath split_drive(std::string_view path) {
  std::string s(path);
  for (char& c : s)
    if (c == '/') c = '\\';
  DrivePath out;
  std::string_view rest = s;
  if (s.size() >= 2 && s[1] == ':' && ascii_letter(s[0])) {
    out.drive = s.substr(0, 2);
    rest = std::string_view(s).substr(2);
    while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  }
  for (auto& piece : qv_base::split(rest, '\\'))
    if (!piece.empty()) out.components.push_back(std::move(piece));
  return out;
}

std::string join_drive(std::string_view drive, const std::vector<std::string>& components) {
  std::string joined;
  for (size_t i = 0; i < components.size(); ++i) {
    if (i) joined += '\\';
    joined += components[i];
  }
  if (drive.empty()) return joined;
  return std::string(drive) + "\\" + joined;
}

std::string to_windows_path(const std::filesystem::path& path) {
  std::string s = qv_base::utf8_lossy(path.string());
  for (char& c : s)
    if (c == '/') c = '\\';
  if (!s.empty() && s.front() == '\\') return "Z:\\" + s.substr(1);
  return "Z:" + s;
}

Rewritten rewrite_paths_in_text(std::string_view text, std::string_view install_win, std::string_view exe_win,
                                std::string_view exe, std::string_view game_name) {
  const DrivePath a = split_drive(install_win);
  const DrivePath b = split_drive(exe_win);
  const std::string a_lead = leading_backslashes(install_win), b_lead = leading_backslashes(exe_win);
  const std::string dir_key = a.components.empty() ? std::string() : canon(a.components.back());
  const std::filesystem::path exe_path{std::string(exe)};
  const std::string file_key = canon(exe_path.filename().string());
  const std::string stem_key = canon(exe_path.stem().string());
  const auto words = name_words(game_name);

  static const RE2 pattern("([A-Za-z]:[\\\\/][^\"\\r\\n]*)");
  Rewritten out;
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m;
  size_t copied = 0;
  size_t pos = 0;
  while (pos < text.size() && pattern.Match(input, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    const size_t start = static_cast<size_t>(m.data() - text.data());
    size_t end = start + m.size();
    pos = end == start ? end + 1 : end;
    std::string_view raw = text.substr(start, end - start);
    // A lone backslash at the end escapes the quote that follows; it stays outside the path.
    size_t trailing = 0;
    while (trailing < raw.size() && raw[raw.size() - 1 - trailing] == '\\') ++trailing;
    std::string_view kept_tail;
    if (trailing % 2 == 1) {
      raw.remove_suffix(1);
      kept_tail = "\\";
    }
    const DrivePath found = split_drive(unescape(raw));
    if (found.components.empty()) continue;

    std::optional<std::string> replacement;
    auto splice = [&](size_t i) {
      std::vector<std::string> comps = a.components;
      comps.insert(comps.end(), found.components.begin() + static_cast<long>(i) + 1, found.components.end());
      return join_real(a, a_lead, comps);
    };
    if (!file_key.empty() && canon(found.components.back()) == file_key) {
      replacement = join_real(b, b_lead, b.components);
    } else if (auto i = dir_key.empty() ? std::nullopt : find_from_end(found.components, [&](const std::string& c) {
                 return c == dir_key;
               })) {
      replacement = splice(*i);
    } else if (auto j = stem_key.empty() ? std::nullopt : find_from_end(found.components, [&](const std::string& c) {
                 return c == stem_key;
               })) {
      replacement = splice(*j);
    } else {
      for (const auto& w : words) {
        auto k = find_from_end(found.components,
                               [&](const std::string& c) { return !c.empty() && c.find(w) != std::string::npos; });
        if (k) {
          replacement = splice(*k);
          break;
        }
      }
    }
    if (!replacement) continue;
    out.text.append(text.substr(copied, start - copied));
    out.text += escape(*replacement);
    out.text += kept_tail;
    copied = end;
    ++out.count;
  }
  out.text.append(text.substr(copied));
  return out;
}

}  // namespace qv_core::regedit
