#pragma once
// Streaming delivery: chunk files fetched from the share when a read needs them, one chunk
// ahead on a short-lived thread, and deleted once consumed. The cache folder may hold the
// user's own copy of the package: a chunk file there is deleted only when its download was
// started by this installer (the cache's record says so); the user's are read where they lie.
// One run at a time works in a cache folder. A reader that needs a chunk whose
// prefetch is under way sleeps until that download has ended (its file renamed into place, or
// its failure known) and is woken at once. A chunk file is handed over only with the size and
// digest the package records: one that fails is removed and fetched once more.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qv_source/cache_folder.h"
#include "qv_source/chunk_delivery.h"
#include "qv_source/fetched.h"

namespace qv_source::fetched {

class StreamingDelivery final : public ChunkDelivery {
 public:
  explicit StreamingDelivery(Access access);

  qv_base::IoResult<void> ensure(const std::filesystem::path& package_dir, const ChunkFile& chunk,
                                 const std::optional<ChunkFile>& next) override;
  void after_use(const ChunkFile& chunk) override;
  void release_fetched() override;

  // Ids whose download is under way (tests wait on it before their fixtures go away).
  std::vector<std::string> under_way() const;

  // A chunk file's path on the share: below the package folder, "/" separated.
  static qv_base::IoResult<std::string> relative(const std::filesystem::path& package_dir,
                                                 const std::filesystem::path& path);

 private:
  // Shared with every prefetch thread, which may outlive this delivery.
  struct InFlight {
    std::mutex mu;
    std::condition_variable ended;  // notified whenever an id leaves the set
    std::set<std::string, std::less<>> ids;
    std::set<std::string, std::less<>> checked;            // files this run found to be the recorded ones
    std::map<std::string, std::filesystem::path> fetched;  // ours, seen by this delivery, not yet used
    void remove(const std::string& id);
    void check_passed(const std::string& id, bool passed);
    bool passed(const std::string& id);

    // The cache this delivery works in, apart from `mu`: its record reaches the disk before a
    // download starts. The lock stays held until the last prefetch thread has ended.
    std::mutex cache_mu;
    std::filesystem::path cache_dir;
    std::shared_ptr<CacheLock> lock;
    std::optional<FetchedRecord> record;
    // By the chunk file's place in the cache, not its id: another package there may hold a chunk
    // of the same id.
    bool ours(const std::filesystem::path& chunk);
    qv_base::IoResult<void> claim(const std::filesystem::path& chunk);
    void disown(const std::filesystem::path& chunk);
  };
  // Takes the cache folder (its lock and record) for the package folder, once.
  qv_base::IoResult<void> open_cache(const std::filesystem::path& package_dir);
  void feed_next(const std::filesystem::path& package_dir, const ChunkFile& next);
  // Downloads the chunk file on the reader's thread, its id in the set meanwhile.
  qv_base::IoResult<void> fetch(const std::filesystem::path& package_dir, const qv_base::owned::Folder& folder,
                                const ChunkFile& chunk);

  Access access_;
  std::filesystem::path package_dir_;  // of the last ensure, under in_flight_->mu
  std::shared_ptr<InFlight> in_flight_;
};

std::shared_ptr<ChunkDelivery> make_streaming_delivery(Access access);

}  // namespace qv_source::fetched
