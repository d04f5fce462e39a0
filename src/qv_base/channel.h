#pragma once
// A small multi-producer channel between threads (progress events, answers to questions).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qv_base {

// Unbounded, many senders, one receiver. A send after the receiver is gone is dropped; the
// receiver learns that every sender is gone.
template <class T>
class Channel {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> queue;
    size_t senders = 0;
    bool receiver = true;
  };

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
    // False when the receiver is gone (the value is dropped).
    bool send(T value) const {
      if (!s_) return false;
      {
        std::lock_guard lock(s_->mu);
        if (!s_->receiver) return false;
        s_->queue.push_back(std::move(value));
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
      std::lock_guard lock(s_->mu);
      s_->receiver = false;
      s_->queue.clear();
    }
    // Waits up to `timeout` for a value. Disconnected once the queue is empty and every
    // sender is gone.
    template <class Rep, class Period>
    Status recv_timeout(std::chrono::duration<Rep, Period> timeout, T& out) {
      std::unique_lock lock(s_->mu);
      s_->cv.wait_for(lock, timeout, [&] { return !s_->queue.empty() || s_->senders == 0; });
      if (!s_->queue.empty()) {
        out = std::move(s_->queue.front());
        s_->queue.pop_front();
        return Status::Value;
      }
      return s_->senders == 0 ? Status::Disconnected : Status::Timeout;
    }
    std::optional<T> try_recv() {
      std::lock_guard lock(s_->mu);
      if (s_->queue.empty()) return std::nullopt;
      T v = std::move(s_->queue.front());
      s_->queue.pop_front();
      return v;
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace qv_base
