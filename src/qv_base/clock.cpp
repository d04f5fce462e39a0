/*
 * Implements the Clock interface with the standard library's clocks and thread sleep, and hands
 * out one shared instance, made on first use.
 */
#include "qv_base/clock.h"

#include <thread>

namespace qv_base {

std::chrono::system_clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }
std::chrono::steady_clock::time_point SystemClock::monotonic() const { return std::chrono::steady_clock::now(); }
void SystemClock::sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

Clock& system_clock() {
  static SystemClock c;
  return c;
}

}  // namespace qv_base
