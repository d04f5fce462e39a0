#pragma once
// A scripted install that writes nothing: the same kind of progress events as a real install,
// with fixed texts, sizes and pauses that run fast, slow down, stall and recover, ending in
// Done or, with `fail`, in the runtime-unavailable error.
#include <cstdint>
#include <expected>
#include <string>

#include "qv_base/clock.h"
#include "qv_core/install/types.h"

namespace qv_installer::demo_install {

inline constexpr uint64_t kTotal = 7'400'000'000;

// Sends failures are ignored; a set cancel flag ends the script at its next check, silently.
// Always succeeds.
std::expected<void, std::string> run(const qv_core::install::ProgressChannel::Sender& progress,
                                     const qv_core::install::CancelFlag& cancel, bool fail, bool verify,
                                     qv_base::Clock& clock = qv_base::system_clock());

}  // namespace qv_installer::demo_install
