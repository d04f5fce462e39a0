/*
 * Lets worker threads put questions to the user and wait for the answers. ask() numbers a
 * question, posts its display to the UI thread, then polls the reply channel in short slices, so
 * that withdraw() and close() take effect without a reply. Several workers may wait at once:
 * whichever reads the channel keeps another's reply in held_. Where both mutexes are needed,
 * replies_mu_ is taken before state_mu_.
 */
#include "qv_installer/wizard/asker.h"

#include <chrono>

#include "qv_base/log.h"
#include "qv_base/overloaded.h"

namespace qv_installer::asker {
namespace {

// How often a waiting worker looks at withdrawals between replies.
constexpr auto kSlice = std::chrono::milliseconds(20);

// q units of 10^-decimals, rounded half to even.
std::string scaled(uint64_t n, uint64_t unit, int decimals) {
  // For 2,450,000,000 bytes in units of 1,000,000,000 with one decimal, step is 100,000,000, q is
  // 24 and r is exactly half a step; 24 is even, so it stays "2.4". 2,550,000,000 has an odd q of
  // 25 and becomes "2.6".
  uint64_t step = unit;
  for (int i = 0; i < decimals; ++i) step /= 10;
  uint64_t q = n / step, r = n % step;
  if (r * 2 > step || (r * 2 == step && (q & 1))) ++q;
  if (decimals == 0) return std::to_string(q);
  // Splits off a single digit, so decimals must be 0 or 1.
  return std::to_string(q / 10) + "." + std::to_string(q % 10);
}

}  // namespace

std::string size_text(uint64_t bytes, bool ru) {
  // The unit is chosen before rounding: 999,999,999 bytes still counts in megabytes and reads as
  // 1000.
  if (bytes >= 1'000'000'000) return scaled(bytes, 1'000'000'000, 1) + " " + i18n::text("unit.gb", ru);
  return scaled(bytes, 1'000'000, 0) + " " + i18n::text("unit.mb", ru);
}

modal::Question question_for(const i18n::Catalog& catalog, const Interruption& interruption) {
  const bool ru = catalog.is_ru();
  return std::visit(qv_base::Overloaded{
                        [&](const Interruption::OutOfSpace& q) {
                          return modal::out_of_space(catalog, size_text(q.free, ru), size_text(q.needed, ru),
                                                     q.path.string());
                        },
                        [&](const Interruption::ChunkCorrupt& q) {
                          return modal::chunk_corrupt(catalog, q.chunk, q.expected, q.actual);
                        },
                        [&](const Interruption::SteamWontClose&) { return modal::steam_wont_close(catalog); },
                        [&](const Interruption::RuntimeMissing& q) {
                          return modal::runtime_missing(catalog, q.wanted, q.installed, q.situation);
                        },
                    },
                    interruption.value);
}

Resolution resolution_for(modal::Role role) {
  switch (role) {
    case modal::Role::Safe:
      return Resolution::retry();
    case modal::Role::Other:
      return Resolution::alternative();
    case modal::Role::Danger:
      return Resolution::abort();
  }
  return Resolution::abort();
}

WizardAsker::WizardAsker(Post post, Show show, ReplyChannel::Receiver replies)
    : post_(std::move(post)), show_(std::move(show)), replies_(std::move(replies)) {}

std::shared_ptr<WizardAsker> WizardAsker::create(Post post, Show show, ReplyChannel::Receiver replies) {
  return std::shared_ptr<WizardAsker>(new WizardAsker(std::move(post), std::move(show), std::move(replies)));
}

// A held reply also ends the wait: ask() then passes Abort to done, which puts the held reply in
// its place.
bool WizardAsker::settled(uint64_t number) const {
  std::lock_guard lock(state_mu_);
  return closed_ || withdrawn_.contains(number) || held_.contains(number);
}

void WizardAsker::withdraw(uint64_t number) {
  std::lock_guard lock(state_mu_);
  // A number no longer waiting is ignored, since no ask() would be left to erase the mark.
  if (waiting_.contains(number)) withdrawn_.insert(number);
}

void WizardAsker::close() {
  std::lock_guard lock(state_mu_);
  closed_ = true;
}

Resolution WizardAsker::ask(const Interruption& interruption) {
  uint64_t number;
  {
    std::lock_guard lock(state_mu_);
    if (closed_) return Resolution::abort();
    // Numbers start at 1, so a Reply left at its default question 0 matches none.
    number = ++last_number_;
    waiting_.insert(number);
  }
  // Each exit after numbering goes through here, to clear the question's entries. A held reply
  // wins over the resolution passed in. It locks state_mu_, so the caller must not hold it.
  auto done = [&](Resolution r) {
    std::lock_guard lock(state_mu_);
    waiting_.erase(number);
    withdrawn_.erase(number);
    if (auto it = held_.find(number); it != held_.end()) {
      r = std::move(it->second);
      held_.erase(it);
    }
    return r;
  };

  // The task may run after ask() has returned, so it owns copies of what it shows and holds the
  // asker only weakly.
  std::weak_ptr<WizardAsker> self = weak_from_this();
  auto task = [self, show = show_, number, interruption] {
    if (!show || !show(number, interruption))
      if (auto me = self.lock()) me->withdraw(number);
  };
  if (!post_ || !post_(std::move(task))) {
    qv_base::log::get("qv_installer::asker")->warn("[ask] nobody to ask: the window is gone");
    return done(Resolution::abort());
  }

  while (true) {
    if (settled(number)) return done(Resolution::abort());
    // One waiter reads at a time, and the lock is released on each pass so that others get their
    // turn.
    std::lock_guard lock(replies_mu_);
    Reply reply;
    auto status = replies_.recv_timeout(kSlice, reply);
    if (status == ReplyChannel::Receiver::Status::Disconnected) return done(Resolution::abort());
    if (status != ReplyChannel::Receiver::Status::Value) continue;
    if (reply.question == number) return done(std::move(reply.resolution));
    // Another waiting question's reply is kept for it; a reply to no waiting question is dropped.
    std::lock_guard state(state_mu_);
    if (waiting_.contains(reply.question) && !withdrawn_.contains(reply.question))
      held_.insert_or_assign(reply.question, std::move(reply.resolution));
  }
}

}  // namespace qv_installer::asker
