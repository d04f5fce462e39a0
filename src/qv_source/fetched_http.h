#pragma once
// The HTTP client of the file share: libcurl underneath, TLS always verified.
// One client value is shared by every thread of a download; each request gets its own handle.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_base/clock.h"
#include "qv_base/io_error.h"

namespace qv_source::fetched {

// Bounds of every transfer besides its time-outs.
struct TransferGuard {
  std::shared_ptr<const std::atomic<bool>> stop;  // once set, a transfer ends at its next check
  // Fewer than `stall_rate` bytes a second for `stall_window` fails a transfer; 0 turns it off.
  std::chrono::seconds stall_window{0};
  long stall_rate = 1024;
  // The time the stall window is measured in; the system clock when none.
  std::shared_ptr<const qv_base::Clock> clock;
  bool stopped() const { return stop && stop->load(); }
};

// The low-speed rule of a guard over one transfer, fed the bytes received so far at each look.
class StallWatch {
 public:
  explicit StallWatch(const TransferGuard& guard);
  // True once a whole window has passed with fewer bytes than the rule asks for.
  bool stalled(std::uint64_t received);

 private:
  const TransferGuard& guard_;
  bool on_;
  std::chrono::steady_clock::time_point since_{};
  std::uint64_t at_start_ = 0;
};

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::pair<std::string, std::string>> basic_auth;  // user, password
  // Texts that must never reach an error text (token, key, password).
  std::vector<std::string> secrets;
};

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_range;
};

struct HttpReply {
  HttpHead head;
  std::string body;
};

// Receives an answer as it arrives. `start` runs once before the first body byte (or after an
// empty body); returning false stops the transfer. `data` returning false stops it as well.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool start(const HttpHead& head) = 0;
  virtual bool data(std::string_view bytes) = 0;
};

struct StreamOutcome {
  std::optional<HttpHead> head;                // present once a status line arrived
  std::optional<std::string> transport_error;  // curl's failure, secrets removed; absent when the sink stopped it
  bool stopped_by_sink = false;
  bool stopped_by_guard = false;  // the stop flag ended it
};

class HttpClient {
 public:
  HttpClient(std::chrono::milliseconds total_timeout, std::chrono::milliseconds connect_timeout,
             std::optional<std::filesystem::path> ca_file, TransferGuard guard = {});

  // Whole answer in memory (listings, tokens); bodies above `max_body` bytes fail, a stop is
  // an interrupted error.
  qv_base::IoResult<HttpReply> get(const HttpRequest& req, std::size_t max_body = 64u << 20) const;
  StreamOutcome stream(const HttpRequest& req, BodySink& sink) const;

 private:
  std::chrono::milliseconds total_;
  std::chrono::milliseconds connect_;
  std::optional<std::filesystem::path> ca_file_;
  TransferGuard guard_;
};

// https:// anywhere; http:// only to this machine, since the password and token would travel in the clear.
qv_base::IoResult<void> check_share_address(std::string_view base);
// Replaces every secret (and its escaped form) in `text` by "***".
std::string redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace qv_source::fetched
