/*
 * Reads short text files into link tiles, notes and tips, and turns screenshot names into paths.
 * The link and note loaders try their sources in order and treat one that parses to nothing as
 * absent, so the next gets its turn. Tips go the other way round: files on disk come first and the
 * carried ones are the fallback. A Tips object keeps its own order, position and generator state,
 * so next_tip can go on for ever over a list that is not empty.
 */
#include "qv_installer/wizard/carried.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "qv_base/log.h"
#include "qv_base/read_file.h"
#include "qv_base/text.h"
#include "qv_installer/summary.h"
#include "qv_installer/wizard/lines.h"
#include "qv_selfextract/modular.h"

namespace qv_installer {
namespace {

namespace fs = std::filesystem;

auto logger() { return qv_base::log::get("qv_installer"); }

// A variable that is set but empty still gives a path, an empty one, and names joined to it are
// then looked up in the working folder.
std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<fs::path>(v) : std::nullopt;
}

// The file of a variable's folder: the language's, or the English one only when that cannot be read.
std::optional<std::string> explicit_text(const fs::path& dir, const std::string& kind, std::string_view lang) {
  if (auto t = qv_base::read_text_file(dir / (kind + "." + std::string(lang) + ".txt"))) return *t;
  if (auto t = qv_base::read_text_file(dir / (kind + ".en.txt"))) return *t;
  return std::nullopt;
}

// English stands in only when the language's file is absent; one that is there but holds no usable
// line is still returned.
std::optional<std::string> carried_text(const std::string& kind, std::string_view lang) {
  if (auto t = content::text(kind + "." + std::string(lang) + ".txt")) return t;
  return content::text(kind + ".en.txt");
}

// Cuts at bars into at most max trimmed pieces, the last keeping further bars: with max 5,
// "ok|a|b|c|d|e" ends in "d|e". There is at least one piece, so callers may read f[0] unchecked.
// The pieces are views into line and must be copied before its text goes away.
std::vector<std::string_view> fields(std::string_view line, size_t max) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < max) {
    auto bar = line.find('|');
    if (bar == std::string_view::npos) break;
    out.push_back(qv_base::trim(line.substr(0, bar)));
    line.remove_prefix(bar + 1);
  }
  out.push_back(qv_base::trim(line));
  return out;
}

}  // namespace

// ---- links -------------------------------------------------------------------------------------

namespace links {

std::optional<LinkSpec> parse_line(std::string_view line) {
  // npos means no limit, so fields after the target are split off and ignored instead of becoming
  // part of it.
  auto f = fields(line, std::string_view::npos);
  if (f.size() < 3 || f[0].empty() || f[2].empty()) return std::nullopt;
  return LinkSpec{std::string(f[0]), std::string(f[1].empty() ? f[0] : f[1]), std::string(f[2])};
}

std::vector<LinkSpec> parse(std::string_view text) {
  std::vector<LinkSpec> out;
  for (auto line : lines::value_lines(text))
    if (auto l = parse_line(line)) out.push_back(std::move(*l));
  return out;
}

std::optional<std::string> first_value(std::string_view text) {
  auto values = lines::value_lines(text);
  if (values.empty()) return std::nullopt;
  return std::string(values.front());
}

std::vector<fs::path> roots() {
  std::vector<fs::path> out;
  if (auto dir = env_dir("QV_LINKS_DIR")) out.push_back(*dir);
  for (const char* f : {"links", "assets/links", "../assets/links"}) out.emplace_back(f);
  return out;
}

std::optional<std::vector<LinkSpec>> load(std::string_view lang) {
  // Gives nullopt for a text without a valid tile, which sends load on to its next source.
  auto carried_or_explicit = [](const std::optional<std::string>& text) -> std::optional<std::vector<LinkSpec>> {
    if (!text) return std::nullopt;
    auto tiles = parse(*text);
    if (tiles.empty()) return std::nullopt;
    logger()->info("links: {} carried or explicit", tiles.size());
    return tiles;
  };
  if (auto dir = env_dir("QV_LINKS_DIR"))
    if (auto tiles = carried_or_explicit(explicit_text(*dir, "links", lang))) return tiles;
  if (auto tiles = carried_or_explicit(carried_text("links", lang))) return tiles;
  // The variable's folder comes round again as the first root. This time its files are judged one
  // by one, so its English file can serve when the language's file was readable but held no tile.
  for (const auto& root : roots()) {
    // Both names are tried in one root before the next root, so links/links.en.txt wins over
    // assets/links/links.ru.txt.
    for (auto path : {root / ("links." + std::string(lang) + ".txt"), root / "links.en.txt"}) {
      auto text = qv_base::read_text_file(path);
      if (!text) continue;
      auto tiles = parse(*text);
      if (tiles.empty()) continue;
      logger()->info("links: {} from {}", tiles.size(), path.string());
      return tiles;
    }
  }
  logger()->info("links: none found");
  return std::nullopt;
}

// The wallet has no language. A file with only blanks and comments does not stop the search, which
// goes on to the next source.
std::optional<std::string> load_wallet() {
  if (auto dir = env_dir("QV_LINKS_DIR"))
    if (auto text = qv_base::read_text_file(*dir / "wallet.txt"))
      if (auto v = first_value(*text)) return v;
  if (auto text = content::text("wallet.txt"))
    if (auto v = first_value(*text)) return v;
  for (const auto& root : roots()) {
    auto path = root / "wallet.txt";
    if (auto text = qv_base::read_text_file(path)) {
      if (auto v = first_value(*text)) {
        logger()->info("wallet: from {}", path.string());
        return v;
      }
    }
  }
  return std::nullopt;
}

}  // namespace links

