#pragma once
// Checking every chunk file against its recorded digest before anything is unpacked. Only the
// stored bytes are hashed, nothing is decompressed.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qv_base/io_error.h"
#include "qv_source/unpack_source.h"

namespace qv_source::verify {

struct PlannedChunk {
  std::string chunk;
  std::string module;  // "(unknown module)" when no active module has it
  std::string path;    // "{id} (not found in any module)" when the chunk has no file
  std::string sha256;  // empty when the map has no entry
  uint64_t size = 0;   // stored size when the plan was made; 0 when the file was missing
};

struct VerifyError {
  enum class Kind { Unreadable, NoDigest, Cancelled, Mismatch };
  Kind kind;
  std::string chunk;
  std::string module;
  std::string path;
  std::string expected;
  std::string actual;
  std::optional<qv_base::IoError> io;  // Unreadable

  std::string display() const;
};

struct VerifyPlan {
  std::vector<PlannedChunk> entries;
  uint64_t total_bytes = 0;

  static VerifyPlan skipping(const UnpackSource& source, const std::set<std::string>& skip);
  static VerifyPlan of(const UnpackSource& source);
  // Only the chunks whose module is empty or listed; the full plan when that leaves nothing.
  static VerifyPlan of_modules(const UnpackSource& source, const std::vector<std::string>& modules);
};

using Cancel = std::shared_ptr<const std::atomic<bool>>;

// (chunks verified, stored bytes hashed), or the first failure.
std::expected<std::pair<uint64_t, uint64_t>, VerifyError> verify_plan_watching(
    const UnpackSource& source, const VerifyPlan& plan, const std::function<void(uint64_t)>& on_bytes,
    const std::function<void(const std::string&)>& on_chunk, const Cancel& cancel);

std::expected<std::pair<uint64_t, uint64_t>, VerifyError> verify_plan(const UnpackSource& source,
                                                                      const VerifyPlan& plan,
                                                                      const std::function<void(uint64_t)>& on_bytes,
                                                                      const Cancel& cancel);
std::expected<std::pair<uint64_t, uint64_t>, VerifyError> verify_all(const UnpackSource& source);

}  // namespace qv_source::verify
