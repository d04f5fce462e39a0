#pragma once
// Reading "@qv " progress lines back into events, and the titles of the packing stages.
#include <optional>
#include <string_view>

#include "qv_selfextract/progress.h"

namespace qv_selfextract::progress {

// One line without its line end; none when it is not an event line. Bad numbers read as 0.
std::optional<Event> read_event(std::string_view line);

// The Russian title of a packing stage; any other name comes back unchanged.
std::string_view stage_title(std::string_view stage);

}  // namespace qv_selfextract::progress
