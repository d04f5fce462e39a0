#pragma once
// A loopback file share for the download tests (tests/qv_source/server/share_server.py), and a
// capture of the log lines the share code writes.
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "qv_base/clock.h"
#include "qv_source/fetched.h"
#include "support/temp_dir.h"

namespace qv_test {

class ShareServer {
 public:
  struct Options {
    bool tls = true;
    std::string user = "player";
    std::string password = "secret";
    std::string token = "tok-0";
  };
  ShareServer();
  explicit ShareServer(Options options);
  ~ShareServer();
  ShareServer(const ShareServer&) = delete;
  ShareServer& operator=(const ShareServer&) = delete;

  const std::filesystem::path& root() const { return root_.path(); }
  std::string base() const;  // "https://127.0.0.1:<port>"
  int port() const { return port_; }
  const Options& options() const { return options_; }
  // The throw-away certificate the server presents (made once per test process).
  static const std::filesystem::path& ca_file();

  // An access to the package folder `folder` trusting the server's certificate.
  qv_source::fetched::Access access(std::string folder, qv_source::fetched::SourceKind kind,
                                    std::shared_ptr<qv_base::Clock> clock) const;

  void script(const std::string& path, const nlohmann::json& steps, std::optional<std::uint64_t> range_start = {});
  void expire_tokens();
  // The answers a {"hold": true} step holds back go on (and later ones are not held).
  void release();
  void listing(const std::string& folder, const nlohmann::json& entries);
  nlohmann::json log();
  // Requests of one kind ("token", "dirs", "files", "catalog_dir", "catalog_file").
  nlohmann::json requests(std::string_view kind);
  void clear_log();

 private:
  std::string control(const std::string& method, const std::string& path, const std::string& body);
  Options options_;
  TempDir root_;
  int pid_ = -1;
  int port_ = 0;
};

// Writes `size` bytes of fast pseudo-random data (different for each seed).
void write_random_file(const std::filesystem::path& p, std::uint64_t size, std::uint32_t seed);
std::string file_sha256(const std::filesystem::path& p);

class CaptureSink;

// Collects the log lines written while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string text() const;
  bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }

 private:
  std::shared_ptr<CaptureSink> sink_;
};

// A clock whose monotonic time moves one second on every reading: progress reports fire.
class TickingClock final : public qv_base::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return {}; }
  std::chrono::steady_clock::time_point monotonic() const override;
  void sleep(std::chrono::milliseconds) override {}

 private:
  mutable std::mutex mu_;
  mutable std::chrono::seconds at_{0};
};

}  // namespace qv_test
