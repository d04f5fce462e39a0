#pragma once
// The compatibility-tool mapping in Steam's text config.vdf, edited in place as text so that
// everything else in the file stays as the client wrote it. A file that does not read as
// KeyValues text is refused and left alone.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv_core/error.h"

namespace qv_core::steam::vdf_text {

// The closing brace of the block opened at `open`; braces inside quoted text do not count.
std::optional<size_t> find_matching_brace(std::string_view text, size_t open);
// A text as it stands between the quotes of a KeyValues value (backslash escapes).
std::string escape(std::string_view text);
// The mapping entry of one app id, as written into the CompatToolMapping block.
std::string mapping_entry(std::uint32_t appid, std::string_view tool, std::uint32_t priority);

// Makes CompatToolMapping name `tool` for `appid`; keeps a one-time backup `config.vdf.bak`.
std::expected<void, CoreError> apply_compat_tool_mapping(const std::filesystem::path& config, std::uint32_t appid,
                                                         std::string_view tool, std::uint32_t priority);
// Takes the mapping entry of `appid` out (the same backup first); false when there was none.
std::expected<bool, CoreError> remove_compat_tool_mapping(const std::filesystem::path& config, std::uint32_t appid);

}  // namespace qv_core::steam::vdf_text
