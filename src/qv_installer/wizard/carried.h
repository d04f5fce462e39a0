#pragma once
// The small texts a package can bring to dress the wizard: link tiles and the support wallet
// for the finish screen, finish notes, tips to read during the install and screenshots. Each is
// looked for in a folder named by a variable, among the head's carried files and, for links,
// the wallet and tips, in fixed folders under the working folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_installer::links {

struct LinkSpec {
  std::string title;
  std::string subtitle;
  std::string target;
  bool operator==(const LinkSpec&) const = default;
};

// "title|subtitle|target": the title and target not empty, an empty subtitle is the title.
std::optional<LinkSpec> parse_line(std::string_view line);
std::vector<LinkSpec> parse(std::string_view text);
std::optional<std::vector<LinkSpec>> load(std::string_view lang);
std::optional<std::string> load_wallet();
// The first line that is neither empty nor a "#" comment, trimmed.
std::optional<std::string> first_value(std::string_view text);
// QV_LINKS_DIR (when set), then "links", "assets/links", "../assets/links".
std::vector<std::filesystem::path> roots();

}  // namespace qv_installer::links

namespace qv_installer::notes {

struct NoteSpec {
  std::string tone;  // "error", "warn" or "ok"
  std::string text;
  std::string detail;
  std::string action;  // both or neither of action and target
  std::string target;
  bool operator==(const NoteSpec&) const = default;
};

// "tone|text|detail|action|target", the target taking the rest of the line.
std::optional<NoteSpec> parse_line(std::string_view line);
std::vector<NoteSpec> parse(std::string_view text);
std::vector<NoteSpec> load(std::string_view lang);

}  // namespace qv_installer::notes

namespace qv_installer::tips {

// One SplitMix64 step: advances the state and returns the next output.
uint64_t splitmix64(uint64_t& state);

// A shuffled rotation of tips that never shows one tip twice in a row.
class Tips {
 public:
  Tips() = default;
  // Seeded from the clock and the process id.
  static Tips make(std::vector<std::string> tips);
  static Tips seeded(std::vector<std::string> tips, uint64_t seed);
  // An empty rotation when the file cannot be read.
  static Tips from_file(const std::filesystem::path& path);
  // The tips of the language: the first of QV_TIPS_DIR, "tips", "assets/tips", "../assets/tips"
  // that holds tips.<lang>.txt, else the carried tips of the language.
  static Tips load(std::string_view lang);

  std::optional<std::string> next_tip();
  const std::vector<std::string>& tips() const { return tips_; }

 private:
  void shuffle();
  std::vector<std::string> tips_;
  size_t next_ = 0;
  uint64_t state_ = 0;
};

}  // namespace qv_installer::tips

namespace qv_installer::entertainment {

// The screenshot files to load, in order: names that are empty, absolute or hold ".." are left out.
std::vector<std::filesystem::path> screenshot_paths(const std::optional<std::filesystem::path>& folder,
                                                    const std::vector<std::string>& names);

// The images that load; the window side gives the loader.
template <class Image>
std::vector<Image> load_screenshots(const std::optional<std::filesystem::path>& folder,
                                    const std::vector<std::string>& names,
                                    const std::function<std::optional<Image>(const std::filesystem::path&)>& load) {
  std::vector<Image> out;
  for (const auto& p : screenshot_paths(folder, names))
    if (auto image = load(p)) out.push_back(std::move(*image));
  return out;
}

}  // namespace qv_installer::entertainment
