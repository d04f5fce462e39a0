#pragma once
// Test doubles for the seams of qv_base. Never linked into the program.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qv_base/clock.h"
#include "qv_base/process.h"

namespace qv_test {

// A clock that only moves when slept on or advanced.
class FakeClock final : public qv_base::Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  void sleep(std::chrono::milliseconds d) override;
  void advance(std::chrono::milliseconds d);
  std::vector<std::chrono::milliseconds> sleeps() const;

 private:
  mutable std::mutex mu_;
  std::chrono::milliseconds elapsed_{0};
  std::vector<std::chrono::milliseconds> sleeps_;
};

// Records every command and answers from a handler (exit 0 with no output by default).
class RecordingRunner final : public qv_base::CommandRunner {
 public:
  using Handler = std::function<qv_base::IoResult<qv_base::ProcessResult>(const qv_base::ProcessSpec&)>;
  Handler handler;
  std::vector<qv_base::ProcessSpec> calls;
  std::vector<qv_base::ProcessSpec> detached;

  qv_base::IoResult<qv_base::ProcessResult> run(const qv_base::ProcessSpec& spec) override;
  qv_base::IoResult<int> spawn_detached(const qv_base::ProcessSpec& spec) override;
};

// What the sqlite3 command-line tool prints for `sql` on a database file (a failure fails the test).
std::string sqlite_cli(const std::filesystem::path& db, const std::string& sql);

}  // namespace qv_test
