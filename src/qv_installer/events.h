#pragma once
// Process-wide flag from --events: set once by the entry before any other thread starts.
#include <atomic>
#include <cstdint>
#include <string_view>

namespace qv_installer {

extern std::atomic<bool> EVENTS;

// Prints one "@qv " progress line on standard output.
void print_progress_line(std::string_view stage, std::string_view level, std::string_view message, uint64_t bytes = 0,
                         uint64_t of = 0);

}  // namespace qv_installer
