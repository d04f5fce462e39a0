#pragma once
// The id Steam gives a non-Steam shortcut, computed here so it is known before anything is written.
#include <cstdint>
#include <string_view>

namespace qv_core::steam::appid {

// CRC-32 of the lower-cased executable (one pair of surrounding quotes dropped) followed by the
// lower-cased name, with the top bit set.
std::uint32_t calculate_appid(std::string_view exe, std::string_view name);

}  // namespace qv_core::steam::appid
