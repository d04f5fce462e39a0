#pragma once
// The option set of the program and its parser.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv_installer {

enum class GuiMode { Auto, Gamepad, Mouse, Keys };

std::string_view gui_mode_text(GuiMode m);
std::optional<GuiMode> gui_mode_from_text(std::string_view s);

inline constexpr std::string_view kProgramName = "qv-installer";
inline constexpr std::string_view kVersion = "0.1.0-alpha.15";

struct Cli {
  std::optional<std::filesystem::path> pack;
  std::filesystem::path installdir = "~/Games";
  bool installdir_given = false;  // without it each game gets its own folder inside installdir
  std::string lang = "ru";
  bool dry_run = false;
  std::vector<std::string> modules;
  std::vector<std::string> skip_modules;
  bool events = false;
  std::optional<std::string> output_toml;
  std::optional<GuiMode> gui;
  bool fullscreen = false;
  bool demo_blocks = false;
  std::optional<std::string> page;
  bool demo_install = false;
  bool demo_fail = false;
  bool skip_verify = false;
  bool verify_all = false;
  std::vector<std::string> skip_installed;
  bool update = false;
  std::optional<std::string> ask;
  std::vector<std::string> depots;
  bool close_steam = false;
  std::optional<std::string> fetch_url;
  std::optional<std::string> fetch_path;
  std::string fetch_style = "sftpgo";
  std::optional<std::string> fetch_token;
  std::optional<std::string> fetch_head;
  std::optional<std::filesystem::path> cache;
  std::optional<std::string> fetch_user;
  size_t fetch_streams = 1;
  // Not an option: what --fetch-head found of the user's in the cache and left, each a path and why.
  std::vector<std::pair<std::filesystem::path, std::string>> left_in_cache;
};

struct CliParseError {
  enum class Kind { Usage, Help, Version } kind = Kind::Usage;
  std::string message;  // the rendered report: usage error, help screen or version line

  int exit_code() const { return kind == Kind::Usage ? 2 : 0; }
  // Prints the report (help and version on standard output, errors on standard error) and exits.
  [[noreturn]] void exit() const;
};

// Parses the arguments after the program name.
std::expected<Cli, CliParseError> parse_cli(const std::vector<std::string>& args);

// The usage error of a value the parser took that the run finds it cannot use: `option` by its
// long name without dashes, `why` what is wrong with `value`.
CliParseError invalid_value(std::string_view option, const std::string& value, const std::string& why);

std::string short_help();
std::string long_help();

}  // namespace qv_installer