// ---- notes -------------------------------------------------------------------------------------

namespace notes {

std::optional<NoteSpec> parse_line(std::string_view line) {
  auto f = fields(line, 5);
  if (f.size() < 2 || f[1].empty()) return std::nullopt;
  NoteSpec n;
  // The match is exact, so "Error" or an unknown tone becomes "ok".
  n.tone = f[0] == "error" ? "error" : f[0] == "warn" ? "warn" : "ok";
  n.text = std::string(f[1]);
  if (f.size() > 2) n.detail = std::string(f[2]);
  // "warn|Text|Detail|Open" has four fields, so its action is dropped and the note stays without
  // one.
  if (f.size() > 4 && !f[3].empty() && !f[4].empty()) {
    n.action = std::string(f[3]);
    n.target = std::string(f[4]);
  }
  return n;
}

std::vector<NoteSpec> parse(std::string_view text) {
  std::vector<NoteSpec> out;
  for (auto line : lines::value_lines(text))
    if (auto n = parse_line(line)) out.push_back(std::move(*n));
  return out;
}

std::vector<NoteSpec> load(std::string_view lang) {
  for (int source = 0; source < 2; ++source) {
    std::optional<std::string> text;
    if (source == 0) {
      if (auto dir = env_dir("QV_NOTES_DIR")) text = explicit_text(*dir, "notes", lang);
    } else {
      text = carried_text("notes", lang);
    }
    if (!text) continue;
    auto list = parse(*text);
    if (list.empty()) continue;
    logger()->info("notes: {} carried or explicit", list.size());
    return list;
  }
  return {};
}

}  // namespace notes

// ---- tips --------------------------------------------------------------------------------------

namespace tips {

// The sum and the products rely on unsigned wrap-around. Changing a constant changes the order
// that seeded gives for a seed.
uint64_t splitmix64(uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void Tips::shuffle() {
  // With an empty list, size() - 1 below would wrap to a huge index.
  if (tips_.size() < 2) return;
  for (size_t i = tips_.size() - 1; i >= 1; --i) {
    // j may equal i, which leaves a tip in place. The state carries on between calls, so a later
    // shuffle draws new numbers.
    size_t j = static_cast<size_t>(splitmix64(state_) % (i + 1));
    std::swap(tips_[i], tips_[j]);
  }
}

Tips Tips::seeded(std::vector<std::string> list, uint64_t seed) {
  Tips t;
  t.tips_ = std::move(list);
  // The seed has to be in place before the shuffle, which draws from it; the same list and seed
  // then give the same order.
  t.state_ = seed;
  t.shuffle();
  return t;
}

Tips Tips::make(std::vector<std::string> list) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  uint64_t nanos = since.count() < 0
                       ? 0
                       : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  // The process id goes into the upper half, so two processes started at the same instant still
  // get different seeds.
  return seeded(std::move(list), nanos ^ (static_cast<uint64_t>(getpid()) << 32));
}

Tips Tips::from_file(const fs::path& path) {
  auto text = qv_base::read_text_file(path);
  if (!text) {
    logger()->debug("tips: cannot read {}: {}", path.string(), text.error().display());
    return {};
  }
  return make(qv_selfextract::modular::parse_tips(*text));
}

Tips Tips::load(std::string_view lang) {
  const std::string name = "tips." + std::string(lang) + ".txt";
  std::vector<fs::path> files;
  if (auto dir = env_dir("QV_TIPS_DIR")) files.push_back(*dir / name);
  for (const char* f : {"tips", "assets/tips", "../assets/tips"}) files.push_back(fs::path(f) / name);
  for (const auto& f : files) {
    std::error_code ec;
    // The error_code overload makes a path that cannot be examined count as no file instead of
    // throwing.
    if (!fs::is_regular_file(f, ec)) continue;
    auto t = from_file(f);
    if (!t.tips().empty()) return t;
    // The first file found decides: if it gives no tips, the remaining folders are skipped and the
    // carried tips are used.
    break;
  }
  return make(content::tips(std::string(lang)));
}

std::optional<std::string> Tips::next_tip() {
  if (tips_.empty()) return std::nullopt;
  if (next_ < tips_.size()) return tips_[next_++];
  if (tips_.size() > 1) {
    // Copied, because the shuffle moves the strings about. If A, B, C ended on C and the shuffle
    // gives C, A, B, the swap makes it B, A, C and B is shown. A list of one skips this and
    // repeats its tip.
    const std::string last = tips_.back();
    shuffle();
    if (tips_.front() == last) std::swap(tips_.front(), tips_.back());
  }
  // The front tip is handed out right here, so the next call starts at index 1.
  next_ = 1;
  return tips_.front();
}

}  // namespace tips

// ---- screenshots -------------------------------------------------------------------------------

namespace entertainment {

std::vector<fs::path> screenshot_paths(const std::optional<fs::path>& folder, const std::vector<std::string>& names) {
  std::vector<fs::path> out;
  if (!folder) return out;
  for (const auto& name : names) {
    fs::path rel(name);
    // Joining an absolute path with / would replace the folder instead of extending it.
    if (name.empty() || rel.is_absolute() || name.front() == '/' || name.front() == '\\') continue;
    bool dotdot = false;
    for (const auto& part : rel) dotdot |= part == "..";
    // To fs::path on POSIX a backslash is an ordinary character, so "a\..\b" is a single part in
    // the loop above; splitting at backslashes finds the ".." in it.
    for (auto piece : qv_base::split(name, '\\')) dotdot |= piece == "..";
    if (!dotdot) out.push_back(*folder / rel);
  }
  return out;
}

}  // namespace entertainment

}  // namespace qv_installer
