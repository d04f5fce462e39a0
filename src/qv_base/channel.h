#pragma once
// A small multi-producer channel between threads (progress events, answers to questions).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qv_base {

// Many senders, one receiver. A send after the receiver is gone is dropped; the receiver learns
// that every sender is gone. Unbounded, or bounded by what its values weigh: a send then waits
// while the queue would weigh more than the bound (one value is always taken, whatever it weighs).
template <class T>
class Channel {
 public:
  using Weigh = std::function<size_t(const T&)>;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;              // for the receiver
    std::condition_variable room;            // for senders waiting on a full queue
    std::deque<std::pair<T, size_t>> queue;  // each value with its weight
    size_t senders = 0;
    bool receiver = true;
    size_t bound = 0;  // 0: unbounded
    Weigh weigh;
    size_t weight = 0;  // of what the queue holds
    size_t peak = 0;    // the most it held
  };

  static T take_front(State& s) {
    T v = std::move(s.queue.front().first);
    s.weight -= s.queue.front().second;
    s.queue.pop_front();
    s.room.notify_all();
    return v;
  }

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { attach(); }
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() { reset(); }
    void reset() {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mu);
        --s_->senders;
      }
      s_->cv.notify_all();
      s_.reset();
    }
    // False when the receiver is gone (the value is dropped). Waits for room in a bounded channel.
    bool send(T value) const {
      if (!s_) return false;
      {
        std::unique_lock lock(s_->mu);
        const size_t w = s_->bound != 0 && s_->weigh ? s_->weigh(value) : 0;
        s_->room.wait(
            lock, [&] { return !s_->receiver || s_->bound == 0 || s_->queue.empty() || s_->weight + w <= s_->bound; });
        if (!s_->receiver) return false;
        s_->queue.emplace_back(std::move(value), w);
        s_->weight += w;
        if (s_->weight > s_->peak) s_->peak = s_->weight;
      }
      s_->cv.notify_one();
      return true;
    }
    explicit operator bool() const { return s_ != nullptr; }

   private:
    void attach() {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      ++s_->senders;
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    enum class Status { Value, Timeout, Disconnected };
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mu);
        s_->receiver = false;
        s_->queue.clear();
        s_->weight = 0;
      }
      s_->room.notify_all();
    }
    // Waits up to `timeout` for a value. Disconnected once the queue is empty and every
    // sender is gone.
    template <class Rep, class Period>
    Status recv_timeout(std::chrono::duration<Rep, Period> timeout, T& out) {
      std::unique_lock lock(s_->mu);
      s_->cv.wait_for(lock, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; });
      if (!s_->queue.empty()) {
        out = take_front(*s_);
        return Status::Value;
      }
      return s_->senders == 0 ? Status::Disconnected : Status::Timeout;
    }
    std::optional<T> try_recv() {
      std::lock_guard lock(s_->mu);
      if (s_->queue.empty()) return std::nullopt;
      return take_front(*s_);
    }
    // What the queue weighs now, and the most it weighed at once (bounded channels).
    size_t weight() const {
      std::lock_guard lock(s_->mu);
      return s_->weight;
    }
    size_t peak_weight() const {
      std::lock_guard lock(s_->mu);
      return s_->peak;
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
  // Bounded: a send waits while the values queued would weigh more than `bound`.
  static std::pair<Sender, Receiver> make(size_t bound, Weigh weigh) {
    auto s = std::make_shared<State>();
    s->bound = bound;
    s->weigh = std::move(weigh);
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace qv_base
