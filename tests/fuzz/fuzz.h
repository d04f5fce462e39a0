#pragma once
// One reader per target. Built with QV_FUZZ each target is a libFuzzer program; otherwise all of
// them go into one replay program that runs every saved input once (the CI regression run).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv_fuzz {

using Body = void (*)(std::string_view data);

struct Register {
  Register(const char* name, Body body);
};

// A private folder for this process, emptied before every input.
const std::filesystem::path& scratch();
void clear_scratch();
void write(const std::filesystem::path& path, std::string_view bytes);
std::string read(const std::filesystem::path& path);

// A property the reader promises; breaking it is a finding like a crash.
[[noreturn]] void broken(const char* what, const char* file, int line);

// Serves every connection to 127.0.0.1:<port()> with the next answer of the list, then closes it.
class OneShotServer {
 public:
  explicit OneShotServer(std::vector<std::string> answers);
  ~OneShotServer();
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  struct Thread;
  Thread* thread_ = nullptr;
};

}  // namespace qv_fuzz

#define QV_FUZZ_CHECK(cond)                                    \
  do {                                                         \
    if (!(cond)) ::qv_fuzz::broken(#cond, __FILE__, __LINE__); \
  } while (0)

#ifdef QV_FUZZ_LIBFUZZER
#define QV_FUZZ_TARGET(name)                                                    \
  static void qv_fuzz_body(std::string_view data);                              \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) { \
    qv_fuzz_body(std::string_view(reinterpret_cast<const char*>(d), n));        \
    return 0;                                                                   \
  }                                                                             \
  static void qv_fuzz_body(std::string_view data)
#else
#define QV_FUZZ_TARGET(name)                                              \
  static void qv_fuzz_body(std::string_view data);                        \
  static const ::qv_fuzz::Register qv_fuzz_register(#name, qv_fuzz_body); \
  static void qv_fuzz_body(std::string_view data)
#endif
