/*
 * Two byte streams meet in one progress figure: ByteMeter::add stores the pass's count in
 * written_, while the download hook goes through Tally::on_download to credit, which grows
 * downloaded_. Both paths offer the sum to raise_shown and send it only if it raised shown_. A
 * retried pass calls reset() before counting again, and close() sends what the throttle in add()
 * held back.
 */
#include "qv_core/install/progress.h"

#include <filesystem>

#include "qv_core/install/words.h"
#include "qv_source/fetched.h"

namespace qv_core::install {

Tally::Tally(ProgressSender sender, std::map<std::string, uint64_t> weights, uint64_t total)
    : sender_(std::move(sender)), weights_(std::move(weights)), total_(total) {}

uint64_t Tally::raise_shown(uint64_t candidate) {
  uint64_t prev = shown_.load();
  // A failed exchange reloads prev, so the loop ends once another thread has shown as much; a
  // result below candidate tells the caller that it made the raise.
  while (prev < candidate && !shown_.compare_exchange_weak(prev, candidate)) {
  }
  return prev;
}

void Tally::credit(const std::string& chunk, uint64_t amount) {
  if (weights_.empty()) return;
  auto w = weights_.find(chunk);
  if (w == weights_.end()) return;
  uint64_t candidate = 0;
  {
    std::lock_guard lock(mu_);
    const uint64_t a = std::min(w->second, amount);
    uint64_t& c = credits_[chunk];
    // With weight 100 and 40 credited, an amount of 70 adds 30; a later 60 adds nothing.
    if (c >= a) return;
    downloaded_.fetch_add(a - c);
    c = a;
    candidate = written_.load() + downloaded_.load();
  }
  const uint64_t prev = raise_shown(candidate);
  if (prev >= candidate || !sender_) return;
  sender_.send(InstallProgress::Bytes{candidate, total_});
}

void Tally::on_download(const std::string& path, uint64_t received, uint64_t size) {
  if (size == 0) return;
  const std::filesystem::path p(path);
  if (!p.has_stem()) return;
  const std::string id = p.stem().string();
  auto w = weights_.find(id);
  if (w == weights_.end()) return;
  // 128 bits keep the product from overflowing. For weight 1000, 300 of 1200 bytes received gives
  // 250.
  const unsigned __int128 q =
      static_cast<unsigned __int128>(w->second) * std::min(received, size) / static_cast<unsigned __int128>(size);
  const uint64_t amount = q > UINT64_MAX ? w->second : static_cast<uint64_t>(q);
  credit(id, amount);
}

ByteMeter::ByteMeter(std::shared_ptr<Tally> tally, ProgressSender sender, qv_base::Clock& clock)
    : tally_(std::move(tally)), sender_(std::move(sender)), clock_(clock), last_emit_(clock.monotonic()) {
  if (sender_ && !tally_->weights().empty()) {
    // The hook holds its own reference, so the tally outlives any call through it.
    std::shared_ptr<Tally> share = tally_;
    qv_source::fetched::listen(
        [share](const std::string& path, uint64_t done, uint64_t total) { share->on_download(path, done, total); });
    listening_ = true;
  }
}

ByteMeter::~ByteMeter() {
  if (listening_) qv_source::fetched::listen(std::nullopt);
}

void ByteMeter::send_bytes(uint64_t done) const {
  if (tally_->sender_) tally_->sender_.send(InstallProgress::Bytes{done, tally_->total_});
}

void ByteMeter::add(uint64_t n) {
  counted_ += n;
  tally_->written_.store(counted_);
  const auto now = clock_.monotonic();
  if (now - last_emit_ < std::chrono::milliseconds(100)) return;
  last_emit_ = now;
  const uint64_t candidate = tally_->written_.load() + tally_->downloaded_.load();
  const uint64_t prev = tally_->raise_shown(candidate);
  if (prev < candidate) send_bytes(candidate);
}

void ByteMeter::chunk(const std::string& id, uint64_t bytes, const std::string& label) const {
  if (sender_) sender_.send(InstallProgress::Chunk{id, label, bytes});
}

void ByteMeter::reset() {
  counted_ = 0;
  // Zeroed before shown_ drops, so a credit starting from here on cannot bring back the old pass's
  // bytes.
  tally_->written_.store(0);
  // Stored directly because raise_shown cannot lower it: 500 written and 200 downloaded fall from
  // 700 to 200.
  tally_->shown_.store(tally_->downloaded_.load());
  last_emit_ = clock_.monotonic();
  if (!sender_) return;
  const uint64_t sum = tally_->written_.load() + tally_->downloaded_.load();
  const uint64_t prev = tally_->raise_shown(sum);
  send_bytes(std::max(prev, sum));
}

void ByteMeter::close() {
  last_emit_ = clock_.monotonic();
  if (!sender_) return;
  const uint64_t sum = tally_->written_.load() + tally_->downloaded_.load();
  const uint64_t prev = tally_->raise_shown(sum);
  // A download thread may have raised the figure past sum meanwhile; the larger one is sent.
  send_bytes(std::max(prev, sum));
}

void flush_to_disk(bool russian, const ProgressSender& progress) {
  step_note(progress, std::string(word(Word::writing_to_disk, russian)));
}

}  // namespace qv_core::install
