/*
 * Answers three questions about the machine from sysfs text files and one environment variable.
 * Platform::detect() asks them independently, and something unreadable or unset simply leaves its
 * flag false, so detection reports no errors. The overload without parameters supplies the real
 * sysfs root and the process environment.
 */
#include "qv_installer/wizard/platform.h"

#include <cstdlib>
#include <iterator>
#include <sstream>
#include <vector>

#include "qv_base/read_file.h"
#include "qv_base/text.h"

namespace qv_installer::platform {
namespace {

namespace fs = std::filesystem;

// An unsigned 64-bit hexadecimal word with an optional leading "+".
std::optional<uint64_t> parse_hex(std::string_view w) {
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  if (w.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char ch : w) {
    int d;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      d = ch - 'A' + 10;
    else
      return std::nullopt;
    // A set bit among the top four would be shifted out by the next digit. Sixteen significant
    // digits fit, and leading zeros cost nothing.
    if (v >> 60) return std::nullopt;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return v;
}

bool any_gamepad(const fs::path& sys) {
  std::error_code ec;
  fs::directory_iterator it(sys / "class/input", ec);
  if (ec) return false;
  // Stepping reports through `ec` instead of throwing; a failed step ends the search with no
  // gamepad found.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const auto name = it->path().filename().string();
    if (!qv_base::is_valid_utf8(name) || !name.starts_with("event")) continue;
    auto caps = qv_base::read_text_file(it->path() / "device/capabilities/key");
    if (caps && has_south_button(*caps)) return true;
  }
  return false;
}

}  // namespace

bool has_south_button(std::string_view capabilities) {
  std::istringstream in{std::string(capabilities)};
  std::vector<std::string> words{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
  // Five words are needed to reach the button: four cover only codes 0 to 255.
  if (words.size() < 5) return false;
  // The words are 64 bits wide with the highest first, so the last holds codes 0 to 63. Code 304
  // is 4 * 64 + 48: the fifth word from the end, bit 48.
  auto word = parse_hex(words[words.size() - 5]);
  return word && ((*word >> 48) & 1);
}

std::string read_dmi(const fs::path& sys, std::string_view name) {
  auto text = qv_base::read_text_file(sys / "devices/virtual/dmi/id" / std::string(name));
  return text ? std::string(qv_base::trim(*text)) : std::string();
}

std::string read_dmi(std::string_view name) { return read_dmi("/sys", name); }

Platform Platform::detect(const fs::path& sys, const Getenv& getenv) {
  Platform p;
  // The product names count only under this vendor.
  if (read_dmi(sys, "sys_vendor") == "Valve") {
    auto product = read_dmi(sys, "product_name");
    p.deck = product == "Jupiter" || product == "Galileo";
  }
  auto desktop = getenv("XDG_CURRENT_DESKTOP");
  // The whole value must match, ignoring ASCII case; a colon-separated list that contains the word
  // does not.
  p.game_mode = desktop && qv_base::is_valid_utf8(*desktop) && qv_base::ascii_lower(*desktop) == "gamescope";
  p.gamepad = any_gamepad(sys);
  return p;
}

Platform Platform::detect() {
  return detect("/sys", [](std::string_view name) -> std::optional<std::string> {
    // The view need not end in a NUL, so getenv gets a copy. A variable set to nothing gives an
    // empty string, not nullopt.
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
  });
}

}  // namespace qv_installer::platform
