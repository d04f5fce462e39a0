#pragma once
// One chunk into one zstd frame in memory.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qv_base/io_error.h"

namespace qv_selfextract::pack {

// Compresses `data` at `level` with the worker count of zstd_worker_count().
qv_base::IoResult<std::vector<uint8_t>> compress(std::span<const uint8_t> data, int32_t level);

// QV_ZSTD_THREADS (read on every call) when it is a number, capped at 64; else the processor
// count capped at 8, or 1 when the system cannot tell.
uint32_t zstd_worker_count();
// The same rule over given inputs: the variable's raw value (none when unset) and the
// processor count (0 when unknown).
uint32_t zstd_worker_count_for(std::optional<std::string_view> env_value, uint64_t processors);

}  // namespace qv_selfextract::pack
