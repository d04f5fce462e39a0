#pragma once
// Byte progress of the verification and the unpack: one growing figure joining the bytes
// hashed, the bytes written and the bytes downloaded ahead from a file share.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qv_base/clock.h"
#include "qv_core/install/types.h"

namespace qv_core::install {

// Shared between the install thread and the package source's download threads.
class Tally {
 public:
  Tally(ProgressSender sender, std::map<std::string, uint64_t> weights, uint64_t total);

  // Credits a download of a chunk; UINT64_MAX means the whole weight. Credits only grow, are
  // capped at the weight and are not summed; a raise of the figure is sent at once.
  void credit(const std::string& chunk, uint64_t amount);
  // The file share's download hook: local file path, bytes received, file size.
  void on_download(const std::string& path, uint64_t received, uint64_t size);

  uint64_t total() const { return total_; }
  uint64_t written() const { return written_.load(); }
  uint64_t downloaded() const { return downloaded_.load(); }
  uint64_t shown() const { return shown_.load(); }
  const std::map<std::string, uint64_t>& weights() const { return weights_; }

 private:
  friend class ByteMeter;
  // Raises `shown` to `candidate`; returns the previous value.
  uint64_t raise_shown(uint64_t candidate);

  ProgressSender sender_;
  std::map<std::string, uint64_t> weights_;
  uint64_t total_;
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> downloaded_{0};
  std::atomic<uint64_t> shown_{0};
  std::mutex mu_;
  std::map<std::string, uint64_t> credits_;
};

inline constexpr uint64_t kWholeChunk = UINT64_MAX;

// Counts the hashed and written bytes of one verify-and-unpack call; sends Bytes at most every
// 100 ms and never lets the figure go back within a pass.
class ByteMeter {
 public:
  // Registers the download hook when there is a sender and at least one weight.
  ByteMeter(std::shared_ptr<Tally> tally, ProgressSender sender, qv_base::Clock& clock);
  ~ByteMeter();
  ByteMeter(const ByteMeter&) = delete;
  ByteMeter& operator=(const ByteMeter&) = delete;

  void add(uint64_t n);
  // A Chunk event with the chunk id, a byte count and a label.
  void chunk(const std::string& id, uint64_t bytes, const std::string& label) const;
  // Before a retried pass: the figure drops back to the downloaded bytes.
  void reset();
  // After a successful unpack: the final figure, sent unconditionally.
  void close();

  uint64_t counted() const { return counted_; }
  Tally& tally() { return *tally_; }
  const ProgressSender& sender() const { return sender_; }
  bool listening() const { return listening_; }

 private:
  void send_bytes(uint64_t done) const;
  std::shared_ptr<Tally> tally_;
  ProgressSender sender_;
  qv_base::Clock& clock_;
  std::chrono::steady_clock::time_point last_emit_;
  uint64_t counted_ = 0;
  bool listening_ = false;
};

// The Note "Writing the data to disk" / "Записываю данные на диск".
void flush_to_disk(bool russian, const ProgressSender& progress);

}  // namespace qv_core::install
