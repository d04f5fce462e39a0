#include "qv_installer/wizard/platform.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace qv_installer::platform;

namespace {

Getenv env_with(std::optional<std::string> desktop) {
  return [desktop](std::string_view name) { return name == "XDG_CURRENT_DESKTOP" ? desktop : std::nullopt; };
}

// A key bitmap of five 64-bit words, most significant first; `fifth_from_end` is the word
// that holds key codes 256-319.
std::string caps(std::string fifth_from_end) { return fifth_from_end + " 0 0 0 0\n"; }

}  // namespace

// Both names must match exactly, including case. The trailing newline of the first row is dropped
// before comparing, and a missing file counts as no match.
TEST(Platform, DeckFromTheFirmwareNames) {
  struct Case {
    std::optional<std::string> vendor, product;
    bool deck;
  } cases[] = {
      {"Valve\n", "Galileo\n", true}, {"Valve", "Jupiter", true},       {"valve", "Jupiter", false},
      {"Valve", "Steam Deck", false}, {std::nullopt, "Jupiter", false}, {"Valve", std::nullopt, false},
  };
  for (const auto& c : cases) {
    qv_test::TempDir sys;
    if (c.vendor) qv_test::write_file(sys / "devices/virtual/dmi/id/sys_vendor", *c.vendor);
    if (c.product) qv_test::write_file(sys / "devices/virtual/dmi/id/product_name", *c.product);
    EXPECT_EQ(Platform::detect(sys.path(), env_with(std::nullopt)).deck, c.deck) << c.vendor.value_or("-");
  }
}

TEST(Platform, GameModeSession) {
  qv_test::TempDir sys;
  // Case is ignored, but the value must match as a whole: a trailing space or a list with another
  // desktop does not count.
  struct Case {
    std::optional<std::string> value;
    bool game_mode;
  } cases[] = {{"gamescope", true},      {"GameScope", true},   {"gamescope ", false},
               {"KDE:gamescope", false}, {std::nullopt, false}, {"gamesc\xff", false}};
  for (const auto& c : cases)
    EXPECT_EQ(Platform::detect(sys.path(), env_with(c.value)).game_mode, c.game_mode) << c.value.value_or("unset");
}

TEST(Platform, GamepadFromTheKeyBitmap) {
  // The key is code 304: 304 - 256 = 48, and 1000000000000 in hex is bit 48, while 800000000000 is
  // bit 47. Words are counted from the end, so a sixth word in front changes nothing, but with
  // four words the same digits stand for lower codes. Seventeen hex digits no longer fit 64 bits
  // and give false.
  struct Case {
    const char* caps;
    bool south;
  } cases[] = {
      {"1000000000000 0 0 0 0", true},
      {"800000000000 0 0 0 0", false},
      {"1000000000000 0 0 0", false},
      {"0 1000000000000 0 0 0 0", true},
      {"+1000000000000 0 0 0 0", true},
      {"-1000000000000 0 0 0 0", false},
      {"1x 0 0 0 0", false},
      {"10000000000000000 0 0 0 0", false},
      {"ffff000000000000 0 0 0 0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_south_button(c.caps), c.south) << c.caps;

  qv_test::TempDir sys;
  EXPECT_FALSE(Platform::detect(sys.path(), env_with(std::nullopt)).gamepad);  // no input folder
  // mouse0 has the right bit but is not an event device, and event3 has only the neighbouring bit,
  // so neither counts until event7 is added.
  qv_test::write_file(sys / "class/input/mouse0/device/capabilities/key", caps("1000000000000"));
  qv_test::write_file(sys / "class/input/event3/device/capabilities/key", caps("800000000000"));
  EXPECT_FALSE(Platform::detect(sys.path(), env_with(std::nullopt)).gamepad);
  qv_test::write_file(sys / "class/input/event7/device/capabilities/key", caps("1000000000000"));
  EXPECT_EQ(Platform::detect(sys.path(), env_with("gamescope")), (Platform{false, true, true}));
}
