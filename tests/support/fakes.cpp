/*
 * Test doubles for time and for starting programs, and a helper that runs the real sqlite3. One
 * elapsed time, guarded by a mutex, feeds both clocks, so `sleep` and `advance` move them together
 * without waiting. The runner records each spec before it answers.
 */
#include "support/fakes.h"

#include <gtest/gtest.h>

namespace qv_test {

std::chrono::system_clock::time_point FakeClock::now() const {
  std::lock_guard l(mu_);
  // Starts 20440 days after 1970, in December 2025, so dates look plausible.
  return std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56)) + elapsed_;
}

std::chrono::steady_clock::time_point FakeClock::monotonic() const {
  std::lock_guard l(mu_);
  return std::chrono::steady_clock::time_point(std::chrono::hours(1)) + elapsed_;
}

void FakeClock::sleep(std::chrono::milliseconds d) {
  std::lock_guard l(mu_);
  sleeps_.push_back(d);
  elapsed_ += d;
}

void FakeClock::advance(std::chrono::milliseconds d) {
  std::lock_guard l(mu_);
  elapsed_ += d;
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
  std::lock_guard l(mu_);
  return sleeps_;
}

qv_base::IoResult<qv_base::ProcessResult> RecordingRunner::run(const qv_base::ProcessSpec& spec) {
  calls.push_back(spec);
  if (handler) return handler(spec);
  qv_base::ProcessResult r;
  r.exit_code = 0;
  return r;
}

qv_base::IoResult<int> RecordingRunner::spawn_detached(const qv_base::ProcessSpec& spec) {
  detached.push_back(spec);
  return 4242;
}

std::string sqlite_cli(const std::filesystem::path& db, const std::string& sql) {
  qv_base::ProcessSpec spec;
  spec.argv = {"sqlite3", db.string(), sql};
  auto r = qv_base::system_runner().run(spec);
  EXPECT_TRUE(r.has_value());
  // A failed start gives empty text; a nonzero exit fails the test but still returns the output.
  if (!r) return {};
  EXPECT_EQ(r->exit_code, 0) << r->stderr_text;
  return r->stdout_text;
}

}  // namespace qv_test
