#pragma once
// Time as a seam: retry waits, checkpoints and long polls are tested without waiting.
#include <chrono>

namespace qv_base {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  void sleep(std::chrono::milliseconds d) override;
};

// The process-wide real clock.
Clock& system_clock();

}  // namespace qv_base
