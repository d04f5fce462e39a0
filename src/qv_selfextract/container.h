#pragma once
#include <filesystem>

namespace qv_selfextract::container {

// Whether the file ends in a package footer ("QVRUNEND" before its last byte). Never fails:
// a missing, unreadable or short file answers false. Flag and offset are not looked at.
bool carries_payload(const std::filesystem::path& path);

}  // namespace qv_selfextract::container
