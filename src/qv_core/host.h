#pragma once
// Folders of the machine a game is installed on, worked out from the user's home folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv_core::host {

// HOME when set (even empty), else USERPROFILE; none without either.
std::optional<std::filesystem::path> home_dir();

class Host {
 public:
  enum Kind : uint8_t {
    Windows,  // the native Windows machine: the prefix's drive_c is the drive above the home folder
    Linux,    // games run in a compatibility prefix; prefix paths stay as written
  };
  constexpr Host(Kind k = Windows) : kind_(k) {}
  constexpr Kind kind() const { return kind_; }
  // The machine this program runs on.
  static constexpr Host native() {
#ifdef _WIN32
    return Host(Windows);
#else
    return Host(Linux);
#endif
  }

  // The folder that stands for the prefix's drive_c, or none.
  std::optional<std::filesystem::path> prefix_root(const std::optional<std::filesystem::path>& prefix) const;
  // A path relative to drive_c as this machine needs it ("users/<name>/..." gets this user's name).
  std::string rewrite_prefix_path(std::string_view path) const;
  // home/Games, or the relative "Games" without a home folder.
  static std::filesystem::path default_installdir();
  // home/Desktop, or none.
  static std::optional<std::filesystem::path> desktop();

 private:
  Kind kind_;
};

}  // namespace qv_core::host
