#include "fetched_server.h"

#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "qv_base/log.h"
#include "qv_base/process.h"
#include "qv_base/sha256.h"

namespace qv_test {
namespace {

std::filesystem::path script_path() {
  return std::filesystem::path(QV_SOURCE_DIR) / "tests" / "qv_source" / "server" / "share_server.py";
}

// dir is declared first because the initializers of cert and key build on it. -nodes leaves the
// key without a passphrase, so nobody has to type one when it is loaded, and the IP entry in
// subjectAltName is what a client checks when the URL holds an address instead of a name.
struct CertFiles {
  TempDir dir;
  std::filesystem::path cert = dir / "cert.pem";
  std::filesystem::path key = dir / "key.pem";
  CertFiles() {
    qv_base::ProcessSpec spec;
    spec.argv = {"openssl",
                 "req",
                 "-x509",
                 "-newkey",
                 "ec",
                 "-pkeyopt",
                 "ec_paramgen_curve:prime256v1",
                 "-nodes",
                 "-keyout",
                 key.string(),
                 "-out",
                 cert.string(),
                 "-days",
                 "2",
                 "-subj",
                 "/CN=127.0.0.1",
                 "-addext",
                 "subjectAltName=IP:127.0.0.1"};
    auto r = qv_base::system_runner().run(spec);
    if (!r || !r->success()) throw std::runtime_error("openssl could not make a test certificate");
  }
};

// Built on the first call, so openssl runs only once a certificate is asked for; if that throws,
// the next call tries again.
CertFiles& certs() {
  static CertFiles c;
  return c;
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

}  // namespace

ShareServer::ShareServer() : ShareServer(Options{}) {}

ShareServer::ShareServer(Options options) : options_(std::move(options)) {
  // Loopback requests must never go through a proxy of the test machine.
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  std::vector<std::string> args = {"python3", script_path().string(), "--root",     root_.path().string(),
                                   "--user",  options_.user,          "--password", options_.password,
                                   "--token", options_.token};
  if (options_.tls) {
    args.insert(args.end(), {"--cert", certs().cert.string(), "--key", certs().key.string()});
  }
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // A test that crashes takes its server along; a server left behind would hold ctest's
    // output pipe open and keep the run waiting.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, no death signal would come; the changed parent id
    // gives this away, and the child leaves by itself.
    if (getppid() != parent) _exit(127);
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when python3 could not be run. _exit skips the exit handlers and stdio buffers
    // copied from the parent.
    _exit(127);
  }
  // With its own write end still open, the parent would never see end of file from a server that
  // died early.
  close(fds[1]);
  std::string line;
  pollfd pfd{fds[0], POLLIN, 0};
  // The line may come in pieces. Each wait lasts up to 10 seconds; a timeout, error or end of file
  // ends the loop, and sscanf then judges what arrived: "PORT 4711" sets port_ to 4711.
  while (line.find('\n') == std::string::npos) {
    if (poll(&pfd, 1, 10000) <= 0) break;
    char buf[64];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (std::sscanf(line.c_str(), "PORT %d", &port_) != 1) throw std::runtime_error("share server did not start");
}

ShareServer::~ShareServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string ShareServer::base() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

const std::filesystem::path& ShareServer::ca_file() { return certs().cert; }

qv_source::fetched::Access ShareServer::access(std::string folder, qv_source::fetched::SourceKind kind,
                                               std::shared_ptr<qv_base::Clock> clock) const {
  qv_source::fetched::Transport t;
  t.ca_file = ca_file();
  t.clock = std::move(clock);
  return qv_source::fetched::Access::fresh(base(), std::move(folder), options_.token, kind).with_transport(t);
}

std::string ShareServer::control(const std::string& method, const std::string& path, const std::string& body) {
  CURL* c = curl_easy_init();
  std::string url = base() + path;
  std::string out;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, ca_file().c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  if (method == "POST") {
    // libcurl keeps only this pointer, so body must live until curl_easy_perform returns.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) throw std::runtime_error("share server control failed");
  return out;
}

void ShareServer::script(const std::string& path, const nlohmann::json& steps,
                         std::optional<std::uint64_t> range_start) {
  nlohmann::json doc = {{"path", path}, {"steps", steps}};
  if (range_start) doc["range_start"] = *range_start;
  control("POST", "/_control/script", doc.dump());
}

void ShareServer::expire_tokens() { control("POST", "/_control/expire", "{}"); }

void ShareServer::release() { control("POST", "/_control/release", "{}"); }

void ShareServer::listing(const std::string& folder, const nlohmann::json& entries) {
  control("POST", "/_control/listing", nlohmann::json{{"folder", folder}, {"entries", entries}}.dump());
}

nlohmann::json ShareServer::log() { return nlohmann::json::parse(control("GET", "/_control/log", "")); }

nlohmann::json ShareServer::requests(std::string_view kind) {
  nlohmann::json out = nlohmann::json::array();
  // A record without a kind yields null, which equals no string, so it is left out.
  for (auto& r : log()) {
    if (r["kind"] == kind) out.push_back(r);
  }
  return out;
}

void ShareServer::clear_log() { control("POST", "/_control/clear-log", "{}"); }

void write_random_file(const std::filesystem::path& p, std::uint64_t size, std::uint32_t seed) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  // The seed touches only the low 32 bits, so the state never starts at zero, which the shifts
  // below could not leave.
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  std::vector<std::uint64_t> buf(1 << 17);
  std::uint64_t left = size;
  while (left > 0) {
    for (auto& w : buf) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    // buf holds 1 MiB: a size of 2500000 is written as 1048576, 1048576 and 402848 bytes, and 0
    // leaves an empty file.
    std::uint64_t n = std::min<std::uint64_t>(left, buf.size() * sizeof(std::uint64_t));
    f.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

std::string file_sha256(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  qv_base::Sha256 h;
  std::vector<char> buf(1 << 20);
  while (f) {
    f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and ends the loop, but its gcount() bytes still belong
    // in the hash.
    h.update(std::string_view(buf.data(), static_cast<std::size_t>(f.gcount())));
  }
  return h.finish_hex();
}

// base_sink calls sink_it_ with mutex_ held. text() takes the same lock and returns a copy, so
// other threads may go on logging meanwhile.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    text_.append(buf.data(), buf.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

LogCapture::LogCapture() : sink_(std::make_shared<CaptureSink>()) { qv_base::log::init(sink_, "qv_source=debug"); }

// Sets stderr and the default filter, not what was in force before, so an inner capture's end also
// cuts off an outer one.
LogCapture::~LogCapture() {
  qv_base::log::init(std::make_shared<spdlog::sinks::stderr_sink_mt>(), qv_base::log::kDefaultFilter);
}

std::string LogCapture::text() const { return sink_->text(); }

// Steps before it answers: the first reading is 1 s, the second 2 s. The lock gives each thread
// its own step.
std::chrono::steady_clock::time_point TickingClock::monotonic() const {
  std::lock_guard lock(mu_);
  at_ += std::chrono::seconds(1);
  return std::chrono::steady_clock::time_point(at_);
}

}  // namespace qv_test
