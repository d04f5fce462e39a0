/*
 * Builds a list of chunks from the archive map, then hashes the stored bytes of each one and
 * compares the result with the recorded sha256. A plan is a snapshot: digest, module, path and
 * size are copied when it is made, while the bytes are read only during the check. The check goes
 * through the plan in order and ends at the first failure, so later chunks stay unread.
 */
#include "qv_source/verify.h"

#include <algorithm>

#include "qv_base/sha256.h"

namespace qv_source::verify {

using qv_base::IoError;

std::string VerifyError::display() const {
  switch (kind) {
    case Kind::Unreadable:
      return "chunk " + chunk + " of module " + module + " could not be read for verification (at " + path +
             "): " + (io ? io->message : std::string());
    case Kind::NoDigest:
      return "chunk " + chunk + " of module " + module + " has no usable sha256 in the archive map (at " + path +
             "); this package cannot be verified";
    case Kind::Cancelled:
      return "verification cancelled";
    case Kind::Mismatch:
      return "chunk " + chunk + " of module " + module + " is corrupt: the package records sha256 " + expected +
             ", the stored bytes hash to " + actual + " (at " + path + ")";
  }
  // Reached only if `kind` holds a value outside the enumerators.
  return {};
}

VerifyPlan VerifyPlan::skipping(const UnpackSource& source, const std::set<std::string>& skip) {
  const auto& map = source.archive_map();
  std::set<std::string> ids;
  // From version 3 on, a map that lists files is planned from the chunks those files name, so a
  // chunk no file uses is left out. The set keeps a chunk shared by two files from being planned
  // twice.
  if (map.version >= 3 && !map.files.empty()) {
    for (const auto& [path, entry] : map.files) ids.insert(entry.chunks.begin(), entry.chunks.end());
  } else {
    for (const auto& [id, _] : map.chunks) ids.insert(id);
  }
  VerifyPlan plan;
  for (const auto& id : ids) {  // a std::set walks in byte order
    if (skip.contains(id)) continue;
    PlannedChunk p;
    p.chunk = id;
    // A chunk without a map entry stays in the plan with an empty digest, which the check later
    // reports as NoDigest.
    if (auto it = map.chunks.find(id); it != map.chunks.end()) p.sha256 = it->second.sha256;
    ChunkOrigin origin = source.chunk_origin(id);
    p.module = std::move(origin.module);
    p.path = std::move(origin.location);
    // An unknown size counts as 0: chunks of 100, unknown and 50 bytes give three entries and a
    // total of 150.
    p.size = origin.size.value_or(0);
    plan.total_bytes += p.size;
    plan.entries.push_back(std::move(p));
  }
  return plan;
}

VerifyPlan VerifyPlan::of(const UnpackSource& source) { return skipping(source, {}); }

VerifyPlan VerifyPlan::of_modules(const UnpackSource& source, const std::vector<std::string>& modules) {
  VerifyPlan full = of(source);
  if (modules.empty()) return full;
  VerifyPlan kept;
  for (const auto& p : full.entries) {
    if (p.module.empty() || std::find(modules.begin(), modules.end(), p.module) != modules.end()) {
      kept.total_bytes += p.size;
      kept.entries.push_back(p);
    }
  }
  // With chunks of modules A and B, asking for A keeps A's alone, but asking only for C matches
  // nothing and brings back the full plan instead of one that would pass without reading anything.
  if (!full.entries.empty() && kept.entries.empty()) return of(source);
  return kept;
}

std::expected<std::pair<uint64_t, uint64_t>, VerifyError> verify_plan_watching(
    const UnpackSource& source, const VerifyPlan& plan, const std::function<void(uint64_t)>& on_bytes,
    const std::function<void(const std::string&)>& on_chunk, const Cancel& cancel) {
  uint64_t chunks = 0, bytes = 0;
  auto cancelled = [&] { return cancel && cancel->load(); };
  for (const auto& p : plan.entries) {
    if (cancelled()) return std::unexpected(VerifyError{VerifyError::Kind::Cancelled, {}, {}, {}, {}, {}, {}});
    // Only the length is tested, 64 being a SHA-256 in hex; it comes before the read, so no bytes
    // are reported for such a chunk.
    if (p.sha256.size() != 64) {
      return std::unexpected(VerifyError{VerifyError::Kind::NoDigest, p.chunk, p.module, p.path, {}, {}, {}});
    }
    qv_base::Sha256 sha;
    uint64_t count = 0;
    auto read = source.read_chunk_compressed(p.chunk, [&](std::string_view block) -> qv_base::IoResult<void> {
      // Checked per block so a stop need not wait for the end of a large chunk. The error comes
      // back unchanged through the read, and its interrupted kind is what turns it into Cancelled
      // below rather than Unreadable.
      if (cancelled())
        return std::unexpected(IoError{qv_base::IoKind::interrupted, "verification cancelled", std::nullopt});
      sha.update(block);
      count += block.size();
      if (on_bytes) on_bytes(block.size());
      return {};
    });
    if (!read) {
      if (read.error().kind == qv_base::IoKind::interrupted) {
        return std::unexpected(VerifyError{VerifyError::Kind::Cancelled, {}, {}, {}, {}, {}, {}});
      }
      return std::unexpected(
          VerifyError{VerifyError::Kind::Unreadable, p.chunk, p.module, p.path, {}, {}, read.error()});
    }
    std::string actual = sha.finish_hex();
    if (actual != p.sha256) {
      return std::unexpected(VerifyError{VerifyError::Kind::Mismatch, p.chunk, p.module, p.path, p.sha256, actual, {}});
    }
    // Called only once the digest matched, whereas `on_bytes` has already counted blocks of a
    // chunk that may still fail.
    if (on_chunk) on_chunk(p.chunk);
    ++chunks;
    bytes += count;
  }
  // An empty plan succeeds with (0, 0).
  return std::pair{chunks, bytes};
}

std::expected<std::pair<uint64_t, uint64_t>, VerifyError> verify_plan(const UnpackSource& source,
                                                                      const VerifyPlan& plan,
                                                                      const std::function<void(uint64_t)>& on_bytes,
                                                                      const Cancel& cancel) {
  return verify_plan_watching(source, plan, on_bytes, nullptr, cancel);
}

std::expected<std::pair<uint64_t, uint64_t>, VerifyError> verify_all(const UnpackSource& source) {
  return verify_plan_watching(source, VerifyPlan::of(source), nullptr, nullptr, nullptr);
}

}  // namespace qv_source::verify
