#pragma once
// A profile's user collections (cloud-storage-namespace-1.json): put one app into a named one, or take it out.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv_base/clock.h"
#include "qv_core/error.h"

namespace qv_core::steam::collections {

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::string_view data);
// "uc-" and 14 characters of A-Z a-z 0-9 + /, from the time and the process id.
std::string new_collection_id(std::uint64_t unix_nanos, std::uint32_t pid);

std::expected<void, CoreError> add_to_collection(const std::filesystem::path& profile, std::string_view name,
                                                 std::uint32_t appid,
                                                 const qv_base::Clock& clock = qv_base::system_clock());
// Takes the app out of the named collection's added list; false when it was not there.
std::expected<bool, CoreError> remove_from_collection(const std::filesystem::path& profile, std::string_view name,
                                                      std::uint32_t appid,
                                                      const qv_base::Clock& clock = qv_base::system_clock());

}  // namespace qv_core::steam::collections
