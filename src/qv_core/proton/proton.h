#pragma once
// Compatibility runtimes: the many spellings of a runtime's name, and which runtimes a Steam
// installation already has. Everything here only reads the disk and never fails.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_core::proton {

// --- names ---------------------------------------------------------------------------------

// A tool Steam installs itself (addressed by an app id) or a tool folder we put in place.
enum class Provider { SteamTool, CustomTool };

// The canonical name of a runtime spelling; none when the spelling is blank. Unknown spellings
// come back exactly as given.
std::optional<std::string> normalize_name(std::string_view spelling);
// The public Steam app id of a canonical name (or of Steam's own folder spelling).
std::optional<std::uint32_t> steam_appid(std::string_view name);
Provider provider(std::string_view name);
std::string display_name(std::string_view spelling);
std::optional<std::string> recipe_spelling(std::string_view spelling);

// --- installed runtimes --------------------------------------------------------------------

struct InstalledRuntime {
  std::string name;  // as asked for
  std::filesystem::path dir;
  std::filesystem::path proton;  // dir/proton, need not exist
  std::filesystem::path wine;
};

// Where a wanted runtime stands.
class Situation {
 public:
  enum class Kind { Ready, SteamMissing, WillInstall, WrongVersion, AlreadyHere, Missing };

  static Situation ready() { return Situation(Kind::Ready, {}); }
  static Situation steam_missing() { return Situation(Kind::SteamMissing, {}); }
  static Situation will_install() { return Situation(Kind::WillInstall, {}); }
  static Situation wrong_version(std::vector<std::string> others) {
    return Situation(Kind::WrongVersion, std::move(others));
  }
  static Situation already_here() { return Situation(Kind::AlreadyHere, {}); }
  static Situation missing(std::vector<std::string> installed) {
    return Situation(Kind::Missing, std::move(installed));
  }

  Kind kind() const { return kind_; }
  // `others` of WrongVersion, `installed` of Missing; empty for the other kinds.
  const std::vector<std::string>& names() const { return names_; }
  // The variant's name, with its field for WrongVersion and Missing: Missing { installed: ["a"] }
  std::string debug_text() const;

  bool operator==(const Situation&) const = default;

 private:
  Situation(Kind k, std::vector<std::string> n) : kind_(k), names_(std::move(n)) {}
  Kind kind_;
  std::vector<std::string> names_;
};

std::string_view kind_name(Situation::Kind kind);

// Folder names of installed runtimes under compatibilitytools.d and steamapps/common, unique,
// byte-wise sorted.
std::vector<std::string> list_installed(const std::filesystem::path& steam_root);
std::optional<std::filesystem::path> find_proton_install_dir(std::string_view name,
                                                             const std::filesystem::path& steam_root);
std::optional<InstalledRuntime> find_installed(std::string_view name, const std::filesystem::path& steam_root);
std::optional<std::filesystem::path> find_proton_binary(std::string_view name, const std::filesystem::path& steam_root);
// A finished runtime folder, as opposed to a half-written one.
bool runtime_complete(const std::filesystem::path& dir);
Situation situation(std::string_view wanted, bool carried, const std::vector<std::string>& installed);

}  // namespace qv_core::proton
